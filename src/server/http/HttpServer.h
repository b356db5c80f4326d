// The HTTP listener: libmicrohttpd on its own threads beside the event loop, so that no page
// or API call ever holds up the wizard's port. Every limit is the library's: connections in
// all and per address, an idle time-out, the memory a connection's headers may take; this
// file adds the body cap, a deadline per request and the headers every response carries.
#pragma once

#include "server/http/Router.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <QHash>

#include <atomic>
#include <mutex>

struct MHD_Daemon;
struct MHD_Connection;

namespace server::http {

struct HttpSettings {
    bool enabled = false; // off unless an address is given
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 8690;
    QString certFile; // TLS when both are given (PEM)
    QString keyFile;
    int timeoutSecs = 10;            // idle time-out, and the time a request may take from its first byte
    qint64 maxBodyBytes = 64 * 1024; // larger bodies are answered 413
    int perAddress = 16;             // connections one address may hold; 0: no cap
    int threads = 4;
    int maxConnections = 256;
    int storeWaitMs = 5000;          // how long a route waits for the store before 503
    // The reverse proxy whose X-Forwarded-For is believed (its last address: the one the proxy
    // saw). From it, the per-address cap counts requests in hand per forwarded address.
    QHostAddress trustedProxy;
};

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
    quint16 port() const { return port_; }
    bool tls() const { return !settings_.certFile.isEmpty(); }
    // "http://127.0.0.1:8690/", "https://[::1]:8443/".
    QString url() const;
    int openConnections() const { return open_.load(); }

private:
    friend struct Callbacks; // libmicrohttpd's, in the .cpp
    friend struct Pending;

    const Router &router_;
    HttpSettings settings_;
    QByteArray cert_;
    QByteArray key_;
    MHD_Daemon *daemon_ = nullptr;
    quint16 port_ = 0;
    std::atomic<int> open_{0};
    // Requests in hand per forwarded address (behind the trusted proxy).
    std::mutex forwardedMutex_;
    QHash<QString, int> forwarded_;
};

} // namespace server::http
