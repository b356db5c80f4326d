// A real registration server for tests: its own store (an SQLite file in a temporary folder,
// or a fresh database on a throw-away PostgreSQL server) and outbox, listening on an
// ephemeral loopback port, with the cheapest hash and a clock the test moves by hand.
#pragma once

#include "protocol/Wire.h"
#include "security/SecurityCodeAnswers.h"
#include "server/app/Assembly.h"
#include "server/app/Options.h"
#include "server/base/Hasher.h"
#include "server/base/ThreadPoolWorker.h"
#include "server/http/HttpServer.h"
#include "server/http/Routes.h"
#include "server/life/Policy.h"
#include "server/mail/Mail.h"
#include "server/mail/Outbox.h"
#include "server/port/RegistrationServer.h"
#include "server/port/RequestHandler.h"
#include "server/store/FailureLedger.h"
#include "server/store/Store.h"
#include "server/store/StoreRunner.h"
#include "support/Settings.h"

#include "PgCluster.h"
#include "StoreConnection.h"
#include "common/TestPeer.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QUrl>
#include <QSqlDatabase>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

using Driver = server::Store::Driver;
Q_DECLARE_METATYPE(server::Store::Driver)

// One PostgreSQL server per test program, started when a test first needs it.
inline PgCluster &testCluster()
{
    static PgCluster pg;
    if (!pg.isRunning() && !pg.start())
        qFatal("PostgreSQL for the tests: %s", qPrintable(pg.errorString()));
    return pg;
}

// A database of its own on the test cluster; its URL.
inline QString freshPgDatabase()
{
    static int counter = 0;
    const QString name = QStringLiteral("zaz_test_%1").arg(++counter);
    if (!testCluster().createDatabase(name))
        qFatal("createdb: %s", qPrintable(testCluster().errorString()));
    return testCluster().url(name);
}

// The driver column of data-driven tests: each row once per store.
inline void addDriverColumn()
{
    QTest::addColumn<Driver>("driver");
}
inline const char *driverName(Driver d)
{
    return d == Driver::SQLite ? "sqlite" : "postgresql";
}
// The driver column with one row per store, for tests that have no other column.
inline void addDriverRows()
{
    addDriverColumn();
    for (Driver d : {Driver::SQLite, Driver::PostgreSQL})
        QTest::newRow(driverName(d)) << d;
}

// The store always runs on its lanes, as the server's does. ZAZ_TEST_THREADED=1: the tests that
// leave the choice open also hash on a pool, as the server does (the ThreadSanitizer run); else
// on the loop.
inline bool testsThreaded()
{
    static const bool threaded = qEnvironmentVariableIntValue("ZAZ_TEST_THREADED") == 1;
    return threaded;
}

// What a registration answered, without its mail row.
inline server::Stored<server::Store::RegisterResult>
registerResult(const server::Stored<server::Store::RegisterOutcome> &outcome)
{
    if (!outcome)
        return server::StoreFailure{outcome.reason()};
    return outcome->result;
}

struct FixtureOptions {
    static constexpr int kOpen = -1;
    int deadlineMs = 3000;
    int housekeepingMs = 3600 * 1000;
    Driver driver = Driver::SQLite;
    server::HashCost cost = server::HashCost::minimum();
    // 0: hashing inline, on the loop; more: on a pool of that many threads; kOpen: as
    // testsThreaded() says.
    int hashThreads = kOpen;
    int maxConnections = 256;
    int registrationsPerMinute = 10;
    // The store's lanes: a writer and this many readers, with connections of their own.
    int storeReaders = 2;
    int maxPerAddress = 0; // 0: no cap (every test client comes from one address)
    int hashQueue = 0;       // 0: unbounded
    int hashPerAddress = 0;  // 0: unbounded
    int hashWaitMs = 0;      // 0: unbounded
    int transferFailures = 5;
    // The store of another fixture (its databasePath()), as a second server on it; empty: one of its own.
    QString database;
    int busyTimeoutMs = 50; // SQLite's wait for another writer, PostgreSQL's lock time-out
    // The HTTP listener with every route on an ephemeral loopback port, its clock the test's.
    bool http = false;
    // The proxies whose connections start with a PROXY protocol header.
    QList<QHostAddress> proxyProtocolFrom;
    // Request log lines per address and interval, on both ports.
    int logLinesPerAddress = 20;
    int logIntervalMs = 10000;
    bool logClockOfTheTest = false; // the bound counts time by logClockMs, which the test moves
    // Any other setting, made last.
    std::function<void(server::Options &)> adjust;
};

// The shop's token of a fixture with http.
inline constexpr char kTestShopToken[] = "shop-token-for-the-tests";

// The server as serve() assembles it, with the test's clock, word lists and (unless pooled)
// hashing on the loop; `store` is the test's own connection to its store.
struct ServerFixture {
    QTemporaryDir dir;
    Driver driver;
    QString database;
    QDateTime now{QDate(2026, 12, 1), QTime(12, 0), Qt::UTC};
    std::atomic<qint64> logClockMs{0}; // the clock of the bound on request log lines
    server::Store store;
    std::unique_ptr<server::Assembly> assembly;
    // The assembly's parts the tests reach.
    const server::Hasher &hasher;
    server::MaildirOutbox &outbox;
    server::StoreRunner *runner;
    server::Worker *worker;
    server::RequestHandler *handler;
    server::RegistrationServer *server;
    // The server's throttle failures, written to the store only by flushFailures().
    std::shared_ptr<server::FailureLedger> failures;
    QList<std::pair<quint8, quint8>> replies; // command, code, in order
    QStringList drops;                        // why connections were closed without a reply
    QList<qint64> dropReads;                  // and how many bytes each had read

    static constexpr qint64 kMailRetryMs = 30 * 1000;

    explicit ServerFixture(int deadlineMs = 3000, int housekeepingMs = 3600 * 1000, Driver storeDriver = Driver::SQLite)
        : ServerFixture([&] {
            FixtureOptions o;
            o.deadlineMs = deadlineMs;
            o.housekeepingMs = housekeepingMs;
            o.driver = storeDriver;
            return o;
        }())
    {
    }

    explicit ServerFixture(const FixtureOptions &o)
        : driver(o.driver)
        , database(!o.database.isEmpty()          ? o.database
                   : o.driver == Driver::SQLite ? dir.path() + QStringLiteral("/zazirod.sqlite")
                                                : freshPgDatabase())
        , assembly(assemble(o))
        , hasher(assembly->hasher())
        , outbox(static_cast<server::MaildirOutbox &>(assembly->transport()))
        , runner(&assembly->store())
        , worker(&assembly->hashing())
        , handler(&assembly->handler())
        , server(&assembly->registrationServer())
        , failures(assembly->failures())
    {
        QString error;
        if (!assembly->open(&error) || !store.open(database, o.busyTimeoutMs, &error))
            qFatal("test server: %s", qPrintable(error));
        QObject::connect(server, &server::RegistrationServer::replied,
                         [this](quint8 command, quint8 code) { replies.append({command, code}); });
        QObject::connect(server, &server::RegistrationServer::closedWithoutReply,
                         [this](const QString &why, qint64 bytesRead) {
                             drops << why;
                             dropReads << bytesRead;
                         });
    }
    quint16 httpPort() const { return assembly->httpPort(); }

    // The failures counted since the last flush written to the store, as the server's timer does.
    bool flushFailures()
    {
        auto ended = std::make_shared<std::optional<bool>>();
        failures->flushVia(*runner, [ended](bool written) { *ended = written; });
        return QTest::qWaitFor([&] { return ended->has_value(); }, 10000) && **ended;
    }

    std::unique_ptr<server::Assembly> assemble(const FixtureOptions &fo)
    {
        server::Hasher::initialise();
        // One line per request is for operators; tests that read it install their own handler.
        QLoggingCategory::setFilterRules(QStringLiteral("zazirod.requests.info=false\nzazirod.mail.info=false\nzazirod.http.requests.info=false"));
        server::Options o;
        o.store.database = database;
        o.store.busyTimeoutMs = fo.busyTimeoutMs;
        o.store.readers = fo.storeReaders;
        o.outbox = dir.path() + QStringLiteral("/outbox");
        o.cost = fo.cost;
        o.listen.address = QHostAddress::LocalHost;
        o.listen.port = 0;
        o.listen.requestDeadlineMs = fo.deadlineMs;
        o.listen.housekeepingMs = fo.housekeepingMs;
        o.listen.maxConnections = fo.maxConnections;
        o.listen.registrationsPerMinute = fo.registrationsPerMinute;
        o.listen.maxPerAddress = fo.maxPerAddress;
        o.listen.proxyProtocolFrom = fo.proxyProtocolFrom;
        o.listen.logLinesPerAddress = fo.logLinesPerAddress;
        o.listen.logIntervalMs = fo.logIntervalMs;
        if (fo.logClockOfTheTest)
            o.listen.logClockMs = [this] { return logClockMs.load(); };
        o.handler.transferFailures = fo.transferFailures;
        o.mail.owner = QStringLiteral("test");
        o.mail.retryMs = kMailRetryMs;
        o.http.enabled = fo.http;
        o.http.port = 0;
        o.http.threads = 2;
        o.http.timeoutSecs = 60; // room for a sanitizer build on a busy machine
        o.http.logLinesPerAddress = fo.logLinesPerAddress;
        o.http.logIntervalMs = fo.logIntervalMs;
        if (fo.logClockOfTheTest)
            o.http.logClockMs = [this] { return logClockMs.load(); };
        o.shopToken = kTestShopToken;
        if (fo.adjust)
            fo.adjust(o);
        server::Policy policy;
        policy.refusedDomains = server::WordList::of({"mailinator.com"});
        policy.reservedWords = server::WordList::of({"ADMIN"});
        server::Assembly::Seams seams;
        seams.clock = [this] { return now; };
        const int hashThreads = fo.hashThreads != FixtureOptions::kOpen ? fo.hashThreads : testsThreaded() ? 2 : 0;
        if (hashThreads > 0)
            o.hashing = server::WorkerLimits{hashThreads, fo.hashQueue, fo.hashPerAddress, fo.hashWaitMs};
        else
            seams.hashing = std::make_unique<server::InlineWorker>();
        return std::make_unique<server::Assembly>(std::move(o), std::move(policy), std::move(seams));
    }

    // Every mail that is due sent (or failed) before the test reads the outbox: a look for due
    // mail made, and nothing left waiting for or in sending.
    bool settleMail()
    {
        bool looked = false;
        handler->flushOutbox([&looked](int) { looked = true; });
        return QTest::qWaitFor([&] { return looked && !assembly->sender().busy(); }, 10000);
    }

    // The SQLite file, or the PostgreSQL URL.
    QString databasePath() const { return database; }
    quint16 port() const { return server->port(); }
    // A connection to the store of its own, opened (if it can be), under `name`.
    QSqlDatabase ownConnection(const QString &name) const { return connectionTo(database, name); }

    // The wizard pointed at this server, with time-outs fit for tests.
    Settings wizardSettings() const { return testSettings(port()); }

    // The messages in the outbox's new/ folder.
    QList<QByteArray> mails() const
    {
        QList<QByteArray> out;
        const QDir n(outbox.folder() + QStringLiteral("/new"));
        for (const QString &name : n.entryList(QDir::Files, QDir::Name)) {
            QFile f(n.filePath(name));
            if (f.open(QIODevice::ReadOnly))
                out << f.readAll();
        }
        return out;
    }

    // The confirmation code written in a mail: the indented line of the body.
    static QByteArray codeInMail(const QByteArray &mail)
    {
        for (const QByteArray &line : mail.split('\n'))
            if (line.startsWith("    "))
                return line.trimmed();
        return {};
    }

    std::pair<QByteArray, QByteArray> hashes(const QByteArray &password, const SecurityCodeAnswers &code) const
    {
        const auto n = *code.birthNumbers();
        return {*hasher.hash(server::passwordForHash(password)),
                *hasher.hash(server::securityCodeForHash(code.SurnameLetters, code.GrandfatherLetters,
                                                          code.FatherLetters, n.day, n.month, n.year,
                                                          code.CityLetters))};
    }

    // A normal member of the site.
    bool addNormal(const QByteArray &nick, const QByteArray &password, const SecurityCodeAnswers &code,
                   std::vector<std::pair<QString, qint64>> points)
    {
        server::NewMember m;
        m.nick = nick;
        std::tie(m.passwordHash, m.codeHash) = hashes(password, code);
        m.points = std::move(points);
        return store.begin() && store.addMember(m, now) == server::Store::AddResult::Added && store.commit();
    }

    // An application taken as far as `state` (pending, confirmed, approved or bought).
    bool addApplication(const QByteArray &nick, const QByteArray &mail, const QByteArray &password,
                        const SecurityCodeAnswers &code, const QString &state)
    {
        server::NewApplication a;
        a.nick = nick;
        a.mail = mail;
        std::tie(a.passwordHash, a.codeHash) = hashes(password, code);
        a.firstName = "Ali";
        a.surname = "Veli";
        a.age = 30;
        a.city = "Van";
        a.confirmationCode = "ABCDEF";
        if (registerResult(store.registerApplication(a, mail, now, [](qint64) { return QByteArray("mail"); })) !=
            server::Store::RegisterResult::Registered)
            return false;
        using S = server::Store;
        if (state == QLatin1String("pending"))
            return true;
        if (store.confirm(nick, mail, now, now.addDays(-1)) != S::ConfirmResult::Confirmed)
            return false;
        if (state == QLatin1String("confirmed"))
            return true;
        if (store.approve(nick, now) != S::StepResult::Done)
            return false;
        if (state == QLatin1String("approved"))
            return true;
        return store.markBought(nick, now) == S::StepResult::Done;
    }
};
