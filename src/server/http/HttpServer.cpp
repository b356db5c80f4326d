#include "server/http/HttpServer.h"

#include "server/base/LogLimiter.h"
#include "server/base/Metrics.h"
#include "server/base/RateLimiter.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <exception>

namespace server::http {

Q_LOGGING_CATEGORY(lcHttp, "zazirod.http.requests")

using Clock = std::chrono::steady_clock;

// What the listener keeps of one connection.
struct ConnectionState {
    int fd = -1;
    QHostAddress peer;
    QString key;          // what it holds in the cap; empty when it is not counted
    bool refused = false; // over the cap: shut at once and never served
    // Guarded by HttpServer::connectionsMutex_:
    Clock::time_point since; // its opening, or the end of its last exchange, or its answer queued
    bool answering = false;  // its request is all in and being answered: not cut meanwhile
    bool cut = false;        // shut by the sweep; the library closes it
};

namespace {

// GnuTLS's priorities for built-in TLS.
const char *const kTlsPriorities = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";

// Strict-Transport-Security on what came over TLS: a year, as the packaged nginx site sends it.
const QByteArray kHsts = "max-age=31536000";

QHostAddress peerOf(MHD_Connection *c)
{
    const MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr)
        return {};
    return plainAddress(QHostAddress(info->client_addr));
}

ConnectionState *stateOf(MHD_Connection *c)
{
    const MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<ConnectionState *>(info->socket_context) : nullptr;
}

// Why a request's body cannot be told apart from what follows it, or null. Two parsers that
// frame it differently (a proxy and this server) would each see another request: repeated or
// listed Content-Length (the library takes the first), Content-Length beside
// Transfer-Encoding, a transfer coding other than a single "chunked", a header name with blanks.
const char *framingFault(const QHash<QByteArray, QByteArray> &headers)
{
    // "Content-Length : 5" is no Content-Length here, but may be one to a proxy.
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        if (it.key().contains(' ') || it.key().contains('\t'))
            return "a header name with blanks";
    const auto length = headers.constFind("content-length");
    const auto coding = headers.constFind("transfer-encoding");
    if (length != headers.cend()) {
        const QByteArray v = length->trimmed();
        if (v.isEmpty() || !std::all_of(v.begin(), v.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
            return "Content-Length that is not one number";
        if (coding != headers.cend())
            return "Content-Length with Transfer-Encoding";
    }
    if (coding != headers.cend() && coding->trimmed().toLower() != "chunked")
        return "Transfer-Encoding other than chunked";
    return nullptr;
}

bool readFile(const QString &path, QByteArray *into, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
        return false;
    }
    *into = f.readAll();
    if (into->isEmpty()) {
        *error = QStringLiteral("%1 is empty").arg(path);
        return false;
    }
    return true;
}

// The URL as it came: routes decode the path and the query themselves.
size_t keepEscaped(void *, MHD_Connection *, char *s)
{
    return std::strlen(s);
}

void logMhd(void *, const char *format, va_list args)
{
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    QByteArray text(line);
    while (text.endsWith('\n'))
        text.chop(1);
    qCWarning(lcHttp).noquote() << QStringLiteral("http: %1").arg(QString::fromUtf8(text));
}


// The last value of a list header: the one the trusted proxy wrote (earlier ones are the
// client's word).
QByteArray lastOf(const QByteArray &header)
{
    return header.split(',').last().trimmed();
}

// The client a trusted proxy forwarded for: the last address of X-Forwarded-For; null when
// there is none.
QHostAddress forwardedClient(const QByteArray &header)
{
    QHostAddress a;
    return a.setAddress(QString::fromLatin1(lastOf(header))) ? plainAddress(a) : QHostAddress();
}

} // namespace

// One request while its body comes in.
struct Pending {
    Request request;
    QElapsedTimer took;
    bool answered = false;
    QString forwardedKey; // counted in HttpServer::forwarded_ until the request ends
    HttpServer *server = nullptr;
    ~Pending()
    {
        if (!forwardedKey.isEmpty()) {
            std::lock_guard lock(server->forwardedMutex_);
            if (--server->forwarded_[forwardedKey] <= 0)
                server->forwarded_.remove(forwardedKey);
        }
    }
};


struct Callbacks {
    // Whether the connection's request has outrun its deadline (or the connection is being
    // shut); `answering`: its request is all in, so that the sweep leaves it be.
    static bool late(HttpServer *self, ConnectionState *conn, bool answering = false)
    {
        if (!conn)
            return false;
        std::lock_guard lock(self->connectionsMutex_);
        if (conn->cut || conn->refused)
            return true;
        if (Clock::now() - conn->since > std::chrono::seconds(self->settings_.timeoutSecs))
            return true;
        conn->answering = answering;
        return false;
    }

    static bool shut(HttpServer *self, ConnectionState *conn)
    {
        if (!conn)
            return false;
        std::lock_guard lock(self->connectionsMutex_);
        return conn->cut || conn->refused;
    }

    static MHD_Result onRequest(void *cls, MHD_Connection *c, const char *url, const char *method, const char *,
                                const char *upload, size_t *uploadSize, void **requestState)
    {
        auto *self = static_cast<HttpServer *>(cls);
        const HttpSettings &s = self->settings_;
        ConnectionState *conn = stateOf(c);
        // Shut while its bytes were still coming: whatever the library had read is not served.
        if (shut(self, conn))
            return MHD_NO;
        auto *p = static_cast<Pending *>(*requestState);
        if (!p) {
            p = new Pending;
            *requestState = p;
            p->took.start();
            Request &r = p->request;
            r.method = method;
            r.path = QString::fromUtf8(QByteArray::fromPercentEncoding(url));
            r.peer = peerOf(c);
            r.secure = self->tls();
            MHD_get_connection_values(
                c, MHD_HEADER_KIND,
                [](void *into, MHD_ValueKind, const char *key, const char *value) -> MHD_Result {
                    auto &headers = *static_cast<QHash<QByteArray, QByteArray> *>(into);
                    const QByteArray name = QByteArray(key).toLower();
                    const QByteArray v(value ? value : "");
                    // Repeated headers as one list; cookies split by ";".
                    if (headers.contains(name))
                        headers[name] += (name == "cookie" ? "; " : ", ") + v;
                    else
                        headers.insert(name, v);
                    return MHD_YES;
                },
                &r.headers);
            QByteArray query;
            MHD_get_connection_values(
                c, MHD_GET_ARGUMENT_KIND,
                [](void *into, MHD_ValueKind, const char *key, const char *value) -> MHD_Result {
                    auto &q = *static_cast<QByteArray *>(into);
                    if (!q.isEmpty())
                        q += '&';
                    q += key;
                    if (value)
                        q += '=' + QByteArray(value);
                    return MHD_YES;
                },
                &query);
            r.query = parseForm(query);
            const bool fromProxy = !s.trustedProxy.isNull() && r.peer == s.trustedProxy;
            if (fromProxy) {
                const QHostAddress client = forwardedClient(r.header("x-forwarded-for"));
                if (!client.isNull())
                    r.peer = client;
                if (lastOf(r.header("x-forwarded-proto")).toLower() == "https")
                    r.secure = true;
            }
            if (const char *fault = framingFault(r.headers)) {
                qCInfo(lcHttp).noquote() << QStringLiteral("http: peer %1 refused: %2")
                                                .arg(r.peer.toString(), QString::fromLatin1(fault));
                Response refusal = Response::error(400);
                // Nothing after this request on the connection is read, let alone answered.
                refusal.addHeader("Connection", "close");
                return send(self, c, *p, refusal);
            }
            // Behind the proxy its requests are counted here by the address it forwarded for
            // (a direct client's connections are already capped; their requests count with
            // the forwarded ones of the same client); the proxy's own are not.
            if (!s.trustedProxy.isNull() && s.perAddress > 0 && r.peer != s.trustedProxy) {
                const QString key = clientKey(r.peer);
                std::lock_guard lock(self->forwardedMutex_);
                int &held = self->forwarded_[key];
                if (held >= s.perAddress)
                    return send(self, c, *p, Response::error(429));
                ++held;
                p->forwardedKey = key;
                p->server = self;
            }
            if (late(self, conn))
                return send(self, c, *p, Response::error(408));
            // A declared body over the cap is refused before it is read.
            bool ok = false;
            const qint64 length = r.header("content-length").toLongLong(&ok);
            if (ok && length > s.maxBodyBytes)
                return send(self, c, *p, Response::error(413));
            return MHD_YES;
        }
        if (*uploadSize > 0) {
            // A chunked body that outgrows the cap, or a request past its time, is cut off.
            if (p->answered || late(self, conn) || p->request.body.size() + qint64(*uploadSize) > s.maxBodyBytes)
                return MHD_NO;
            p->request.body.append(upload, qsizetype(*uploadSize));
            *uploadSize = 0;
            return MHD_YES;
        }
        if (p->answered)
            return MHD_YES;
        if (late(self, conn, true))
            return send(self, c, *p, Response::error(408));
        Response response;
        try {
            response = self->router_.dispatch(p->request);
        } catch (const std::exception &e) {
            qCCritical(lcHttp).noquote() << QStringLiteral("http: %1 %2 failed: %3")
                                                .arg(QString::fromLatin1(p->request.method), p->request.path,
                                                     QString::fromLocal8Bit(e.what()));
            response = Response::error(500);
        }
        return send(self, c, *p, response);
    }

    static MHD_Result send(HttpServer *self, MHD_Connection *c, Pending &p, const Response &out)
    {
        p.answered = true;
        MHD_Response *r = MHD_create_response_from_buffer(std::size_t(out.body.size()),
                                                          const_cast<char *>(out.body.constData()),
                                                          MHD_RESPMEM_MUST_COPY);
        if (!r)
            return MHD_NO;
        for (const auto &[name, value] : securityHeaders())
            MHD_add_response_header(r, name.constData(), value.constData());
        if (p.request.secure)
            MHD_add_response_header(r, "Strict-Transport-Security", kHsts.constData());
        MHD_add_response_header(r, "Content-Type", out.contentType.constData());
        MHD_add_response_header(r, "Cache-Control", out.cacheable ? "public, max-age=3600" : "no-store");
        for (const auto &[name, value] : out.headers) {
            // A header a route built from bad input (a line break) is dropped, not sent.
            if (MHD_add_response_header(r, name.constData(), value.constData()) != MHD_YES)
                qCWarning(lcHttp).noquote() << QStringLiteral("http: header %1 refused").arg(QString::fromLatin1(name));
        }
        const MHD_Result queued = MHD_queue_response(c, unsigned(out.status), r);
        MHD_destroy_response(r);
        // Sending the answer has a time of its own: a client that reads it slowly is cut too.
        if (ConnectionState *conn = stateOf(c)) {
            std::lock_guard lock(self->connectionsMutex_);
            conn->since = Clock::now();
            conn->answering = false;
        }
        const QString route = self->router_.routeName(p.request);
        metrics().httpRequest(route, out.status);
        // A flood from one client is counted, not written line by line.
        if (lcHttp().isInfoEnabled() && self->requestLog_->admit(clientKey(p.request.peer)))
            qCInfo(lcHttp).noquote() << QStringLiteral("%1 %2 %3 %4 ms %5")
                                        .arg(QString::fromLatin1(p.request.method), route)
                                        .arg(out.status)
                                        .arg(p.took.elapsed())
                                        .arg(p.request.peer.toString());
        return queued;
    }

    static void onCompleted(void *cls, MHD_Connection *c, void **requestState, MHD_RequestTerminationCode)
    {
        auto *self = static_cast<HttpServer *>(cls);
        delete static_cast<Pending *>(*requestState);
        *requestState = nullptr;
        // The next request on a kept-alive connection has its own time.
        if (ConnectionState *conn = stateOf(c)) {
            std::lock_guard lock(self->connectionsMutex_);
            conn->since = Clock::now();
            conn->answering = false;
        }
    }

    // Before the library sets up a connection: a client at its cap is refused at once.
    static MHD_Result onAccept(void *cls, const sockaddr *addr, socklen_t)
    {
        auto *self = static_cast<HttpServer *>(cls);
        const QHostAddress peer = plainAddress(QHostAddress(addr));
        if (!self->cap_.full(peer))
            return MHD_YES;
        qCInfo(lcHttp).noquote() << QStringLiteral("http: peer %1 closed: too many connections from this address")
                                        .arg(peer.toString());
        return MHD_NO;
    }

    static void onConnection(void *cls, MHD_Connection *c, void **socketState, MHD_ConnectionNotificationCode what)
    {
        auto *self = static_cast<HttpServer *>(cls);
        if (what == MHD_CONNECTION_NOTIFY_STARTED) {
            auto *conn = new ConnectionState;
            *socketState = conn;
            ++self->open_;
            metrics().httpConnection(+1);
            conn->peer = peerOf(c);
            if (const MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD))
                conn->fd = info->connect_fd;
            // Counted here, where every connection that is set up passes once: two threads may
            // both have let one client's connection through onAccept, only one gets the place.
            const std::optional<QString> key = self->cap_.take(conn->peer);
            std::lock_guard lock(self->connectionsMutex_);
            conn->since = Clock::now();
            if (key) {
                conn->key = *key;
                self->live_.insert(conn);
            } else {
                conn->refused = true;
                if (conn->fd >= 0)
                    ::shutdown(conn->fd, SHUT_RDWR);
                qCInfo(lcHttp).noquote() << QStringLiteral("http: peer %1 closed: too many connections from this address")
                                                .arg(conn->peer.toString());
            }
        } else {
            auto *conn = static_cast<ConnectionState *>(*socketState);
            *socketState = nullptr;
            if (conn) {
                // The library closes the socket after this: the sweep, under the same lock,
                // never shuts a number that has been given to another connection.
                bool counted = false;
                {
                    std::lock_guard lock(self->connectionsMutex_);
                    self->live_.erase(conn);
                    counted = !conn->refused;
                }
                if (counted)
                    self->cap_.release(conn->key);
                delete conn;
            }
            --self->open_;
            metrics().httpConnection(-1);
        }
    }
};

ConnectionCap::ConnectionCap(int perClient, QHostAddress exempt)
    : perClient_(perClient)
    , exempt_(plainAddress(exempt))
{
}

bool ConnectionCap::counted(const QHostAddress &peer) const
{
    return perClient_ > 0 && (exempt_.isNull() || plainAddress(peer) != exempt_);
}

std::optional<QString> ConnectionCap::take(const QHostAddress &peer)
{
    if (!counted(peer))
        return QString();
    QString key = clientKey(peer);
    std::lock_guard lock(mutex_);
    int &held = held_[key];
    if (held >= perClient_)
        return std::nullopt;
    ++held;
    return key;
}

void ConnectionCap::release(const QString &key)
{
    if (key.isEmpty())
        return;
    std::lock_guard lock(mutex_);
    const auto it = held_.find(key);
    if (it != held_.end() && --*it <= 0)
        held_.erase(it);
}

bool ConnectionCap::full(const QHostAddress &peer) const
{
    if (!counted(peer))
        return false;
    const QString key = clientKey(peer);
    std::lock_guard lock(mutex_);
    return held_.value(key) >= perClient_;
}

void HttpServer::sweep()
{
    const auto limit = std::chrono::seconds(settings_.timeoutSecs);
    std::unique_lock lock(connectionsMutex_);
    while (!stopping_) {
        const Clock::time_point now = Clock::now();
        Clock::time_point next = now + limit;
        QList<QHostAddress> cut;
        for (ConnectionState *conn : live_) {
            if (conn->answering || conn->cut)
                continue;
            const Clock::time_point deadline = conn->since + limit;
            if (deadline > now) {
                next = std::min(next, deadline);
                continue;
            }
            // The library's own time-out is an idle one, which a byte now and then defeats:
            // shutting the socket makes the library's next read fail and close it.
            conn->cut = true;
            if (conn->fd >= 0)
                ::shutdown(conn->fd, SHUT_RDWR);
            cut.append(conn->peer);
        }
        if (!cut.isEmpty()) {
            lock.unlock();
            for (const QHostAddress &peer : cut)
                qCInfo(lcHttp).noquote()
                    << QStringLiteral("http: peer %1 closed: request not complete in time").arg(peer.toString());
            lock.lock();
            continue;
        }
        sweepWake_.wait_until(lock, next, [this] { return stopping_; });
    }
}

HttpServer::HttpServer(const Router &router, HttpSettings settings)
    : router_(router)
    , settings_(std::move(settings))
    , cap_(settings_.perAddress, settings_.trustedProxy)
    , requestLog_(std::make_unique<LogLimiter>(settings_.logLinesPerAddress, settings_.logIntervalMs,
                                               [](const QString &key, int n) {
                                                   qCWarning(lcHttp).noquote()
                                                       << QStringLiteral("http: %1 more requests from %2 not logged")
                                                              .arg(n)
                                                              .arg(key);
                                               },
                                               settings_.logClockMs))
{
}

HttpServer::~HttpServer()
{
    stop();
}

bool HttpServer::start(QString *error)
{
    if (settings_.certFile.isEmpty() != settings_.keyFile.isEmpty()) {
        *error = QStringLiteral("--http-cert and --http-key go together");
        return false;
    }
    if (tls()) {
        if (!MHD_is_feature_supported(MHD_FEATURE_TLS)) {
            *error = QStringLiteral("this libmicrohttpd has no TLS");
            return false;
        }
        if (!readFile(settings_.certFile, &cert_, error) || !readFile(settings_.keyFile, &key_, error))
            return false;
    }

    sockaddr_storage where{};
    unsigned int flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_USE_ERROR_LOG;
    const QHostAddress &a = settings_.address;
    if (a == QHostAddress(QHostAddress::Any) || a.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&where);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(settings_.port);
        if (a == QHostAddress(QHostAddress::Any)) {
            in6->sin6_addr = in6addr_any;
            flags |= MHD_USE_DUAL_STACK;
        } else {
            const Q_IPV6ADDR v6 = a.toIPv6Address();
            std::memcpy(&in6->sin6_addr, v6.c, sizeof v6.c);
            flags |= MHD_USE_IPv6;
        }
    } else {
        auto *in4 = reinterpret_cast<sockaddr_in *>(&where);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(settings_.port);
        in4->sin_addr.s_addr = htonl(a.toIPv4Address());
    }
    if (tls())
        flags |= MHD_USE_TLS;

    // What the library cannot parse it answers itself, before any callback of ours: 400 (a
    // header line without a colon, a broken chunk, a Content-Length that is not a number), 413
    // (one past any number), 414, 431 (headers over the memory below), 505. libmicrohttpd 0.9.75
    // has no way to add headers to those answers (no CSP, no HSTS on them), and for a bad
    // Content-Length it writes their header block twice; each closes the connection, so nothing
    // after the request is read.
    // The logger first, or the library warns that it was not.
    std::vector<MHD_OptionItem> o{
        {MHD_OPTION_EXTERNAL_LOGGER, intptr_t(&logMhd), nullptr},
        {MHD_OPTION_SOCK_ADDR, 0, &where},
        {MHD_OPTION_CONNECTION_LIMIT, settings_.maxConnections, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, settings_.timeoutSecs, nullptr},
        // The request line and headers of one connection; the body is kept apart, under its own cap.
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, 32 * 1024, nullptr},
        {MHD_OPTION_UNESCAPE_CALLBACK, intptr_t(&keepEscaped), nullptr},
        {MHD_OPTION_NOTIFY_COMPLETED, intptr_t(&Callbacks::onCompleted), this},
        {MHD_OPTION_NOTIFY_CONNECTION, intptr_t(&Callbacks::onConnection), this},
        {MHD_OPTION_LISTENING_ADDRESS_REUSE, 1, nullptr},
    };
    if (settings_.threads > 1)
        o.push_back({MHD_OPTION_THREAD_POOL_SIZE, settings_.threads, nullptr});
    if (tls()) {
        o.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, cert_.data()});
        o.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, key_.data()});
        // TLS 1.2 and later only (GnuTLS's NORMAL still has 1.0 and 1.1).
        o.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char *>(kTlsPriorities)});
    }
    o.push_back({MHD_OPTION_END, 0, nullptr});

    daemon_ = MHD_start_daemon(flags, settings_.port, &Callbacks::onAccept, this, &Callbacks::onRequest, this,
                               MHD_OPTION_ARRAY, o.data(), MHD_OPTION_END);
    if (!daemon_) {
        *error = QStringLiteral("cannot listen for HTTP on %1:%2 (in use, or a bad certificate or key)")
                     .arg(a.toString())
                     .arg(settings_.port);
        return false;
    }
    const MHD_DaemonInfo *info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    port_ = info ? quint16(info->port) : settings_.port;
    stopping_ = false;
    stopped_ = false;
    sweeper_ = std::thread([this] { sweep(); });
    return true;
}

void HttpServer::stopInBackground()
{
    if (!stopper_.joinable())
        stopper_ = std::thread([this] { stopHere(); });
}

void HttpServer::stop()
{
    if (stopper_.joinable())
        stopper_.join();
    else
        stopHere();
}

void HttpServer::stopHere()
{
    if (sweeper_.joinable()) {
        {
            std::lock_guard lock(connectionsMutex_);
            stopping_ = true;
        }
        sweepWake_.notify_all();
        sweeper_.join();
    }
    if (daemon_) {
        MHD_stop_daemon(daemon_);
        daemon_ = nullptr;
    }
    // The key does not stay in memory longer than it serves.
    key_.fill('\0');
    key_.clear();
    stopped_ = true;
}

QString HttpServer::url() const
{
    const QHostAddress &a = settings_.address;
    QString host = a == QHostAddress(QHostAddress::Any) ? QStringLiteral("[::]") : a.toString();
    if (a != QHostAddress(QHostAddress::Any) && a.protocol() == QAbstractSocket::IPv6Protocol)
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return QStringLiteral("%1://%2:%3/").arg(tls() ? QStringLiteral("https") : QStringLiteral("http"), host).arg(port_);
}

} // namespace server::http
