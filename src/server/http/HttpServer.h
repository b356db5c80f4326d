// The HTTP listener: libmicrohttpd on its own threads beside the event loop, so that no page
// or API call ever holds up the wizard's port. The library keeps the connections in all, an idle
// time-out and the memory a connection's headers may take; this file adds the cap per client
// (counted as the wizard's port counts, by IPv4 address or IPv6 /64), the deadline of a request
// however slowly it comes, the refusal of ambiguous framing, the body cap and the headers every
// response carries.
#pragma once

#include "server/http/HttpSettings.h"
#include "server/http/Router.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

struct MHD_Daemon;
struct MHD_Connection;

namespace server {
class LogLimiter;
}

namespace server::http {

// Connections held per client: an IPv4 address, an IPv6 /64 (clientKey, as on the wizard's
// port). The exempt address (the trusted proxy) speaks for many clients and is not counted.
// Thread-safe: the listener's threads take and release.
class ConnectionCap {
public:
    explicit ConnectionCap(int perClient, QHostAddress exempt = {});
    // Counts a connection of `peer`: the key release() takes back (empty when the peer is not
    // counted), or nullopt when its client holds the cap already and the connection is refused.
    std::optional<QString> take(const QHostAddress &peer);
    void release(const QString &key);
    // Whether take(peer) would refuse now (a cheap look before a connection is set up).
    bool full(const QHostAddress &peer) const;

private:
    bool counted(const QHostAddress &peer) const;

    int perClient_;
    QHostAddress exempt_;
    mutable std::mutex mutex_;
    QHash<QString, int> held_;
};

struct ConnectionState; // the listener's own record of one connection (HttpServer.cpp)

class HttpServer {
public:
    HttpServer(const Router &router, HttpSettings settings);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Reads the certificate and key (when given) and starts listening; false with why.
    bool start(QString *error);
    // Stops taking connections and ends the ones open, after the requests in hand are answered.
    void stop();
    // stop() on a thread of its own, so that the caller's event loop goes on meanwhile: the
    // library's stop waits for the listener threads, which may be in a store call or a hash.
    // stop() and the destructor wait for it.
    void stopInBackground();
    // Whether a stop has ended (every listener thread gone).
    bool stopped() const { return stopped_.load(); }
    quint16 port() const { return port_; }
    bool tls() const { return !settings_.certFile.isEmpty(); }
    // "http://127.0.0.1:8690/", "https://[::1]:8443/".
    QString url() const;
    int openConnections() const { return open_.load(); }

private:
    friend struct Callbacks; // libmicrohttpd's, in the .cpp
    friend struct Pending;

    // Closes every connection whose request is not all in by its deadline, until stop().
    void sweep();
    void stopHere();

    const Router &router_;
    HttpSettings settings_;
    QByteArray cert_;
    QByteArray key_;
    MHD_Daemon *daemon_ = nullptr;
    quint16 port_ = 0;
    std::atomic<int> open_{0};
    ConnectionCap cap_;
    // Requests in hand per forwarded address (behind the trusted proxy).
    std::mutex forwardedMutex_;
    QHash<QString, int> forwarded_;
    // The connections the sweep watches, and the times in their records.
    std::mutex connectionsMutex_;
    std::unordered_set<ConnectionState *> live_;
    std::condition_variable sweepWake_;
    bool stopping_ = false;
    std::thread sweeper_;
    std::thread stopper_;
    std::atomic<bool> stopped_{false};
    std::unique_ptr<LogLimiter> requestLog_;
};

} // namespace server::http
