// The failures every throttle counts (wrong transfer secrets on the wizard's port, wrong staff
// passwords per address, wrong payment keys), one book for the process and, through the store's
// failures table, one budget for every server on the store.
//
// A failure is counted here at once and written later with every other failure of its flush
// interval in one transaction, so that a flood of them costs the store's writer one write per
// interval, not one per try. A throttle asks most(): the store's rows (every server's written
// failures) plus this process's failures not written yet. Refusals are not failures: a throttle
// asks before it counts, so asking on while refused does not lengthen the wait.
//
// The slack this leaves: a server sees the others' failures once they are written, so tries
// spread over N servers on one key get at most the limit plus, for each other server, what it
// counted in one flush interval (and never more than the limit each) before every server refuses.
// A flush that meets a count may make a failure count twice for that moment: refusing early, not late.
//
// When the store is out: failures stay counted here and are written when it is back (kept as
// long as the longest window reaches); a count the store cannot give falls back to this
// process's own, so a throttle neither opens wide nor holds anyone past the window.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace server {

class Store;
class StoreRunner;

// How often a server writes its new failures (the slack above is one interval's worth).
inline constexpr int kFailureFlushMs = 1000;

class FailureLedger {
public:
    // Failures older than `keepSecs` (the longest window) are no longer counted nor written.
    explicit FailureLedger(qint64 keepSecs = 24 * 3600)
        : keepMs_(keepSecs * 1000)
    {
    }

    void failed(const QString &subject, const QDateTime &at);
    // A failure counted before its outcome is known, taken only when this process has fewer
    // than `limit` of the subject after `since`: tries at once in one process cannot all pass.
    bool reserve(const QString &subject, const QDateTime &at, const QDateTime &since, int limit);
    // The failure counted at `at` did not happen after all (written or not).
    void forget(const QString &subject, const QDateTime &at);

    // This process's own failures after `since`, the most of any of `subjects`.
    int own(const QStringList &subjects, const QDateTime &since) const;
    // Every server's: the store's rows and the ones not written yet, the most of any of
    // `subjects`; this process's own when the store cannot tell (its failure is left on `store`).
    int most(Store &store, const QStringList &subjects, const QDateTime &since) const;

    // Writes what is new (and forgets what was forgotten) in one transaction; on a failure it
    // is all kept for the next time.
    bool flush(Store &store);
    // flush() on the runner's writer, when there is anything to write; `done` on the loop.
    void flushVia(StoreRunner &runner, std::function<void(bool)> done = {});
    // Forgets the failures past the longest window.
    void prune(const QDateTime &now);

private:
    enum class State { New, Writing, Written };
    struct Entry {
        qint64 atMs;
        quint64 id;
        State state;
    };
    int ownLocked(const QString &subject, qint64 sinceMs, bool unwrittenOnly) const;
    void pruneLocked(qint64 nowMs);

    const qint64 keepMs_;
    mutable std::mutex mutex_;
    QHash<QString, std::deque<Entry>> own_;
    // Written failures that were forgotten: deleted from the store by the next flush.
    std::vector<std::pair<QString, qint64>> unwrite_;
    quint64 nextId_ = 1;
    bool dirty_ = false; // anything to write or unwrite
    int sincePrune_ = 0;
};

} // namespace server
