/*
 * Counts log lines per key in fixed windows and turns away those over the limit. admit() opens a
 * key's window at its first line and decides under mutex_; sweep(), run by timer_, erases windows
 * that have ended and reports what they dropped. A window that ran out before a sweep reached it
 * is closed by admit() instead, so a dropped count is reported by whichever gets there first.
 */
#include "server/base/LogLimiter.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace server {

LogLimiter::LogLimiter(int lines, int intervalMs, Summary summary, Clock clock)
    : lines_(lines)
    , intervalMs_(std::max(intervalMs, 1))
    , summary_(std::move(summary))
    , clock_(std::move(clock))
{
    elapsed_.start();
    if (!clock_)
        clock_ = [this] { return elapsed_.elapsed(); };
    // A quarter of the interval: a summary comes at most that late, and idle windows go.
    timer_.setInterval(std::max<int>(int(intervalMs_ / 4), 1));
    connect(&timer_, &QTimer::timeout, this, &LogLimiter::sweep);
}

bool LogLimiter::admit(const QString &key)
{
    if (lines_ <= 0)
        return true;
    int ended = 0;
    bool admitted = false;
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        const qint64 now = clock_();
        first = windows_.empty();
        auto [it, fresh] = windows_.try_emplace(key, Window{now, 0, 0});
        Window &w = it->second;
        // With 3 lines allowed, 5 calls leave lines at 3 and dropped at 2; the first call after
        // the interval takes that 2 for the summary and starts afresh.
        if (!fresh && now - w.startMs >= intervalMs_) {
            ended = w.dropped;
            w = Window{now, 0, 0};
        }
        admitted = w.lines < lines_;
        if (admitted)
            ++w.lines;
        else
            ++w.dropped;
    }
    // The timer runs while there are windows; started on its own thread.
    if (first)
        QMetaObject::invokeMethod(&timer_, [this] { timer_.start(); }, Qt::QueuedConnection);
    // Called with mutex_ released, so the callback may itself call admit().
    if (ended > 0)
        summary_(key, ended);
    return admitted;
}

void LogLimiter::sweep()
{
    std::vector<std::pair<QString, int>> ended;
    bool idle = false;
    {
        std::lock_guard lock(mutex_);
        const qint64 now = clock_();
        for (auto it = windows_.begin(); it != windows_.end();) {
            if (now - it->second.startMs < intervalMs_) {
                ++it;
                continue;
            }
            if (it->second.dropped > 0)
                ended.emplace_back(it->first, it->second.dropped);
            it = windows_.erase(it);
        }
        idle = windows_.empty();
    }
    // Another thread may add a window before this stop, but its start is queued to this thread and
    // so runs afterwards.
    if (idle)
        timer_.stop();
    for (const auto &[key, n] : ended)
        summary_(key, n);
}

} // namespace server
