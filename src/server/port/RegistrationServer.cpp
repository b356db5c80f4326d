#include "server/port/RegistrationServer.h"

#include "protocol/Replies.h"
#include "server/base/LogLimiter.h"
#include "server/base/Metrics.h"
#include "server/port/Poller.h"
#include "server/port/ProxyHeader.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace server {

Q_LOGGING_CATEGORY(lcRequests, "zazirod.requests")

namespace {

// Enough for the longest request; a peer sending more is not read ahead of the reader.
constexpr std::size_t kReadChunk = 4096;
// After the system refused to hand over a connection (no descriptor left), accepting rests
// this long instead of spinning on a listening socket that stays readable.
constexpr int kAcceptPauseMs = 100;
// Bytes a client may send after its request before the server stops watching it.
constexpr qint64 kDiscardAtMost = 64 * 1024;
// Deadlines are looked at no more often than this: they are seconds long.
constexpr qint64 kDeadlineGrainMs = 20;
// The listening socket's key in the poller; connections count from 1.
constexpr std::uint64_t kListenerKey = 0;

// What a read or a write on a non-blocking socket came to, besides the bytes it moved.
constexpr ssize_t kWouldBlock = -1; // nothing to read now
constexpr ssize_t kEnded = -2;      // the peer closed, or the socket failed

ssize_t receive(int fd, char *into, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::recv(fd, into, size, 0);
        if (n > 0)
            return n;
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? kWouldBlock : kEnded;
    }
}

// The bytes the kernel took (0 when it takes none now), or kEnded.
ssize_t sendSome(int fd, const QByteArray &bytes)
{
    for (;;) {
        const ssize_t n = ::send(fd, bytes.constData(), std::size_t(bytes.size()), MSG_NOSIGNAL);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : kEnded;
    }
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The peer as the log and the per-address counts see it: an IPv4 client of a dual-stack
// socket is its IPv4 address.
QHostAddress peerOf(const sockaddr_storage &address, quint16 *port)
{
    if (address.ss_family == AF_INET) {
        const auto *a = reinterpret_cast<const sockaddr_in *>(&address);
        *port = ntohs(a->sin_port);
        return QHostAddress(ntohl(a->sin_addr.s_addr));
    }
    if (address.ss_family == AF_INET6) {
        const auto *a = reinterpret_cast<const sockaddr_in6 *>(&address);
        *port = ntohs(a->sin6_port);
        const auto *bytes = reinterpret_cast<const quint8 *>(&a->sin6_addr);
        if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr))
            return QHostAddress(quint32(bytes[12]) << 24 | quint32(bytes[13]) << 16 | quint32(bytes[14]) << 8 | bytes[15]);
        QHostAddress peer(bytes);
        if (a->sin6_scope_id != 0)
            peer.setScopeId(QString::number(a->sin6_scope_id));
        return peer;
    }
    return {};
}

} // namespace

struct RegistrationServer::Connection {
    std::uint64_t id = 0;
    int fd = -1;
    QHostAddress peer;
    quint16 peerPort = 0;
    QString key; // the peer's address as counted per address; empty until counted
    // From a listed proxy: its header comes first, and names the peer.
    std::unique_ptr<ProxyHeaderReader> proxy;
    protocol::RequestReader reader;
    QElapsedTimer elapsed;
    qint64 deadlineAt = 0;
    GoneFlag gone = newGoneFlag();
    Phase phase = Phase::Reading;
    bool watched = false; // in the poller's set
    QByteArray unsent;
    qint64 discarded = 0;
};

RegistrationServer::RegistrationServer(RequestHandler &handler, ListenSettings settings, QObject *parent)
    : QObject(parent)
    , handler_(handler)
    , settings_(settings)
    , registrations_(settings.registrationsPerMinute)
{
    clock_.start();
    acceptPause_.setSingleShot(true);
    connect(&acceptPause_, &QTimer::timeout, this, [this] {
        if (!stopping_ && active_ < settings_.maxConnections) {
            setAccepting(true);
            accept();
        }
    });
    deadlineTimer_.setSingleShot(true);
    connect(&deadlineTimer_, &QTimer::timeout, this, &RegistrationServer::deadlines);
    connect(&housekeeping_, &QTimer::timeout, this, &RegistrationServer::housekeeping);
}

RegistrationServer::~RegistrationServer()
{
    for (auto &[id, c] : connections_) {
        c->gone->store(true);
        ::close(c->fd);
        metrics().connection(-1);
    }
    connections_.clear();
    if (listener_ >= 0)
        ::close(listener_);
    poller_.reset();
}

bool RegistrationServer::listen(QString *error)
{
    const auto fail = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("cannot listen on %1:%2: %3").arg(settings_.address.toString()).arg(settings_.port).arg(why);
        if (listener_ >= 0)
            ::close(listener_);
        listener_ = -1;
        return false;
    };
    poller_ = std::make_unique<Poller>([this](std::uint64_t key, std::uint32_t events) { ready(key, events); });
    QString why;
    if (!poller_->open(&why))
        return fail(why);

    const QHostAddress &a = settings_.address;
    // [::] takes IPv4 clients as well (dual stack); a machine without IPv6 gets 0.0.0.0.
    const bool dual = a.protocol() == QAbstractSocket::AnyIPProtocol;
    sockaddr_storage address{};
    socklen_t length = 0;
    const auto setIPv4 = [&](quint32 ip) {
        auto *in = reinterpret_cast<sockaddr_in *>(&address);
        in->sin_family = AF_INET;
        in->sin_port = htons(settings_.port);
        in->sin_addr.s_addr = htonl(ip);
        length = sizeof(sockaddr_in);
    };
    if (a.protocol() == QAbstractSocket::IPv4Protocol) {
        setIPv4(a.toIPv4Address());
    } else {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(settings_.port);
        if (!dual) {
            const Q_IPV6ADDR ip = a.toIPv6Address();
            std::memcpy(&in6->sin6_addr, ip.c, sizeof ip.c);
            if (!a.scopeId().isEmpty()) {
                bool numeric = false;
                in6->sin6_scope_id = a.scopeId().toUInt(&numeric);
                if (!numeric)
                    in6->sin6_scope_id = ::if_nametoindex(a.scopeId().toLocal8Bit().constData());
            }
        }
        length = sizeof(sockaddr_in6);
    }
    listener_ = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener_ < 0 && dual && errno == EAFNOSUPPORT) {
        address = {};
        setIPv4(INADDR_ANY);
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    }
    if (listener_ < 0)
        return fail(systemError(errno));
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (address.ss_family == AF_INET6) {
        const int v6only = dual ? 0 : 1;
        ::setsockopt(listener_, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
    }
    if (::bind(listener_, reinterpret_cast<const sockaddr *>(&address), length) != 0 ||
        ::listen(listener_, settings_.listenBacklog) != 0)
        return fail(systemError(errno));
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    if (::getsockname(listener_, reinterpret_cast<sockaddr *>(&bound), &boundLength) != 0)
        return fail(systemError(errno));
    peerOf(bound, &port_);
    if (!poller_->add(listener_, EPOLLIN, kListenerKey))
        return fail(systemError(errno));
    accepting_ = true;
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
    registrations_.prune(clock_.elapsed());
}

void RegistrationServer::stopListening()
{
    stopping_ = true;
    housekeeping_.stop();
    acceptPause_.stop();
    if (listener_ >= 0) {
        ::close(listener_);
        listener_ = -1;
    }
    accepting_ = false;
    if (active_ == 0)
        emit drained();
}

int RegistrationServer::cutShort()
{
    std::vector<std::uint64_t> ids;
    ids.reserve(connections_.size());
    for (const auto &[id, c] : connections_)
        ids.push_back(id);
    int inHand = 0;
    for (const std::uint64_t id : ids) {
        const auto it = connections_.find(id);
        if (it == connections_.end())
            continue;
        Connection &c = *it->second;
        // A reply being written finishes, or meets its deadline.
        if (c.phase == Phase::Writing)
            continue;
        if (c.phase == Phase::InHand)
            ++inHand;
        close(c, "the server is stopping");
    }
    return inHand;
}

void RegistrationServer::setAccepting(bool on)
{
    if (accepting_ == on || listener_ < 0)
        return;
    poller_->modify(listener_, on ? std::uint32_t(EPOLLIN) : 0u, kListenerKey);
    accepting_ = on;
}

void RegistrationServer::ready(std::uint64_t key, std::uint32_t events)
{
    if (key == kListenerKey)
        return accept();
    const auto it = connections_.find(key);
    if (it == connections_.end())
        return; // ended earlier in this pass
    Connection &c = *it->second;
    switch (c.phase) {
    case Phase::Reading:
        return readSome(c);
    case Phase::InHand: {
        // Bytes after a complete request are read and ignored; the end of the stream says
        // the client left.
        char scratch[kReadChunk];
        for (;;) {
            const ssize_t n = receive(c.fd, scratch, sizeof scratch);
            if (n == kEnded)
                return hangUp(c);
            if (n == kWouldBlock)
                return;
            c.discarded += n;
            if (c.discarded > kDiscardAtMost) {
                poller_->remove(c.fd);
                c.watched = false;
                return;
            }
        }
    }
    case Phase::Writing:
        if (events & (EPOLLERR | EPOLLHUP))
            return end(c);
        return writeRest(c);
    }
}

void RegistrationServer::accept()
{
    while (!stopping_ && listener_ >= 0 && active_ < settings_.maxConnections) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int fd = ::accept4(listener_, reinterpret_cast<sockaddr *>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            switch (errno) {
            case EAGAIN:
#if EAGAIN != EWOULDBLOCK
            case EWOULDBLOCK:
#endif
                return;
            case EMFILE:
            case ENFILE:
            case ENOBUFS:
            case ENOMEM:
                qCWarning(lcRequests).noquote() << QStringLiteral("cannot take a connection: %1").arg(systemError(errno));
                setAccepting(false);
                acceptPause_.start(kAcceptPauseMs);
                return;
            default:
                // A connection that failed while it waited (reset, network errors): the next one.
                continue;
            }
        }
        quint16 peerPort = 0;
        const QHostAddress peer = peerOf(address, &peerPort);
        if (peer.isNull()) {
            qCInfo(lcRequests).noquote() << QStringLiteral("peer=- closed: it had gone while it waited to be served");
            ::close(fd);
            continue;
        }
        start(fd, peer, peerPort);
    }
    // Full: the rest wait in the kernel's queue until a connection ends.
    if (active_ >= settings_.maxConnections)
        setAccepting(false);
}

void RegistrationServer::start(int fd, const QHostAddress &peer, quint16 peerPort)
{
    auto owned = std::make_unique<Connection>();
    Connection &c = *owned;
    c.id = ++lastId_;
    c.fd = fd;
    c.peer = peer;
    c.peerPort = peerPort;
    if (fromProxy(peer)) {
        // Counted once its header names the client: the proxy itself holds many at once.
        c.proxy = std::make_unique<ProxyHeaderReader>();
    } else if (!admit(c)) {
        ::close(fd);
        return;
    }
    c.elapsed.start();
    connections_.emplace(c.id, std::move(owned));
    ++active_;
    metrics().connection(+1);
    // The header, when one comes, counts against the same deadline as the request.
    watchDeadline(c, settings_.requestDeadlineMs);
    // A client that writes its request as it connects has usually sent it by now.
    readSome(c);
}

bool RegistrationServer::fromProxy(const QHostAddress &peer) const
{
    return std::any_of(settings_.proxyProtocolFrom.cbegin(), settings_.proxyProtocolFrom.cend(),
                       [&](const QHostAddress &proxy) { return proxy.isEqual(peer, QHostAddress::TolerantConversion); });
}

bool RegistrationServer::admit(Connection &c)
{
    QString key = clientKey(c.peer);
    int &held = perAddress_[key];
    if (settings_.maxPerAddress > 0 && held >= settings_.maxPerAddress) {
        if (held == 0)
            perAddress_.remove(key);
        if (logBound(key))
            qCInfo(lcRequests).noquote() << QStringLiteral("peer=%1 closed: too many connections from this address")
                                                .arg(c.peer.toString());
        emit closedWithoutReply(QStringLiteral("too many connections from this address"), 0);
        return false;
    }
    ++held;
    c.key = std::move(key);
    return true;
}

bool RegistrationServer::readProxyHeader(Connection &c, QByteArrayView bytes)
{
    switch (c.proxy->feed(bytes)) {
    case ProxyHeaderReader::Status::NeedMore:
        return true;
    case ProxyHeaderReader::Status::Malformed:
        close(c, c.proxy->refusal());
        return false;
    case ProxyHeaderReader::Status::Complete:
        break;
    }
    const auto header = std::move(c.proxy);
    if (!header->client().isNull()) {
        c.peer = header->client();
        c.peerPort = header->clientPort();
    }
    if (!admit(c)) {
        c.gone->store(true);
        end(c);
        return false;
    }
    if (!header->rest().isEmpty())
        c.reader.feed(header->rest());
    return true;
}

void RegistrationServer::readSome(Connection &c)
{
    char chunk[kReadChunk];
    while (c.reader.status() == protocol::RequestReader::Status::NeedMore) {
        const ssize_t n = receive(c.fd, chunk, sizeof chunk);
        if (n == kEnded)
            return hangUp(c);
        if (n == kWouldBlock)
            break;
        if (c.proxy) {
            if (!readProxyHeader(c, QByteArrayView(chunk, n)))
                return; // closed
        } else {
            c.reader.feed(QByteArrayView(chunk, n));
        }
        // A short read took all there was: the poller says when more comes.
        if (std::size_t(n) < sizeof chunk)
            break;
    }
    switch (c.reader.status()) {
    case protocol::RequestReader::Status::NeedMore:
        if (!c.watched) {
            poller_->add(c.fd, EPOLLIN | EPOLLRDHUP, c.id);
            c.watched = true;
        }
        return;
    case protocol::RequestReader::Status::Malformed:
        return close(c, c.reader.refusal());
    case protocol::RequestReader::Status::Complete:
        return handOver(c);
    }
}

void RegistrationServer::handOver(Connection &c)
{
    if (c.reader.request().command == protocol::CommandRegister && !registrations_.admit(c.peer, clock_.elapsed()))
        return close(c, "too many registrations from this address");
    c.phase = Phase::InHand;
    const std::uint64_t id = c.id;
    // The handler may answer before it returns, and the answer may end the connection: what
    // it needs is copied, and the connection is looked up again afterwards.
    const protocol::Request request = c.reader.request();
    handler_.handle(request, RequestContext{c.peer, c.gone},
                    [self = QPointer<RegistrationServer>(this), id](Reply reply) {
                        if (self)
                            self->answer(id, reply);
                    });
    const auto it = connections_.find(id);
    if (it == connections_.end())
        return;
    Connection &still = *it->second;
    // Still in hand: watch for the client leaving meanwhile.
    if (still.phase == Phase::InHand && !still.watched) {
        poller_->add(still.fd, EPOLLRDHUP, still.id);
        still.watched = true;
    }
}

void RegistrationServer::answer(std::uint64_t id, const Reply &reply)
{
    const auto it = connections_.find(id);
    if (it == connections_.end())
        return;
    Connection &c = *it->second;
    if (c.phase != Phase::InHand)
        return;
    if (reply.closeWithoutReply)
        return close(c, reply.why ? reply.why : "closed");
    // The work was done; whether anybody is there to hear it, the write tells.
    bool left = isGone(c.gone);
    if (!left) {
        const ssize_t sent = sendSome(c.fd, reply.bytes);
        if (sent == kEnded)
            left = true;
        else if (sent < reply.bytes.size())
            c.unsent = reply.bytes.mid(sent);
    }
    const quint8 command = c.reader.request().command;
    QString outcome = QStringLiteral("reply=%1 (%2)").arg(reply.code).arg(QLatin1String(protocol::replyName(command, reply.code)));
    if (reply.why)
        outcome += QStringLiteral(": ") + QLatin1String(reply.why);
    // A registration stays stored; asked again with the same nick and address, it is replaced.
    if (left)
        outcome += QStringLiteral(", not delivered: the client had left");
    log(c, outcome);
    emit replied(command, reply.code);
    metrics().request(command, reply.code, c.elapsed.elapsed());
    if (left || c.unsent.isEmpty())
        return end(c);
    // The rest goes when the client reads; it has a deadline of its own to do so.
    c.phase = Phase::Writing;
    if (c.watched)
        poller_->modify(c.fd, EPOLLOUT, c.id);
    else
        poller_->add(c.fd, EPOLLOUT, c.id);
    c.watched = true;
    watchDeadline(c, settings_.requestDeadlineMs);
}

void RegistrationServer::writeRest(Connection &c)
{
    const ssize_t sent = sendSome(c.fd, c.unsent);
    if (sent == kEnded || sent == c.unsent.size())
        return end(c);
    c.unsent.remove(0, sent);
}

void RegistrationServer::hangUp(Connection &c)
{
    c.gone->store(true);
    switch (c.phase) {
    case Phase::Reading:
        return close(c, "peer closed before the request was complete");
    case Phase::InHand:
        // The work in hand is told the client left, and its answer ends this.
        if (c.watched) {
            poller_->remove(c.fd);
            c.watched = false;
        }
        return;
    case Phase::Writing:
        return end(c);
    }
}

void RegistrationServer::close(Connection &c, const char *why)
{
    c.gone->store(true);
    log(c, QStringLiteral("closed: %1").arg(QLatin1String(why)));
    emit closedWithoutReply(QLatin1String(why), c.reader.consumed());
    end(c);
}

void RegistrationServer::end(Connection &c)
{
    c.gone->store(true);
    ::close(c.fd); // also leaves the poller's set
    const QString key = c.key;
    connections_.erase(c.id);
    metrics().connection(-1);
    if (!key.isEmpty() && --perAddress_[key] <= 0)
        perAddress_.remove(key);
    // One place freed: the listener is watched again, and the poller's next pass takes the
    // next waiting connection (not from here, which may be deep in another connection's turn).
    if (active_-- == settings_.maxConnections && !stopping_ && !acceptPause_.isActive())
        setAccepting(true);
    if (stopping_ && active_ == 0)
        emit drained();
}

void RegistrationServer::watchDeadline(Connection &c, int ms)
{
    c.deadlineAt = clock_.elapsed() + ms;
    deadlines_.emplace_back(c.deadlineAt, c.id);
    if (!deadlineTimer_.isActive())
        deadlineTimer_.start(std::max<qint64>(ms, kDeadlineGrainMs));
}

void RegistrationServer::deadlines()
{
    const qint64 now = clock_.elapsed();
    while (!deadlines_.empty() && deadlines_.front().first <= now) {
        const std::uint64_t id = deadlines_.front().second;
        deadlines_.pop_front();
        const auto it = connections_.find(id);
        if (it == connections_.end() || it->second->deadlineAt > now)
            continue;
        Connection &c = *it->second;
        if (c.phase == Phase::Reading)
            close(c, "deadline passed");
        else if (c.phase == Phase::Writing)
            end(c); // the client did not take its reply
    }
    if (!deadlines_.empty())
        deadlineTimer_.start(std::max(deadlines_.front().first - now, kDeadlineGrainMs));
}

bool RegistrationServer::logBound(const QString &key) const
{
    if (!lcRequests().isInfoEnabled())
        return false;
    if (!requestLog_)
        requestLog_ = std::make_unique<LogLimiter>(
            settings_.logLinesPerAddress, settings_.logIntervalMs,
            [](const QString &from, int n) {
                qCWarning(lcRequests).noquote() << QStringLiteral("%1 more requests from %2 not logged").arg(n).arg(from);
            },
            settings_.logClockMs);
    // A flood from one address is counted, not written line by line.
    return requestLog_->admit(key);
}

void RegistrationServer::log(const Connection &c, const QString &outcome) const
{
    if (!logBound(clientKey(c.peer)))
        return;
    // Peer, command, outcome, time: never a field of the request.
    const int command = c.reader.consumed() > 0 ? int(c.reader.request().command) : -1;
    qCInfo(lcRequests).noquote() << QStringLiteral("peer=%1:%2 command=%3 %4 bytes=%5 ms=%6")
                                        .arg(c.peer.toString())
                                        .arg(c.peerPort)
                                        .arg(command >= 0 ? QString::number(command) : QStringLiteral("-"), outcome)
                                        .arg(c.reader.consumed())
                                        .arg(c.elapsed.elapsed());
}

} // namespace server
