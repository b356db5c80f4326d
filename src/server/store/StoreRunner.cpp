#include "server/store/StoreRunner.h"

#include "server/base/Metrics.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QThread>

namespace server {

Q_LOGGING_CATEGORY(lcStore, "zazirod.store")

StoreLanes::StoreLanes(StoreLaneSettings settings, QObject *parent)
    : QObject(parent)
    , settings_(std::move(settings))
{
}

StoreLanes::~StoreLanes()
{
    stopping_ = true;
    for (Queue *q : {&reads_, &writes_}) {
        std::lock_guard lock(q->mutex);
        q->jobs.clear();
        q->peeks.clear();
        q->wake.notify_all();
    }
    for (std::thread &t : threads_)
        t.join();
}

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
    bool wasIdle = false;
    {
        std::lock_guard lock(q.mutex);
        wasIdle = q.jobs.empty() && q.peeks.empty();
        q.jobs.push_back({std::move(job), std::move(then), std::move(gone)});
    }
    // Work already waiting has woken a lane, which takes this too: waking one per piece
    // would cost a system call each in a burst.
    if (wasIdle)
        q.wake.notify_one();
}

void StoreLanes::peekConfirm(QByteArray nick, QByteArray mail, Peeked then, GoneFlag gone)
{
    Peek peek{{std::move(nick), std::move(mail)}, std::move(then), std::move(gone)};
    // The loop gathers what one of its turns asks, and hands it over at once after that turn:
    // one lock and one wake-up for the lot, and readers that find whole batches.
    if (QThread::currentThread() == thread()) {
        if (gathered_.empty())
            QMetaObject::invokeMethod(this, &StoreLanes::handOverPeeks, Qt::QueuedConnection);
        gathered_.push_back(std::move(peek));
        return;
    }
    std::vector<Peek> one;
    one.push_back(std::move(peek));
    handOver(one);
}

void StoreLanes::handOverPeeks()
{
    std::vector<Peek> peeks;
    peeks.swap(gathered_);
    handOver(peeks);
}

void StoreLanes::handOver(std::vector<Peek> &peeks)
{
    if (peeks.empty())
        return;
    bool wasIdle = false;
    {
        std::lock_guard lock(reads_.mutex);
        wasIdle = reads_.jobs.empty() && reads_.peeks.empty();
        for (Peek &p : peeks)
            reads_.peeks.push_back(std::move(p));
    }
    if (wasIdle)
        reads_.wake.notify_one();
}

void StoreLanes::loop(Lane lane, std::shared_ptr<std::promise<QString>> opened)
{
    const QLatin1String name(lane == Lane::Write ? "writer" : "reader");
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
    quint64 seenOutage = outages_.load();
    QElapsedTimer sinceTry;
    Queue &q = queue(lane);
    for (;;) {
        Job job;
        std::vector<Peek> peeks;
        {
            std::unique_lock lock(q.mutex);
            q.wake.wait(lock, [&] { return stopping_ || !q.jobs.empty() || !q.peeks.empty(); });
            if (stopping_)
                return;
            if (!q.peeks.empty()) {
                const std::size_t n = std::min(kMostPeeks, q.peeks.size());
                peeks.reserve(n);
                for (std::size_t i = 0; i < n; ++i) {
                    peeks.push_back(std::move(q.peeks.front()));
                    q.peeks.pop_front();
                }
            } else {
                job = std::move(q.jobs.front());
                q.jobs.pop_front();
            }
            // More waits than this lane took: another lane may take it meanwhile.
            if (!q.jobs.empty() || !q.peeks.empty())
                q.wake.notify_one();
        }
        if (!peeks.empty()) {
            // Both kinds of work take turns: a batch of confirmations is one piece of work.
            std::vector<Store::ConfirmAsk> asks;
            std::vector<std::size_t> asked;
            for (std::size_t i = 0; i < peeks.size(); ++i)
                if (!isGone(peeks[i].gone)) {
                    asks.push_back(peeks[i].ask);
                    asked.push_back(i);
                }
            auto answers = std::make_shared<std::vector<Stored<std::optional<Store::ConfirmResult>>>>(
                peeks.size(), std::nullopt);
            job.work = [asks = std::move(asks), asked = std::move(asked), answers](Store &s) {
                if (asks.empty())
                    return;
                const auto found = s.peekConfirms(asks);
                for (std::size_t k = 0; k < asked.size(); ++k)
                    (*answers)[asked[k]] = found[k];
            };
            job.then = [peeks = std::make_shared<std::vector<Peek>>(std::move(peeks)), answers] {
                for (std::size_t i = 0; i < peeks->size(); ++i)
                    (*peeks)[i].then((*answers)[i]);
            };
        }
        const auto lost = [&] {
            broken = true;
            waitMs = 0;
            sinceTry.start();
            store.takeFailed();
        };
        // Another lane found the store gone since this one last looked: its connection may be
        // as dead, and is looked at before the work rather than failing it.
        if (!broken && seenOutage != outages_.load()) {
            seenOutage = outages_.load();
            if (!store.alive())
                lost();
            store.takeFailed();
        }
        if (broken && sinceTry.elapsed() >= waitMs) {
            sinceTry.restart();
            if (store.reopen()) {
                broken = false;
                seenOutage = outages_.load();
                if (down_.exchange(false))
                    qCInfo(lcStore).noquote() << QStringLiteral("the store is back (store %1 connected again)").arg(name);
            } else {
                // Told once, when the store went; the tries meanwhile are no news.
                waitMs = waitMs == 0 ? settings_.reopenFirstMs : std::min(2 * waitMs, settings_.reopenMaxMs);
            }
            store.takeFailed();
        }
        if (!isGone(job.gone)) {
            metrics().storeJob(lane == Lane::Write);
            job.work(store);
            if (store.takeFailed()) {
                metrics().storeFailure(lane == Lane::Write);
                // While the connection is lost, its work fails at once and says nothing new.
                if (!broken) {
                    const QString why = store.lastError().simplified();
                    // A statement can fail for its own reasons; a connection that no longer
                    // answers is opened again, at once for the next piece of work.
                    if (store.alive()) {
                        qCWarning(lcStore).noquote() << QStringLiteral("store %1: %2").arg(name, why);
                    } else {
                        lost();
                        if (!down_.exchange(true)) {
                            ++outages_;
                            qCCritical(lcStore).noquote()
                                << QStringLiteral("the store cannot be reached (store %1): %2").arg(name, why);
                        }
                        seenOutage = outages_.load();
                    }
                    store.takeFailed();
                }
            }
        }
        answers_.post(std::move(job.then));
    }
}

} // namespace server
