/*
 * Runs jobs on a fixed set of threads, taking owners in turn so that one with much work does not
 * hold up the rest. run() queues a job under its owner or refuses it; loop() runs it on a pool
 * thread and posts then back to the worker's own thread. Under mutex_, an owner stands in turns_
 * exactly once while waiting_ holds work for it, and queued_ is the total over all owners.
 */
#include "server/ThreadPoolWorker.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>

namespace server {

ThreadPoolWorker::ThreadPoolWorker(WorkerLimits limits, QObject *parent)
    : QObject(parent)
    , limits_(limits)
{
    const int n = limits.threads > 0 ? limits.threads : std::max(1, QThread::idealThreadCount());
    // Threads stay for the server's life: starting one per registration would cost more than it saves.
    for (int i = 0; i < n; ++i)
        threads_.emplace_back([this] { loop(); });
}

ThreadPoolWorker::~ThreadPoolWorker()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        waiting_.clear();
        turns_.clear();
        queued_ = 0;
    }
    wake_.notify_all();
    for (std::thread &t : threads_)
        t.join();
}

bool ThreadPoolWorker::run(std::function<void()> work, std::function<void()> then, const WorkTag &tag)
{
    {
        std::lock_guard lock(mutex_);
        // operator[] makes an entry for a new owner, so a refusal has to take the empty one away
        // again. A limit of 0 or less means no limit.
        std::deque<Job> &mine = waiting_[tag.owner];
        if ((limits_.maxQueued > 0 && queued_ >= limits_.maxQueued) ||
            (limits_.maxPerOwner > 0 && int(mine.size()) >= limits_.maxPerOwner)) {
            if (mine.empty())
                waiting_.erase(tag.owner);
            return false;
        }
        if (mine.empty())
            turns_.push_back(tag.owner);
        mine.push_back({std::move(work), std::move(then), tag.gone});
        ++queued_;
    }
    ++pending_;
    ++handedOut_;
    wake_.notify_one();
    return true;
}

void ThreadPoolWorker::loop()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !turns_.empty(); });
            if (stopping_)
                return;
            // The owner whose turn it is gives one piece of work and goes to the back.
            const QString owner = turns_.front();
            turns_.pop_front();
            auto it = waiting_.find(owner);
            job = std::move(it->second.front());
            it->second.pop_front();
            // With A1, A2, A3 and B1 queued in that order, the threads take A1, B1, A2, A3.
            if (it->second.empty())
                waiting_.erase(it);
            else
                turns_.push_back(owner);
            --queued_;
        }
        if (isGone(job.gone))
            ++skipped_;
        else
            job.work();
        // Back on the loop's thread; dropped when the worker is gone by then.
        QPointer<ThreadPoolWorker> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, then = std::move(job.then)] {
                if (!self)
                    return;
                // Counted down on the worker's own thread, for skipped jobs too, just before then
                // runs.
                --self->pending_;
                then();
            },
            Qt::QueuedConnection);
    }
}

} // namespace server
