// A real registration server for tests: its own store (an SQLite file in a temporary folder,
// or a fresh database on a throw-away PostgreSQL server) and outbox, listening on an
// ephemeral loopback port, with the cheapest hash and a clock the test moves by hand.
#pragma once

#include "protocol/Wire.h"
#include "security/SecurityCodeAnswers.h"
#include "server/app/Options.h"
#include "server/app/Serve.h"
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

// ZAZ_TEST_THREADED=1: the tests that leave the choice open run the store on its lanes and
// hash on a pool, as the server does (the ThreadSanitizer run); else inline, on the loop.
// A test program whose checks read the store or the outbox at once after a call, which has
// done its work by then only inline, sets stayInline() in initTestCase().
inline bool &stayInline()
{
    static bool stay = false;
    return stay;
}
inline bool testsThreaded()
{
    static const bool threaded = qEnvironmentVariableIntValue("ZAZ_TEST_THREADED") == 1;
    return threaded && !stayInline();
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
    // 0: the store's work runs inline on the loop, on `store`; else on the server's own
    // threads (a writer and this many readers) with connections of their own; kOpen: as
    // testsThreaded() says.
    int storeReaders = kOpen;
    int maxPerAddress = 0; // 0: no cap (every test client comes from one address)
    int hashQueue = 0;       // 0: unbounded
    int hashPerAddress = 0;  // 0: unbounded
    int hashWaitMs = 0;      // 0: unbounded
    int transferFailures = 5;
    // The store of another fixture (its databasePath()), as a second server on it; empty: one of its own.
    QString database;
    int busyTimeoutMs = 50; // SQLite's wait for another writer, PostgreSQL's lock time-out
    // The HTTP listener with every route on an ephemeral loopback port, its clock the test's;
    // needs storeReaders > 0 (its threads never touch `store`).
    bool http = false;
    // The proxies whose connections start with a PROXY protocol header.
    QList<QHostAddress> proxyProtocolFrom;
    // Request log lines per address and interval, on both ports.
    int logLinesPerAddress = 20;
    int logIntervalMs = 10000;
    bool logClockOfTheTest = false; // the bound counts time by logClockMs, which the test moves
};

// The shop's token of a fixture with http.
inline constexpr char kTestShopToken[] = "shop-token-for-the-tests";

struct ServerFixture {
    QTemporaryDir dir;
    Driver driver;
    QString database;
    QDateTime now{QDate(2026, 12, 1), QTime(12, 0), Qt::UTC};
    std::atomic<qint64> logClockMs{0}; // the clock of the bound on request log lines
    server::Store store;
    server::Hasher hasher;
    server::MaildirOutbox outbox{dir.path() + QStringLiteral("/outbox")};
    // The server's throttle failures, written to the store only by flushFailures().
    std::shared_ptr<server::FailureLedger> failures = std::make_shared<server::FailureLedger>();
    std::unique_ptr<server::StoreRunner> runner;
    // After what its work uses, so that it is gone (its threads done) before them.
    std::unique_ptr<server::Worker> worker;
    std::unique_ptr<server::OutboxSender> sender;
    std::unique_ptr<server::RequestHandler> handler;
    std::unique_ptr<server::RegistrationServer> server;
    QList<std::pair<quint8, quint8>> replies; // command, code, in order
    QStringList drops;                        // why connections were closed without a reply
    QList<qint64> dropReads;                  // and how many bytes each had read
    // With FixtureOptions::http; gone before everything it uses.
    server::Options httpOptions;
    server::http::Router router;
    std::unique_ptr<server::http::Services> services;
    std::unique_ptr<server::http::HttpServer> web;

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
        , hasher(o.cost)
    {
        const int hashThreads = o.hashThreads != FixtureOptions::kOpen ? o.hashThreads : testsThreaded() ? 2 : 0;
        const int storeReaders = o.storeReaders != FixtureOptions::kOpen ? o.storeReaders : testsThreaded() ? 2 : 0;
        if (hashThreads > 0)
            worker = std::make_unique<server::ThreadPoolWorker>(
                server::WorkerLimits{hashThreads, o.hashQueue, o.hashPerAddress, o.hashWaitMs});
        else
            worker = std::make_unique<server::InlineWorker>();
        server::Hasher::initialise();
        // One line per request is for operators; tests that read it install their own handler.
        QLoggingCategory::setFilterRules(QStringLiteral("zazirod.requests.info=false\nzazirod.mail.info=false\nzazirod.http.requests.info=false"));
        QString error;
        if (!store.open(database, o.busyTimeoutMs, &error) || !outbox.prepare(&error))
            qFatal("test server: %s", qPrintable(error));
        if (storeReaders > 0) {
            server::StoreLaneSettings sl;
            sl.database = database;
            sl.busyTimeoutMs = o.busyTimeoutMs;
            sl.readers = storeReaders;
            auto lanes = std::make_unique<server::StoreLanes>(sl);
            if (!lanes->open(&error))
                qFatal("test server: %s", qPrintable(error));
            runner = std::move(lanes);
        } else {
            runner = std::make_unique<server::InlineStoreRunner>(store);
        }
        server::Policy policy;
        policy.refusedDomains = server::WordList::of({"mailinator.com"});
        policy.reservedWords = server::WordList::of({"ADMIN"});
        server::HandlerSettings hs;
        hs.clock = [this] { return now; };
        server::OutboxSettings os;
        os.owner = QStringLiteral("test");
        os.retryMs = kMailRetryMs;
        hs.transferFailures = o.transferFailures;
        sender = std::make_unique<server::OutboxSender>(*runner, outbox, *worker, hs.clock, os);
        handler = std::make_unique<server::RequestHandler>(*runner, hasher, *worker, *sender, policy, hs, failures);
        server::ListenSettings ls;
        ls.address = QHostAddress::LocalHost;
        ls.port = 0;
        ls.requestDeadlineMs = o.deadlineMs;
        ls.housekeepingMs = o.housekeepingMs;
        ls.maxConnections = o.maxConnections;
        ls.registrationsPerMinute = o.registrationsPerMinute;
        ls.maxPerAddress = o.maxPerAddress;
        ls.proxyProtocolFrom = o.proxyProtocolFrom;
        ls.logLinesPerAddress = o.logLinesPerAddress;
        ls.logIntervalMs = o.logIntervalMs;
        if (o.logClockOfTheTest)
            ls.logClockMs = [this] { return logClockMs.load(); };
        server = std::make_unique<server::RegistrationServer>(*handler, ls);
        QObject::connect(server.get(), &server::RegistrationServer::replied,
                         [this](quint8 command, quint8 code) { replies.append({command, code}); });
        QObject::connect(server.get(), &server::RegistrationServer::closedWithoutReply,
                         [this](const QString &why, qint64 bytesRead) {
                             drops << why;
                             dropReads << bytesRead;
                         });
        if (!server->listen(&error))
            qFatal("test server: %s", qPrintable(error));
        if (o.http) {
            if (storeReaders <= 0)
                qFatal("test server: http needs storeReaders");
            httpOptions.http.enabled = true;
            httpOptions.http.port = 0;
            httpOptions.http.threads = 2;
            httpOptions.http.logLinesPerAddress = o.logLinesPerAddress;
            httpOptions.http.logIntervalMs = o.logIntervalMs;
            if (o.logClockOfTheTest)
                httpOptions.http.logClockMs = [this] { return logClockMs.load(); };
            httpOptions.shopToken = kTestShopToken;
            httpOptions.handler = hs;
            services = std::make_unique<server::http::Services>(server::http::Services{
                *runner, hasher, httpOptions.handler.life, hs.clock, 5000, failures});
            server::addRoutes(router, *services, httpOptions);
            web = std::make_unique<server::http::HttpServer>(router, httpOptions.http);
            if (!web->start(&error))
                qFatal("test server: %s", qPrintable(error));
        }
    }
    quint16 httpPort() const { return web ? web->port() : 0; }

    // The failures counted since the last flush written to the store, as the server's timer does.
    bool flushFailures()
    {
        auto ended = std::make_shared<std::optional<bool>>();
        failures->flushVia(*runner, [ended](bool written) { *ended = written; });
        return QTest::qWaitFor([&] { return ended->has_value(); }, 10000) && **ended;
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
        if (store.registerApplication(a, mail, now, [](qint64) { return QByteArray("mail"); }).result !=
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
