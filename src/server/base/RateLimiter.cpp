/*
 * Keeps, for each client key, the times of its admitted requests in a sliding window. admit()
 * drops the times that have aged out, then compares what is left with the limit; prune() removes
 * keys left with nothing recent. No lock guards seen_, so calls must not overlap.
 */
#include "server/base/RateLimiter.h"

#include <algorithm>

namespace server {

QHostAddress plainAddress(const QHostAddress &peer)
{
    bool isV4 = false;
    const quint32 v4 = peer.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : peer;
}

QString clientKey(const QHostAddress &peer)
{
    const QHostAddress plain = plainAddress(peer);
    if (plain.protocol() == QAbstractSocket::IPv4Protocol)
        return plain.toString();
    Q_IPV6ADDR a = peer.toIPv6Address();
    // Clears the lower 64 bits, so that all addresses of one /64 give the same key.
    std::fill(a.c + 8, a.c + 16, quint8(0));
    return QHostAddress(a).toString() + QStringLiteral("/64");
}

namespace {

void forgetOld(std::deque<qint64> &times, qint64 nowMs, qint64 windowMs)
{
    // A time exactly one window old is already out: with 60000 ms, a request at 0 no longer counts
    // at 60000.
    while (!times.empty() && times.front() <= nowMs - windowMs)
        times.pop_front();
}

int pruneAll(QHash<QString, std::deque<qint64>> &all, qint64 nowMs, qint64 windowMs)
{
    for (auto it = all.begin(); it != all.end();) {
        // Times are added at the back, so if the newest is out, all are.
        if (it->empty() || it->back() <= nowMs - windowMs)
            it = all.erase(it);
        else
            ++it;
    }
    return int(all.size());
}

} // namespace

bool RateLimiter::admit(const QHostAddress &peer, qint64 nowMs)
{
    if (perWindow_ <= 0)
        return true;
    std::deque<qint64> &times = seen_[clientKey(peer)];
    forgetOld(times, nowMs, windowMs_);
    // A refused request is not counted: a client that keeps asking is not locked out for longer.
    if (int(times.size()) >= perWindow_)
        return false;
    times.push_back(nowMs);
    return true;
}

int RateLimiter::prune(qint64 nowMs)
{
    return pruneAll(seen_, nowMs, windowMs_);
}

} // namespace server
