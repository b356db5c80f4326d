// The store from a listener thread: the job goes to the server's store lanes like any other
// work and the thread waits for its turn at most `waitMs`. nullopt when its turn did not come
// in time (the job is then dropped, never run) or a statement failed: the route answers 503.
// A job that has started is always waited for, since it may hold references to the caller's
// locals; statements end by themselves (busy and connect time-outs).
#pragma once

#include "server/store/Store.h"
#include "server/store/StoreRunner.h"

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
        bool started = false;
        bool abandoned = false;
        bool finished = false;
        std::optional<T> value;
    };
    // Shared with the lane, which holds it until the job's turn has come and gone.
    auto shared = std::make_shared<Shared>();
    const GoneFlag gone = newGoneFlag();
    runner.run(
        lane,
        [shared, &job](Store &store) {
            {
                std::lock_guard lock(shared->mutex);
                if (shared->abandoned)
                    return;
                shared->started = true;
            }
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
        if (!shared->started) {
            shared->abandoned = true;
            gone->store(true);
            return std::nullopt;
        }
        shared->done.wait(lock, [&] { return shared->finished; });
    }
    return std::move(shared->value);
}

} // namespace server::http
