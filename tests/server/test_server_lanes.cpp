// The store's lanes as the server runs them, apart from a server: confirmations waiting
// together looked up as one piece of work, the writer's order, work whose client went, a lane
// that opens its connection again after PostgreSQL dropped it or restarted, and what becomes
// of the work in hand and the work waiting when the lanes stop. Also the outbox when its
// worker turns mail away.
#include "LogCapture.h"
#include "ServerFixture.h"

#include "server/base/Metrics.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <future>
#include <thread>

using server::StoreLanes;
using server::StoreLaneSettings;
using Lane = server::StoreRunner::Lane;

namespace {

const SecurityCodeAnswers kCode{"ABC", "ABC", "ABC", "01", "02", "1990", "ABC"};

// The pieces of work the lanes of this process have run, from the metrics.
quint64 storeJobs(Lane lane)
{
    const QRegularExpression re(QStringLiteral("^zazirod_store_jobs_total\\{lane=\"%1\"\\} (\\d+)$")
                                    .arg(lane == Lane::Write ? QStringLiteral("writer") : QStringLiteral("reader")),
                                QRegularExpression::MultilineOption);
    const auto m = re.match(server::metrics().text());
    return m.hasMatch() ? m.captured(1).toULongLong() : ~quint64(0);
}

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// One statement on `lane`: 1 when it went through, 0 when it failed, -1 without an answer in time.
int roundTrip(server::StoreRunner &lanes, Lane lane)
{
    auto ok = std::make_shared<bool>(false);
    auto done = std::make_shared<bool>(false);
    lanes.run(
        lane,
        [ok, lane](server::Store &s) {
            *ok = lane == Lane::Write ? s.releaseClaims(QStringLiteral("nobody")).ok() : s.claimOwners().ok();
        },
        [done] { *done = true; });
    if (!QTest::qWaitFor([&] { return *done; }, 10000))
        return -1;
    return *ok ? 1 : 0;
}

std::unique_ptr<StoreLanes> openLanes(const QString &database, int readers = 2)
{
    StoreLaneSettings sl;
    sl.database = database;
    sl.readers = readers;
    // Short waits between tries, so that a test does not wait on them.
    sl.reopenFirstMs = 20;
    sl.reopenMaxMs = 200;
    auto lanes = std::make_unique<StoreLanes>(sl);
    QString error;
    if (!lanes->open(&error)) {
        qWarning("lanes: %s", qPrintable(error));
        return nullptr;
    }
    return lanes;
}

// A confirmation's answer as a number, for comparing: -1 when only confirming can tell.
int answerCode(const server::Stored<std::optional<server::Store::ConfirmResult>> &r)
{
    return !r ? -3 : *r ? int(**r) : -1;
}

QString pgName(const QString &url)
{
    return QUrl(url).path().mid(1);
}

} // namespace

class TestServerLanes : public QObject {
    Q_OBJECT
private slots:
    void confirmationsGoTogether_data();
    void confirmationsGoTogether();
    void writerKeepsOrder();
    void goneWorkIsSkipped();
    void reconnects_data();
    void reconnects();
    void stopFinishesWorkInHandAndDropsTheRest();
    void outboxSurvivesRefusingWorker();
};

void TestServerLanes::confirmationsGoTogether_data()
{
    QTest::addColumn<int>("asks");
    QTest::addColumn<int>("pieces"); // at most 64 confirmations in one look-up
    QTest::newRow("one") << 1 << 1;
    QTest::newRow("ten") << 10 << 1;
    QTest::newRow("a full batch") << 64 << 1;
    QTest::newRow("one more") << 65 << 2;
    QTest::newRow("two and a bit") << 130 << 3;
}

// Confirmations asked in one turn of the loop are looked up together, and each answer is the
// one a look-up of its own gives.
void TestServerLanes::confirmationsGoTogether()
{
    QFETCH(int, asks);
    QFETCH(int, pieces);
    FixtureOptions o;
    o.hashThreads = 0;
    ServerFixture f(o);
    QVERIFY(f.addApplication("PENDING", "p@example.com", "parola12", kCode, "pending"));
    QVERIFY(f.addApplication("CONFIRMED", "c@example.com", "parola12", kCode, "confirmed"));
    QVERIFY(f.addApplication("APPROVED", "a@example.com", "parola12", kCode, "approved"));
    const std::vector<std::pair<QByteArray, QByteArray>> kinds{{"PENDING", "p@example.com"},
                                                               {"CONFIRMED", "c@example.com"},
                                                               {"APPROVED", "a@example.com"},
                                                               {"APPROVED", "wrong@example.com"},
                                                               {"NOBODY", "n@example.com"}};
    QList<int> alone;
    for (const auto &[nick, mail] : kinds)
        alone << answerCode(f.store.peekConfirm(nick, mail));
    QVERIFY2(QSet<int>(alone.begin(), alone.end()).size() >= 3, "the cases answer alike: they test nothing");

    auto lanes = openLanes(f.database);
    QVERIFY(lanes);
    const quint64 before = storeJobs(Lane::Read);
    QList<int> answers(asks, -2); // -2: not answered yet
    QList<int> expected;
    for (int i = 0; i < asks; ++i) {
        const auto &[nick, mail] = kinds[i % kinds.size()];
        expected << alone[i % kinds.size()];
        lanes->peekConfirm(nick, mail, [&answers, i](const server::Stored<std::optional<server::Store::ConfirmResult>> &r) {
            answers[i] = answerCode(r);
        });
    }
    QVERIFY(QTest::qWaitFor([&] { return !answers.contains(-2); }, 10000));
    QCOMPARE(answers, expected);
    QCOMPARE(storeJobs(Lane::Read) - before, quint64(pieces));
}

// One writer: its work runs one piece after another, in the order handed over, and each
// answer comes back in that order.
void TestServerLanes::writerKeepsOrder()
{
    QTemporaryDir dir;
    auto lanes = openLanes(dir.path() + QStringLiteral("/z.sqlite"));
    QVERIFY(lanes);
    QList<int> ran; // the writer's thread only, until the answers are in
    QList<int> answered;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    constexpr int kJobs = 40;
    for (int i = 0; i < kJobs; ++i)
        lanes->run(
            Lane::Write,
            [&, i](server::Store &s) {
                if (++running > 1)
                    overlapped = true;
                (void)s.releaseClaims(QStringLiteral("nobody"));
                ran.push_back(i);
                --running;
            },
            [&answered, i] { answered.push_back(i); });
    QVERIFY(QTest::qWaitFor([&] { return int(answered.size()) == kJobs; }, 10000));
    QVERIFY(!overlapped);
    QList<int> inOrder;
    for (int i = 0; i < kJobs; ++i)
        inOrder << i;
    QCOMPARE(ran, inOrder);
    QCOMPARE(answered, inOrder);
}

// Work whose client went before its turn is not run, but still answered; a confirmation so
// answered says nothing.
void TestServerLanes::goneWorkIsSkipped()
{
    ServerFixture f;
    QVERIFY(f.addApplication("CONFIRMED", "c@example.com", "parola12", kCode, "confirmed"));
    auto lanes = openLanes(f.database);
    QVERIFY(lanes);
    for (const bool gone : {false, true}) {
        const server::GoneFlag flag = server::newGoneFlag();
        *flag = gone;
        std::atomic<int> ran{0};
        int answered = 0;
        std::optional<server::Stored<std::optional<server::Store::ConfirmResult>>> peeked;
        for (const Lane lane : {Lane::Read, Lane::Write})
            lanes->run(lane, [&ran](server::Store &) { ++ran; }, [&answered] { ++answered; }, flag);
        lanes->peekConfirm("CONFIRMED", "c@example.com",
                           [&peeked](const server::Stored<std::optional<server::Store::ConfirmResult>> &r) { peeked = r; }, flag);
        QVERIFY(QTest::qWaitFor([&] { return answered == 2 && peeked; }, 10000));
        QCOMPARE(ran.load(), gone ? 0 : 2);
        QVERIFY(peeked->ok());
        QCOMPARE((*peeked)->has_value(), !gone);
    }
}

void TestServerLanes::reconnects_data()
{
    QTest::addColumn<bool>("restart"); // else the server ends the lanes' connections
    QTest::newRow("connections ended") << false;
    QTest::newRow("server restarted") << true;
}

// Every lane works again after its connection went, without a restart of the lanes; it is
// said once that the store went and once that it is back.
void TestServerLanes::reconnects()
{
    QFETCH(bool, restart);
    const QString database = freshPgDatabase();
    auto lanes = openLanes(database);
    QVERIFY(lanes);
    for (const Lane lane : {Lane::Write, Lane::Read, Lane::Read})
        QCOMPARE(roundTrip(*lanes, lane), 1);

    CategoryLog log("zazirod.store");
    if (restart) {
        testCluster().stop();
        // While it is down, work fails at once instead of waiting for the store.
        for (const Lane lane : {Lane::Write, Lane::Read})
            QCOMPARE(roundTrip(*lanes, lane), 0);
        QVERIFY(testCluster().start());
    } else {
        const QString ended = testCluster().psql(
            pgName(database), QStringLiteral("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity"
                                             " WHERE datname = current_database() AND pid <> pg_backend_pid()"));
        QCOMPARE(ended.trimmed(), QStringLiteral("3")); // the writer and two readers
    }
    // The first piece on a dead connection may fail; soon every lane works again.
    for (const Lane lane : {Lane::Write, Lane::Read}) {
        QElapsedTimer waited;
        waited.start();
        bool back = false;
        while (!back && waited.elapsed() < 15000)
            back = roundTrip(*lanes, lane) == 1;
        QVERIFY2(back, lane == Lane::Write ? "the writer did not come back" : "no reader came back");
    }
    // Both readers: a run of reads that all go through.
    for (int i = 0; i < 20; ++i)
        QCOMPARE(roundTrip(*lanes, Lane::Read), 1);
    const QStringList lines = log.lines();
    QCOMPARE(lines.filter(QStringLiteral("the store cannot be reached")).size(), 1);
    QCOMPARE(lines.filter(QStringLiteral("the store is back")).size(), 1);
}

// Stopping waits for the work the lanes have in hand and drops what still waits: none of it
// runs, no answer comes back afterwards, and no thread stays behind.
void TestServerLanes::stopFinishesWorkInHandAndDropsTheRest()
{
    QTemporaryDir dir;
    const int threadsBefore = threadCount();
    auto lanes = openLanes(dir.path() + QStringLiteral("/z.sqlite"), 2);
    QVERIFY(lanes);
    QCOMPARE(threadCount(), threadsBefore + 3);

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::atomic<int> ranLater{0};
    int answered = 0;
    // Every lane busy: the writer and both readers wait for `release`.
    for (const Lane lane : {Lane::Write, Lane::Read, Lane::Read})
        lanes->run(
            lane,
            [&, released](server::Store &s) {
                ++started;
                released.wait();
                (void)s.claimOwners();
                ++finished;
            },
            [&answered] { ++answered; });
    QVERIFY(QTest::qWaitFor([&] { return started == 3; }, 10000));
    for (int i = 0; i < 5; ++i) {
        for (const Lane lane : {Lane::Write, Lane::Read})
            lanes->run(lane, [&ranLater](server::Store &) { ++ranLater; }, [&answered] { ++answered; });
        lanes->peekConfirm("NICK", "m@example.com", [&answered](auto) { ++answered; });
    }
    // The peeks are handed over after this turn of the loop.
    QCoreApplication::processEvents();

    // The work in hand ends while the lanes are being stopped.
    std::thread releaser([&release] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        release.set_value();
    });
    lanes.reset();
    releaser.join();
    QCOMPARE(finished.load(), 3);
    QCOMPARE(ranLater.load(), 0);
    QTest::qWait(50);
    QCOMPARE(answered, 0);
    QCOMPARE(threadCount(), threadsBefore);
}

// A worker that turns the sending away (its queue full) leaves nothing in flight: the mail is
// sent once the worker has room again.
void TestServerLanes::outboxSurvivesRefusingWorker()
{
    FixtureOptions o;
    o.storeReaders = 2;
    ServerFixture f(o);
    // One thread and one place in the queue, both taken.
    server::ThreadPoolWorker mailWorker(server::WorkerLimits{1, 1, 0, 0});
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> blocking{false};
    QVERIFY(mailWorker.run([&blocking, released] { blocking = true; released.wait(); }, [] {}));
    QVERIFY(QTest::qWaitFor([&] { return blocking.load(); }, 10000));
    QVERIFY(mailWorker.run([] {}, [] {}));
    QVERIFY(!mailWorker.run([] {}, [] {}));

    server::OutboxSettings os;
    os.owner = QStringLiteral("refused");
    os.senders = 1;
    server::OutboxSender sender(*f.runner, f.outbox, mailWorker, [&f] { return f.now; }, os);
    QSignalSpy delivered(&sender, &server::OutboxSender::delivered);
    QVERIFY(f.addApplication("NICK", "n@example.com", "parola12", kCode, "pending"));
    CategoryLog log("zazirod.mail");
    int found = -1;
    sender.flush([&found](int n) { found = n; }); // the look-up runs on a reader
    QVERIFY(QTest::qWaitFor([&] { return found == 1; }, 10000));
    // Claimed, then turned away by the worker: nothing stays in flight.
    QVERIFY(QTest::qWaitFor([&] { return !log.lines().filter(QStringLiteral("no sender free")).isEmpty(); }, 10000));
    QVERIFY(QTest::qWaitFor([&] { return sender.inFlight() == 0; }, 10000));
    QCOMPARE(delivered.size(), 0);
    QVERIFY(f.mails().isEmpty());

    release.set_value();
    QVERIFY(QTest::qWaitFor([&] { return mailWorker.pending() == 0; }, 10000));
    // The mail is due again at once, not when its claim would have run out.
    QVERIFY(QTest::qWaitFor([&] {
        sender.flush();
        return delivered.size() == 1;
    }, 10000));
    QCOMPARE(f.mails().size(), 1);
    QCOMPARE(sender.inFlight(), 0);
}

QTEST_GUILESS_MAIN(TestServerLanes)
#include "test_server_lanes.moc"
