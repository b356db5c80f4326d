// Descriptors watched through one epoll set, which the Qt event loop watches through a single
// notifier. A connection then costs no QObject, notifier or socket engine of its own, and a
// pass over the ready ones costs what is ready, not what is watched.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace server {

class Poller : public QObject {
public:
    // Called on the loop's thread for each descriptor that is ready, with the key it was added
    // with and the epoll events. A key may be reported after its descriptor was removed in the
    // same pass: keys are not reused, so look them up.
    using Ready = std::function<void(std::uint64_t key, std::uint32_t events)>;

    explicit Poller(Ready ready, QObject *parent = nullptr);
    ~Poller() override;

    bool open(QString *error);
    bool add(int fd, std::uint32_t events, std::uint64_t key);
    bool modify(int fd, std::uint32_t events, std::uint64_t key);
    void remove(int fd);

private:
    void pass();

    Ready ready_;
    int epoll_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace server
