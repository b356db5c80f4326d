#include "server/http/HttpServer.h"

#include "server/Metrics.h"
#include "server/RateLimiter.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdarg>
#include <cstring>
#include <exception>

namespace server::http {

Q_LOGGING_CATEGORY(lcHttp, "zazirod.http.requests")

namespace {

// What the listener keeps of one connection: when its current request began (its opening,
// or the end of the one before on a kept-alive connection).
struct ConnectionState {
    QElapsedTimer since;
};

QHostAddress peerOf(MHD_Connection *c)
{
    const MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr)
        return {};
    QHostAddress a(info->client_addr);
    // An IPv4 client of a dual-stack socket as its IPv4 address.
    bool ok = false;
    const quint32 v4 = a.toIPv4Address(&ok);
    return ok ? QHostAddress(v4) : a;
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


// The client a trusted proxy forwarded for: the last address of X-Forwarded-For, which that
// proxy appended (earlier ones are the client's word); null when there is none.
QHostAddress forwardedClient(const QByteArray &header)
{
    const QByteArray last = header.split(',').last().trimmed();
    QHostAddress a;
    return a.setAddress(QString::fromLatin1(last)) ? a : QHostAddress();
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
    static MHD_Result onRequest(void *cls, MHD_Connection *c, const char *url, const char *method, const char *,
                                const char *upload, size_t *uploadSize, void **requestState)
    {
        auto *self = static_cast<HttpServer *>(cls);
        const HttpSettings &s = self->settings_;
        auto *conn = static_cast<ConnectionState *>(
            MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT)->socket_context);
        const bool late = conn && conn->since.isValid() && conn->since.elapsed() > qint64(s.timeoutSecs) * 1000;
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
            if (!s.trustedProxy.isNull()) {
                if (r.peer == s.trustedProxy) {
                    const QHostAddress client = forwardedClient(r.header("x-forwarded-for"));
                    if (!client.isNull())
                        r.peer = client;
                }
                // The library's cap is off (the proxy is one address): clients, forwarded or
                // not, are counted here by their requests in hand; the proxy's own are not.
                if (s.perAddress > 0 && r.peer != s.trustedProxy) {
                    const QString key = clientKey(r.peer);
                    std::lock_guard lock(self->forwardedMutex_);
                    int &held = self->forwarded_[key];
                    if (held >= s.perAddress)
                        return send(self, c, *p, Response::error(429));
                    ++held;
                    p->forwardedKey = key;
                    p->server = self;
                }
            }
            if (late)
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
            if (late || p->answered || p->request.body.size() + qint64(*uploadSize) > s.maxBodyBytes)
                return MHD_NO;
            p->request.body.append(upload, qsizetype(*uploadSize));
            *uploadSize = 0;
            return MHD_YES;
        }
        if (p->answered)
            return MHD_YES;
        if (late)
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
        MHD_add_response_header(r, "Content-Type", out.contentType.constData());
        MHD_add_response_header(r, "Cache-Control", out.cacheable ? "public, max-age=3600" : "no-store");
        for (const auto &[name, value] : out.headers) {
            // A header a route built from bad input (a line break) is dropped, not sent.
            if (MHD_add_response_header(r, name.constData(), value.constData()) != MHD_YES)
                qCWarning(lcHttp).noquote() << QStringLiteral("http: header %1 refused").arg(QString::fromLatin1(name));
        }
        const MHD_Result queued = MHD_queue_response(c, unsigned(out.status), r);
        MHD_destroy_response(r);
        qCInfo(lcHttp).noquote() << QStringLiteral("%1 %2 %3 %4 ms %5")
                                        .arg(QString::fromLatin1(p.request.method),
                                             self->router_.routeName(p.request))
                                        .arg(out.status)
                                        .arg(p.took.elapsed())
                                        .arg(p.request.peer.toString());
        return queued;
    }

    static void onCompleted(void *, MHD_Connection *c, void **requestState, MHD_RequestTerminationCode)
    {
        delete static_cast<Pending *>(*requestState);
        *requestState = nullptr;
        // The next request on a kept-alive connection has its own time.
        if (const MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT))
            if (auto *conn = static_cast<ConnectionState *>(info->socket_context))
                conn->since.start();
    }

    static void onConnection(void *cls, MHD_Connection *, void **socketState, MHD_ConnectionNotificationCode what)
    {
        auto *self = static_cast<HttpServer *>(cls);
        if (what == MHD_CONNECTION_NOTIFY_STARTED) {
            auto *conn = new ConnectionState;
            conn->since.start();
            *socketState = conn;
            ++self->open_;
            metrics().httpConnection(+1);
        } else {
            delete static_cast<ConnectionState *>(*socketState);
            *socketState = nullptr;
            --self->open_;
            metrics().httpConnection(-1);
        }
    }
};

HttpServer::HttpServer(const Router &router, HttpSettings settings)
    : router_(router)
    , settings_(std::move(settings))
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

    // The logger first, or the library warns that it was not.
    std::vector<MHD_OptionItem> o{
        {MHD_OPTION_EXTERNAL_LOGGER, intptr_t(&logMhd), nullptr},
        {MHD_OPTION_SOCK_ADDR, 0, &where},
        {MHD_OPTION_CONNECTION_LIMIT, settings_.maxConnections, nullptr},
        // Behind the trusted proxy every connection is the proxy's: the cap then counts the
        // forwarded addresses instead.
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, settings_.trustedProxy.isNull() ? settings_.perAddress : 0, nullptr},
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
    }
    o.push_back({MHD_OPTION_END, 0, nullptr});

    daemon_ = MHD_start_daemon(flags, settings_.port, nullptr, nullptr, &Callbacks::onRequest, this, MHD_OPTION_ARRAY,
                               o.data(), MHD_OPTION_END);
    if (!daemon_) {
        *error = QStringLiteral("cannot listen for HTTP on %1:%2 (in use, or a bad certificate or key)")
                     .arg(a.toString())
                     .arg(settings_.port);
        return false;
    }
    const MHD_DaemonInfo *info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    port_ = info ? quint16(info->port) : settings_.port;
    return true;
}

void HttpServer::stop()
{
    if (daemon_) {
        MHD_stop_daemon(daemon_);
        daemon_ = nullptr;
    }
    // The key does not stay in memory longer than it serves.
    key_.fill('\0');
    key_.clear();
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
