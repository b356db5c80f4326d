// Two server processes on two ports sharing one PostgreSQL database, as two machines of a
// site would: what one registers the other confirms, and a nick that many ask for at the
// same moment through both goes to exactly one of them, also when the two inserts of it
// meet at the unique index.
#include "ServerProcess.h"

#include "PgCluster.h"
#include "protocol/Wire.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Options that keep a server's files in the test's folder (a PostgreSQL store has no folder).
QStringList filesIn(const QString &folder, int n)
{
    return {QStringLiteral("--outbox"), folder + QStringLiteral("/outbox%1").arg(n),
            QStringLiteral("--refused-domains"), folder + QStringLiteral("/refused.txt"),
            QStringLiteral("--reserved-nicks"), folder + QStringLiteral("/reserved.txt"),
            QStringLiteral("--registrations-per-minute"), QStringLiteral("0")};
}

} // namespace

// Two servers on one new database of the cluster.
struct Pair {
    std::unique_ptr<ServerProcess> a, b;
    QString url; // empty when they did not start
};

class TestServerShared : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void registeredOnOneConfirmedOnTheOther();
    void oneNickManyAskersOneWinner();

private:
    Pair startPair(const QString &database);
    PgCluster pg_;
    QTemporaryDir dir_;
};

void TestServerShared::initTestCase()
{
    QVERIFY2(pg_.start(), qPrintable(pg_.errorString()));
}

Pair TestServerShared::startPair(const QString &database)
{
    static int n = 0;
    Pair p;
    p.url = pg_.url(database);
    p.a = std::make_unique<ServerProcess>(p.url, filesIn(dir_.path(), ++n));
    p.b = std::make_unique<ServerProcess>(p.url, filesIn(dir_.path(), ++n));
    if (!pg_.createDatabase(database) || !p.a->start() || !p.b->start())
        p.url.clear();
    return p;
}

void TestServerShared::registeredOnOneConfirmedOnTheOther()
{
    const Pair servers = startPair(QStringLiteral("confirm"));
    QVERIFY2(!servers.url.isEmpty(), qPrintable(pg_.errorString() + servers.a->log() + servers.b->log()));
    ServerProcess &a = *servers.a, &b = *servers.b;
    QVERIFY(a.log().contains(QStringLiteral("database: ") + servers.url));

    const QByteArray reply = exchange(a.port(), protocol::encodeRequest(testreq::registration()));
    QCOMPARE(replyCode(reply), 100);
    QCOMPARE(exchange(b.port(), protocol::encodeRequest(testreq::confirmation())), QByteArray(1, '\1'));
    // And the other way round: the second server knows the nick is taken.
    QCOMPARE(replyCode(exchange(b.port(), protocol::encodeRequest(testreq::registration("@karia", "X@MAIL.COM")))),
             201);
    QCOMPARE(pg_.psql(QStringLiteral("confirm"), QStringLiteral("SELECT state, confirmation_code FROM applications")),
             QStringLiteral("confirmed|") + QString::fromLatin1(reply.mid(2)));
}

void TestServerShared::oneNickManyAskersOneWinner()
{
    const Pair servers = startPair(QStringLiteral("race"));
    QVERIFY2(!servers.url.isEmpty(), qPrintable(pg_.errorString() + servers.a->log() + servers.b->log()));
    ServerProcess &a = *servers.a, &b = *servers.b;

    // The test holds the mail table: the first registration to get there stops before its
    // commit with the nick inserted, so the other server's insert of the same nick has to wait
    // on the unique index and then lose to it (rolled back and tried again: 201).
    QUrl where(servers.url);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("hold"));
    db.setHostName(where.host());
    db.setPort(where.port());
    db.setUserName(where.userName());
    db.setDatabaseName(where.path().mid(1));
    QVERIFY2(db.open(), qPrintable(db.lastError().text()));
    QSqlQuery hold(db);
    QVERIFY(hold.exec(QStringLiteral("BEGIN")));
    QVERIFY(hold.exec(QStringLiteral("LOCK TABLE outbox IN EXCLUSIVE MODE")));

    constexpr int kAskers = 50;
    std::vector<int> codes(kAskers, -1);
    std::atomic<int> ready{0};
    std::vector<std::thread> askers;
    for (int i = 0; i < kAskers; ++i)
        askers.emplace_back([&, i] {
            // Each with its own address, half through each server, all let go at once.
            const QByteArray request = protocol::encodeRequest(
                testreq::registration("@AYNI", "K" + QByteArray::number(i) + "@MAIL.COM"));
            ++ready;
            while (ready < kAskers)
                std::this_thread::yield();
            codes[std::size_t(i)] = replyCode(exchange(i % 2 ? a.port() : b.port(), request));
        });
    // One server waits for the table, the other for the first one's nick.
    const QString waiting = QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = 'race'"
                                           " AND wait_event_type = 'Lock'");
    QTRY_COMPARE_WITH_TIMEOUT(pg_.psql(QStringLiteral("race"), waiting), QStringLiteral("2"), 4000);
    QVERIFY(hold.exec(QStringLiteral("COMMIT")));
    for (std::thread &t : askers)
        t.join();
    QCOMPARE(std::count(codes.begin(), codes.end(), 100), 1);
    QCOMPARE(std::count(codes.begin(), codes.end(), 201), kAskers - 1);
    QCOMPARE(pg_.psql(QStringLiteral("race"), QStringLiteral("SELECT COUNT(*) FROM applications")), QStringLiteral("1"));
    QCOMPARE(pg_.psql(QStringLiteral("race"), QStringLiteral("SELECT COUNT(*) FROM outbox")), QStringLiteral("1"));
}

QTEST_GUILESS_MAIN(TestServerShared)
#include "test_server_shared.moc"
