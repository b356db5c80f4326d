// The listener: one event loop accepts connections; each connection reads exactly one
// request field by field under a deadline, is answered once, and is closed. Anything
// malformed closes it without a reply.
#pragma once

#include "server/RateLimiter.h"
#include "server/RequestHandler.h"

#include <QElapsedTimer>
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
    // Reads what has come so far; called once its signals are connected.
    void start();

signals:
    void replied(quint8 command, quint8 code);
    // `bytesRead`: what the reader took before it gave up.
    void closedWithoutReply(const QString &why, qint64 bytesRead);

private:
    void readSome();
    void answer(const Reply &reply);
    void drop(const char *why);
    void log(const QString &outcome) const;

    QPointer<QTcpSocket> socket_;
    RequestHandler &handler_;
    std::function<bool(const QHostAddress &)> admitRegistration_;
    protocol::RequestReader reader_;
    QTimer deadline_;
    QElapsedTimer elapsed_;
    QString peer_;
    QHostAddress peerAddress_;
    bool handled_ = false;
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

signals:
    void replied(quint8 command, quint8 code);
    void closedWithoutReply(const QString &why, qint64 bytesRead);

private:
    void accept();

    RequestHandler &handler_;
    ListenSettings settings_;
    QTcpServer listener_;
    QTimer housekeeping_;
    RateLimiter registrations_;
    QElapsedTimer clock_;
    int active_ = 0;
};

} // namespace server
