// Two server processes on two ports sharing one PostgreSQL database, as two machines of a
// site would: what one registers the other confirms, and a nick that many ask for at the
// same moment through both goes to exactly one of them, also when the two inserts of it
// meet at the unique index. A nick the operator adds as a member while a registration asks
// for it also goes to one of them only.
#include "ServerProcess.h"
#include "StoreConnection.h"

#include "PgCluster.h"
#include "protocol/Wire.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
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
    return QStringList{QStringLiteral("--outbox"), folder + QStringLiteral("/outbox%1").arg(n)} + listsIn(folder);
}

// Sessions of the database that wait for a lock.
QString lockWaiters(const QString &database)
{
    return QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = '%1' AND wait_event_type = 'Lock'")
        .arg(database);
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
    void memberAndRegistrationOneWinner_data();
    void memberAndRegistrationOneWinner();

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
    QVERIFY(a.log().contains(QStringLiteral("store: ") + servers.url));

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
    QSqlDatabase db = connectionTo(servers.url, QStringLiteral("hold"));
    QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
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
    QTRY_COMPARE_WITH_TIMEOUT(pg_.psql(QStringLiteral("race"), lockWaiters(QStringLiteral("race"))),
                              QStringLiteral("2"), 4000);
    QVERIFY(hold.exec(QStringLiteral("COMMIT")));
    for (std::thread &t : askers)
        t.join();
    QCOMPARE(std::count(codes.begin(), codes.end(), 100), 1);
    QCOMPARE(std::count(codes.begin(), codes.end(), 201), kAskers - 1);
    QCOMPARE(pg_.psql(QStringLiteral("race"), QStringLiteral("SELECT COUNT(*) FROM applications")), QStringLiteral("1"));
    QCOMPARE(pg_.psql(QStringLiteral("race"), QStringLiteral("SELECT COUNT(*) FROM outbox")), QStringLiteral("1"));
}

void TestServerShared::memberAndRegistrationOneWinner_data()
{
    QTest::addColumn<bool>("registrationFirst");
    QTest::newRow("registration first") << true;
    QTest::newRow("member first") << false;
}

void TestServerShared::memberAndRegistrationOneWinner()
{
    QFETCH(bool, registrationFirst);
    const QString database = registrationFirst ? QStringLiteral("claim_reg") : QStringLiteral("claim_member");
    QVERIFY(pg_.createDatabase(database));
    const QString url = pg_.url(database);
    ServerProcess server(url, filesIn(dir_.path(), registrationFirst ? 101 : 102) +
                                  QStringList{QStringLiteral("--busy-timeout"), QStringLiteral("30000")});
    QVERIFY2(server.start(), qPrintable(server.log()));

    // The test holds the table the first one writes last, so that it stops before its
    // commit with the nick already in its own table.
    QSqlDatabase db = connectionTo(url, QStringLiteral("hold_") + database);
    QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
    QSqlQuery hold(db);
    QVERIFY(hold.exec(QStringLiteral("BEGIN")));
    QVERIFY(hold.exec(registrationFirst ? QStringLiteral("LOCK TABLE outbox IN EXCLUSIVE MODE")
                                        : QStringLiteral("LOCK TABLE member_points IN EXCLUSIVE MODE")));

    const QString members = dir_.filePath(database + QStringLiteral(".csv"));
    {
        QFile f(members);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("@YARIS,sifre1,AB,CD,EFG,07,03,1980,IST,okey=1500\n");
    }
    QProcess import;
    import.setProgram(QStringLiteral(ZAZ_SERVER_EXE));
    import.setArguments({QStringLiteral("--database"), url, QStringLiteral("--busy-timeout"), QStringLiteral("30000"),
                         QStringLiteral("--hash-ops"), QStringLiteral("1"), QStringLiteral("--hash-mem"),
                         QStringLiteral("8"), QStringLiteral("import-members"), members});
    std::atomic<int> reply{-1};
    std::thread asker;
    const auto joinAsker = qScopeGuard([&] {
        hold.exec(QStringLiteral("ROLLBACK"));
        if (asker.joinable())
            asker.join();
    });
    const auto ask = [&] {
        asker = std::thread([&] {
            reply = replyCode(exchange(server.port(), protocol::encodeRequest(testreq::registration("@yaris", "Y@MAIL.COM"))));
        });
    };
    const auto waiters = [&] { return pg_.psql(database, lockWaiters(database)); };
    if (registrationFirst) {
        ask();
        QTRY_COMPARE_WITH_TIMEOUT(waiters(), QStringLiteral("1"), 10000);
        import.start();
    } else {
        import.start();
        QTRY_COMPARE_WITH_TIMEOUT(waiters(), QStringLiteral("1"), 10000);
        ask();
    }
    // The second has to wait for the first to end; it must not get past it meanwhile.
    const auto secondEnded = [&] {
        return registrationFirst ? import.state() == QProcess::NotRunning : reply.load() != -1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(waiters() == QStringLiteral("2") || secondEnded(), 10000);
    QVERIFY2(!secondEnded(), "the second claim of the nick went past the first");
    QVERIFY(hold.exec(QStringLiteral("COMMIT")));
    asker.join();
    QVERIFY(import.waitForFinished(30000));
    const QString importErrors = QString::fromUtf8(import.readAllStandardError());
    if (registrationFirst) {
        QCOMPARE(reply.load(), 100);
        QCOMPARE(import.exitCode(), 3);
        QVERIFY2(importErrors.contains(QStringLiteral("the nick @YARIS is already a member or applied for")),
                 qPrintable(importErrors));
    } else {
        QVERIFY2(import.exitCode() == 0, qPrintable(importErrors));
        QCOMPARE(reply.load(), 201);
    }
    QCOMPARE(pg_.psql(database, QStringLiteral("SELECT (SELECT COUNT(*) FROM applications) + (SELECT COUNT(*) FROM members)")),
             QStringLiteral("1"));
}

QTEST_GUILESS_MAIN(TestServerShared)
#include "test_server_shared.moc"
