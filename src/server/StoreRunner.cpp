/*
 * Runs store work on threads that each own one connection, a single writer and at least one
 * reader, so that run() does not wait for the database. run() puts a job in its lane's queue;
 * loop() takes it, runs it with the thread's own Store and posts then back to the thread this
 * object lives in. Write jobs run in the order given, while reads may overtake each other when
 * there are several readers.
 */
#include "server/StoreRunner.h"

#include "server/Metrics.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QPointer>

namespace server {

Q_LOGGING_CATEGORY(lcStore, "zazirod.store")

StoreLanes::StoreLanes(StoreLaneSettings settings, QObject *parent)
    : QObject(parent)
    , settings_(std::move(settings))
{
}

// The flag is set before each mutex is taken, so a lane either sees it in its test or is already
// waiting when notify_all() comes. Queued jobs are dropped together with their then; a job in hand
// is finished first.
StoreLanes::~StoreLanes()
{
    stopping_ = true;
    for (Queue *q : {&reads_, &writes_}) {
        std::lock_guard lock(q->mutex);
        q->jobs.clear();
        q->wake.notify_all();
    }
    for (std::thread &t : threads_)
        t.join();
}

// Starts the lanes one at a time and waits for each to report, an empty text meaning success. A
// setting of 0 readers still gives one, so two threads. After a failure the lanes already started
// wait until the destructor stops them.
bool StoreLanes::open(QString *error)
{
    // The writer first: it creates the schema, which the readers then find.
    const int lanes = 1 + std::max(1, settings_.readers);
    for (int i = 0; i < lanes; ++i) {
        auto opened = std::make_shared<std::promise<QString>>();
        std::future<QString> result = opened->get_future();
        threads_.emplace_back([this, i, opened] { loop(i == 0 ? Lane::Write : Lane::Read, opened); });
        const QString why = result.get();
        if (!why.isEmpty()) {
            if (error)
                *error = why;
            return false;
        }
    }
    return true;
}

void StoreLanes::run(Lane lane, std::function<void(Store &)> job, std::function<void()> then, GoneFlag gone)
{
    Queue &q = queue(lane);
    {
        std::lock_guard lock(q.mutex);
        q.jobs.push_back({std::move(job), std::move(then), std::move(gone)});
    }
    q.wake.notify_one();
}

void StoreLanes::loop(Lane lane, std::shared_ptr<std::promise<QString>> opened)
{
    const QLatin1String name(lane == Lane::Write ? "writer" : "reader");
    // Made, used and destroyed on this thread, as Qt ties a database connection to the thread that
    // opened it.
    Store store;
    QString error;
    if (!store.open(settings_.database, settings_.busyTimeoutMs, &error) ||
        (lane == Lane::Write && !store.checkWritable(&error))) {
        opened->set_value(error);
        return;
    }
    store.takeFailed();
    opened->set_value(QString());

    bool broken = false;
    int waitMs = 0;
    QElapsedTimer sinceTry;
    Queue &q = queue(lane);
    for (;;) {
        Job job;
        {
            std::unique_lock lock(q.mutex);
            q.wake.wait(lock, [&] { return stopping_ || !q.jobs.empty(); });
            if (stopping_)
                return;
            job = std::move(q.jobs.front());
            q.jobs.pop_front();
        }
        if (broken && sinceTry.elapsed() >= waitMs) {
            sinceTry.restart();
            if (store.reopen()) {
                broken = false;
                qCInfo(lcStore).noquote() << QStringLiteral("store %1: connection open again").arg(name);
            } else {
                // With a first wait of 100 ms and a maximum of 500, failed tries are followed by
                // waits of 100, 200, 400 and 500 ms. A try is made only when a job arrives, and
                // jobs that come sooner are run all the same.
                waitMs = waitMs == 0 ? settings_.reopenFirstMs : std::min(2 * waitMs, settings_.reopenMaxMs);
                qCWarning(lcStore).noquote() << QStringLiteral("store %1: cannot open the connection again: %2")
                                                    .arg(name, store.lastError());
            }
            store.takeFailed();
        }
        if (!isGone(job.gone)) {
            job.work(store);
            if (store.takeFailed()) {
                metrics().storeFailure(lane == Lane::Write);
                // While the connection is lost, only the tries to open it again are logged.
                if (!broken)
                    qCWarning(lcStore).noquote() << QStringLiteral("store %1: %2").arg(name, store.lastError());
                // A statement can fail for its own reasons; a connection that no longer
                // answers is opened again, at once for the next piece of work.
                if (!broken && !store.alive()) {
                    broken = true;
                    waitMs = 0;
                    sinceTry.start();
                    store.takeFailed();
                    qCWarning(lcStore).noquote() << QStringLiteral("store %1: the connection is lost").arg(name);
                }
            }
        }
        // Posted even when the work was skipped or failed, so then must find out for itself what
        // was done.
        QMetaObject::invokeMethod(this, std::move(job.then), Qt::QueuedConnection);
    }
}

} // namespace server
