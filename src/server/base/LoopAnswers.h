// What worker threads hand back to the event loop: each answer is queued here, one queued signal
// wakes the loop, and the loop runs and destroys them all on its own thread. The answers go
// through this queue rather than in the event itself, so that what they capture is never
// destroyed on a worker's thread, and the hand-over is one ThreadSanitizer sees (Qt's own queue
// is not built with it). Answers still queued when this object goes are dropped unrun.
#pragma once

#include <QObject>

#include <functional>
#include <mutex>
#include <vector>

namespace server {

class LoopAnswers final : public QObject {
    Q_OBJECT
public:
    // Lives on, and runs answers on, the thread that makes it.
    explicit LoopAnswers(QObject *parent = nullptr);
    // From any thread.
    void post(std::function<void()> answer);

signals:
    void waiting(); // queued to deliver()

private:
    void deliver();

    std::mutex mutex_;
    std::vector<std::function<void()>> answers_;
};

} // namespace server
