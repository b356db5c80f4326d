// How the slow work runs: the hashes' cost, the hashing worker's limits, the clock it is given.
#pragma once

#include <QDateTime>

#include <cstddef>
#include <functional>

namespace server {

// The time, as the process has it (tests give theirs).
using Clock = std::function<QDateTime()>;

struct HashCost {
    unsigned long long ops = 0; // argon2id passes
    std::size_t memBytes = 0;   // memory per hash
    static HashCost interactive(); // libsodium's interactive limits: the default
    static HashCost minimum();     // the least libsodium allows: for tests
};

struct WorkerLimits {
    int threads = 0;      // <= 0: one per core
    int maxQueued = 0;    // waiting at most, all owners together; <= 0: unbounded
    int maxPerOwner = 0;  // waiting at most for one owner; <= 0: unbounded
    int maxWaitMs = 0;    // the longest expected wait taken; <= 0: unbounded
};

} // namespace server
