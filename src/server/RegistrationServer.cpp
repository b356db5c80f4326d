#include "server/RegistrationServer.h"

#include "protocol/Replies.h"

#include <QLoggingCategory>
#include <QTcpSocket>

namespace server {

Q_LOGGING_CATEGORY(lcRequests, "zazirod.requests")

namespace {

// Enough for the longest request; a peer sending more is not read ahead of the reader.
constexpr qint64 kReadChunk = 4096;

} // namespace

Connection::Connection(QTcpSocket *socket, RequestHandler &handler, int deadlineMs,
                       std::function<bool(const QHostAddress &)> admitRegistration, QObject *parent)
    : QObject(parent)
    , socket_(socket)
    , handler_(handler)
    , admitRegistration_(std::move(admitRegistration))
{
    socket->setParent(this);
    socket->setReadBufferSize(kReadChunk);
    peerAddress_ = socket->peerAddress();
    peer_ = QStringLiteral("%1:%2").arg(peerAddress_.toString()).arg(socket->peerPort());
    elapsed_.start();
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this] { drop("deadline passed"); });
    deadline_.start(deadlineMs);
    connect(socket, &QTcpSocket::readyRead, this, &Connection::readSome);
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        if (!handled_)
            drop("peer closed before the request was complete");
        else
            deleteLater();
    });
}

void Connection::start()
{
    readSome();
}

void Connection::log(const QString &outcome) const
{
    // Peer, command, outcome, time: never a field of the request.
    const int command = reader_.consumed() > 0 ? int(reader_.request().command) : -1;
    qCInfo(lcRequests).noquote() << QStringLiteral("peer=%1 command=%2 %3 bytes=%4 ms=%5")
                                        .arg(peer_, command >= 0 ? QString::number(command) : QStringLiteral("-"),
                                             outcome)
                                        .arg(reader_.consumed())
                                        .arg(elapsed_.elapsed());
}

void Connection::readSome()
{
    if (handled_ || !socket_)
        return;
    while (socket_->bytesAvailable() > 0 && reader_.status() == protocol::RequestReader::Status::NeedMore) {
        const QByteArray chunk = socket_->read(kReadChunk);
        reader_.feed(chunk);
    }
    switch (reader_.status()) {
    case protocol::RequestReader::Status::NeedMore:
        return;
    case protocol::RequestReader::Status::Malformed:
        return drop(reader_.refusal());
    case protocol::RequestReader::Status::Complete:
        break;
    }
    if (reader_.request().command == protocol::CommandRegister && admitRegistration_ &&
        !admitRegistration_(peerAddress_))
        return drop("too many registrations from this address");
    // Bytes after a complete request are ignored.
    handled_ = true;
    deadline_.stop();
    disconnect(socket_, &QTcpSocket::readyRead, this, &Connection::readSome);
    QPointer<Connection> self(this);
    handler_.handle(reader_.request(), [self](Reply reply) {
        if (self)
            self->answer(reply);
    });
}

void Connection::answer(const Reply &reply)
{
    const quint8 command = reader_.request().command;
    log(QStringLiteral("reply=%1 (%2)").arg(reply.code).arg(QLatin1String(protocol::replyName(command, reply.code))));
    emit replied(command, reply.code);
    if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState) {
        deleteLater();
        return;
    }
    socket_->write(reply.bytes);
    // Closes once the reply has left; `disconnected` then ends this connection.
    socket_->disconnectFromHost();
    if (socket_->state() == QAbstractSocket::UnconnectedState)
        deleteLater();
}

void Connection::drop(const char *why)
{
    if (handled_)
        return;
    handled_ = true;
    deadline_.stop();
    log(QStringLiteral("closed: %1").arg(QLatin1String(why)));
    emit closedWithoutReply(QLatin1String(why), reader_.consumed());
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
    }
    deleteLater();
}

RegistrationServer::RegistrationServer(RequestHandler &handler, ListenSettings settings, QObject *parent)
    : QObject(parent)
    , handler_(handler)
    , settings_(settings)
    , registrations_(settings.registrationsPerMinute)
{
    clock_.start();
    listener_.setListenBacklogSize(settings_.listenBacklog);
    connect(&listener_, &QTcpServer::newConnection, this, &RegistrationServer::accept);
    connect(&housekeeping_, &QTimer::timeout, this, &RegistrationServer::housekeeping);
}

bool RegistrationServer::listen(QString *error)
{
    if (!listener_.listen(settings_.address, settings_.port)) {
        if (error)
            *error = QStringLiteral("cannot listen on %1:%2: %3")
                         .arg(settings_.address.toString())
                         .arg(settings_.port)
                         .arg(listener_.errorString());
        return false;
    }
    housekeeping_.start(settings_.housekeepingMs);
    return true;
}

void RegistrationServer::housekeeping()
{
    const int expired = handler_.expireNow();
    if (expired > 0)
        qCInfo(lcRequests).noquote() << QStringLiteral("expired %1 application(s)").arg(expired);
    handler_.flushOutbox();
    registrations_.prune(clock_.elapsed());
}

void RegistrationServer::accept()
{
    while (active_ < settings_.maxConnections) {
        QTcpSocket *socket = listener_.nextPendingConnection();
        if (!socket)
            return;
        auto *c = new Connection(
            socket, handler_, settings_.requestDeadlineMs,
            [this](const QHostAddress &peer) { return registrations_.admit(peer, clock_.elapsed()); }, this);
        ++active_;
        connect(c, &QObject::destroyed, this, [this] {
            // One place freed: take the next waiting connection.
            if (active_-- == settings_.maxConnections) {
                listener_.resumeAccepting();
                accept();
            }
        });
        connect(c, &Connection::replied, this, &RegistrationServer::replied);
        connect(c, &Connection::closedWithoutReply, this, &RegistrationServer::closedWithoutReply);
        c->start();
    }
    // Full: the rest wait in the kernel's queue (and Qt's) until a connection ends.
    listener_.pauseAccepting();
}

} // namespace server
