// The server against hostile clients and a busy database, on real sockets: a flood of
// connections from one address, clients that leave while they wait, guessing by transfers,
// floods of hashing work, and a write lock that another process holds.
#include "Client.h"
#include "HttpClient.h"
#include "LogCapture.h"
#include "Requests.h"
#include "ServerFixture.h"
#include "ServerProcess.h"

#include "protocol/Replies.h"
#include "server/base/LogLimiter.h"
#include "server/base/Metrics.h"
#include "server/base/ThreadPoolWorker.h"
#include "server/console/Staff.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <atomic>
#include <future>
#include <memory>

#include <sys/socket.h>

using protocol::encodeRequest;

namespace {

// Every 127.x.y.z reaches the server from this machine: another address, another client.
const QHostAddress kOther(QStringLiteral("127.0.0.2"));
const SecurityCodeAnswers kCode{"ABC", "ABC", "ABC", "01", "02", "1990", "ABC"};

// A hash that takes a while, so that work queues behind it.
server::HashCost slowHash()
{
    return {2, 32 * 1024 * 1024};
}

// Warnings the server logs, while this lives.
class Warnings {
public:
    Warnings()
    {
        lines().clear();
        previous_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
            if (type >= QtWarningMsg)
                lines() << text;
        });
    }
    ~Warnings() { qInstallMessageHandler(previous_); }
    static QStringList &lines()
    {
        static QStringList l;
        return l;
    }

private:
    QtMessageHandler previous_;
};

// The line of a counter in the metrics, e.g. "zazirod_hash_busy_total 3".
QString metricLine(const QString &name)
{
    for (const QString &line : server::metrics().text().split(QLatin1Char('\n')))
        if (line.startsWith(name + QLatin1Char(' ')))
            return line;
    return {};
}

std::unique_ptr<Client> sendFrom(ServerFixture &f, const protocol::Request &r, const QHostAddress &from = {})
{
    auto c = std::make_unique<Client>(f.port(), from);
    if (c->connected())
        c->send(encodeRequest(r));
    return c;
}

} // namespace

class TestServerHostile : public QObject {
    Q_OBJECT
private slots:
    void oneAddressCannotHoldEverySlot();
    void connectionsThatLeftWhileQueuedHoldNoSlot();
    void transfersAreThrottled_data();
    void transfersAreThrottled();
    void throttlesAreCountedByEveryServer_data();
    void throttlesAreCountedByEveryServer();
    void failuresOutliveAStoreThatCannotTakeThem();
    void hashingTooLateIsToldAtOnce();
    void workOfAClientThatLeftIsDropped();
    void hashQueueIsBounded();
    void oneAddressWaitsBehindItself();
    void readsDoNotWaitForAHeldWriteLock();
    void requestsOutliveTheirHandler_data();
    void requestsOutliveTheirHandler();
    void storeFailuresAreLoggedWithTheirCause_data();
    void storeFailuresAreLoggedWithTheirCause();
    void requestLogIsBoundedPerAddress();
    void logBoundSummarisesWhenItsIntervalEnds();
};

void TestServerHostile::oneAddressCannotHoldEverySlot()
{
    FixtureOptions o;
    o.deadlineMs = 3000;
    o.maxConnections = 8;
    o.maxPerAddress = 4;
    ServerFixture f(o);
    QVERIFY(f.addApplication("@BEKLE", "B@MAIL.COM", "GIZLI5", kCode, QStringLiteral("confirmed")));

    // One address opens three times its share and sends nothing.
    std::vector<std::unique_ptr<Client>> flood;
    for (int i = 0; i < 12; ++i) {
        flood.push_back(std::make_unique<Client>(f.port()));
        QVERIFY(flood.back()->connected());
    }
    const QString excess = QStringLiteral("too many connections from this address");
    QTRY_COMPARE(f.drops.count(excess), qsizetype(8));
    // The clients see it as the loop hands them the closing.
    QTRY_COMPARE(std::count_if(flood.begin(), flood.end(), [](auto &c) { return c->closed; }), 8);

    // Another address is served at once, while the flood's four wait for their deadline.
    auto other = sendFrom(f, testreq::confirmation("@BEKLE", "B@MAIL.COM"), kOther);
    QTRY_VERIFY(other->closed);
    QCOMPARE(other->received, QByteArray(1, '\1'));
    QCOMPARE(f.drops.count(QStringLiteral("deadline passed")), qsizetype(0));
    // The flood's places come back when its connections end.
    QTRY_COMPARE(f.drops.count(QStringLiteral("deadline passed")), qsizetype(4));
    auto again = sendFrom(f, testreq::confirmation("@BEKLE", "B@MAIL.COM"));
    QTRY_VERIFY(again->closed);
    QCOMPARE(again->received, QByteArray(1, '\1'));
}

void TestServerHostile::connectionsThatLeftWhileQueuedHoldNoSlot()
{
    FixtureOptions o;
    o.deadlineMs = 2000;
    o.maxConnections = 1;
    ServerFixture f(o);
    Client holder(f.port());
    QVERIFY(holder.connected());
    QTRY_COMPARE(f.server->activeConnections(), 1);
    // Ten clients connect while the only place is taken, and give up at once.
    for (int i = 0; i < 10; ++i) {
        Client quitter(f.port());
        QVERIFY(quitter.connected());
        quitter.socket.abort();
    }
    QTest::qWait(100);
    holder.socket.abort();
    auto asker = sendFrom(f, testreq::confirmation("@YOK", "YOK@MAIL.COM"));
    QTRY_VERIFY(asker->closed);
    QCOMPARE(asker->received, QByteArray(1, '\0'));
    // None of them held the place until its deadline.
    QCOMPARE(f.drops.count(QStringLiteral("deadline passed")), qsizetype(0));
}

void TestServerHostile::transfersAreThrottled_data()
{
    QTest::addColumn<QByteArray>("wrongDecorated"); // the guesses' decorated password
    QTest::addColumn<QByteArray>("wrongNormal");    // and normal password
    QTest::addColumn<int>("guessCode");
    QTest::addColumn<bool>("rightFromOther"); // the right transfer comes from another address
    QTest::addColumn<QByteArray>("rightDecorated"); // the right transfer's nicks
    QTest::addColumn<QByteArray>("rightNormal");
    QTest::addColumn<bool>("throttled");
    QTest::newRow("same address, decorated password") << QByteArray("YANLIS") << QByteArray("NORMAL1") << 201 << false
                                                      << QByteArray("@SUS2") << QByteArray("ESKI2") << true;
    QTest::newRow("same decorated nick, other address") << QByteArray("YANLIS") << QByteArray("NORMAL1") << 201
                                                        << true << QByteArray("@SUS1") << QByteArray("ESKI2") << true;
    QTest::newRow("same normal nick, other address") << QByteArray("DOGRU1") << QByteArray("YANLIS") << 202 << true
                                                     << QByteArray("@SUS2") << QByteArray("ESKI1") << true;
    QTest::newRow("other nicks, other address") << QByteArray("YANLIS") << QByteArray("NORMAL1") << 201 << true
                                                << QByteArray("@SUS2") << QByteArray("ESKI2") << false;
}

void TestServerHostile::transfersAreThrottled()
{
    QFETCH(QByteArray, wrongDecorated);
    QFETCH(QByteArray, wrongNormal);
    QFETCH(int, guessCode);
    QFETCH(bool, rightFromOther);
    QFETCH(QByteArray, rightDecorated);
    QFETCH(QByteArray, rightNormal);
    QFETCH(bool, throttled);
    FixtureOptions o;
    o.hashThreads = 1;
    o.transferFailures = 5;
    ServerFixture f(o);
    for (const char *n : {"1", "2"}) {
        const QByteArray i(n);
        QVERIFY(f.addApplication("@SUS" + i, "S" + i + "@MAIL.COM", "DOGRU" + i, kCode, QStringLiteral("bought")));
        QVERIFY(f.addNormal("ESKI" + i, "NORMAL" + i, kCode, {{QStringLiteral("okey"), 50}}));
    }
    auto *pool = dynamic_cast<server::ThreadPoolWorker *>(f.worker);
    QVERIFY(pool);
    const auto ask = [&](const protocol::Request &r, const QHostAddress &from) {
        auto c = sendFrom(f, r, from);
        return QTest::qWaitFor([&] { return c->closed; }, 10000) ? c->received : QByteArray("timeout");
    };
    for (int i = 0; i < 5; ++i)
        QCOMPARE(ask(testreq::transfer("@SUS1", wrongDecorated, "ESKI1", wrongNormal), {}),
                 QByteArray(1, char(guessCode)));
    const QHostAddress from = rightFromOther ? kOther : QHostAddress();
    const QByteArray right = "DOGRU" + rightDecorated.right(1);
    const QByteArray rightPassword = "NORMAL" + rightNormal.right(1);
    const int hashedBefore = pool->handedOut();
    const QByteArray got = ask(testreq::transfer(rightDecorated, right, rightNormal, rightPassword), from);
    if (!throttled) {
        QCOMPARE(got, QByteArray(1, char(208)));
        return;
    }
    // Refused without hashing, even with the right passwords.
    QCOMPARE(got, QByteArray(1, char(200)));
    QCOMPARE(pool->handedOut(), hashedBefore);
    // Once the failures have left the window, the right passwords are taken again.
    f.now = f.now.addSecs(15 * 60);
    QCOMPARE(ask(testreq::transfer(rightDecorated, right, rightNormal, rightPassword), from), QByteArray(1, char(208)));
}

void TestServerHostile::throttlesAreCountedByEveryServer_data()
{
    addDriverColumn();
    QTest::addColumn<QString>("throttle");
    for (Driver d : {Driver::PostgreSQL, Driver::SQLite})
        for (const char *t : {"transfer by address", "transfer by nick", "sign-in by address", "sign-in by account",
                              "payment by sender", "payment by nick"})
            QTest::addRow("%s, %s", driverName(d), t) << d << QString::fromLatin1(t);
}

void TestServerHostile::throttlesAreCountedByEveryServer()
{
    // Two servers on one store; the failures go to one and then the other, half each, and the
    // try after them is refused by both: the budget is the store's, not each server's.
    QFETCH(Driver, driver);
    QFETCH(QString, throttle);
    FixtureOptions o;
    o.driver = driver;
    o.storeReaders = 1;
    o.http = true;
    o.transferFailures = 4;
    o.adjust = [](server::Options &options) { options.handler.life.noticeFailures = 4; };
    ServerFixture a(o);
    o.database = a.databasePath();
    ServerFixture b(o);
    const int limit = 4;
    QVERIFY(a.addApplication("@SUS", "S@MAIL.COM", "DOGRU1", kCode, QStringLiteral("bought")));
    QVERIFY(a.addNormal("ESKI", "NORMAL1", kCode, {{QStringLiteral("okey"), 50}}));
    QVERIFY(a.addApplication("@ODE", "O@MAIL.COM", "GIZLI5", kCode, QStringLiteral("confirmed")));
    QCOMPARE(a.store.approve("@ODE", a.now, a.now.addDays(4), server::paymentKeyHash("ABCDEFGHJKMN"), {}),
             server::Store::StepResult::Done);
    for (const char *name : {"ayse", "veli"})
        QCOMPARE(a.store.addStaff(QString::fromLatin1(name), *a.hasher.hash("dogru-parola-1"), a.now),
                 server::Store::StaffResult::Done);

    server::console::SessionSettings ss;
    ss.cost = server::HashCost::minimum();
    ss.accountFailures = ss.addressFailures = limit;
    server::console::StaffSessions staffA(ss, [&] { return a.now; }, a.failures);
    server::console::StaffSessions staffB(ss, [&] { return b.now; }, b.failures);
    const auto on = [](ServerFixture &f) -> server::console::StoreAccess {
        return [&f](const std::function<void(server::Store &)> &job) {
            job(f.store);
            return !f.store.failed();
        };
    };
    using In = server::console::StaffSessions::SignIn;

    const QHostAddress attacker(QStringLiteral("127.0.0.9"));
    const auto rotating = [](int i) { return QHostAddress(QStringLiteral("127.0.1.%1").arg(i + 1)); };
    const auto wizard = [](ServerFixture &f, const protocol::Request &r, const QHostAddress &from) {
        auto c = sendFrom(f, r, from);
        return QTest::qWaitFor([&] { return c->closed; }, 10000) ? c->received : QByteArray("timeout");
    };
    const auto notice = [](ServerFixture &f, const QString &nick, const QString &key, const QHostAddress &from) {
        return httpPost(f.httpPort(), "/odeme-bildirim",
                        formBody({{"nick", nick}, {"anahtar", key}, {"referans", QStringLiteral("R")},
                                  {"tutar", QStringLiteral("1")}, {"tarih", QStringLiteral("2026-12-01")}}),
                        "application/x-www-form-urlencoded", {}, from);
    };
    // A failure of the throttle's kind on `f` (the i-th); whether it was counted, not refused.
    std::function<bool(ServerFixture &, int)> fail;
    // The right try, from where the throttle holds; whether it was refused.
    std::function<bool(ServerFixture &)> refused;
    if (throttle == QLatin1String("transfer by address")) {
        fail = [&](ServerFixture &f, int i) {
            return wizard(f, testreq::transfer("@YOK" + QByteArray::number(i), "X", "ESKI", "NORMAL1"), attacker) ==
                   QByteArray(1, char(203));
        };
        refused = [&](ServerFixture &f) {
            return wizard(f, testreq::transfer("@SUS", "DOGRU1", "ESKI", "NORMAL1"), attacker) == QByteArray(1, char(200));
        };
    } else if (throttle == QLatin1String("transfer by nick")) {
        fail = [&](ServerFixture &f, int i) {
            return wizard(f, testreq::transfer("@SUS", "YANLIS", "ESKI", "NORMAL1"), rotating(i)) ==
                   QByteArray(1, char(201));
        };
        refused = [&](ServerFixture &f) {
            return wizard(f, testreq::transfer("@SUS", "DOGRU1", "ESKI", "NORMAL1"), kOther) == QByteArray(1, char(200));
        };
    } else if (throttle.startsWith(QLatin1String("sign-in"))) {
        const bool byAddress = throttle.endsWith(QLatin1String("address"));
        fail = [&, byAddress](ServerFixture &f, int i) {
            auto &staff = &f == &a ? staffA : staffB;
            return staff.signIn(on(f), byAddress ? QStringLiteral("kimse%1").arg(i) : QStringLiteral("ayse"),
                                "yanlis-parola", byAddress ? attacker : rotating(i))
                       .result == In::Refused;
        };
        refused = [&, byAddress](ServerFixture &f) {
            auto &staff = &f == &a ? staffA : staffB;
            return staff.signIn(on(f), byAddress ? QStringLiteral("veli") : QStringLiteral("ayse"), "dogru-parola-1",
                                byAddress ? attacker : kOther)
                       .result == In::Throttled;
        };
    } else {
        const bool bySender = throttle.endsWith(QLatin1String("sender"));
        fail = [&, bySender](ServerFixture &f, int i) {
            const HttpReply r = bySender ? notice(f, QStringLiteral("@YOK%1").arg(i), QStringLiteral("X"), attacker)
                                         : notice(f, QStringLiteral("@ODE"), QStringLiteral("YANLISYANLIS"), rotating(i));
            return r.status == 200 && r.body.contains(bySender ? "bulunamadı" : "anahtarı yanlış");
        };
        refused = [&, bySender](ServerFixture &f) {
            return notice(f, QStringLiteral("@ODE"), QStringLiteral("ABCDEFGHJKMN"), bySender ? attacker : kOther).status ==
                   429;
        };
    }
    for (int i = 0; i < limit; ++i)
        QVERIFY2(fail(i % 2 ? b : a, i), qPrintable(QStringLiteral("failure %1").arg(i)));
    QVERIFY(a.flushFailures());
    QVERIFY(b.flushFailures());
    QVERIFY(refused(a));
    QVERIFY(refused(b));
    // The window passes on both: the right try is taken again.
    a.now = b.now = a.now.addSecs(16 * 60);
    QVERIFY(!refused(a));
}

void TestServerHostile::failuresOutliveAStoreThatCannotTakeThem()
{
    // The failures table held by another session: the server cannot write its failures, refuses
    // by its own count meanwhile, and writes them once the table is free, for the other server.
    FixtureOptions o;
    o.driver = Driver::PostgreSQL;
    o.storeReaders = 1;
    o.transferFailures = 3;
    ServerFixture a(o);
    o.database = a.databasePath();
    ServerFixture b(o);
    QVERIFY(a.addApplication("@SUS", "S@MAIL.COM", "DOGRU1", kCode, QStringLiteral("bought")));
    QVERIFY(a.addNormal("ESKI", "NORMAL1", kCode, {{QStringLiteral("okey"), 50}}));
    const auto wizard = [](ServerFixture &f, const protocol::Request &r) {
        auto c = sendFrom(f, r, kOther);
        return QTest::qWaitFor([&] { return c->closed; }, 10000) ? c->received : QByteArray("timeout");
    };
    const protocol::Request right = testreq::transfer("@SUS", "DOGRU1", "ESKI", "NORMAL1");
    {
        QSqlDatabase db = a.ownConnection(QStringLiteral("hold"));
        QSqlQuery hold(db);
        QVERIFY2(hold.exec(QStringLiteral("BEGIN")) && hold.exec(QStringLiteral("LOCK TABLE failures IN SHARE MODE")),
                 qPrintable(hold.lastError().text()));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(wizard(a, testreq::transfer("@YOK" + QByteArray::number(i), "YANLIS", "ESKI", "NORMAL1")),
                     QByteArray(1, char(203)));
        {
            CategoryLog log("zazirod.store");
            QVERIFY(!a.flushFailures());
            QVERIFY2(log.lines().join(QLatin1Char('\n')).contains(QStringLiteral("lock")), qPrintable(log.lines().join('\n')));
        }
        QCOMPARE(wizard(a, right), QByteArray(1, char(200)));
        QVERIFY(hold.exec(QStringLiteral("ROLLBACK")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("hold"));
    QVERIFY(a.flushFailures());
    QCOMPARE(wizard(b, right), QByteArray(1, char(200)));
}

void TestServerHostile::hashingTooLateIsToldAtOnce()
{
    // Any wait is too long here. Nothing timed yet, a registration is taken; its first hash is
    // timed, and at its second's turn it is found too late and answered "server fault" then.
    // From then on a registration is answered at once, nothing hashed; nothing is kept of either.
    FixtureOptions o;
    o.hashThreads = 1;
    o.hashWaitMs = 1;
    o.cost = {1, 8 * 1024 * 1024}; // a hash of some milliseconds, well beyond the bound
    o.registrationsPerMinute = 0;
    ServerFixture f(o);
    auto *pool = dynamic_cast<server::ThreadPoolWorker *>(f.worker);
    QVERIFY(pool);
    const QString busyAtStart = metricLine(QStringLiteral("zazirod_hash_busy_total"));
    auto first = sendFrom(f, testreq::registration("@ILK", "ILK@MAIL.COM"));
    QTRY_VERIFY(first->closed);
    QCOMPARE(first->received, QByteArray(1, char(200)));
    QCOMPARE(pool->late(), 1);
    const QString busyBefore = metricLine(QStringLiteral("zazirod_hash_busy_total"));
    QVERIFY(busyBefore != busyAtStart);
    const int hashedBefore = pool->handedOut();
    auto second = sendFrom(f, testreq::registration("@IKI", "IKI@MAIL.COM"), kOther);
    QTRY_VERIFY(second->closed);
    QCOMPARE(second->received, QByteArray(1, char(200)));
    QCOMPARE(pool->handedOut(), hashedBefore);
    QVERIFY(metricLine(QStringLiteral("zazirod_hash_busy_total")) != busyBefore);
    const auto applications = f.store.applications(QString());
    QVERIFY(applications.ok());
    QVERIFY(applications->empty());
}

void TestServerHostile::workOfAClientThatLeftIsDropped()
{
    FixtureOptions o;
    o.hashThreads = 1;
    o.cost = {2, 64 * 1024 * 1024}; // long enough for the leavers' closing to arrive first
    o.registrationsPerMinute = 0;
    ServerFixture f(o);
    auto *pool = dynamic_cast<server::ThreadPoolWorker *>(f.worker);
    QVERIFY(pool);
    auto stays = sendFrom(f, testreq::registration("@KAL", "KAL@MAIL.COM"));
    QTRY_COMPARE(pool->handedOut(), 2);
    // Five send a registration and close their sending side at once, as a client that gave up
    // waiting would: the work queued for them is not done, and nothing is stored.
    std::vector<std::unique_ptr<Client>> leavers;
    for (int i = 0; i < 5; ++i) {
        leavers.push_back(sendFrom(f, testreq::registration("@GIT" + QByteArray::number(i),
                                                            "GIT" + QByteArray::number(i) + "@MAIL.COM")));
        QVERIFY(leavers.back()->socket.waitForBytesWritten(1000) || leavers.back()->socket.bytesToWrite() == 0);
        QCOMPARE(::shutdown(int(leavers.back()->socket.socketDescriptor()), SHUT_WR), 0);
    }
    QTRY_VERIFY_WITH_TIMEOUT(stays->closed, 20000);
    QCOMPARE(replyCode(stays->received), 100);
    QTRY_COMPARE_WITH_TIMEOUT(pool->pending(), 0, 20000);
    QCOMPARE(pool->skipped(), 10);
    QTRY_COMPARE(f.drops.count(QStringLiteral("client left before hashing ended")), qsizetype(5));
    QCOMPARE(f.store.applications(QString())->size(), std::size_t(1));
    // Asked again, the same registration is new.
    auto retry = sendFrom(f, testreq::registration("@GIT0", "GIT0@MAIL.COM"));
    QTRY_VERIFY_WITH_TIMEOUT(retry->closed, 20000);
    QCOMPARE(replyCode(retry->received), 100);
}

void TestServerHostile::hashQueueIsBounded()
{
    FixtureOptions o;
    o.hashThreads = 1;
    o.cost = slowHash();
    o.hashQueue = 4;
    o.registrationsPerMinute = 0;
    ServerFixture f(o);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 10; ++i)
        clients.push_back(sendFrom(f, testreq::registration("@K" + QByteArray::number(i),
                                                            "K" + QByteArray::number(i) + "@MAIL.COM")));
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(clients.begin(), clients.end(), [](auto &c) { return c->closed; }), 30000);
    std::map<int, int> codes;
    for (auto &c : clients)
        ++codes[replyCode(c->received)];
    // Four pieces of work wait at most (and one runs): two registrations and a half; the rest
    // are told the server is busy, without waiting.
    QVERIFY2(codes[200] >= 2 && codes[100] >= 2 && codes[100] + codes[200] == 10,
             qPrintable(QStringLiteral("100 x%1, 200 x%2").arg(codes[100]).arg(codes[200])));
    QCOMPARE(f.store.applications(QString())->size(), std::size_t(codes[100]));
}

void TestServerHostile::oneAddressWaitsBehindItself()
{
    FixtureOptions o;
    o.hashThreads = 1;
    o.cost = slowHash();
    o.registrationsPerMinute = 0;
    ServerFixture f(o);
    auto *pool = dynamic_cast<server::ThreadPoolWorker *>(f.worker);
    QVERIFY(pool);
    constexpr int kFlood = 8;
    std::vector<std::unique_ptr<Client>> flood;
    for (int i = 0; i < kFlood; ++i)
        flood.push_back(sendFrom(f, testreq::registration("@SEL" + QByteArray::number(i),
                                                          "SEL" + QByteArray::number(i) + "@MAIL.COM")));
    QTRY_COMPARE(pool->handedOut(), 2 * kFlood);
    auto other = sendFrom(f, testreq::registration("@BASKA", "BASKA@MAIL.COM"), kOther);
    QTRY_VERIFY_WITH_TIMEOUT(other->closed, 30000);
    const int floodDoneThen = int(std::count_if(flood.begin(), flood.end(), [](auto &c) { return c->closed; }));
    QCOMPARE(replyCode(other->received), 100);
    // The threads took the two addresses in turn: the other one waited for a registration or
    // two of the flood, not for all eight.
    QVERIFY2(floodDoneThen <= 2, qPrintable(QStringLiteral("%1 of the flood answered first").arg(floodDoneThen)));
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(flood.begin(), flood.end(), [](auto &c) { return c->closed; }), 30000);
}

void TestServerHostile::readsDoNotWaitForAHeldWriteLock()
{
    FixtureOptions o;
    o.storeReaders = 2;
    o.busyTimeoutMs = 4000;
    ServerFixture f(o);
    QVERIFY(f.addApplication("@ONAY", "ONAY@MAIL.COM", "GIZLI5", kCode, QStringLiteral("confirmed")));
    {
        QSqlDatabase db = f.ownConnection(QStringLiteral("holder"));
        QSqlQuery hold(db);
        QVERIFY2(hold.exec(QStringLiteral("BEGIN IMMEDIATE")), qPrintable(hold.lastError().text()));
        // A registration waits for the lock; confirmations that only read do not wait behind it.
        auto registers = sendFrom(f, testreq::registration());
        QTest::qWait(50);
        auto unknown = sendFrom(f, testreq::confirmation("@YOK", "YOK@MAIL.COM"));
        auto known = sendFrom(f, testreq::confirmation("@ONAY", "ONAY@MAIL.COM"));
        QTRY_VERIFY(unknown->closed && known->closed);
        QCOMPARE(unknown->received, QByteArray(1, '\0'));
        QCOMPARE(known->received, QByteArray(1, '\1'));
        QVERIFY(!registers->closed);
        QVERIFY(hold.exec(QStringLiteral("ROLLBACK")));
        QTRY_VERIFY(registers->closed);
        QCOMPARE(replyCode(registers->received), 100);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));
}

void TestServerHostile::requestsOutliveTheirHandler_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("held"); // where the request's work waits when the handler goes
    QTest::addColumn<QString>("state"); // of the one application in the end; empty: none
    // The registration's hashing comes back to nobody: it is never stored.
    QTest::newRow("registration, its hashing") << "registration" << "hashing" << "";
    // Its write was in the writer's hands already: stored, its mail left to the outbox's flush.
    QTest::newRow("registration, its store write") << "registration" << "writer" << "pending";
    QTest::newRow("confirmation, its store read") << "confirmation" << "reader" << "pending";
    QTest::newRow("transfer, its store read") << "transfer" << "reader" << "bought";
    QTest::newRow("transfer, its hashing") << "transfer" << "hashing" << "bought";
}

void TestServerHostile::requestsOutliveTheirHandler()
{
    // A handler goes while a request's work is held on a pool thread or a store lane; then
    // that work ends and its answer comes back to the loop. Nothing of the handler may be
    // touched then, and the request ends without a reply.
    QFETCH(QString, request);
    QFETCH(QString, held);
    QFETCH(QString, state);
    FixtureOptions o;
    o.hashThreads = 1;
    o.storeReaders = 1;
    ServerFixture f(o);
    auto *pool = dynamic_cast<server::ThreadPoolWorker *>(f.worker);
    QVERIFY(pool);
    protocol::Request asked;
    if (request == QLatin1String("registration")) {
        asked = testreq::registration("@YENI", "YENI@MAIL.COM");
    } else if (request == QLatin1String("confirmation")) {
        QVERIFY(f.addApplication("@BEKLE", "B@MAIL.COM", "GIZLI5", kCode, QStringLiteral("pending")));
        asked = testreq::confirmation("@BEKLE", "B@MAIL.COM");
    } else {
        QVERIFY(f.addApplication("@SUS", "S@MAIL.COM", "DOGRU1", kCode, QStringLiteral("bought")));
        QVERIFY(f.addNormal("ESKI", "NORMAL1", kCode, {{QStringLiteral("okey"), 50}}));
        asked = testreq::transfer("@SUS", "DOGRU1", "ESKI", "NORMAL1");
    }
    using Lane = server::StoreRunner::Lane;
    const Lane lane = held == QLatin1String("writer") ? Lane::Write : Lane::Read;

    // The thread or lane is taken by a piece of work that waits to be let go.
    std::promise<void> release;
    std::shared_future<void> letGo = release.get_future().share();
    auto started = std::make_shared<std::atomic<bool>>(false);
    if (held == QLatin1String("hashing"))
        QVERIFY(pool->run([letGo, started] { started->store(true); letGo.wait(); }, [] {},
                          {QStringLiteral("192.0.2.9"), {}, 1, 0, {}}));
    else
        f.runner->run(lane, [letGo, started](server::Store &) { started->store(true); letGo.wait(); }, [] {});
    QTRY_VERIFY(started->load());

    // A handler of its own on the fixture's parts, which outlive it.
    server::HandlerSettings hs;
    hs.clock = [&f] { return f.now; };
    auto handler = std::make_unique<server::RequestHandler>(*f.runner, f.hasher, *f.worker, f.assembly->sender(),
                                                            server::Policy{}, hs, f.failures);
    int answers = 0;
    handler->handle(asked, server::RequestContext{QHostAddress::LocalHost, server::newGoneFlag()},
                      [&answers](server::Reply) { ++answers; });
    // Its work waits behind the held piece.
    if (held == QLatin1String("hashing"))
        QTRY_VERIFY(pool->queued() > 0);
    else if (held == QLatin1String("writer"))
        QTRY_COMPARE(pool->pending(), 0); // hashed, and handed to the writer
    QCoreApplication::processEvents(); // a confirmation's look-up goes to the reader after this turn
    QCOMPARE(answers, 0);

    handler.reset();
    release.set_value();
    // Whatever the request's work hands on is done: a piece on the pool, then one on each
    // lane, as far as the longest request goes (read, hash, write).
    for (int round = 0; round < 3; ++round) {
        QTRY_COMPARE(pool->pending(), 0);
        for (Lane l : {Lane::Write, Lane::Read}) {
            bool through = false;
            f.runner->run(l, [](server::Store &) {}, [&through] { through = true; });
            QTRY_VERIFY(through);
        }
    }
    QCOMPARE(answers, 0);
    const auto stored = f.store.applications(QString());
    QVERIFY(stored.ok());
    QCOMPARE(stored->size(), std::size_t(state.isEmpty() ? 0 : 1));
    if (!state.isEmpty())
        QCOMPARE(stored->front().state, state);
}

void TestServerHostile::storeFailuresAreLoggedWithTheirCause_data()
{
    addDriverColumn();
    QTest::addColumn<QString>("table");
    QTest::addColumn<int>("command");
    for (Driver d : {Driver::SQLite, Driver::PostgreSQL}) {
        QTest::addRow("%s, registration", driverName(d)) << d << QStringLiteral("outbox") << 108;
        QTest::addRow("%s, confirmation", driverName(d)) << d << QStringLiteral("applications") << 109;
    }
}

void TestServerHostile::storeFailuresAreLoggedWithTheirCause()
{
    QFETCH(Driver, driver);
    QFETCH(QString, table);
    QFETCH(int, command);
    FixtureOptions o;
    o.driver = driver;
    o.storeReaders = 1;
    ServerFixture f(o);
    QVERIFY(f.addApplication("@BEKLE", "B@MAIL.COM", "GIZLI5", kCode, QStringLiteral("pending")));
    const QString name = QStringLiteral("breaker") + QString::number(command) + QLatin1String(driverName(driver));
    const auto rename = [&](const QString &from, const QString &to) {
        QSqlDatabase db = f.ownConnection(name);
        QSqlQuery q(db);
        const bool ok = q.exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(from, to));
        if (!ok)
            qWarning("%s", qPrintable(q.lastError().text()));
        q.finish();
        db.close();
        return ok;
    };
    // The statements are prepared once the table is there, then the table goes away.
    const protocol::Request request =
        command == 108 ? testreq::registration() : testreq::confirmation("@BEKLE", "B@MAIL.COM");
    auto first = sendFrom(f, command == 108 ? testreq::registration("@ILK", "ILK@MAIL.COM") : request);
    QTRY_VERIFY(first->closed);
    QCOMPARE(replyCode(first->received), command == 108 ? 100 : 1);
    QVERIFY(rename(table, QStringLiteral("gone")));
    Warnings warnings;
    auto c = sendFrom(f, request);
    QTRY_VERIFY(c->closed);
    if (command == 108) {
        QCOMPARE(replyCode(c->received), 200);
    } else {
        // The confirmation has no fault reply: closed, rather than told "no such application".
        QCOMPARE(c->received, QByteArray());
        QCOMPARE(f.drops, QStringList{QStringLiteral("store failure")});
    }
    // The driver's own words, naming what is missing.
    const QStringList &lines = Warnings::lines();
    QVERIFY2(std::any_of(lines.begin(), lines.end(),
                         [&](const QString &l) { return l.startsWith(QLatin1String("store ")) && l.contains(table); }),
             qPrintable(lines.join(QLatin1Char('\n'))));
    // The table back, the failed statements are prepared again and work.
    QVERIFY(rename(QStringLiteral("gone"), table));
    QSqlDatabase::removeDatabase(name);
    auto again = sendFrom(f, request);
    QTRY_VERIFY(again->closed);
    QCOMPARE(replyCode(again->received), command == 108 ? 100 : 1);
}

QTEST_GUILESS_MAIN(TestServerHostile)
void TestServerHostile::requestLogIsBoundedPerAddress()
{
    FixtureOptions o;
    o.logLinesPerAddress = 20;
    o.logIntervalMs = 10000;
    o.logClockOfTheTest = true;
    ServerFixture f(o);
    CategoryLog log("zazirod.requests");
    const auto from = [&](const QString &address) {
        return log.lines().filter(QRegularExpression(QStringLiteral("^peer=%1:").arg(QRegularExpression::escape(address))));
    };

    // 200 malformed requests (an unknown command) from one address within one interval.
    for (int i = 0; i < 200; ++i) {
        Client c(f.port());
        QVERIFY(c.connected());
        c.send(QByteArray("\x01"));
        QTRY_VERIFY(c.closed);
    }
    QTRY_COMPARE(f.drops.size(), qsizetype(200));
    // Another address is logged as ever.
    for (int i = 0; i < 3; ++i) {
        auto c = sendFrom(f, testreq::confirmation("@YOK", "Y@MAIL.COM"), kOther);
        QTRY_VERIFY(c->closed);
    }
    QTRY_COMPARE(from(kOther.toString()).size(), qsizetype(3));
    QCOMPARE(from(QStringLiteral("127.0.0.1")).size(), qsizetype(20));
    QCOMPARE(log.lines().filter(QStringLiteral("not logged")), QStringList());

    // The interval ends: the rest is told in one line, and the address is logged again.
    f.logClockMs += 10000;
    auto next = sendFrom(f, testreq::confirmation("@YOK", "Y@MAIL.COM"));
    QTRY_COMPARE(from(QStringLiteral("127.0.0.1")).size(), qsizetype(21));
    QCOMPARE(log.lines().filter(QStringLiteral("not logged")),
             QStringList{QStringLiteral("180 more requests from 127.0.0.1 not logged")});
    QCOMPARE(log.lines().size(), 20 + 3 + 1 + 1);
}

void TestServerHostile::logBoundSummarisesWhenItsIntervalEnds()
{
    // Nothing more comes from the address: its count is told by the limiter's own timer.
    QStringList told;
    server::LogLimiter limiter(2, 50, [&](const QString &key, int n) { told << QStringLiteral("%1 %2").arg(key).arg(n); });
    QList<bool> admitted;
    for (int i = 0; i < 5; ++i)
        admitted << limiter.admit(QStringLiteral("192.0.2.7"));
    admitted << limiter.admit(QStringLiteral("198.51.100.1"));
    QCOMPARE(admitted, (QList<bool>{true, true, false, false, false, true}));
    QTRY_COMPARE(told, QStringList{QStringLiteral("192.0.2.7 3")});
    // Once: the next interval starts afresh.
    QVERIFY(limiter.admit(QStringLiteral("192.0.2.7")));
    QCOMPARE(told.size(), 1);
}

#include "test_server_hostile.moc"
