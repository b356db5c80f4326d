// Where the store's work runs. The event loop never waits on the database: reads and writes go
// to threads that hold connections of their own (one writer, so that writes never wait for
// each other inside the process; readers beside it, which in SQLite's WAL mode never wait for
// a writer, also not for another process's), and each result comes back to the loop's thread.
// A lane whose connection broke (a restarted PostgreSQL) opens it again, waiting longer after
// each failed try; its work fails at once meanwhile rather than queueing.
#pragma once

#include "server/base/Worker.h"
#include "server/base/LoopAnswers.h"
#include "server/store/Store.h"
#include "server/store/StoreSettings.h"

#include <QObject>

#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace server {

class StoreRunner {
public:
    enum class Lane { Read, Write };
    virtual ~StoreRunner() = default;
    // Runs `job` on a connection of `lane`, unless `gone` is set by the time its turn comes;
    // then `then` on the loop's thread, in both cases.
    virtual void run(Lane lane, std::function<void(Store &)> job, std::function<void()> then,
                     GoneFlag gone = {}) = 0;
    // Store::peekConfirm on a reader; `then` gets nullopt also when `gone` was set first.
    using Peeked = std::function<void(Stored<std::optional<Store::ConfirmResult>>)>;
    virtual void peekConfirm(QByteArray nick, QByteArray mail, Peeked then, GoneFlag gone = {}) = 0;
};

class StoreLanes final : public QObject, public StoreRunner {
    Q_OBJECT
public:
    explicit StoreLanes(StoreLaneSettings settings, QObject *parent = nullptr);
    // Finishes the work in hand; work still waiting is dropped.
    ~StoreLanes() override;

    // Opens every lane's connection; false with the first failure's reason.
    bool open(QString *error);
    void run(Lane lane, std::function<void(Store &)> job, std::function<void()> then, GoneFlag gone = {}) override;
    // Confirmations waiting together are looked up together (Store::peekConfirms), and their
    // answers go back to the loop as one event.
    void peekConfirm(QByteArray nick, QByteArray mail, Peeked then, GoneFlag gone = {}) override;

private:
    struct Job {
        std::function<void(Store &)> work;
        std::function<void()> then;
        GoneFlag gone;
    };
    struct Peek {
        Store::ConfirmAsk ask;
        Peeked then;
        GoneFlag gone;
    };
    struct Queue {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Job> jobs;
        std::deque<Peek> peeks; // readers only
    };
    static constexpr std::size_t kMostPeeks = 64;
    void handOverPeeks();
    void handOver(std::vector<Peek> &peeks);
    Queue &queue(Lane lane) { return lane == Lane::Write ? writes_ : reads_; }
    void loop(Lane lane, std::shared_ptr<std::promise<QString>> opened);

    StoreLaneSettings settings_;
    Queue reads_;
    Queue writes_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stopping_{false};
    // The store as the lanes together found it: one error when it goes, one notice when it is
    // back, however many lanes see it. Each loss found raises `outages_`, so that lanes whose
    // connection is older look at it before their next work.
    std::atomic<bool> down_{false};
    std::atomic<quint64> outages_{0};
    std::vector<Peek> gathered_; // the loop's thread only
    LoopAnswers answers_; // what the lanes hand back to the loop
};

} // namespace server
