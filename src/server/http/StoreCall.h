// The store from a listener thread: the job goes to the server's store lanes like any other
// work and the thread waits for its answer, at most `waitMs`. nullopt when the store did not
// answer in time (the job is then dropped if it has not started) or a statement failed: the
// route answers 503. A write that answers too late may still have been made.
#pragma once

#include "server/Store.h"
#include "server/StoreRunner.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace server::http {

template <typename Job>
auto callStore(StoreRunner &runner, StoreRunner::Lane lane, Job job, int waitMs)
    -> std::optional<std::invoke_result_t<Job, Store &>>
{
    using T = std::invoke_result_t<Job, Store &>;
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::optional<T> value;
    };
    // Shared with the lane, which may finish after this thread stopped waiting.
    auto shared = std::make_shared<Shared>();
    const GoneFlag gone = newGoneFlag();
    runner.run(
        lane,
        [shared, job = std::move(job)](Store &store) mutable {
            std::optional<T> v(job(store));
            if (store.failed())
                v.reset();
            std::lock_guard lock(shared->mutex);
            shared->value = std::move(v);
            shared->finished = true;
            shared->done.notify_all();
        },
        [] {}, gone);
    std::unique_lock lock(shared->mutex);
    if (!shared->done.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return shared->finished; })) {
        gone->store(true);
        return std::nullopt;
    }
    return std::move(shared->value);
}

} // namespace server::http
