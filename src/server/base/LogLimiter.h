// A bound on the log lines one address can cause: a flood from one address must not fill the
// disk nor bury what others did.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <mutex>
#include <unordered_map>

namespace server {

// At most `lines` lines per key (an address, clientKey) in an interval of `intervalMs`; the lines
// past that are counted, and their number is told once through `summary` when the interval
// ends ("… 180 more from 192.0.2.7 not logged"). admit() is for any thread; the summaries are
// told by a timer on the thread that made the limiter, which needs an event loop.
class LogLimiter : public QObject {
    Q_OBJECT
public:
    using Summary = std::function<void(const QString &key, int notLogged)>;
    using Clock = std::function<qint64()>; // milliseconds, never going back
    // No clock: a monotonic one.
    LogLimiter(int lines, int intervalMs, Summary summary, Clock clock = {});

    // Whether a line about `key` may be written now; 0 lines: always.
    bool admit(const QString &key);

private:
    struct Window {
        qint64 startMs = 0;
        int lines = 0;
        int dropped = 0;
    };
    void sweep();

    const int lines_;
    const qint64 intervalMs_;
    const Summary summary_;
    QElapsedTimer elapsed_;
    Clock clock_;
    QTimer timer_;
    std::mutex mutex_;
    std::unordered_map<QString, Window> windows_;
};

} // namespace server
