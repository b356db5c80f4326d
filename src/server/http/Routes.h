// What routes may use. A route set is a function that adds its routes to the router given what
// they need (these services, and its own settings); it runs once, before the listener starts.
// Handlers run on the listener's threads: the store only through callStore.
#pragma once

#include "server/base/Hasher.h"
#include "server/base/Worker.h"
#include "server/http/Router.h"
#include "server/http/StoreCall.h"
#include "server/life/NickLife.h"
#include "server/store/FailureLedger.h"
#include "server/store/StoreRunner.h"

#include <memory>

namespace server::http {

struct Services {
    StoreRunner &store;
    const Hasher &hasher;
    const LifeSettings &life;
    Clock clock;            // the time, as the wizard's port has it
    int storeWaitMs = 5000; // callStore's wait
    // The process's throttle failures, shared with the wizard's port.
    std::shared_ptr<FailureLedger> failures = std::make_shared<FailureLedger>();

    // callStore on the reading or the writing lane: nullopt means 503.
    template <typename Job>
    auto read(Job job) const
    {
        return callStore(store, StoreRunner::Lane::Read, std::move(job), storeWaitMs);
    }
    template <typename Job>
    auto write(Job job) const
    {
        return callStore(store, StoreRunner::Lane::Write, std::move(job), storeWaitMs);
    }
};

// GET /healthz (200 when a read on the store answers, else 503), GET /metrics (Prometheus's text
// format, written here: a few counters, gauges and one histogram need no library) and GET /static/NAME.
void addBasicRoutes(Router &router, const Services &services);
} // namespace server::http
