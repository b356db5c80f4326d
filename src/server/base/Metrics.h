// What the server counts for its monitoring, read by GET /metrics in Prometheus's text format.
// One object for the process, bumped from any thread with one call where the thing happens;
// nothing here touches the store.
#pragma once

#include <QString>
#include <QtGlobal>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>

namespace server {

class Metrics {
public:
    // Upper bounds of the latency histogram's buckets, in seconds (and +Inf).
    static constexpr std::array<double, 11> kBuckets{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

    // A request of the wizard's port answered with `code` after `ms`.
    void request(quint8 command, quint8 code, qint64 ms);
    // An HTTP request answered with `status`; `route` is the route's path or prefix, never the
    // path asked for, so that the series stay few.
    void httpRequest(const QString &route, int status);
    // The wizard port's connections open, up and down.
    void connection(int delta) { wizardConnections_ += delta; }
    // A piece of work ran on a store lane (on the writer: one transaction, or one statement).
    void storeJob(bool writer) { ++(writer ? writerJobs_ : readerJobs_); }
    // A statement failed on a store lane.
    void storeFailure(bool writer) { ++(writer ? writerFailures_ : readerFailures_); }
    // Hashing refused because its queue was full.
    void hashRefused() { ++hashRefused_; }
    // Answered at once: its hashing would have ended after the wizard stops waiting.
    void hashBusy() { ++hashBusy_; }
    // A mail sending ended.
    void mailSent(bool delivered) { ++(delivered ? mailDelivered_ : mailFailed_); }
    // The HTTP listener's connections open, up and down.
    void httpConnection(int delta) { httpConnections_ += delta; }
    // Where the hashing queue's depth is read from (the serving process's hashing pool).
    void setHashQueue(std::function<int()> depth)
    {
        std::lock_guard lock(mutex_);
        hashQueue_ = std::move(depth);
    }

    // The counters and the histogram in Prometheus's text format.
    QString text() const;

private:
    struct Latency {
        std::array<quint64, kBuckets.size()> buckets{}; // not cumulative here
        quint64 count = 0;
        double sum = 0;
    };
    mutable std::mutex mutex_;
    std::map<std::pair<quint8, quint8>, quint64> requests_; // (command, code) -> count
    std::map<quint8, Latency> latency_; // by command
    std::map<std::pair<QString, int>, quint64> httpRequests_; // (route, status) -> count
    std::function<int()> hashQueue_;
    std::atomic<int> wizardConnections_{0};
    std::atomic<int> httpConnections_{0};
    std::atomic<quint64> writerJobs_{0};
    std::atomic<quint64> readerJobs_{0};
    std::atomic<quint64> writerFailures_{0};
    std::atomic<quint64> readerFailures_{0};
    std::atomic<quint64> hashRefused_{0};
    std::atomic<quint64> hashBusy_{0};
    std::atomic<quint64> mailDelivered_{0};
    std::atomic<quint64> mailFailed_{0};
};

// The process's one Metrics.
Metrics &metrics();

} // namespace server
