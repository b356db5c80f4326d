// One TCP connection to the registration server, used for one exchange and then dropped.
// Connect, write and read look blocking to the caller but each waits in a local event
// loop with a timer for its time-out, so the window goes on painting and can be moved
// or closed meanwhile. Start these waits only from a button handler, never from a slot of
// this socket. Over TLS the same bytes go inside TLS 1.2 or later; a server whose certificate
// fails the check is a failed connection, never one to continue on.
#pragma once

#include "support/Settings.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>

#include <functional>
#include <memory>
#include <optional>

class QEventLoop;

namespace net {

class ServerConnection : public QObject {
    Q_OBJECT
public:
    // The time-out of each wait runs in a timer that timerOwner (the window) holds while the
    // wait lasts, named after the wait (ConnectTimer, WriteTimer, ReadTimer): a look at the
    // window shows which limit is in force.
    ServerConnection(int connectTimeoutMs, int readTimeoutMs, QObject *timerOwner = nullptr,
                     QObject *parent = nullptr, const ServerTls &tls = {});
    ~ServerConnection() override;

    // Connects over IPv4 within the connect time-out (over TLS: the handshake and the check of
    // the server's certificate against `host` included); false on any failure.
    bool connectToServer(const QString &host, quint16 port);
    // Writes the request in one piece and waits until all of it has left; false on failure.
    bool writeRequest(const QByteArray &request);
    // One byte within the read time-out.
    std::optional<quint8> ReadReplyCode();
    // A length byte n, then exactly n bytes (n = 0 reads nothing more), each read within the
    // read time-out.
    std::optional<QByteArray> ReadReplyText();
    // Closes the connection; a close cannot fail as far as the caller is concerned.
    void close();

    // Gives up at once: a running wait ends, the socket is dropped and every later step fails.
    void cancel();
    // True after cancel(), and when the application quit while a wait ran.
    bool cancelled() const { return cancelled_; }

private:
    enum class Wait { Done, Failed, TimedOut, Cancelled };
    Wait waitUntil(const std::function<bool()> &done, int timeoutMs, const char *timerName);
    std::optional<QByteArray> readExactly(qsizetype n);
    bool allWritten() const;

    std::unique_ptr<QTcpSocket> socket_;
    QString why_; // what ended the TLS handshake, for the log
    int connectTimeoutMs_;
    int readTimeoutMs_;
    bool cancelled_ = false;
    QEventLoop *loop_ = nullptr;
    QPointer<QObject> timerOwner_;
};

} // namespace net
