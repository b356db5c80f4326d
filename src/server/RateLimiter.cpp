#include "server/RateLimiter.h"

#include <algorithm>

namespace server {

QString RateLimiter::key(const QHostAddress &peer)
{
    bool isV4 = false;
    const quint32 v4 = peer.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4).toString();
    // One IPv6 client is given a whole /64 and may pick any address in it: count the /64.
    Q_IPV6ADDR a = peer.toIPv6Address();
    std::fill(a.c + 8, a.c + 16, quint8(0));
    return QHostAddress(a).toString() + QStringLiteral("/64");
}

bool RateLimiter::admit(const QHostAddress &peer, qint64 nowMs)
{
    if (perWindow_ <= 0)
        return true;
    std::deque<qint64> &times = seen_[key(peer)];
    while (!times.empty() && times.front() <= nowMs - windowMs_)
        times.pop_front();
    // A refused request is not counted: a client that keeps asking is not locked out for longer.
    if (int(times.size()) >= perWindow_)
        return false;
    times.push_back(nowMs);
    return true;
}

int RateLimiter::prune(qint64 nowMs)
{
    for (auto it = seen_.begin(); it != seen_.end();) {
        if (it->empty() || it->back() <= nowMs - windowMs_)
            it = seen_.erase(it);
        else
            ++it;
    }
    return int(seen_.size());
}

} // namespace server
