// Runs slow work (argon2id, mail) on threads of its own, so that the event loop goes on
// answering; each result comes back to the loop's thread. Work waits in one queue per owner
// (a client's address), and the threads take the owners in turn: a flood from one address
// waits behind itself, not in front of everybody else. Both the whole queue and each owner's
// share of it are bounded, and work whose client has gone is dropped before it starts. Work
// that would wait longer than its client waits for the answer is refused at once: its place in
// the turns times the recent time per hash, over the threads. The guess can prove wrong (the
// machine slows, other owners come in between): work that asked for it is judged again when
// its turn comes, and skipped when it could no longer end in time.
#pragma once

#include "server/base/WorkSettings.h"
#include "server/base/LoopAnswers.h"
#include "server/base/Worker.h"

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace server {

class ThreadPoolWorker final : public QObject, public Worker {
    Q_OBJECT
public:
    explicit ThreadPoolWorker(WorkerLimits limits = {}, QObject *parent = nullptr);
    explicit ThreadPoolWorker(int threads, QObject *parent = nullptr)
        : ThreadPoolWorker(WorkerLimits{threads, 0, 0}, parent)
    {
    }
    // Waits for the work in hand; what still waits, and what it would hand back, is dropped.
    ~ThreadPoolWorker() override;

    bool run(std::function<void()> work, std::function<void()> then, const WorkTag &tag = {}) override;
    bool refusedForWait() const override { return refusedForWait_; }
    // How long work handed over now for `owner` would wait until its last piece is done, by its
    // turn among the owners and the recent time per hash; 0 until a hash has been timed.
    qint64 expectedWaitMs(const WorkTag &tag) const;
    // A hash timed apart from the pool (at start); later pieces refine it.
    void setTimePerHash(qint64 ns);
    int threads() const { return int(threads_.size()); }
    // Work handed out and not yet back on the loop.
    int pending() const { return pending_; }
    // Work waiting for a thread (any thread may ask).
    int queued() const { std::lock_guard lock(mutex_); return queued_; }
    // Work handed out since the start.
    int handedOut() const { return handedOut_; }
    // Work skipped because its client had gone, since the start.
    int skipped() const { return skipped_.load(); }
    // Work skipped because its turn came too late, since the start.
    int late() const { return late_.load(); }

private:
    struct Job {
        std::function<void()> work;
        std::function<void()> then;
        GoneFlag gone;
        int weight = 1;
        int follows = 0;
        GoneFlag late;
        std::chrono::steady_clock::time_point queuedAt;
    };
    bool tooLateLocked(const Job &job) const;
    void loop();
    qint64 expectedWaitLocked(const WorkTag &tag) const;

    WorkerLimits limits_;
    std::vector<std::thread> threads_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::unordered_map<QString, std::deque<Job>> waiting_;
    std::list<QString> turns_; // owners with waiting work, the next one first
    int queued_ = 0;
    int runningWeight_ = 0;
    double nsPerHash_ = 0; // a moving average; 0 until the first piece is timed
    bool stopping_ = false;
    bool refusedForWait_ = false;
    int pending_ = 0;
    int handedOut_ = 0;
    std::atomic<int> skipped_{0};
    std::atomic<int> late_{0};
    LoopAnswers answers_; // the `then`s of finished work
};

} // namespace server
