// The HTTP listener's settings.
#pragma once

#include <QHostAddress>
#include <QString>

#include <functional>

namespace server::http {

struct HttpSettings {
    bool enabled = false; // off unless an address is given
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 8690;
    QString certFile; // TLS when both are given (PEM)
    QString keyFile;
    int timeoutSecs = 10;            // the time a request may take from the connection's opening
                                     // (or the end of the one before), and the idle time-out
    qint64 maxBodyBytes = 64 * 1024; // larger bodies are answered 413
    int perAddress = 16;             // connections one client may hold; 0: no cap
    int threads = 4;
    int maxConnections = 256;
    int storeWaitMs = 5000;          // how long a route waits for the store before 503
    // The reverse proxy whose X-Forwarded-For (its last address: the one the proxy saw) and
    // X-Forwarded-Proto are believed. Its own connections are not capped; the requests in hand
    // of each forwarded address are.
    QHostAddress trustedProxy;
    // Request log lines one client (clientKey) may cause in an interval; the rest are counted
    // in one line when it ends (0: no bound).
    int logLinesPerAddress = 20;
    int logIntervalMs = 10000;
    std::function<qint64()> logClockMs; // the bound's clock; empty: a monotonic one
};

} // namespace server::http
