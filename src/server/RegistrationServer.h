// The listener: one event loop accepts connections; each connection reads exactly one
// request field by field under a deadline, is answered once, and is closed. Anything
// malformed closes it without a reply.
#pragma once

#include "server/RateLimiter.h"
#include "server/RequestHandler.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>

class QTcpSocket;

namespace server {

struct ListenSettings {
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 6990;
    int requestDeadlineMs = 10000; // from accept to the last byte of the request
    int housekeepingMs = 60000;    // expiry and the outbox, also when nobody asks
    // Connections served at once; beyond it new ones wait in the kernel's queue.
    int maxConnections = 256;
    // Connections one address (IPv6: one /64) may hold at once; one more is closed at once.
    int maxPerAddress = 16;
    int listenBacklog = 1024;
    int registrationsPerMinute = 10; // per address; 0: no limit
};

class Connection : public QObject {
    Q_OBJECT
public:
    // `admitRegistration` is asked once a registration is read; when it says no, the
    // connection is closed without a reply.
    Connection(QTcpSocket *socket, RequestHandler &handler, int deadlineMs,
               std::function<bool(const QHostAddress &)> admitRegistration, QObject *parent);
    ~Connection() override;
    // Reads what has come so far; called once its signals are connected.
    void start();
    // Read whole and not yet answered: its work is in hand.
    bool inHand() const { return handled_ && !answered_; }
    // Ends it now, without a reply.
    void cut(const char *why);

signals:
    void replied(quint8 command, quint8 code);
    // `bytesRead`: what the reader took before it gave up.
    void closedWithoutReply(const QString &why, qint64 bytesRead);

private:
    void readSome();
    void answer(const Reply &reply);
    void drop(const char *why);
    // Ends it without a reply, saying why.
    void close(const char *why);
    void log(const QString &outcome) const;

    QPointer<QTcpSocket> socket_;
    RequestHandler &handler_;
    std::function<bool(const QHostAddress &)> admitRegistration_;
    protocol::RequestReader reader_;
    QTimer deadline_;
    QElapsedTimer elapsed_;
    QString peer_;
    QHostAddress peerAddress_;
    GoneFlag gone_ = newGoneFlag();
    bool handled_ = false;
    bool answered_ = false;
};

class RegistrationServer : public QObject {
    Q_OBJECT
public:
    RegistrationServer(RequestHandler &handler, ListenSettings settings, QObject *parent = nullptr);

    bool listen(QString *error);
    quint16 port() const { return listener_.serverPort(); }
    QHostAddress address() const { return listener_.serverAddress(); }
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
    void accept();
    void ended(const QString &key);

    RequestHandler &handler_;
    ListenSettings settings_;
    QTcpServer listener_;
    QTimer housekeeping_;
    RateLimiter registrations_;
    QElapsedTimer clock_;
    QTimer acceptPause_;
    QHash<QString, int> perAddress_;
    int active_ = 0;
    bool stopping_ = false;
};

} // namespace server
