// Where slow work runs: hashing and mail sending leave the event loop through a Worker, so
// that the code around them does not change whether they run inline (tests) or on threads.
#pragma once

#include "server/base/WorkSettings.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace server {

// Set once the client a piece of work is for has gone: work not yet started is skipped.
using GoneFlag = std::shared_ptr<std::atomic<bool>>;
inline GoneFlag newGoneFlag()
{
    return std::make_shared<std::atomic<bool>>(false);
}
inline bool isGone(const GoneFlag &g)
{
    return g && g->load(std::memory_order_relaxed);
}

// Whose work it is: `owner` groups work for fair turns (a client's address), `gone` may cancel it.
// `weight`: the hashes it costs; `follows`: pieces of the same request handed over right after
// it, whose wait counts too. `late`, where given, is set by a worker with a bound on the wait
// when the piece's turn comes too late for it and what follows to end within the bound: the
// piece is skipped (and so is every piece sharing the flag), and `then` should say so.
struct WorkTag {
    QString owner;
    GoneFlag gone;
    int weight = 1;
    int follows = 0;
    GoneFlag late;
};

// Runs `work` (touching only what it captures), then `then` on the loop's thread. `then` runs
// also when `work` was skipped because its client had gone.
class Worker {
public:
    virtual ~Worker() = default;
    // False (and neither runs) when the worker is too busy to take more from this owner.
    virtual bool run(std::function<void()> work, std::function<void()> then, const WorkTag &tag = {}) = 0;
    // After run() said false: whether the work would have waited too long (else the queue was full).
    virtual bool refusedForWait() const { return false; }
};

// Runs both at once, on the caller's thread.
class InlineWorker : public Worker {
public:
    bool run(std::function<void()> work, std::function<void()> then, const WorkTag &tag = {}) override
    {
        if (!isGone(tag.gone))
            work();
        then();
        return true;
    }
};

} // namespace server
