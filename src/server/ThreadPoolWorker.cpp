#include "server/ThreadPoolWorker.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>

namespace server {

ThreadPoolWorker::ThreadPoolWorker(int threads, QObject *parent)
    : QObject(parent)
{
    pool_.setMaxThreadCount(threads > 0 ? threads : QThread::idealThreadCount());
    // Threads stay for the server's life: starting one per registration would cost more than it saves.
    pool_.setExpiryTimeout(-1);
}

ThreadPoolWorker::~ThreadPoolWorker()
{
    pool_.clear();
    pool_.waitForDone();
}

void ThreadPoolWorker::run(std::function<void()> work, std::function<void()> then)
{
    ++pending_;
    ++handedOut_;
    QPointer<ThreadPoolWorker> self(this);
    pool_.start([self, work = std::move(work), then = std::move(then)]() mutable {
        work();
        // Back on the loop's thread; dropped when the worker is gone by then.
        QMetaObject::invokeMethod(
            self.data(),
            [self, then = std::move(then)] {
                if (!self)
                    return;
                --self->pending_;
                then();
            },
            Qt::QueuedConnection);
    });
}

} // namespace server
