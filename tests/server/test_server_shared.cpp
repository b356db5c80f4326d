// Two server processes on two ports sharing one PostgreSQL database, as two machines of a
// site would: what one registers the other confirms, and a nick that many ask for at the
// same moment through both goes to exactly one of them.
#include "ServerProcess.h"

#include "PgCluster.h"
#include "protocol/Wire.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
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

class TestServerShared : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void registeredOnOneConfirmedOnTheOther();
    void oneNickManyAskersOneWinner();

private:
    PgCluster pg_;
    QTemporaryDir dir_;
};

void TestServerShared::initTestCase()
{
    QVERIFY2(pg_.start(), qPrintable(pg_.errorString()));
}

void TestServerShared::registeredOnOneConfirmedOnTheOther()
{
    QVERIFY2(pg_.createDatabase(QStringLiteral("confirm")), qPrintable(pg_.errorString()));
    const QString url = pg_.url(QStringLiteral("confirm"));
    ServerProcess a(url, filesIn(dir_.path(), 1)), b(url, filesIn(dir_.path(), 2));
    QVERIFY2(a.start(), qPrintable(a.log()));
    QVERIFY2(b.start(), qPrintable(b.log()));
    QVERIFY(a.log().contains(QStringLiteral("database: ") + url));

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
    QVERIFY2(pg_.createDatabase(QStringLiteral("race")), qPrintable(pg_.errorString()));
    const QString url = pg_.url(QStringLiteral("race"));
    ServerProcess a(url, filesIn(dir_.path(), 3)), b(url, filesIn(dir_.path(), 4));
    QVERIFY2(a.start(), qPrintable(a.log()));
    QVERIFY2(b.start(), qPrintable(b.log()));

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
    for (std::thread &t : askers)
        t.join();
    QCOMPARE(std::count(codes.begin(), codes.end(), 100), 1);
    QCOMPARE(std::count(codes.begin(), codes.end(), 201), kAskers - 1);
    QCOMPARE(pg_.psql(QStringLiteral("race"), QStringLiteral("SELECT COUNT(*) FROM applications")), QStringLiteral("1"));
    QCOMPARE(pg_.psql(QStringLiteral("race"), QStringLiteral("SELECT COUNT(*) FROM outbox")), QStringLiteral("1"));
}

QTEST_GUILESS_MAIN(TestServerShared)
#include "test_server_shared.moc"
