// Where slow work runs: hashing and mail sending leave the event loop through a Worker, so
// that the code around them does not change whether they run inline (tests) or on threads.
#pragma once

#include <QDateTime>

#include <functional>

namespace server {

using Clock = std::function<QDateTime()>;

// Runs `work` (touching only what it captures), then `then` on the loop's thread.
class Worker {
public:
    virtual ~Worker() = default;
    virtual void run(std::function<void()> work, std::function<void()> then) = 0;
};

// Runs both at once, on the caller's thread.
class InlineWorker : public Worker {
public:
    void run(std::function<void()> work, std::function<void()> then) override
    {
        work();
        then();
    }
};

} // namespace server
