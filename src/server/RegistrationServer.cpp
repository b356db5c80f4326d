/*
 * Accepts TCP connections and serves at most one request on each. accept() makes a Connection,
 * which feeds its reader until the request is complete, hands it to the handler and writes the
 * reply when the callback brings it. `handled_` means the request was taken or given up,
 * `answered_` that the outcome is settled; together they keep timer, socket and handler from
 * ending a connection twice. Its place is freed in ended(), once the object is destroyed. For a
 * stop, stopListening() shuts the door, cutShort() ends what is still open, and `drained` reports
 * that none is left.
 */
#include "server/RegistrationServer.h"

#include "server/Metrics.h"
#include "protocol/Replies.h"

#include <QLoggingCategory>
#include <QTcpSocket>

namespace server {

Q_LOGGING_CATEGORY(lcRequests, "zazirod.requests")

namespace {

// Enough for the longest request; a peer sending more is not read ahead of the reader.
constexpr qint64 kReadChunk = 4096;
// After the system refused to hand over a connection (no descriptor left), accepting rests
// this long instead of spinning on a listening socket that stays readable.
constexpr int kAcceptPauseMs = 100;

} // namespace

Connection::Connection(QTcpSocket *socket, RequestHandler &handler, int deadlineMs,
                       std::function<bool(const QHostAddress &)> admitRegistration, QObject *parent)
    : QObject(parent)
    , socket_(socket)
    , handler_(handler)
    , admitRegistration_(std::move(admitRegistration))
{
    socket->setParent(this);
    // Qt stops reading from the system at this size, so a client that floods the socket cannot
    // fill memory.
    socket->setReadBufferSize(kReadChunk);
    peerAddress_ = socket->peerAddress();
    peer_ = QStringLiteral("%1:%2").arg(peerAddress_.toString()).arg(socket->peerPort());
    elapsed_.start();
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this] { drop("deadline passed"); });
    deadline_.start(deadlineMs);
    connect(socket, &QTcpSocket::readyRead, this, &Connection::readSome);
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        // The flag is shared with the handler through RequestContext, so work under way can see
        // that the client has left.
        gone_->store(true);
        if (!handled_)
            drop("peer closed before the request was complete");
        else if (answered_)
            deleteLater();
        // Else the work in hand is told the client left, and its answer ends this.
    });
}

Connection::~Connection()
{
    gone_->store(true);
}

// Bytes may have arrived while the socket waited in the queue, before `readyRead` was connected,
// and no signal would come for them. Called after accept() has connected the signals, since this
// may already drop the connection.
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
        // Must come while `handled_` is still false, as drop() does nothing afterwards; the same
        // holds for the registration limit below.
        return drop(reader_.refusal());
    case protocol::RequestReader::Status::Complete:
        break;
    }
    if (reader_.request().command == protocol::CommandRegister && admitRegistration_ &&
        !admitRegistration_(peerAddress_))
        return drop("too many registrations from this address");
    // Bytes after a complete request are ignored.
    handled_ = true;
    // From here the client has done its part: the deadline covers receiving the request, not the
    // handler's work.
    deadline_.stop();
    disconnect(socket_, &QTcpSocket::readyRead, this, &Connection::readSome);
    // The handler may answer after this connection has been deleted; the guarded pointer turns
    // that late reply into nothing.
    QPointer<Connection> self(this);
    handler_.handle(reader_.request(), RequestContext{peerAddress_, gone_}, [self](Reply reply) {
        if (self)
            self->answer(reply);
    });
}

void Connection::answer(const Reply &reply)
{
    // cut() may have closed the connection while the handler was working; the object lives on
    // until the event loop deletes it, and a reply arriving in between ends here.
    if (answered_)
        return;
    const bool left = !socket_ || socket_->state() != QAbstractSocket::ConnectedState;
    if (reply.closeWithoutReply)
        return close(reply.why ? reply.why : "closed");
    const quint8 command = reader_.request().command;
    QString outcome = QStringLiteral("reply=%1 (%2)").arg(reply.code).arg(QLatin1String(protocol::replyName(command, reply.code)));
    if (reply.why)
        outcome += QStringLiteral(": ") + QLatin1String(reply.why);
    // The work was done, but nobody is there to hear it (a registration stays stored; asked
    // again with the same nick and address, it is replaced).
    if (left)
        outcome += QStringLiteral(", not delivered: the client had left");
    // Set before the socket is closed, because the `disconnected` handler deletes the connection
    // only when it finds this true.
    answered_ = true;
    log(outcome);
    emit replied(command, reply.code);
    metrics().request(command, reply.code, elapsed_.elapsed());
    if (left) {
        deleteLater();
        return;
    }
    socket_->write(reply.bytes);
    // Closes once the reply has left; `disconnected` then ends this connection.
    socket_->disconnectFromHost();
    // With nothing left to send the socket can be unconnected already. Asking twice for deletion
    // does no harm, Qt deletes the object once.
    if (socket_->state() == QAbstractSocket::UnconnectedState)
        deleteLater();
}

void Connection::drop(const char *why)
{
    if (handled_)
        return;
    handled_ = true;
    deadline_.stop();
    close(why);
}

// Ends a connection from outside according to its state: an unfinished request is dropped, one in
// the handler's hands is closed without a reply, and one already answered is left alone to finish
// sending.
void Connection::cut(const char *why)
{
    if (!handled_)
        return drop(why);
    if (!answered_)
        close(why);
}

void Connection::close(const char *why)
{
    answered_ = true;
    gone_->store(true);
    log(QStringLiteral("closed: %1").arg(QLatin1String(why)));
    emit closedWithoutReply(QLatin1String(why), reader_.consumed());
    if (socket_) {
        // Disconnected first, so that the `disconnected` signal raised by abort() does not come
        // back into this object.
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
    // Qt applies the backlog when listening begins, so it has to be set before listen().
    listener_.setListenBacklogSize(settings_.listenBacklog);
    connect(&listener_, &QTcpServer::newConnection, this, &RegistrationServer::accept);
    connect(&listener_, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        qCWarning(lcRequests).noquote() << QStringLiteral("cannot take a connection: %1").arg(listener_.errorString());
        listener_.pauseAccepting();
        acceptPause_.start(kAcceptPauseMs);
    });
    acceptPause_.setSingleShot(true);
    connect(&acceptPause_, &QTimer::timeout, this, [this] {
        // When all places are taken the listener stays paused; ended() resumes it once one is
        // free.
        if (!stopping_ && active_ < settings_.maxConnections) {
            listener_.resumeAccepting();
            // Called directly because connections may already wait in Qt's own queue, for which no
            // new signal comes.
            accept();
        }
    });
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
    // Started only once the port is held; the first round comes after a full interval, not at
    // once.
    housekeeping_.start(settings_.housekeepingMs);
    return true;
}

void RegistrationServer::housekeeping()
{
    handler_.expireNow([](int expired, int lapsed) {
        if (expired > 0)
            qCInfo(lcRequests).noquote() << QStringLiteral("expired %1 application(s)").arg(expired);
        if (lapsed > 0)
            qCInfo(lcRequests).noquote() << QStringLiteral("%1 approved nick(s) lapsed unbought").arg(lapsed);
    });
    handler_.flushOutbox();
    handler_.prune();
    // Drops addresses whose last registration has left the window, or the table would grow with
    // every new client. It must use the same clock as admit().
    registrations_.prune(clock_.elapsed());
}

void RegistrationServer::stopListening()
{
    stopping_ = true;
    housekeeping_.stop();
    acceptPause_.stop();
    listener_.close();
    // With no connection open, ended() will not run again, so the signal has to come from here.
    if (active_ == 0)
        emit drained();
}

int RegistrationServer::cutShort()
{
    int inHand = 0;
    for (Connection *c : findChildren<Connection *>(Qt::FindDirectChildrenOnly)) {
        // Counted before cut(), which changes the connection's state.
        if (c->inHand())
            ++inHand;
        c->cut("the server is stopping");
    }
    return inHand;
}

void RegistrationServer::ended(const QString &key)
{
    metrics().connection(-1);
    // Removing the entry at zero keeps the table to addresses that have a connection open.
    if (--perAddress_[key] <= 0)
        perAddress_.remove(key);
    // One place freed: take the next waiting connection.
    if (active_-- == settings_.maxConnections && !stopping_) {
        // The count is compared before it is lowered: going from 256 to 255 with a limit of 256
        // resumes, going from 255 to 254 does not, since accept() pauses only when full.
        listener_.resumeAccepting();
        accept();
    }
    if (stopping_ && active_ == 0)
        emit drained();
}

void RegistrationServer::accept()
{
    while (active_ < settings_.maxConnections) {
        QTcpSocket *socket = listener_.nextPendingConnection();
        if (!socket)
            return;
        const QHostAddress peer = socket->peerAddress();
        // A client that gave up while it waited in the queue holds no place.
        if (socket->state() != QAbstractSocket::ConnectedState || peer.isNull()) {
            qCInfo(lcRequests).noquote() << QStringLiteral("peer=- closed: it had gone while it waited to be served");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        const QString key = clientKey(peer);
        int &held = perAddress_[key];
        // With a limit of 16 the seventeenth connection is closed here. It was never counted, so
        // ended() has nothing to give back.
        if (settings_.maxPerAddress > 0 && held >= settings_.maxPerAddress) {
            qCInfo(lcRequests).noquote() << QStringLiteral("peer=%1 closed: too many connections from this address")
                                                .arg(peer.toString());
            emit closedWithoutReply(QStringLiteral("too many connections from this address"), 0);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++held;
        // The limiter belongs to the server, so registrations from one address add up across its
        // connections.
        auto *c = new Connection(
            socket, handler_, settings_.requestDeadlineMs,
            [this](const QHostAddress &p) { return registrations_.admit(p, clock_.elapsed()); }, this);
        ++active_;
        metrics().connection(+1);
        // The key is captured by value: when this runs the connection is being destroyed and can
        // no longer be asked for its peer.
        connect(c, &QObject::destroyed, this, [this, key] { ended(key); });
        connect(c, &Connection::replied, this, &RegistrationServer::replied);
        connect(c, &Connection::closedWithoutReply, this, &RegistrationServer::closedWithoutReply);
        c->start();
    }
    // Full: the rest wait in the kernel's queue (and Qt's) until a connection ends.
    listener_.pauseAccepting();
}

} // namespace server
