// The listener: one event loop accepts connections; each connection reads exactly one
// request field by field under a deadline, is answered once, and is closed. Anything
// malformed closes it without a reply. Sockets are plain descriptors in one epoll set
// (see Poller): the wizard's exchange is too small to pay for a socket object each.
#pragma once

#include "server/base/RateLimiter.h"
#include "server/port/PortSettings.h"
#include "server/port/RequestHandler.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <deque>
#include <memory>
#include <unordered_map>

namespace server {

class RegistrationServer : public QObject {
    Q_OBJECT
public:
    RegistrationServer(RequestHandler &handler, ListenSettings settings, QObject *parent = nullptr);
    ~RegistrationServer() override;

    bool listen(QString *error);
    quint16 port() const { return port_; }
    QHostAddress address() const { return settings_.address; }
    // Expiry and the outbox now (the timer does the same every housekeepingMs).
    void housekeeping();
    int activeConnections() const { return active_; }
    // Stops taking connections; `drained` comes once the ones in hand have ended.
    void stopListening();
    // Ends every connection in hand at once; the number that were still waiting for a reply.
    int cutShort();

signals:
    void replied(quint8 command, quint8 code);
    void closedWithoutReply(const QString &why, qint64 bytesRead);
    void drained();

private:
    struct Connection;
    enum class Phase { Reading, InHand, Writing };

    void ready(std::uint64_t key, std::uint32_t events);
    void accept();
    void setAccepting(bool on);
    void start(int fd, const QHostAddress &peer, quint16 peerPort);
    bool fromProxy(const QHostAddress &peer) const;
    // Counts the connection against its address; false (and closed) when the address is full.
    bool admit(Connection &c);
    // The proxy's header; false when the connection was closed on it.
    bool readProxyHeader(Connection &c, QByteArrayView bytes);
    void readSome(Connection &c);
    void handOver(Connection &c);
    void answer(std::uint64_t id, const Reply &reply);
    void writeRest(Connection &c);
    void hangUp(Connection &c);
    // Ends a connection without a reply, saying why.
    void close(Connection &c, const char *why);
    // Forgets a connection and frees its place; its descriptor is closed.
    void end(Connection &c);
    void watchDeadline(Connection &c, int ms);
    void deadlines();
    void log(const Connection &c, const QString &outcome) const;
    // Whether a request log line about this address (clientKey) is written.
    bool logBound(const QString &key) const;

    RequestHandler &handler_;
    ListenSettings settings_;
    std::unique_ptr<class Poller> poller_;
    int listener_ = -1;
    quint16 port_ = 0;
    bool accepting_ = false;
    QTimer housekeeping_;
    RateLimiter registrations_;
    QElapsedTimer clock_;
    QTimer acceptPause_;
    std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections_;
    std::uint64_t lastId_ = 0;
    // Every connection has the same deadline, so they fall due in the order they were set.
    std::deque<std::pair<qint64, std::uint64_t>> deadlines_;
    QTimer deadlineTimer_;
    QHash<QString, int> perAddress_;
    int active_ = 0;
    bool stopping_ = false;
    mutable std::unique_ptr<class LogLimiter> requestLog_; // made by the first log line
};

} // namespace server
