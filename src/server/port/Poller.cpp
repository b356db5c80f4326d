#include "server/port/Poller.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <sys/epoll.h>
#include <unistd.h>

namespace server {

namespace {

// Ready descriptors handled per pass; the rest wait for the loop's next turn, so that answers
// coming back from the store are not held up behind a flood of new connections.
constexpr int kPassSize = 256;

} // namespace

Poller::Poller(Ready ready, QObject *parent)
    : QObject(parent)
    , ready_(std::move(ready))
{
}

Poller::~Poller()
{
    notifier_.reset();
    if (epoll_ >= 0)
        ::close(epoll_);
}

bool Poller::open(QString *error)
{
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) {
        if (error)
            *error = QStringLiteral("cannot watch connections: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    notifier_ = std::make_unique<QSocketNotifier>(epoll_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &Poller::pass);
    return true;
}

bool Poller::add(int fd, std::uint32_t events, std::uint64_t key)
{
    epoll_event e{};
    e.events = events;
    e.data.u64 = key;
    return ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e) == 0;
}

bool Poller::modify(int fd, std::uint32_t events, std::uint64_t key)
{
    epoll_event e{};
    e.events = events;
    e.data.u64 = key;
    return ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &e) == 0;
}

void Poller::remove(int fd)
{
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
}

void Poller::pass()
{
    epoll_event events[kPassSize];
    const int n = ::epoll_wait(epoll_, events, kPassSize, 0);
    for (int i = 0; i < n; ++i)
        ready_(events[i].data.u64, events[i].events);
}

} // namespace server
