#include "server/base/ThreadPoolWorker.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>

namespace server {

ThreadPoolWorker::ThreadPoolWorker(WorkerLimits limits, QObject *parent)
    : QObject(parent)
    , limits_(limits)
{
    const int n = limits.threads > 0 ? limits.threads : std::max(1, QThread::idealThreadCount());
    // Threads stay for the server's life: starting one per registration would cost more than it saves.
    for (int i = 0; i < n; ++i)
        threads_.emplace_back([this] { loop(); });
}

ThreadPoolWorker::~ThreadPoolWorker()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        waiting_.clear();
        turns_.clear();
        queued_ = 0;
    }
    wake_.notify_all();
    for (std::thread &t : threads_)
        t.join();
}

qint64 ThreadPoolWorker::expectedWaitLocked(const WorkTag &tag) const
{
    if (nsPerHash_ <= 0)
        return 0;
    // The owners take turns, a piece each: the last new piece, the k-th of its owner's, comes
    // after at most k pieces of every other owner.
    const auto mineIt = waiting_.find(tag.owner);
    const std::size_t k = (mineIt == waiting_.end() ? 0 : mineIt->second.size()) + 1 + std::size_t(std::max(0, tag.follows));
    double hashes = runningWeight_ / 2.0 + double(tag.weight) * double(1 + std::max(0, tag.follows));
    for (const auto &[owner, jobs] : waiting_) {
        const std::size_t n = owner == tag.owner ? jobs.size() : std::min(jobs.size(), k);
        for (std::size_t i = 0; i < n; ++i)
            hashes += jobs[i].weight;
    }
    return qint64(hashes * nsPerHash_ / double(threads_.size()) / 1e6);
}

qint64 ThreadPoolWorker::expectedWaitMs(const WorkTag &tag) const
{
    std::lock_guard lock(mutex_);
    return expectedWaitLocked(tag);
}

void ThreadPoolWorker::setTimePerHash(qint64 ns)
{
    std::lock_guard lock(mutex_);
    if (nsPerHash_ <= 0)
        nsPerHash_ = double(ns);
}

bool ThreadPoolWorker::run(std::function<void()> work, std::function<void()> then, const WorkTag &tag)
{
    refusedForWait_ = false;
    {
        std::lock_guard lock(mutex_);
        const auto mineIt = waiting_.find(tag.owner);
        const int mine = mineIt == waiting_.end() ? 0 : int(mineIt->second.size());
        if ((limits_.maxQueued > 0 && queued_ >= limits_.maxQueued) ||
            (limits_.maxPerOwner > 0 && mine >= limits_.maxPerOwner))
            return false;
        if (limits_.maxWaitMs > 0 && expectedWaitLocked(tag) > limits_.maxWaitMs) {
            refusedForWait_ = true;
            return false;
        }
        std::deque<Job> &queue = waiting_[tag.owner];
        if (queue.empty())
            turns_.push_back(tag.owner);
        queue.push_back({std::move(work), std::move(then), tag.gone, std::max(1, tag.weight), std::max(0, tag.follows),
                         tag.late, std::chrono::steady_clock::now()});
        ++queued_;
    }
    ++pending_;
    ++handedOut_;
    wake_.notify_one();
    return true;
}

bool ThreadPoolWorker::tooLateLocked(const Job &job) const
{
    if (!job.late || limits_.maxWaitMs <= 0)
        return false;
    if (isGone(job.late))
        return true; // an earlier piece of the same request was
    if (nsPerHash_ <= 0)
        return false; // nothing timed yet: nothing is skipped on a guess
    // Its own hashes and those of the pieces after it, as if nobody came in between again.
    const double waitedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - job.queuedAt).count();
    const double restMs = double(job.weight) * double(1 + job.follows) * nsPerHash_ / 1e6;
    return waitedMs + restMs > double(limits_.maxWaitMs);
}

void ThreadPoolWorker::loop()
{
    for (;;) {
        Job job;
        bool tooLate = false;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !turns_.empty(); });
            if (stopping_)
                return;
            // The owner whose turn it is gives one piece of work and goes to the back.
            const QString owner = turns_.front();
            turns_.pop_front();
            auto it = waiting_.find(owner);
            job = std::move(it->second.front());
            it->second.pop_front();
            if (it->second.empty())
                waiting_.erase(it);
            else
                turns_.push_back(owner);
            --queued_;
            tooLate = tooLateLocked(job);
            if (tooLate) {
                job.late->store(true);
                ++late_;
            } else {
                runningWeight_ += job.weight;
            }
        }
        if (tooLate) {
            // Told to its client by `then`, as a refusal is.
        } else if (isGone(job.gone)) {
            ++skipped_;
            std::lock_guard lock(mutex_);
            runningWeight_ -= job.weight;
        } else {
            QElapsedTimer timer;
            timer.start();
            job.work();
            const double ns = double(timer.nsecsElapsed()) / job.weight;
            std::lock_guard lock(mutex_);
            runningWeight_ -= job.weight;
            // Recent pieces count most: the cost changes with the machine's load.
            nsPerHash_ = nsPerHash_ <= 0 ? ns : 0.8 * nsPerHash_ + 0.2 * ns;
        }
        // Back on the loop's thread; dropped when the worker is gone by then.
        answers_.post([this, then = std::move(job.then)] {
            --pending_;
            then();
        });
    }
}

} // namespace server
