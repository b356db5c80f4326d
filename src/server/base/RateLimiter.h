// How many registrations one address (for IPv6: one /64) may ask for in a sliding minute. Every request 108
// counts, whatever its outcome, so that probing for free nicks and addresses is slowed too.
#pragma once

#include <QHash>
#include <QHostAddress>

#include <deque>

namespace server {

// IPv4 peers on a dual-stack socket arrive as ::ffff:a.b.c.d; one key for both forms. An
// IPv6 client is given a whole /64 and may pick any address in it: it is counted by its /64.
QString clientKey(const QHostAddress &peer);
// An IPv4 client seen as an IPv4-mapped IPv6 address (a dual-stack socket, a proxy's TCP6 line)
// as the IPv4 address it is; any other address as it is.
QHostAddress plainAddress(const QHostAddress &peer);

class RateLimiter {
public:
    // `perWindow` <= 0: no limit.
    explicit RateLimiter(int perWindow, qint64 windowMs = 60 * 1000)
        : perWindow_(perWindow)
        , windowMs_(windowMs)
    {
    }

    // Counts one request at `nowMs` (a monotonic clock); false when it is over the limit.
    bool admit(const QHostAddress &peer, qint64 nowMs);
    // Forgets addresses that have been quiet for a whole window; the number of addresses kept.
    int prune(qint64 nowMs);
    int limit() const { return perWindow_; }

private:
    int perWindow_;
    qint64 windowMs_;
    QHash<QString, std::deque<qint64>> seen_;
};

} // namespace server
