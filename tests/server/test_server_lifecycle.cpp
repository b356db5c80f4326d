// The zazirod-server executable through what an operator's machine does to it: a low limit
// on open files, a PostgreSQL restart, a stalled SMTP server, SIGTERM with work in hand, two
// servers and a tiny mail lease, stores changed under one outbox, and stores it cannot use.
#include "ServerProcess.h"

#include "PgCluster.h"
#include "ProcStats.h"
#include "protocol/Wire.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <memory>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using protocol::encodeRequest;

namespace {

// One value from an SQLite store, read while the server may be running.
QVariant sqliteValue(const QString &database, const QString &sql)
{
    QVariant v;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
        db.setDatabaseName(database);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(sql) && q.next())
                v = q.value(0);
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("peek"));
    return v;
}

qsizetype filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files).size();
}

// CPU time the process has used, in clock ticks.
long cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLong() + fields[12].toLong() : -1;
}


// A port that takes connections into the kernel's queue and never speaks: a stalled server.
class SilentPort {
public:
    SilentPort()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &n) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~SilentPort()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    quint16 port() const { return port_; }

private:
    int fd_ = -1;
    quint16 port_ = 0;
};

} // namespace

class TestServerLifecycle : public QObject {
    Q_OBJECT
private slots:
    void fewFilesLowerTheCap();
    void postgresqlRestarts();
    void stopFinishesWorkInHand();
    void firstBurstAfterAStartIsToldAtOnce();
    void stopReleasesMailOfAStalledSmtpServer();
    void stopIsBoundedWhileHttpWaitsOnTheStore();
    void tinyLeaseSendsEachMailOnce();
    void anotherStoreUnderTheSameOutbox();
    void refusesAStoreItCannotUse_data();
    void refusesAStoreItCannotUse();
};

void TestServerLifecycle::fewFilesLowerTheCap()
{
    QTemporaryDir dir;
    QProcess p;
    // The shell lowers the limit, then becomes the server.
    p.start(QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("ulimit -n 100 && exec \"$0\" \"$@\""), QStringLiteral(ZAZ_SERVER_EXE),
             QStringLiteral("--config"), QStringLiteral("/dev/null"), QStringLiteral("--database"), dir.filePath(QStringLiteral("z.sqlite")), QStringLiteral("--listen"),
             QStringLiteral("127.0.0.1:0"), QStringLiteral("--max-connections"), QStringLiteral("1000"),
             QStringLiteral("--max-connections-per-address"), QStringLiteral("0"), QStringLiteral("--deadline"),
             QStringLiteral("60000")});
    QString log;
    static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    QTRY_VERIFY_WITH_TIMEOUT((log += QString::fromUtf8(p.readAllStandardError())).contains(listening), 30000);
    QVERIFY2(log.contains(QStringLiteral("--max-connections lowered from 1000 to 36: the process may open only 100 files")),
             qPrintable(log));
    const quint16 port = quint16(listening.match(log).captured(1).toUInt());

    // Three times as many idle clients as it may serve: the rest wait in the queue, and the
    // server rests rather than spinning on them.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 120; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(idle.back()->waitForConnected(5000));
    }
    QTest::qWait(300);
    const long before = cpuTicks(p.processId());
    QThread::sleep(2);
    const long used = cpuTicks(p.processId()) - before;
    QVERIFY2(before >= 0 && used < sysconf(_SC_CLK_TCK) / 2, qPrintable(QStringLiteral("%1 ticks in 2 s").arg(used)));
    // Places come free as clients leave, and a request is answered.
    for (auto &c : idle)
        c->abort();
    QCOMPARE(exchange(port, encodeRequest(testreq::confirmation("@YOK", "YOK@MAIL.COM"))), QByteArray(1, '\0'));
    p.terminate();
    QVERIFY(p.waitForFinished(10000));
}

void TestServerLifecycle::postgresqlRestarts()
{
    QTemporaryDir dir;
    PgCluster pg;
    QVERIFY2(pg.start(), qPrintable(pg.errorString()));
    QVERIFY(pg.createDatabase(QStringLiteral("restart")));
    ServerProcess server(pg.url(QStringLiteral("restart")),
                         listsIn(dir.path()) + QStringList{QStringLiteral("--outbox"), dir.filePath(QStringLiteral("outbox"))});
    QVERIFY2(server.start(), qPrintable(server.log()));
    const QByteArray confirm = encodeRequest(testreq::confirmation());
    QCOMPARE(replyCode(exchange(server.port(), encodeRequest(testreq::registration()))), 100);
    QCOMPARE(exchange(server.port(), confirm), QByteArray(1, '\1'));

    pg.stop();
    // While the database is away, a confirmation has no answer rather than a wrong one, and a
    // registration is told the server is out of order.
    QCOMPARE(exchange(server.port(), confirm), QByteArray());
    QCOMPARE(replyCode(exchange(server.port(), encodeRequest(testreq::registration("@IKINCI", "IKI@MAIL.COM")))),
             200);

    QVERIFY2(pg.start(), qPrintable(pg.errorString()));
    QCOMPARE(pg.port(), quint16(QUrl(pg.url(QStringLiteral("restart"))).port()));
    // Back without a restart of the server: the first answer after the database is a right one.
    QByteArray got;
    for (int i = 0; i < 100 && got.isEmpty(); ++i) {
        got = exchange(server.port(), confirm);
        if (got.isEmpty())
            QThread::msleep(100);
    }
    QCOMPARE(got, QByteArray(1, '\1'));
    QCOMPARE(replyCode(exchange(server.port(), encodeRequest(testreq::registration("@IKINCI", "IKI@MAIL.COM")))),
             100);
    // The outage is one error with the driver's reason and one notice when it is over, however
    // many connections found it; no empty lines, none of the driver's own complaints.
    const QString log = server.log();
    const auto count = [&](const QString &pattern) {
        return int(log.count(QRegularExpression(pattern, QRegularExpression::MultilineOption)));
    };
    QCOMPARE(count(QStringLiteral("^\\S+ error: zazirod\\.store: the store cannot be reached \\(store \\w+\\): \\S.*$")), 1);
    QCOMPARE(count(QStringLiteral("^\\S+ info: zazirod\\.store: the store is back")), 1);
    QVERIFY2(count(QStringLiteral("zazirod\\.store")) == 2, qPrintable(log));
    QVERIFY2(count(QStringLiteral("^\\S+ \\w+: *$")) == 0, qPrintable(log));
    QVERIFY2(!log.contains(QStringLiteral("Unable to free statement")), qPrintable(log));
}

void TestServerLifecycle::stopFinishesWorkInHand()
{
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("z.sqlite"));
    // A registration that hashes for a while; the bound on stopping is far beyond it, since a
    // busy machine may hash slowly.
    ServerProcess server(database, {QStringLiteral("--hash-ops"), QStringLiteral("3"), QStringLiteral("--hash-mem"),
                                    QStringLiteral("262144"), QStringLiteral("--stop-timeout"),
                                    QStringLiteral("60000")});
    QVERIFY2(server.start(), qPrintable(server.log()));
    QByteArray reply;
    std::thread client([&] { reply = exchange(server.port(), encodeRequest(testreq::registration())); });
    // Hashing has begun (its memory is taken): the request is in hand.
    QElapsedTimer waited;
    waited.start();
    while (residentKiB(server.pid()) < 200 * 1024 && waited.elapsed() < 20000)
        QThread::msleep(5);
    server.stop(70000);
    client.join();
    QVERIFY(server.exitedByItself());
    QCOMPARE(server.exitCode(), 0);
    QCOMPARE(replyCode(reply), 100);
    QVERIFY2(server.log().contains(QStringLiteral("stopping: 1 connection(s)")) &&
                 server.log().contains(QStringLiteral("stopped")),
             qPrintable(server.log()));
    QCOMPARE(sqliteValue(database, QStringLiteral("SELECT COUNT(*) FROM applications")).toInt(), 1);
}

// A burst that meets a server just started: what would wait past --hash-wait is told so at once
// (200), as it would be later on, rather than all of it being taken before any hash was timed.
void TestServerLifecycle::firstBurstAfterAStartIsToldAtOnce()
{
    QTemporaryDir dir;
    ServerProcess server(dir.filePath(QStringLiteral("z.sqlite")),
                         {QStringLiteral("--hash-ops"), QStringLiteral("2"), QStringLiteral("--hash-mem"),
                          QStringLiteral("131072"), QStringLiteral("--hash-threads"), QStringLiteral("1"),
                          QStringLiteral("--hash-wait"), QStringLiteral("5000")});
    QVERIFY2(server.start(), qPrintable(server.log()));
    constexpr int kBurst = 60;
    std::vector<int> codes(kBurst, -1);
    std::vector<std::thread> clients;
    for (int i = 0; i < kBurst; ++i)
        clients.emplace_back([&, i] {
            const QByteArray n = QByteArray::number(i);
            codes[std::size_t(i)] = replyCode(
                exchange(server.port(), encodeRequest(testreq::registration("@ACELE" + n, "A" + n + "@MAIL.COM"))));
        });
    for (std::thread &t : clients)
        t.join();
    const auto count = [&](int code) { return std::count(codes.begin(), codes.end(), code); };
    // A hash of this cost takes about a tenth of a second: 120 of them on one thread are far
    // beyond five seconds, and the first registration's two far below.
    QVERIFY2(count(200) > 0 && count(100) > 0 && count(100) + count(200) == kBurst,
             qPrintable(QStringLiteral("registered %1, told at once %2").arg(count(100)).arg(count(200))));
}

void TestServerLifecycle::stopReleasesMailOfAStalledSmtpServer()
{
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("z.sqlite"));
    SilentPort smtp;
    QVERIFY(smtp.port());
    ServerProcess server(database, {QStringLiteral("--smtp"), QStringLiteral("smtp://127.0.0.1:%1").arg(smtp.port()),
                                    QStringLiteral("--smtp-timeout"), QStringLiteral("60000"),
                                    QStringLiteral("--stop-timeout"), QStringLiteral("500")});
    QVERIFY2(server.start(), qPrintable(server.log()));
    QCOMPARE(replyCode(exchange(server.port(), encodeRequest(testreq::registration()))), 100);
    // Its sending has started (and hangs): the row is claimed.
    QTRY_VERIFY(sqliteValue(database, QStringLiteral("SELECT claimed_by IS NOT NULL FROM outbox")).toBool());
    server.stop(10000);
    QVERIFY2(server.exitedByItself(), qPrintable(server.log()));
    QCOMPARE(server.exitCode(), 0);
    QVERIFY2(server.log().contains(QStringLiteral("1 mail sending(s) cut short")) &&
                 server.log().contains(QStringLiteral("1 mail(s) released")),
             qPrintable(server.log()));
    // Free for the next server to send, and not marked sent.
    QCOMPARE(sqliteValue(database, QStringLiteral("SELECT COUNT(*) FROM outbox WHERE claimed_by IS NULL"
                                                  " AND claimed_until IS NULL AND delivered_at IS NULL"))
                 .toInt(),
             1);
}

// An HTTP request whose store call waits on a lock (here for up to a minute) must not hold the
// stop past --stop-timeout, nor the wizard's port while it lasts.
void TestServerLifecycle::stopIsBoundedWhileHttpWaitsOnTheStore()
{
    PgCluster pg;
    QVERIFY2(pg.start(), qPrintable(pg.errorString()));
    QVERIFY(pg.createDatabase(QStringLiteral("stop")));
    ServerProcess server(pg.url(QStringLiteral("stop")),
                         {QStringLiteral("--http"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--busy-timeout"),
                          QStringLiteral("60000"), QStringLiteral("--stop-timeout"), QStringLiteral("500")});
    QVERIFY2(server.start(), qPrintable(server.log()));
    {
        QSqlDatabase locker = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("locker"));
        locker.setHostName(QStringLiteral("127.0.0.1"));
        locker.setPort(pg.port());
        locker.setUserName(pg.user());
        locker.setDatabaseName(QStringLiteral("stop"));
        QVERIFY2(locker.open(), qPrintable(locker.lastError().text()));
        QSqlQuery q(locker);
        QVERIFY(q.exec(QStringLiteral("BEGIN")));
        QVERIFY(q.exec(QStringLiteral("LOCK TABLE applications IN ACCESS EXCLUSIVE MODE")));
        // /metrics counts the applications: its listener thread now waits on the lock.
        QTcpSocket scrape;
        scrape.connectToHost(QHostAddress::LocalHost, server.httpPort());
        QVERIFY(scrape.waitForConnected(5000));
        scrape.write("GET /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n");
        QVERIFY(scrape.waitForBytesWritten(5000));
        QTRY_COMPARE_WITH_TIMEOUT(pg.psql(QStringLiteral("stop"), QStringLiteral("SELECT COUNT(*) FROM pg_locks WHERE NOT granted"))
                                      .trimmed(),
                                  QStringLiteral("1"), 10000);
        // The lock is held all the while the server stops.
        server.stop(20000);
        QVERIFY2(server.exitedByItself(), qPrintable(server.log()));
        QCOMPARE(server.exitCode(), 0);
        QVERIFY2(server.log().contains(QStringLiteral("the HTTP listener still had 1 connection(s) after 500 ms")) &&
                     server.log().contains(QStringLiteral("stopped")),
                 qPrintable(server.log()));
        q.exec(QStringLiteral("ROLLBACK"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("locker"));
}

void TestServerLifecycle::tinyLeaseSendsEachMailOnce()
{
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("z.sqlite"));
    const QString outbox = dir.filePath(QStringLiteral("outbox"));
    // Two servers on one store and one outbox, each looking for due mail every millisecond
    // and asking for a lease of one.
    const QStringList options{QStringLiteral("--outbox"), outbox, QStringLiteral("--mail-lease"), QStringLiteral("1"),
                              QStringLiteral("--mail-poll"), QStringLiteral("1")};
    ServerProcess a(database, options), b(database, options);
    QVERIFY2(a.start(), qPrintable(a.log()));
    QVERIFY2(b.start(), qPrintable(b.log()));
    QVERIFY(a.log().contains(QStringLiteral("warning: --mail-lease raised")));
    constexpr int kMails = 40;
    for (int i = 0; i < kMails; ++i) {
        const QByteArray n = QByteArray::number(i);
        QCOMPARE(replyCode(exchange((i % 2 ? a : b).port(),
                                    encodeRequest(testreq::registration("@POSTA" + n, "P" + n + "@MAIL.COM")))),
                 100);
    }
    const QString fresh = outbox + QStringLiteral("/new");
    QTRY_COMPARE_WITH_TIMEOUT(filesIn(fresh), qsizetype(kMails), 20000);
    QThread::msleep(500);
    QCOMPARE(filesIn(fresh), qsizetype(kMails));
    static const QRegularExpression sent(QStringLiteral("mail \\d+ sent"));
    QCOMPARE(a.log().count(sent) + b.log().count(sent), qsizetype(kMails));
    QCOMPARE(filesIn(outbox + QStringLiteral("/tmp")), qsizetype(0));
}

void TestServerLifecycle::anotherStoreUnderTheSameOutbox()
{
    QTemporaryDir dir;
    const QString outbox = dir.filePath(QStringLiteral("outbox"));
    const QString fresh = outbox + QStringLiteral("/new");
    // A store replaced (moved to another database, or a backup restored) numbers its mail
    // from the start again: its first mail is still written.
    for (const char *name : {"first", "second"}) {
        ServerProcess server(dir.filePath(QLatin1String(name) + QStringLiteral(".sqlite")),
                             {QStringLiteral("--outbox"), outbox});
        QVERIFY2(server.start(), qPrintable(server.log()));
        const QByteArray n(name);
        const qsizetype before = filesIn(fresh);
        QCOMPARE(replyCode(exchange(server.port(), encodeRequest(testreq::registration("@" + n.toUpper(), n + "@MAIL.COM")))),
                 100);
        QTRY_COMPARE(filesIn(fresh), before + 1);
        QTRY_COMPARE(sqliteValue(dir.filePath(QLatin1String(name) + QStringLiteral(".sqlite")),
                                 QStringLiteral("SELECT id FROM outbox WHERE delivered_at IS NOT NULL"))
                         .toInt(),
                     1);
    }
}

void TestServerLifecycle::refusesAStoreItCannotUse_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("cause");
    QTest::newRow("not a database") << QStringLiteral("garbage") << QStringLiteral("file is not a database");
    QTest::newRow("read-only file") << QStringLiteral("read-only") << QStringLiteral("the store takes no writes");
}

void TestServerLifecycle::refusesAStoreItCannotUse()
{
    QFETCH(QString, fault);
    QFETCH(QString, cause);
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("z.sqlite"));
    QProcess p;
    QStringList args{QStringLiteral("--config"), QStringLiteral("/dev/null"), QStringLiteral("--database"), database,
                     QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")};
    if (fault == QLatin1String("garbage")) {
        QFile f(database);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(QByteArray(8192, 'x')) == 8192);
        p.start(QStringLiteral(ZAZ_SERVER_EXE), args);
    } else {
        // A store made by the server, then no longer the server's to write.
        QProcess make;
        make.start(QStringLiteral(ZAZ_SERVER_EXE), QStringList{QStringLiteral("init")} + args.mid(0, 4));
        QVERIFY(make.waitForFinished(30000) && make.exitCode() == 0);
        QVERIFY(QFile::setPermissions(database, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        if (::geteuid() == 0) {
            // Root writes any file: the server runs as nobody, for whom the folder is open.
            QVERIFY(QFile::setPermissions(dir.path(), QFile::Permissions(0x7777)));
            p.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                                           QStringLiteral("--clear-groups"), QStringLiteral(ZAZ_SERVER_EXE)} +
                                                   args);
        } else {
            p.start(QStringLiteral(ZAZ_SERVER_EXE), args);
        }
    }
    QVERIFY(p.waitForFinished(30000));
    const QString log = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitCode(), 4);
    QVERIFY2(log.contains(cause) && !log.contains(QStringLiteral("listening")), qPrintable(log));
}

QTEST_GUILESS_MAIN(TestServerLifecycle)
#include "test_server_lifecycle.moc"
