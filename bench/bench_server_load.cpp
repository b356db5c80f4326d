// Load benchmark of the registration server: real sockets, N concurrent connections, each a
// full exchange as the wizard makes it (connect, the whole request in one write, the reply
// code and for a registration its text, close), against real server processes.
//
// For each store (SQLite, PostgreSQL) and each number of server processes (1, 2), and for
// N = 1, 50, 200: registrations (108) for a while, then confirmations (109) of what was
// registered (a registration whose hashing would end after the wizard gave up is answered 200 at
// once: counted apart as busy). The same run measures the floor: a bare server that reads as many bytes as a
// confirmation has, answers one byte and closes. Last, the memory of one server under
// N = 200 confirmations over a longer run. With one SQLite server, confirmations at N = 50 and 200
// also go through nginx (TLS, the PROXY protocol), next to the same nginx in front of the floor.
//
//   zaz_bench_server_load [--secs S] [--memory-secs S] [--conns 1,50,200] [--stores sqlite,postgresql]
//                         [--hash-ops N --hash-mem KIB] [--store-readers N] [--big-rows N]
#include "FreePort.h"
#include "NginxStream.h"
#include "PgCluster.h"
#include "ProcStats.h"
#include "protocol/Replies.h"
#include "protocol/Requests.h"
#include "server/base/Hasher.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/epoll.h>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    double secs = 10;
    double memorySecs = 60;
    std::vector<int> conns{1, 50, 200};
    QStringList stores{QStringLiteral("sqlite"), QStringLiteral("postgresql")};
    server::HashCost cost = server::HashCost::interactive();
    int storeReaders = 0; // 0: the server's default
    int bigRows = 300000; // applications and mails of the store the scrapers count; 0: no such rows
};

// ---- requests, as the wizard frames them ----

struct Applicant {
    QByteArray nick, mail;
};

// A number in letters that no two look alike (no I/L/1, O/0, S/5): the server takes
// look-alike nicks for one nick.
QByteArray distinctLetters(int n)
{
    static const char letters[] = "ABCDEFGHJKMNPQRTUVWXYZ";
    constexpr int base = int(sizeof letters) - 1;
    QByteArray out;
    do {
        out.prepend(letters[n % base]);
        n /= base;
    } while (n > 0);
    return out;
}

Applicant applicant(int run, int i)
{
    // A special character makes it a decorated nick; the counter makes it unique.
    const QByteArray tag = distinctLetters(run) + 'X' + distinctLetters(i);
    return {QByteArray("\xC6") + "YK" + tag, "y" + tag.toLower() + "@zazbench.net"};
}

QByteArray registration(const Applicant &a, std::mt19937 &random)
{
    protocol::RegistrationRequest r;
    r.fingerprint = "0123456789abcdef0123456789abcdef";
    r.version = "1.2";
    r.nick = a.nick;
    r.password = "GIZLI12";
    r.mail = a.mail;
    r.firstName = "AHMET";
    r.surname = "YILMAZ";
    r.gender = 0;
    r.age = 30;
    r.city = "ISTANBUL";
    r.code = {"YI", "ME", "ALI", 12, 5, 1990, "IST"};
    return r.encode(protocol::DrawMaskOffsets(random));
}

QByteArray confirmation(const Applicant &a)
{
    protocol::ConfirmationRequest r;
    r.nick = a.nick;
    r.mail = a.mail;
    return r.encode();
}

// ---- the load: N connections on one epoll loop ----

struct Result {
    long exchanges = 0;
    long failures = 0;
    std::vector<double> latencyMs;
    std::vector<long> codes = std::vector<long>(256);
    std::map<int, long> statuses; // HTTP's
    double seconds = 0;
    double perSecond() const { return seconds > 0 ? double(exchanges) / seconds : 0; }
    double percentile(double p) const
    {
        if (latencyMs.empty())
            return 0;
        std::vector<double> v = latencyMs;
        const size_t k = std::min(v.size() - 1, size_t(p * double(v.size())));
        std::nth_element(v.begin(), v.begin() + long(k), v.end());
        return v[k];
    }
};

// Produces the request of the i-th exchange and learns its reply code.
struct Workload {
    std::function<QByteArray(long i)> request;
    std::function<void(long i, quint8 code)> replied = [](long, quint8) {};
    bool textAfter100 = false;
    long limit = -1; // exchanges in all; -1: until the time is up
    // How long the member waits before asking again after this reply (0: at once).
    std::function<int(quint8 code)> pauseMs = [](quint8) { return 0; };
};

struct Conn {
    int fd = -1;
    long index = 0;
    QByteArray out;
    qsizetype written = 0;
    QByteArray in;
    Clock::time_point start;
    SSL *ssl = nullptr;
    bool handshaken = false;
    std::optional<Clock::time_point> resumeAt; // pausing until then
};

// The client side of TLS for the load: the wizard checks the certificate, which costs the
// client, not the server; here it is not checked.
SSL_CTX *tlsClient()
{
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    // Each exchange is a new wizard's first: no session is resumed.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    return ctx;
}

Result runLoad(const std::vector<quint16> &ports, int connections, double secs, const Workload &work,
               SSL_CTX *tls = nullptr)
{
    Result res;
    const int ep = epoll_create1(0);
    std::vector<Conn> conns(static_cast<size_t>(connections));
    long next = 0;
    long portTurn = 0;
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secs));
    int active = 0;
    int pausing = 0;

    auto begin = [&](Conn &c) -> bool {
        if (Clock::now() >= end || (work.limit >= 0 && next >= work.limit))
            return false;
        c.index = next++;
        c.out = work.request(c.index);
        c.written = 0;
        c.in.clear();
        c.start = Clock::now();
        c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        const int one = 1;
        setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(ports[size_t(portTurn++ % long(ports.size()))]);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(c.fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        if (tls) {
            c.ssl = SSL_new(tls);
            SSL_set_fd(c.ssl, c.fd);
            SSL_set_connect_state(c.ssl);
            SSL_set_tlsext_host_name(c.ssl, "localhost");
            c.handshaken = false;
        }
        epoll_event ev{};
        ev.events = EPOLLOUT | EPOLLIN;
        ev.data.ptr = &c;
        epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev);
        ++active;
        return true;
    };
    auto finish = [&](Conn &c, bool ok) {
        epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
        if (c.ssl) {
            SSL_free(c.ssl);
            c.ssl = nullptr;
        }
        close(c.fd);
        c.fd = -1;
        --active;
        int pause = 0;
        if (ok) {
            ++res.exchanges;
            const quint8 code = quint8(c.in[0]);
            ++res.codes[code];
            work.replied(c.index, code);
            res.latencyMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - c.start).count());
            pause = work.pauseMs(code);
        } else {
            ++res.failures;
        }
        if (pause > 0) {
            c.resumeAt = Clock::now() + std::chrono::milliseconds(pause);
            ++pausing;
        } else {
            begin(c);
        }
    };
    auto complete = [&](const Conn &c) {
        if (c.in.isEmpty())
            return false;
        if (!work.textAfter100 || quint8(c.in[0]) != 100)
            return true;
        return c.in.size() >= 2 && c.in.size() >= 2 + quint8(c.in[1]);
    };

    for (Conn &c : conns)
        begin(c);
    epoll_event events[512];
    char buffer[1024];
    const auto watch = [&](Conn &c, std::uint32_t what) {
        epoll_event ev{};
        ev.events = what;
        ev.data.ptr = &c;
        epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &ev);
    };
    // One step of a TLS exchange: handshake, request, reply. 1: answered; -1: failed; 0: waits.
    const auto stepTls = [&](Conn &c) {
        const auto waitFor = [&](int r) {
            const int e = SSL_get_error(c.ssl, r);
            if (e == SSL_ERROR_WANT_READ)
                watch(c, EPOLLIN);
            else if (e == SSL_ERROR_WANT_WRITE)
                watch(c, EPOLLOUT);
            else
                return -1;
            return 0;
        };
        if (!c.handshaken) {
            const int r = SSL_do_handshake(c.ssl);
            if (r != 1)
                return waitFor(r);
            c.handshaken = true;
        }
        while (c.written < c.out.size()) {
            const int w = SSL_write(c.ssl, c.out.constData() + c.written, int(c.out.size() - c.written));
            if (w <= 0)
                return waitFor(w);
            c.written += w;
        }
        for (;;) {
            const int r = SSL_read(c.ssl, buffer, sizeof buffer);
            if (r > 0) {
                c.in.append(buffer, r);
                continue;
            }
            if (SSL_get_error(c.ssl, r) == SSL_ERROR_WANT_READ) {
                watch(c, EPOLLIN);
                break;
            }
            ERR_clear_error();
            return complete(c) ? 1 : -1; // closed
        }
        return complete(c) ? 1 : 0;
    };
    // An exchange left unanswered this long fails, as the wizard gives up on it.
    const auto patience = std::chrono::seconds(15);
    auto lastSweep = Clock::now();
    while (active > 0 || pausing > 0) {
        const int n = epoll_wait(ep, events, 512, pausing > 0 ? 20 : 1000);
        if (pausing > 0) {
            const auto now = Clock::now();
            for (Conn &c : conns)
                if (c.resumeAt && *c.resumeAt <= now) {
                    c.resumeAt.reset();
                    --pausing;
                    begin(c);
                }
        }
        if (Clock::now() - lastSweep >= std::chrono::seconds(1)) {
            lastSweep = Clock::now();
            for (Conn &c : conns)
                if (c.fd >= 0 && lastSweep - c.start >= patience)
                    finish(c, false);
        }
        for (int i = 0; i < n; ++i) {
            Conn &c = *static_cast<Conn *>(events[i].data.ptr);
            if (c.fd < 0)
                continue;
            if (c.ssl) {
                if (const int r = stepTls(c))
                    finish(c, r > 0);
                continue;
            }
            if ((events[i].events & EPOLLOUT) && c.written < c.out.size()) {
                const ssize_t w = send(c.fd, c.out.constData() + c.written, size_t(c.out.size() - c.written),
                                       MSG_NOSIGNAL);
                if (w > 0)
                    c.written += w;
                else if (w < 0 && errno != EAGAIN && errno != EINPROGRESS) {
                    finish(c, false);
                    continue;
                }
                if (c.written == c.out.size()) {
                    epoll_event ev{};
                    ev.events = EPOLLIN;
                    ev.data.ptr = &c;
                    epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &ev);
                }
            }
            if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
                bool closed = false;
                for (;;) {
                    const ssize_t r = recv(c.fd, buffer, sizeof buffer, 0);
                    if (r > 0) {
                        c.in.append(buffer, r);
                        continue;
                    }
                    closed = r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                    break;
                }
                if (complete(c))
                    finish(c, true);
                else if (closed)
                    finish(c, false);
            }
        }
    }
    close(ep);
    res.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return res;
}

// ---- the servers under test ----

bool waitListening(quint16 port, QProcess &p)
{
    if (!p.waitForStarted(10000))
        return false;
    for (int i = 0; i < 300; ++i) {
        if (p.state() != QProcess::Running)
            return false;
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        if (s.waitForConnected(100))
            return true;
        QThread::msleep(50);
    }
    return false;
}

struct ServerSet {
    std::vector<std::unique_ptr<QProcess>> processes;
    std::vector<quint16> ports;
    ~ServerSet()
    {
        for (auto &p : processes) {
            p->terminate();
            if (!p->waitForFinished(5000))
                p->kill();
            p->waitForFinished();
        }
    }
};

QString serverBinary()
{
    return QStringLiteral(ZAZ_BENCH_SERVER);
}

bool startServers(ServerSet &set, int count, const QString &database, const QString &folder, const Options &o,
                  QString *error, const QStringList &extra = {})
{
    for (int i = 0; i < count; ++i) {
        const quint16 port = freeLoopbackPort();
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedOutputChannel);
        p->setStandardErrorFile(QDir(folder).filePath(QStringLiteral("server%1.log").arg(i)));
        QStringList args{QStringLiteral("serve"), QStringLiteral("--config"), QStringLiteral("/dev/null"),
                  QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port),
                  QStringLiteral("--database"), database, QStringLiteral("--outbox"),
                  QDir(folder).filePath(QStringLiteral("outbox")), QStringLiteral("--hash-ops"),
                  QString::number(o.cost.ops), QStringLiteral("--hash-mem"), QString::number(o.cost.memBytes / 1024),
                  QStringLiteral("--registrations-per-minute"), QStringLiteral("0"),
                  QStringLiteral("--max-connections-per-address"), QStringLiteral("0"),
                  QStringLiteral("--hash-queue-per-address"), QStringLiteral("0"),
                  // Registrations queue as deep as the load sends them, so that the row measures
                  // hashing, not the queue's bound (which answers the excess 200 at once).
                  QStringLiteral("--hash-queue"), QStringLiteral("100000"),
                  // nginx, where a row goes through it, connects from there.
                  QStringLiteral("--proxy-protocol-from"), QStringLiteral("127.0.0.2")};
        if (o.storeReaders > 0)
            args << QStringLiteral("--store-readers") << QString::number(o.storeReaders);
        p->start(serverBinary(), args + extra);
        if (!waitListening(port, *p)) {
            *error = QStringLiteral("server did not start: ") + QString::fromLocal8Bit(p->readAllStandardError());
            QFile log(QDir(folder).filePath(QStringLiteral("server%1.log").arg(i)));
            if (log.open(QIODevice::ReadOnly))
                *error += QString::fromLocal8Bit(log.readAll().right(600));
            return false;
        }
        set.ports.push_back(port);
        set.processes.push_back(std::move(p));
    }
    return true;
}

// The machine's load (1, 5 and 15 minutes): figures taken on a busy machine say so.
QByteArray loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return "?";
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.mid(0, 3).join(' ');
}


void printRow(const char *store, int procs, const char *what, int n, const Result &r, double floorRate)
{
    std::printf("  %-10s %5d  %-13s %4d  %9.0f/s  p50 %7.2f ms  p99 %7.2f ms  failures %ld", store, procs, what, n,
                r.perSecond(), r.percentile(0.50), r.percentile(0.99), r.failures);
    if (floorRate > 0)
        std::printf("  %.2fx floor", r.perSecond() / floorRate);
    std::printf("\n");
    std::fflush(stdout);
}

// ---- the HTTP face beside the wizard's port ----

// One HTTP/1.1 exchange on a blocking socket from `from` (a loopback address: a flood from many
// addresses); the status code (0: no answer) and the time it took.
struct HttpAnswer {
    int status = 0;
    double ms = 0;
};

HttpAnswer httpExchange(quint16 port, const QByteArray &request, quint32 from = INADDR_LOOPBACK)
{
    const auto t0 = Clock::now();
    HttpAnswer a;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{15, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0 &&
        connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0 &&
        send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
        QByteArray in;
        char buffer[4096];
        ssize_t r;
        while ((r = recv(fd, buffer, sizeof buffer, 0)) > 0)
            in.append(buffer, int(r));
        // "HTTP/1.1 200 OK"
        if (in.startsWith("HTTP/1."))
            a.status = in.mid(9, 3).toInt();
    }
    close(fd);
    a.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    return a;
}

QByteArray httpGet(const char *path)
{
    return QByteArray("GET ") + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
}

// `threads` clients, each asking `request` `perSecond` times a second until `stop`; their answers.
struct Askers {
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::vector<HttpAnswer> answers;
    std::atomic<bool> stop{false};
    Clock::time_point started = Clock::now();

    // ask(i, t): the i-th request of thread t.
    Askers(int count, double perSecond, std::function<HttpAnswer(long i, int t)> ask)
    {
        for (int t = 0; t < count; ++t)
            threads.emplace_back([this, t, perSecond, ask] {
                const auto every = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / perSecond));
                auto next = Clock::now();
                for (long i = t; !stop; i += 1000) {
                    const HttpAnswer a = ask(i, t);
                    {
                        std::lock_guard lock(mutex);
                        answers.push_back(a);
                    }
                    next += every;
                    std::this_thread::sleep_until(next);
                }
            });
    }
    void finish()
    {
        stop = true;
        for (std::thread &t : threads)
            t.join();
        threads.clear();
    }
    ~Askers() { finish(); }
    Result result() const
    {
        Result r;
        for (const HttpAnswer &a : answers) {
            if (a.status <= 0) {
                ++r.failures;
                continue;
            }
            ++r.exchanges;
            ++r.statuses[a.status];
            r.latencyMs.push_back(a.ms);
        }
        r.seconds = std::chrono::duration<double>(Clock::now() - started).count();
        return r;
    }
};

// Copies the one application and the one mail the store holds `rows` times over, so that the
// counts /metrics takes scan a store of a busy year.
bool growStore(const QString &database, int rows, QString *error)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("grow"));
        db.setDatabaseName(database);
        QSqlQuery q(db);
        const auto copy = [&](const QString &table, const QStringList &unique) {
            QStringList columns, values;
            if (!q.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table)))
                return false;
            while (q.next()) {
                const QString c = q.value(1).toString();
                if (c == QLatin1String("id"))
                    continue;
                columns << c;
                values << (unique.contains(c) ? QStringLiteral("CAST(%1 || '-' || n.i AS BLOB)").arg(c) : c);
            }
            return q.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                         "INSERT INTO %2 (%3) SELECT %4 FROM %2, n WHERE %2.id = (SELECT MIN(id) FROM %2)")
                              .arg(rows)
                              .arg(table, columns.join(QLatin1Char(',')), values.join(QLatin1Char(','))));
        };
        ok = db.open() && q.exec(QStringLiteral("BEGIN")) &&
             copy(QStringLiteral("applications"),
                  {QStringLiteral("nick"), QStringLiteral("nick_key"), QStringLiteral("email_key"), QStringLiteral("nick_alike")}) &&
             copy(QStringLiteral("outbox"), {}) && q.exec(QStringLiteral("COMMIT"));
        if (!ok)
            *error = q.lastError().text();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("grow"));
    return ok;
}

// Confirmations at N with and without 16 scrapers of /metrics at 20 a second, on a store of
// `o.bigRows` applications and mails; then /healthz while sign-ins flood the console from
// ever other addresses, for a known account and unknown names.
void httpFaceRows(const Options &o, int n)
{
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("big.sqlite"));
    const quint16 httpPort = freeLoopbackPort();
    const QStringList http{QStringLiteral("--http"), QStringLiteral("127.0.0.1:%1").arg(httpPort)};
    QString error;
    std::vector<Applicant> some;
    {
        // The store's first applications, and a staff account for the flood.
        ServerSet servers;
        if (!startServers(servers, 1, database, dir.path(), o, &error)) {
            std::printf("  HTTP face: skipped: %s\n", qPrintable(error.simplified()));
            return;
        }
        std::mt19937 random(7);
        for (int i = 0; i < 50; ++i)
            some.push_back(applicant(9000, i));
        Workload reg;
        reg.textAfter100 = true;
        reg.limit = long(some.size());
        reg.request = [&](long i) { return registration(some[size_t(i)], random); };
        (void)runLoad(servers.ports, 10, 600, reg);
    }
    QProcess staff;
    staff.start(serverBinary(), {QStringLiteral("--config"), QStringLiteral("/dev/null"), QStringLiteral("--database"),
                                 database, QStringLiteral("add-staff"), QStringLiteral("nobet")});
    staff.write("DogruParola-2026\nDogruParola-2026\n");
    staff.closeWriteChannel();
    if (!staff.waitForFinished(60000) || staff.exitCode() != 0) {
        std::printf("  HTTP face: skipped: add-staff: %s\n", staff.readAllStandardError().constData());
        return;
    }
    if (o.bigRows > 0 && !growStore(database, o.bigRows, &error)) {
        std::printf("  HTTP face: skipped: the store did not grow: %s\n", qPrintable(error));
        return;
    }
    ServerSet servers;
    if (!startServers(servers, 1, database, dir.path(), o, &error, http)) {
        std::printf("  HTTP face: skipped: %s\n", qPrintable(error.simplified()));
        return;
    }
    Workload conf;
    conf.request = [&](long i) { return confirmation(some[size_t(i) % some.size()]); };
    (void)runLoad(servers.ports, n, 2, conf); // the first confirmations (writes) out of the way
    std::printf("\n  store of %d applications and %d mails, one SQLite server, HTTP on\n", o.bigRows + 1, o.bigRows + 1);
    const Result alone = runLoad(servers.ports, n, o.secs, conf);
    printRow("sqlite", 1, "confirm 109", n, alone, 0);
    Result scraped;
    Result scrapes;
    {
        // Each from an address of its own, as scrapers are other machines.
        Askers scrapers(16, 20, [&](long, int t) {
            return httpExchange(httpPort, httpGet("/metrics"), (127u << 24) | (2u << 8) | quint32(t + 1));
        });
        scraped = runLoad(servers.ports, n, o.secs, conf);
        scrapers.finish();
        scrapes = scrapers.result();
    }
    printRow("sqlite", 1, "109 scraped", n, scraped, 0);
    std::printf("%*s  16 scrapers of /metrics at 20/s: %ld scrapes (p99 %.2f ms, failed %ld); "
                "p99 of the confirmations %.2fx of the row above (goal <= 1.2x)\n",
                30, "", scrapes.exchanges, scrapes.percentile(0.99), scrapes.failures,
                alone.percentile(0.99) > 0 ? scraped.percentile(0.99) / alone.percentile(0.99) : 0.0);

    // The flood: each sign-in from an address of its own (127.0.1.0 onwards), half of them for the
    // known account, half for names that are not there.
    Result health;
    Result flood;
    {
        std::atomic<long> address{0};
        Askers signIns(8, 1000, [&](long i, int) {
            const quint32 from = (127u << 24) | (1u << 8) | quint32(address++ % 60000);
            const QByteArray name = i % 2 ? QByteArray("nobet") : "yok" + QByteArray::number(i);
            const QByteArray body = "csrf=sel&ad=" + name + "&parola=yanlis" + QByteArray::number(i);
            return httpExchange(httpPort,
                                "POST /konsol/giris HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
                                "Cookie: zaz_giris=sel\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body,
                                from);
        });
        Askers probe(1, 20, [&](long, int) { return httpExchange(httpPort, httpGet("/healthz")); });
        std::this_thread::sleep_for(std::chrono::duration<double>(o.secs));
        probe.finish();
        signIns.finish();
        health = probe.result();
        flood = signIns.result();
    }
    printRow("sqlite", 1, "healthz flood", 1, health, 0);
    // 200: the sign-in page again (refused), 429: throttled, 503: no hashing slot free.
    std::printf("%*s  %ld sign-ins from %ld addresses (p99 %.0f ms, no answer %ld); status:", 30, "", flood.exchanges,
                std::min<long>(flood.exchanges + flood.failures, 60000), flood.percentile(0.99), flood.failures);
    for (const auto &[status, count] : flood.statuses)
        std::printf(" %d x%ld", status, count);
    std::printf("; /healthz p99 %.2f ms, longest %.2f ms (goal p99 <= 100 ms)\n", health.percentile(0.99),
                health.latencyMs.empty() ? 0.0 : *std::max_element(health.latencyMs.begin(), health.latencyMs.end()));
    std::fflush(stdout);
}

std::vector<int> parseList(const QString &s)
{
    std::vector<int> out;
    for (const QString &part : s.split(QLatin1Char(','), Qt::SkipEmptyParts))
        out.push_back(part.toInt());
    return out;
}

Options parse(const QStringList &args)
{
    Options o;
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        const QString v = i + 1 < args.size() ? args[i + 1] : QString();
        if (a == QLatin1String("--secs"))
            o.secs = v.toDouble(), ++i;
        else if (a == QLatin1String("--memory-secs"))
            o.memorySecs = v.toDouble(), ++i;
        else if (a == QLatin1String("--conns"))
            o.conns = parseList(v), ++i;
        else if (a == QLatin1String("--stores"))
            o.stores = v.split(QLatin1Char(','), Qt::SkipEmptyParts), ++i;
        else if (a == QLatin1String("--store-readers"))
            o.storeReaders = v.toInt(), ++i;
        else if (a == QLatin1String("--big-rows"))
            o.bigRows = v.toInt(), ++i;
        else if (a == QLatin1String("--hash-ops"))
            o.cost.ops = v.toULongLong(), ++i;
        else if (a == QLatin1String("--hash-mem"))
            o.cost.memBytes = size_t(v.toULongLong()) * 1024, ++i;
        else {
            std::fprintf(stderr,
                         "usage: zaz_bench_server_load [--secs S] [--memory-secs S] [--conns 1,50,200] "
                         "[--stores sqlite,postgresql] [--hash-ops N --hash-mem KIB] [--store-readers N] "
                         "[--big-rows N]\n");
            std::exit(2);
        }
    }
    return o;
}

// Seconds for the two hashes one registration needs, one after the other: the best of a few,
// so that a busy moment of the machine does not loosen the bound.
double registrationHashSecs(const server::HashCost &cost)
{
    server::Hasher hasher(cost);
    double best = 1e9;
    for (int i = 0; i < 9; ++i) {
        QElapsedTimer timer;
        timer.start();
        (void)hasher.hash("GIZLI12");
        (void)hasher.hash("YIMEALI1205" "1990IST");
        best = std::min(best, double(timer.nsecsElapsed()) / 1e9);
    }
    return best;
}

// Registrations per second when every core hashes at once, as many registrations side by side
// as the server runs with N >= cores: what the machine itself gives (cores that share memory
// bandwidth or a physical core hash slower together than one by one).
double parallelHashRate(const server::HashCost &cost, int cores)
{
    server::Hasher hasher(cost);
    constexpr int kPerThread = 3;
    double best = 0;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer timer;
        timer.start();
        std::vector<std::thread> threads;
        for (int c = 0; c < cores; ++c)
            threads.emplace_back([&] {
                for (int i = 0; i < kPerThread; ++i) {
                    (void)hasher.hash("GIZLI12");
                    (void)hasher.hash("YIMEALI1205" "1990IST");
                }
            });
        for (std::thread &t : threads)
            t.join();
        best = std::max(best, cores * kPerThread / (double(timer.nsecsElapsed()) / 1e9));
    }
    return best;
}

// Confirmations while another process holds SQLite's write lock for the whole row: only the
// writes wait for it, and these confirmations (of applications confirmed already) only read.
void heldWriteLockRow(const QString &database, const std::vector<quint16> &ports, int n, double secs,
                      const Workload &conf, const Result &free, int procs)
{
    bool held = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        db.setDatabaseName(database);
        QSqlQuery q(db);
        held = db.open() && q.exec(QStringLiteral("BEGIN IMMEDIATE"));
        if (held) {
            const Result r = runLoad(ports, n, secs, conf);
            printRow("SQLite", procs, "109 lock held", n, r, 0);
            std::printf("%*s  another process held the write lock: p99 %+.2f ms against the row above\n", 30, "",
                        r.percentile(0.99) - free.percentile(0.99));
            q.exec(QStringLiteral("ROLLBACK"));
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    if (!held)
        std::printf("  SQLite: the write lock could not be taken\n");
}

// Confirmations through a PostgreSQL restart: the answers lost while it is away, and how long
// after it is back the first right answer comes, without restarting the servers.
void restartRow(PgCluster &pg, const std::vector<quint16> &ports, int n, Workload conf, int procs)
{
    std::vector<Clock::time_point> answered;
    std::mutex m;
    conf.replied = [&](long, quint8 code) {
        if (code == 1) {
            std::lock_guard lock(m);
            answered.push_back(Clock::now());
        }
    };
    Clock::time_point stopped, back;
    bool restarted = false;
    std::thread restarter([&] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        stopped = Clock::now();
        pg.stop();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        restarted = pg.start();
        back = Clock::now();
    });
    const Result r = runLoad(ports, n, 10, conf);
    restarter.join();
    printRow("PostgreSQL", procs, "109 restart", n, r, 0);
    double recovered = -1;
    for (const auto &t : answered)
        if (t > back) {
            recovered = std::chrono::duration<double>(t - back).count();
            break;
        }
    std::printf("%*s  database down %.1f s: %ld answers lost; first right answer %.2f s after it was back%s\n", 30,
                "", std::chrono::duration<double>(back - stopped).count(), r.failures, recovered,
                restarted ? "" : " (it did not come back)");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    const Options o = parse(app.arguments());
    if (!server::Hasher::initialise()) {
        std::fprintf(stderr, "libsodium cannot start\n");
        return 1;
    }
    const int cores = QThread::idealThreadCount();
    const double hashSecs = registrationHashSecs(o.cost);
    const double hashBound = cores / hashSecs;
    const double machineRate = parallelHashRate(o.cost, cores);
    std::printf("hash cost: %llu passes, %zu KiB; one registration's two hashes take %.1f ms; "
                "bound for %d cores: %.1f registrations/s\n",
                o.cost.ops, o.cost.memBytes / 1024, hashSecs * 1000, cores, hashBound);
    std::printf("all %d cores hashing at once: %.1f registrations/s (%.2fx of the bound)\n", cores, machineRate,
                machineRate / hashBound);

    // The floors, per N, with requests the size of a confirmation: a bare server on the
    // same stack as ours (Qt's event loop), and one on raw epoll.
    const QByteArray floorRequest = confirmation(applicant(0, 0));
    std::vector<double> floorRate;
    std::printf("load before the floors: %s\n", loadAverage().constData());
    std::printf("\n  store      procs  request       N    throughput\n");
    for (const char *floorBinary : {ZAZ_BENCH_FLOOR_QT, ZAZ_BENCH_FLOOR}) {
        const bool qt = floorBinary == std::string_view(ZAZ_BENCH_FLOOR_QT);
        QProcess floor;
        const quint16 port = freeLoopbackPort();
        floor.start(QString::fromLocal8Bit(floorBinary), {QString::number(port), QString::number(floorRequest.size())});
        if (!waitListening(port, floor)) {
            std::fprintf(stderr, "the floor server %s did not start\n", floorBinary);
            return 1;
        }
        Workload w;
        w.request = [&](long) { return floorRequest; };
        for (int n : o.conns) {
            const Result r = runLoad({port}, n, o.secs, w);
            if (qt)
                floorRate.push_back(r.perSecond());
            printRow(qt ? "floor Qt" : "floor raw", 1, "bare 109", n, r, 0);
        }
        floor.kill();
        floor.waitForFinished();
    }

    // The same nginx a site puts in front of the wizard's port (TLS, the PROXY protocol), here in
    // front of the floor: the floor of the rows through it.
    SSL_CTX *tls = tlsClient();
    const auto certFile = [](const char *name) {
        QFile f(QStringLiteral(ZAZ_CERTS_DIR "/") + QLatin1String(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    NginxStream::Settings proxySettings;
    proxySettings.workers = cores;
    const auto throughProxy = [](int n) { return n == 50 || n == 200; };
    std::vector<double> proxyFloorRate(o.conns.size(), 0);
    {
        QProcess floor;
        const quint16 port = freeLoopbackPort();
        floor.start(QStringLiteral(ZAZ_BENCH_FLOOR),
                    {QString::number(port), QString::number(floorRequest.size()), QStringLiteral("proxy")});
        NginxStream proxy;
        if (!waitListening(port, floor)) {
            std::fprintf(stderr, "the floor server did not start\n");
            return 1;
        }
        if (!proxy.start(port, certFile("localhost.pem"), certFile("localhost.key"), proxySettings)) {
            std::printf("  nginx in front: skipped: %s\n", qPrintable(proxy.errorString().simplified()));
        } else {
            Workload w;
            w.request = [&](long) { return floorRequest; };
            for (size_t k = 0; k < o.conns.size(); ++k) {
                if (!throughProxy(o.conns[k]))
                    continue;
                const Result r = runLoad({proxy.port()}, o.conns[k], o.secs, w, tls);
                proxyFloorRate[k] = r.perSecond();
                printRow("floor raw", 1, "TLS nginx 109", o.conns[k], r, 0);
            }
        }
        floor.kill();
        floor.waitForFinished();
    }

    int run = 0;
    for (const QString &store : o.stores) {
        for (int procs : {1, 2}) {
            ++run;
            QTemporaryDir dir;
            std::unique_ptr<PgCluster> pg;
            QString database = dir.filePath(QStringLiteral("zazirod.sqlite"));
            if (store == QLatin1String("postgresql")) {
                pg = std::make_unique<PgCluster>();
                pg->setDurable(true); // as SQLite's synchronous=FULL: a reply's commit is on disk
                if (!pg->start() || !pg->createDatabase(QStringLiteral("zaz"))) {
                    std::printf("  %-10s %5d  skipped: %s\n", "postgresql", procs, qPrintable(pg->errorString()));
                    continue;
                }
                database = pg->url(QStringLiteral("zaz"));
            }
            ServerSet servers;
            QString error;
            if (!startServers(servers, procs, database, dir.path(), o, &error)) {
                std::printf("  %-10s %5d  skipped: %s\n", qPrintable(store), procs, qPrintable(error.simplified()));
                continue;
            }
            std::printf("  %-10s %5d  (load %s)\n", qPrintable(store), procs, loadAverage().constData());
            NginxStream proxy;
            const bool proxyRows = store == QLatin1String("sqlite") && procs == 1 &&
                                   std::any_of(proxyFloorRate.begin(), proxyFloorRate.end(), [](double r) { return r > 0; });
            if (proxyRows && !proxy.start(servers.ports.front(), certFile("localhost.pem"), certFile("localhost.key"),
                                          proxySettings))
                std::printf("  nginx in front: skipped: %s\n", qPrintable(proxy.errorString().simplified()));
            for (size_t k = 0; k < o.conns.size(); ++k) {
                const int n = o.conns[k];
                std::mt19937 random(unsigned(run * 1000 + n));
                const int tag = run * 1000 + n;
                std::vector<char> ok;
                Workload reg;
                reg.textAfter100 = true;
                reg.request = [&](long i) {
                    if (size_t(i) >= ok.size())
                        ok.resize(size_t(i) + 1, 0);
                    return registration(applicant(tag, int(i)), random);
                };
                reg.replied = [&](long i, quint8 code) { ok[size_t(i)] = code == 100; };
                // Told the server is busy, a member reads the notice and tries again a little later.
                reg.pauseMs = [](quint8 code) { return code == 200 ? 2000 : 0; };
                // The speed of hashing drifts on a shared machine: the bound is taken again
                // just before the row it is compared with.
                const double boundNow = cores / registrationHashSecs(o.cost);
                const double machineNow = parallelHashRate(o.cost, cores);
                const Result r = runLoad(servers.ports, n, o.secs, reg);
                printRow(qPrintable(store), procs, "register 108", n, r, 0);
                std::printf("%*s  bound just before %.1f/s, all cores %.1f/s: %.2fx of the bound, %.2fx of all cores"
                            " (%.2fx / %.2fx of the first ones); codes:",
                            30, "", boundNow, machineNow, r.perSecond() / boundNow, r.perSecond() / machineNow,
                            r.perSecond() / hashBound, r.perSecond() / machineRate);
                for (int c = 0; c < 256; ++c)
                    if (r.codes[size_t(c)])
                        std::printf(" %d x%ld", c, r.codes[size_t(c)]);
                // 200 is the answer given at once when hashing would end after the wizard gave up.
                const long busy = r.codes[200];
                const long late = std::count_if(r.latencyMs.begin(), r.latencyMs.end(), [](double ms) { return ms > 13000; }) + r.failures;
                const double served = double(r.codes[100]) / r.seconds;
                std::printf("\n%*s  registered %.2f/s (%.2fx of all cores just before), busy at once %ld, waited past 13 s %ld,"
                            " longest answer %.0f ms\n",
                            30, "", served, served / machineNow, busy, late,
                            r.latencyMs.empty() ? 0.0 : *std::max_element(r.latencyMs.begin(), r.latencyMs.end()));

                std::vector<Applicant> registered;
                for (size_t i = 0; i < ok.size(); ++i)
                    if (ok[i])
                        registered.push_back(applicant(tag, int(i)));
                if (registered.empty())
                    continue;
                std::vector<char> confirmed(registered.size(), 0);
                Workload conf;
                conf.request = [&](long i) { return confirmation(registered[size_t(i) % registered.size()]); };
                conf.replied = [&](long i, quint8 code) {
                    if (code == protocol::code(protocol::ConfirmReply::Confirmed))
                        confirmed[size_t(i) % registered.size()] = 1;
                };
                const Result c = runLoad(servers.ports, n, o.secs, conf);
                printRow(qPrintable(store), procs, "confirm 109", n, c, floorRate[k]);
                if (proxyRows && proxy.port() && proxyFloorRate[k] > 0) {
                    const Result t = runLoad({proxy.port()}, n, o.secs, conf, tls);
                    printRow(qPrintable(store), procs, "109 TLS nginx", n, t, proxyFloorRate[k]);
                }
                if (n == o.conns.back() && store == QLatin1String("sqlite")) {
                    // Only what is confirmed already: a first confirmation is a write, and
                    // writes wait for the lock by design.
                    std::vector<Applicant> done;
                    for (size_t i = 0; i < registered.size(); ++i)
                        if (confirmed[i])
                            done.push_back(registered[i]);
                    Workload reads;
                    reads.request = [&](long i) { return confirmation(done[size_t(i) % done.size()]); };
                    if (!done.empty())
                        heldWriteLockRow(database, servers.ports, n, o.secs, reads, c, procs);
                }
                if (n == o.conns.back() && pg)
                    restartRow(*pg, servers.ports, n, conf, procs);
            }
            // Memory of one server under N = 200 confirmations, over a longer run.
            if (procs == 1 && o.memorySecs > 0) {
                std::vector<Applicant> some;
                for (int i = 0; i < 50; ++i)
                    some.push_back(applicant(run * 1000 + o.conns.back(), i));
                Workload conf;
                conf.request = [&](long i) { return confirmation(some[size_t(i) % some.size()]); };
                const qint64 pid = servers.processes.front()->processId();
                const long before = residentKiB(pid);
                long peak = before;
                long last = before;
                std::vector<long> samples;
                const int slices = std::max(1, int(o.memorySecs));
                for (int s = 0; s < slices; ++s) {
                    (void)runLoad(servers.ports, 200, o.memorySecs / slices, conf);
                    last = residentKiB(pid);
                    peak = std::max(peak, last);
                    samples.push_back(last);
                }
                std::printf("  %-10s memory under N = 200 over %.0f s: %.1f MiB at start, peak %.1f MiB, "
                            "%.1f MiB at the end (first half peak %.1f, second half peak %.1f)\n",
                            qPrintable(store), o.memorySecs, before / 1024.0, peak / 1024.0, last / 1024.0,
                            *std::max_element(samples.begin(), samples.begin() + long(samples.size() + 1) / 2) / 1024.0,
                            *std::max_element(samples.begin() + long(samples.size()) / 2, samples.end()) / 1024.0);
            }
        }
    }
    if (o.stores.contains(QStringLiteral("sqlite")))
        httpFaceRows(o, o.conns.back());
    return 0;
}
