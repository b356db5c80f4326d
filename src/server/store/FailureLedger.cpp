/*
 * Failures are kept in memory per subject, and each entry moves from New through Writing to
 * Written as a flush carries it to the store. Counting, reserving and forgetting touch only memory
 * under the mutex; flush() later sends the additions and removals together. Throttle counts add
 * the store's rows to the entries not yet written there. The mutex is not held during store calls,
 * so entries may be added, forgotten or pruned meanwhile, and flush() reconciles its result
 * afterwards.
 */
#include "server/store/FailureLedger.h"

#include "server/store/Store.h"
#include "server/store/StoreRunner.h"

#include <algorithm>
#include <memory>

namespace server {

namespace {

QDateTime fromMs(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

} // namespace

void FailureLedger::failed(const QString &subject, const QDateTime &at)
{
    std::lock_guard lock(mutex_);
    const qint64 ms = at.toMSecsSinceEpoch();
    // Only this path counts towards the automatic prune, which runs on every 256th call; reserve()
    // leaves the counter alone.
    if (++sincePrune_ >= 256)
        pruneLocked(ms);
    own_[subject].push_back({ms, nextId_++, State::New});
    dirty_ = true;
}

bool FailureLedger::reserve(const QString &subject, const QDateTime &at, const QDateTime &since, int limit)
{
    std::lock_guard lock(mutex_);
    // The count and the insertion share one lock, so two callers cannot both take the last place.
    // With a limit of 3 and two entries after `since`, this call is accepted and the next refused.
    // A limit of zero or less accepts everything.
    if (limit > 0 && ownLocked(subject, since.toMSecsSinceEpoch(), false) >= limit)
        return false;
    own_[subject].push_back({at.toMSecsSinceEpoch(), nextId_++, State::New});
    dirty_ = true;
    return true;
}

void FailureLedger::forget(const QString &subject, const QDateTime &at)
{
    std::lock_guard lock(mutex_);
    const auto it = own_.find(subject);
    if (it == own_.end())
        return;
    const qint64 ms = at.toMSecsSinceEpoch();
    // Matches on the exact millisecond, so the caller must pass the same time it counted with; of
    // several equal entries only the first goes.
    const auto e = std::find_if(it->begin(), it->end(), [ms](const Entry &x) { return x.atMs == ms; });
    if (e == it->end())
        return;
    // One being written is unwritten when its write ends (flush() no longer finds it).
    if (e->state == State::Written) {
        unwrite_.emplace_back(subject, ms);
        dirty_ = true;
    }
    it->erase(e);
    if (it->empty())
        own_.erase(it);
}

// The caller holds mutex_. An entry exactly at `sinceMs` is outside the window.
int FailureLedger::ownLocked(const QString &subject, qint64 sinceMs, bool unwrittenOnly) const
{
    const auto it = own_.constFind(subject);
    if (it == own_.constEnd())
        return 0;
    return int(std::count_if(it->begin(), it->end(), [&](const Entry &e) {
        return e.atMs > sinceMs && !(unwrittenOnly && e.state == State::Written);
    }));
}

int FailureLedger::own(const QStringList &subjects, const QDateTime &since) const
{
    std::lock_guard lock(mutex_);
    int most = 0;
    for (const QString &s : subjects)
        most = std::max(most, ownLocked(s, since.toMSecsSinceEpoch(), false));
    return most;
}

int FailureLedger::most(Store &store, const QStringList &subjects, const QDateTime &since) const
{
    const auto stored = store.failureCounts(subjects, since);
    if (!stored)
        return own(subjects, since);
    std::lock_guard lock(mutex_);
    int most = 0;
    // Written entries are skipped because the store's rows include them: 4 rows, two of them ours,
    // plus 1 New entry make 5, not 7.
    for (const QString &s : subjects)
        most = std::max(most, stored->value(s) + ownLocked(s, since.toMSecsSinceEpoch(), true));
    return most;
}

bool FailureLedger::flush(Store &store)
{
    struct Taken {
        QString subject;
        quint64 id;
        qint64 atMs;
    };
    std::vector<Taken> taken;
    std::vector<std::pair<QString, QDateTime>> add, remove;
    {
        std::lock_guard lock(mutex_);
        // Cleared before the write, so that a failure counted during it sets the flag again and is
        // not lost.
        dirty_ = false;
        for (auto it = own_.begin(); it != own_.end(); ++it)
            for (Entry &e : *it)
                if (e.state == State::New) {
                    e.state = State::Writing;
                    taken.push_back({it.key(), e.id, e.atMs});
                    add.emplace_back(it.key(), fromMs(e.atMs));
                }
        for (const auto &[subject, ms] : unwrite_)
            remove.emplace_back(subject, fromMs(ms));
        unwrite_.clear();
    }
    if (add.empty() && remove.empty())
        return true;
    const bool ok = store.writeFailures(add, remove).ok();
    std::lock_guard lock(mutex_);
    for (const Taken &t : taken) {
        const auto it = own_.find(t.subject);
        Entry *e = nullptr;
        if (it != own_.end()) {
            // Looked up by id, since the entry may have moved or gone while unlocked and times can
            // repeat.
            const auto found = std::find_if(it->begin(), it->end(), [&](const Entry &x) { return x.id == t.id; });
            if (found != it->end())
                e = &*found;
        }
        if (e)
            e->state = ok ? State::Written : State::New;
        else if (ok)
            unwrite_.emplace_back(t.subject, t.atMs); // forgotten while it was being written
    }
    if (!ok)
        for (const auto &[subject, at] : remove)
            unwrite_.emplace_back(subject, at.toMSecsSinceEpoch());
    dirty_ = dirty_ || !ok || !unwrite_.empty();
    return ok;
}

void FailureLedger::flushVia(StoreRunner &runner, std::function<void(bool)> done)
{
    {
        std::lock_guard lock(mutex_);
        if (!dirty_) {
            if (done)
                done(true);
            return;
        }
    }
    auto ok = std::make_shared<bool>(false);
    // `ok` carries the result from the write job to the callback and stays false unless flush()
    // succeeds. The job uses this ledger directly, so it must outlive the job.
    runner.run(
        StoreRunner::Lane::Write, [this, ok](Store &s) { *ok = flush(s); },
        [ok, done = std::move(done)] {
            if (done)
                done(*ok);
        });
}

void FailureLedger::prune(const QDateTime &now)
{
    std::lock_guard lock(mutex_);
    pruneLocked(now.toMSecsSinceEpoch());
}

void FailureLedger::pruneLocked(qint64 nowMs)
{
    sincePrune_ = 0;
    // Also those never written: past every window, they would count for nothing.
    for (auto it = own_.begin(); it != own_.end();) {
        // A Writing entry stays, and stops the loop, because flush() would take its absence for a
        // forgotten failure and delete the row.
        while (!it->empty() && it->front().atMs <= nowMs - keepMs_ && it->front().state != State::Writing)
            it->pop_front();
        if (it->empty())
            it = own_.erase(it);
        else
            ++it;
    }
}

} // namespace server
