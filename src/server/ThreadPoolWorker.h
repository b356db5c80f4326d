// Runs hashing on a pool of threads, so that the event loop goes on answering while
// argon2id works; each result comes back to the loop's thread.
#pragma once

#include "server/Worker.h"

#include <QObject>
#include <QThreadPool>

namespace server {

class ThreadPoolWorker final : public QObject, public Worker {
    Q_OBJECT
public:
    // `threads` <= 0: one per core.
    explicit ThreadPoolWorker(int threads = 0, QObject *parent = nullptr);
    // Waits for the work in hand; what it would hand back is dropped.
    ~ThreadPoolWorker() override;

    void run(std::function<void()> work, std::function<void()> then) override;
    int threads() const { return pool_.maxThreadCount(); }
    // Work handed out and not yet back on the loop.
    int pending() const { return pending_; }
    // Work handed out since the start.
    int handedOut() const { return handedOut_; }

private:
    QThreadPool pool_;
    int pending_ = 0;
    int handedOut_ = 0;
};

} // namespace server
