// The server's store and its housekeeping: expiry by an injected clock, the mail that is
// recorded with its application and written later when the folder fails, the schema's
// versions, and the operator's commands with their messages and exit codes.
#include "Commands.h"
#include "Requests.h"
#include "ServerFixture.h"

#include "protocol/Replies.h"
#include "server/app/Cli.h"
#include "server/store/LookAlike.h"

#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QCryptographicHash>
#include <QScopeGuard>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <algorithm>
#include <barrier>
#include <csignal>
#include <system_error>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using protocol::encodeRequest;

namespace {

const SecurityCodeAnswers kCode{"ABC", "ABC", "ABC", "01", "02", "1990", "ABC"};

// A limit on the size of files this process writes, for one block of a test; past it a write
// fails with EFBIG (the signal that would end the process is ignored meanwhile).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit l = old_;
        l.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &l) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldSignal_);
    }
    bool ok() const { return ok_; }

private:
    rlimit old_{};
    void (*oldSignal_)(int) = nullptr;
    bool ok_ = false;
};

quint8 ask(ServerFixture &f, const protocol::Request &r, QByteArray *bytes = nullptr)
{
    // At once inline; from the lanes a few turns of the loop later.
    auto got = std::make_shared<std::optional<server::Reply>>();
    f.handler->handle(r, [got](server::Reply reply) { *got = reply; });
    // No answer in time leaves code 0, which no caller expects.
    (void)QTest::qWaitFor([&] { return got->has_value(); }, 10000);
    const server::Reply reply = got->value_or(server::Reply{});
    if (bytes)
        *bytes = reply.bytes;
    return reply.code;
}


} // namespace

class TestServerStore : public QObject {
    Q_OBJECT
private slots:
    void confirmationsLookedUpTogether_data();
    void confirmationsLookedUpTogether();
    void expiryByTheClock_data();
    void expiryByTheClock();
    void expiryRunsByItself();
    void mailSurvivesAFailingFolder_data();
    void mailSurvivesAFailingFolder();
    void mailIsTurkishMime();
    void senderNameIsEncoded_data();
    void senderNameIsEncoded();
    void failedMailWriteSaysWhy_data();
    void failedMailWriteSaysWhy();
    void schemaVersions_data();
    void schemaVersions();
    void schemaOneIsBroughtUpToDate();
    void claimsAreExclusive_data();
    void claimsAreExclusive();
    void operatorCommands_data();
    void operatorCommands();
    void numericOptionBounds_data();
    void numericOptionBounds();
    void membersFileErrorsNameTheirLine_data();
    void membersFileErrorsNameTheirLine();
    void membersFileLines_data();
    void membersFileLines();
    void addMemberTakesOneLine_data();
    void addMemberTakesOneLine();
    void controlCharactersAreShownEscaped();
    void lookAlikeKeys_data();
    void lookAlikeKeys();
    void lookAlikesAreTaken_data();
    void lookAlikesAreTaken();
    void lookAlikesRacingOneWins_data();
    void lookAlikesRacingOneWins();
    void olderStoresGetLookAlikeKeys_data();
    void olderStoresGetLookAlikeKeys();
    void operatorCommandsNeedAStore_data();
    void operatorCommandsNeedAStore();
    void copyStoreBothWays_data();
    void copyStoreBothWays();
    void backupCopiesTheStoreInUse();
    void backupOfPostgreSQLRestores();
    void backupsInAFolderTakeDatedNames_data();
    void backupsInAFolderTakeDatedNames();
    void storeFilesArePrivate();
    void backupNeverFollowsNorOverwrites_data();
    void backupNeverFollowsNorOverwrites();
    void deliveredMailIsPruned_data();
    void deliveredMailIsPruned();
};

void TestServerStore::confirmationsLookedUpTogether_data()
{
    addDriverColumn();
    for (Driver d : {Driver::SQLite, Driver::PostgreSQL})
        QTest::addRow("%s", driverName(d)) << d;
}

// Many confirmations in one look-up answer each as one alone would, past one batch's size.
void TestServerStore::confirmationsLookedUpTogether()
{
    QFETCH(Driver, driver);
    ServerFixture f(3000, 3600 * 1000, driver);
    using R = server::Store::ConfirmResult;
    QVERIFY(f.addApplication("@ESKI", "ESKI@MAIL.COM", "GIZLI5", kCode, QStringLiteral("pending")));
    QCOMPARE(*f.store.expire(f.now, f.now.addSecs(1)), 1);
    QVERIFY(f.addApplication("@BEKLE", "BEKLE@MAIL.COM", "GIZLI5", kCode, QStringLiteral("pending")));
    QVERIFY(f.addApplication("@ONAY", "ONAY@MAIL.COM", "GIZLI5", kCode, QStringLiteral("approved")));
    std::vector<server::Store::ConfirmAsk> asks;
    std::vector<server::Stored<std::optional<R>>> expected;
    const auto ask = [&](const QByteArray &nick, const QByteArray &mail, std::optional<R> answer) {
        asks.push_back({nick, mail});
        expected.push_back(answer);
    };
    for (int i = 0; i < 70; ++i) {
        const QByteArray n = QByteArray::number(i);
        QVERIFY(f.addApplication("@C" + n, "C" + n + "@MAIL.COM", "GIZLI5", kCode, QStringLiteral("confirmed")));
        ask("@C" + n, "c" + n + "@mail.com", R::Confirmed);
        if (i % 10 == 0) {
            ask("@ONAY", "ONAY@MAIL.COM", R::Confirmed);
            ask("@BEKLE", "BEKLE@MAIL.COM", std::nullopt);
            ask("@ESKI", "ESKI@MAIL.COM", R::Expired);
            ask("@ONAY", "BASKA@MAIL.COM", R::NotPending); // a live nick, another address
            ask("@YOK", "YOK@MAIL.COM", R::NotPending);
        }
    }
    const auto answers = f.store.peekConfirms(asks);
    QCOMPARE(answers.size(), asks.size());
    for (size_t i = 0; i < asks.size(); ++i) {
        QVERIFY2(answers[i] == expected[i], qPrintable(QStringLiteral("%1 %2").arg(QString::fromLatin1(asks[i].nick),
                                                                                QString::fromLatin1(asks[i].mail))));
        QVERIFY(answers[i] == f.store.peekConfirm(asks[i].nick, asks[i].mail));
    }
}

void TestServerStore::expiryByTheClock_data()
{
    addDriverColumn();
    QTest::addColumn<qint64>("waited"); // seconds between registration and confirmation
    QTest::addColumn<int>("reply");
    for (Driver d : {Driver::SQLite, Driver::PostgreSQL}) {
        QTest::addRow("%s: just in time", driverName(d)) << d << qint64(24 * 3600) << 1;
        QTest::addRow("%s: one second late", driverName(d)) << d << qint64(24 * 3600 + 1) << 2;
        QTest::addRow("%s: a week late", driverName(d)) << d << qint64(7 * 24 * 3600) << 2;
    }
}

void TestServerStore::expiryByTheClock()
{
    QFETCH(Driver, driver);
    QFETCH(qint64, waited);
    QFETCH(int, reply);
    ServerFixture f(3000, 3600 * 1000, driver);
    QCOMPARE(ask(f, testreq::registration()), quint8(100));
    f.now = f.now.addSecs(waited);
    QCOMPARE(ask(f, testreq::confirmation()), quint8(reply));
    // Asked again, the answer stays.
    QCOMPARE(ask(f, testreq::confirmation()), quint8(reply));
    if (reply == 2) {
        // The nick and the address are free again.
        QCOMPARE(ask(f, testreq::registration()), quint8(100));
        QCOMPARE(ask(f, testreq::confirmation()), quint8(1));
    }
}

void TestServerStore::expiryRunsByItself()
{
    ServerFixture f(3000, 20);
    QCOMPARE(ask(f, testreq::registration()), quint8(100));
    QCOMPARE(ask(f, testreq::registration("@OTHER", "VELI@MAIL.COM")), quint8(100));
    QCOMPARE(ask(f, testreq::confirmation("@OTHER", "VELI@MAIL.COM")), quint8(1));
    f.now = f.now.addSecs(24 * 3600 + 60);
    QTRY_COMPARE(f.store.applications(QStringLiteral("expired"))->size(), std::size_t(1));
    QCOMPARE((*f.store.applications(QStringLiteral("expired")))[0].nick, QByteArray("@KARIA"));
    // A confirmed one does not expire.
    QCOMPARE(f.store.applications(QStringLiteral("confirmed"))->size(), std::size_t(1));

    // What an expired application held is gone.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("look"));
        db.setDatabaseName(f.databasePath());
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("SELECT password_hash, code_hash, first_name, confirmation_code FROM applications"
                                      " WHERE state = 'expired'")));
        QVERIFY(q.next());
        for (int i = 0; i < 4; ++i)
            QVERIFY(q.value(i).isNull());
    }
    QSqlDatabase::removeDatabase(QStringLiteral("look"));
    QCOMPARE(ask(f, testreq::confirmation()), quint8(2));
}

void TestServerStore::mailSurvivesAFailingFolder_data()
{
    addDriverRows();
}

void TestServerStore::mailSurvivesAFailingFolder()
{
    QFETCH(Driver, driver);
    FixtureOptions o;
    o.driver = driver;
    o.hashThreads = 0;
    ServerFixture f(o);
    // new/ is a file: no message can be put there.
    const QString fresh = f.outbox.folder() + QStringLiteral("/new");
    QVERIFY(QDir(fresh).removeRecursively());
    {
        QFile blocker(fresh);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    QSignalSpy failed(&f.assembly->sender(), &server::OutboxSender::failed);
    QSignalSpy delivered(&f.assembly->sender(), &server::OutboxSender::delivered);
    // The mails a look for due mail found, once it has handed them to sending.
    const auto flushed = [&f] {
        int found = -1;
        f.handler->flushOutbox([&found](int n) { found = n; });
        return QTest::qWaitFor([&] { return found >= 0; }, 10000) ? found : -1;
    };
    QByteArray bytes;
    QCOMPARE(ask(f, testreq::registration(), &bytes), quint8(100));
    const auto attempts = [&] {
        const auto rows = *f.store.undeliveredMail();
        return rows.size() == 1 ? rows[0].attempts : -1;
    };
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(attempts(), 1);
    // Tried again only after its wait, which doubles after each failure.
    const qint64 wait = ServerFixture::kMailRetryMs;
    QCOMPARE(flushed(), 0);
    f.now = f.now.addMSecs(wait - 1);
    QCOMPARE(flushed(), 0);
    f.now = f.now.addMSecs(1);
    QCOMPARE(flushed(), 1);
    QTRY_COMPARE(failed.size(), 2);
    QCOMPARE(attempts(), 2);
    f.now = f.now.addMSecs(2 * wait - 1);
    QCOMPARE(flushed(), 0);
    f.now = f.now.addMSecs(1);
    QCOMPARE(flushed(), 1);
    QTRY_COMPARE(failed.size(), 3);
    QCOMPARE(attempts(), 3);

    QVERIFY(QFile::remove(fresh));
    QVERIFY(f.outbox.prepare(nullptr));
    f.now = f.now.addMSecs(4 * wait);
    QCOMPARE(flushed(), 1);
    QTRY_COMPARE(delivered.size(), 1);
    f.now = f.now.addDays(1);
    QCOMPARE(flushed(), 0);
    QCOMPARE(failed.size(), 3);
    const QList<QByteArray> mails = f.mails();
    QCOMPARE(mails.size(), 1);
    QCOMPARE(ServerFixture::codeInMail(mails[0]), bytes.mid(2));
    QVERIFY(f.store.undeliveredMail()->empty());
    QVERIFY(QDir(f.outbox.folder() + QStringLiteral("/tmp")).isEmpty());
}

void TestServerStore::mailIsTurkishMime()
{
    ServerFixture f;
    QByteArray bytes;
    QCOMPARE(ask(f, testreq::registration("\xC0@KARIA", "ALI@MAIL.COM"), &bytes), quint8(100));
    const QByteArray code = bytes.mid(2);
    QCOMPARE(code.size(), 6);
    for (char c : code)
        QVERIFY(QByteArray(server::kConfirmationAlphabet).contains(c));
    QTRY_COMPARE(f.mails().size(), 1);
    const QList<QByteArray> mails = f.mails();
    const QByteArray m = mails[0];
    const qsizetype split = m.indexOf("\r\n\r\n");
    QVERIFY(split > 0);
    const QByteArray head = m.left(split);
    const QByteArray body = m.mid(split + 4);
    QVERIFY(head.contains("\r\nTo: ALI@MAIL.COM\r\n"));
    QVERIFY(head.contains("\r\nMIME-Version: 1.0\r\n"));
    QVERIFY(head.contains("\r\nContent-Type: text/plain; charset=UTF-8\r\n"));
    QVERIFY(head.contains("\r\nDate: Tue, 01 Dec 2026 12:00:00 +0000\r\n"));
    // "Süslü nick başvurunuzun onay kodu", as an RFC 2047 word.
    QVERIFY(head.contains("\r\nSubject: =?UTF-8?B?" +
                          QStringLiteral("Süslü nick başvurunuzun onay kodu").toUtf8().toBase64() + "?=\r\n"));
    QVERIFY(body.contains(QStringLiteral("À@KARIA nicki için").toUtf8()));
    QVERIFY(body.contains("    " + code + "\r\n"));
    QVERIFY(!body.contains("\n\n")); // every line ends in CRLF
    for (const QByteArray &line : head.split('\n'))
        QVERIFY(line.endsWith('\r') || line == head.split('\n').last());
}

void TestServerStore::schemaVersions_data()
{
    addDriverRows();
}

void TestServerStore::schemaVersions()
{
    QFETCH(Driver, driver);
    ServerFixture f(3000, 3600 * 1000, driver);
    QCOMPARE(*f.store.schemaVersion(), server::Store::kSchemaVersion);
    QCOMPARE(ask(f, testreq::registration()), quint8(100));
    {
        // A second opening finds the schema in place and the row still there.
        server::Store again;
        QString error;
        QVERIFY2(again.open(f.databasePath(), 1000, &error), qPrintable(error));
        QCOMPARE(*again.schemaVersion(), server::Store::kSchemaVersion);
        QCOMPARE(again.applications(QString())->size(), std::size_t(1));
    }
    // A database from a later version is not touched.
    const QString later = QStringLiteral("INSERT INTO schema_migrations (version, applied_at) VALUES (99, 'later')");
    if (driver == Driver::PostgreSQL) {
        QVERIFY(!testCluster().psql(f.databasePath().section(QLatin1Char('/'), -1), later).isNull());
    } else {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bump"));
            db.setDatabaseName(f.databasePath());
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(later));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("bump"));
    }
    server::Store newer;
    QString error;
    QVERIFY(!newer.open(f.databasePath(), 1000, &error));
    QVERIFY2(error.contains(QStringLiteral("schema version 99")), qPrintable(error));
}

void TestServerStore::schemaOneIsBroughtUpToDate()
{
    // A file written before mail was claimed and retried: its waiting mail still goes out.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("old.sqlite"));
    QString error;
    {
        server::Store old;
        QVERIFY2(old.open(path, 1000, &error, false, 1), qPrintable(error));
        QCOMPARE(*old.schemaVersion(), 1);
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY2(q.exec(QStringLiteral("INSERT INTO outbox (recipient, message, created_at) VALUES ('A@B.COM', 'old mail', 'then')")),
                 qPrintable(q.lastError().text()));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("old"));
    server::Store store;
    QVERIFY2(store.open(path, 1000, &error), qPrintable(error));
    QCOMPARE(*store.schemaVersion(), server::Store::kSchemaVersion);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto claimed = *store.claimMail({QStringLiteral("me"), now.addSecs(60)}, now, 10);
    QCOMPARE(claimed.size(), std::size_t(1));
    QCOMPARE(claimed[0].message, QByteArray("old mail"));
}

void TestServerStore::operatorCommands_data()
{
    addDriverRows();
}

void TestServerStore::operatorCommands()
{
    QFETCH(Driver, driver);
    ServerFixture f(3000, 3600 * 1000, driver);
    const QString db = f.databasePath();
    const QStringList base{QStringLiteral("--database"), db};
    QCOMPARE(ask(f, testreq::registration()), quint8(100));

    QCOMPARE(command({QStringLiteral("--help")}).code, 0);
    QVERIFY(command({QStringLiteral("--help")}).out.contains(QStringLiteral("mark-bought NICK")));
    QCOMPARE(command(base + QStringList{QStringLiteral("frobnicate")}).code, int(server::ExitUsage));
    QCOMPARE(command(base + QStringList{QStringLiteral("approve")}).code, int(server::ExitUsage));
    QCOMPARE(command(base + QStringList{QStringLiteral("list"), QStringLiteral("--state"), QStringLiteral("lost")}).code,
             int(server::ExitUsage));
    QCOMPARE(command(base + QStringList{QStringLiteral("--hash-ops"), QStringLiteral("zero")}).code,
             int(server::ExitUsage));

    Run r = command(base + QStringList{QStringLiteral("list"), QStringLiteral("--state"), QStringLiteral("pending")});
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.startsWith(QStringLiteral("id\tstate\tnick\te-mail\tregistered\tchanged\n"
                                             "1\tpending\t@KARIA\tALI@MAIL.COM\t2026-12-01T12:00:00.000Z")),
             qPrintable(r.out));
    // Nothing in that state: said so, rather than nothing at all.
    r = command(base + QStringList{QStringLiteral("list"), QStringLiteral("--state"), QStringLiteral("lapsed")});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QStringLiteral("no applications in the state lapsed\n"));

    // Steps out of order are refused and name the nick.
    r = command(base + QStringList{QStringLiteral("approve"), QStringLiteral("@karia")});
    QCOMPARE(r.code, int(server::ExitRefused));
    QVERIFY2(r.err.contains(QStringLiteral("not confirmed")), qPrintable(r.err));
    r = command(base + QStringList{QStringLiteral("approve"), QStringLiteral("@NOBODY")});
    QCOMPARE(r.code, int(server::ExitRefused));
    QVERIFY2(r.err.contains(QStringLiteral("no application for the nick @NOBODY")), qPrintable(r.err));

    QCOMPARE(ask(f, testreq::confirmation()), quint8(1));
    QCOMPARE(command(base + QStringList{QStringLiteral("mark-bought"), QStringLiteral("@KARIA")}).code,
             int(server::ExitRefused));
    QCOMPARE(command(base + QStringList{QStringLiteral("approve"), QStringLiteral("@karia")}).code, 0);
    QCOMPARE(command(base + QStringList{QStringLiteral("mark-bought"), QStringLiteral("@KARIA")}).code, 0);
    r = command(base + QStringList{QStringLiteral("show-member"), QStringLiteral("@KARIA")});
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.contains(QStringLiteral("kind: decorated")), qPrintable(r.out));
    QVERIFY(r.out.contains(QStringLiteral("transfer: none")));
    QCOMPARE(command(base + QStringList{QStringLiteral("show-member"), QStringLiteral("NOBODY")}).code,
             int(server::ExitRefused));

    // Expiry from the command line uses the real clock: the fixture's registrations are older.
    QCOMPARE(ask(f, testreq::registration("@LATE", "LATE@MAIL.COM")), quint8(100));
    r = command(base + QStringList{QStringLiteral("expire-now")});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QStringLiteral("1 application(s) expired, 0 approved nick(s) lapsed\n"));

    // A folder where the file should be; a PostgreSQL URL with a password in it.
    QCOMPARE(command({QStringLiteral("--database"), QStringLiteral("postgresql://zaz:secret@127.0.0.1:1/zaz"),
                      QStringLiteral("list")})
                 .code,
             int(server::ExitFailure));
    QCOMPARE(command({QStringLiteral("--database"), f.dir.path(), QStringLiteral("list")})
                 .code,
             int(server::ExitFailure));
}

void TestServerStore::numericOptionBounds_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<int>("exitCode");
    const qint64 day = 24 * 3600;
    const struct {
        const char *option;
        qint64 low, high;
    } bounds[] = {
        {"--deadline", 1, 3600 * 1000},
        {"--housekeeping", 1, day},
        {"--expire-after", 1, 365 * day},
        {"--hash-ops", qint64(server::HashCost::minimum().ops), 1000},
        {"--hash-mem", qint64(server::HashCost::minimum().memBytes / 1024), 4 * 1024 * 1024},
        {"--hash-threads", 0, 256},
        {"--store-readers", 1, 16},
        {"--max-connections", 1, 100000},
        {"--registrations-per-minute", 0, 1000000},
        {"--smtp-timeout", 1, day * 1000},
        {"--mail-retry", 1, day * 1000},
        {"--mail-lease", 1, day * 1000},
        {"--mail-poll", 1, day * 1000},
        {"--busy-timeout", 0, 600 * 1000},
        {"--max-connections-per-address", 0, 100000},
        {"--hash-queue", 1, 100000},
        {"--hash-queue-per-address", 0, 100000},
        {"--transfer-failures", 0, 1000},
        {"--transfer-window", 1, day},
        {"--stop-timeout", 0, 600 * 1000},
        {"--purchase-days", 1, 365},
        {"--keep-mail", 0, 36500},
    };
    // Each bound is taken, one past it is a usage error.
    for (const auto &b : bounds) {
        const QString o = QString::fromLatin1(b.option);
        QTest::addRow("%s %lld", b.option, b.low - 1) << o << b.low - 1 << int(server::ExitUsage);
        QTest::addRow("%s %lld", b.option, b.low) << o << b.low << int(server::ExitOk);
        QTest::addRow("%s %lld", b.option, b.high) << o << b.high << int(server::ExitOk);
        QTest::addRow("%s %lld", b.option, b.high + 1) << o << b.high + 1 << int(server::ExitUsage);
    }
}

void TestServerStore::numericOptionBounds()
{
    QFETCH(QString, option);
    QFETCH(qint64, value);
    QFETCH(int, exitCode);
    QTemporaryDir dir;
    const Run r = command({QStringLiteral("--database"), dir.filePath(QStringLiteral("z.sqlite")), option,
                           QString::number(value), QStringLiteral("init")});
    QCOMPARE(r.code, exitCode);
    if (exitCode == server::ExitUsage)
        QVERIFY2(r.err.contains(option + QStringLiteral(" takes a number from")), qPrintable(r.err));
}

void TestServerStore::membersFileErrorsNameTheirLine_data()
{
    addDriverRows();
}

void TestServerStore::membersFileErrorsNameTheirLine()
{
    QFETCH(Driver, driver);
    ServerFixture f(3000, 3600 * 1000, driver);
    QVERIFY(f.addApplication("@TAKEN", "T@MAIL.COM", "GIZLI5",
                             SecurityCodeAnswers{"AB", "CD", "EFG", "01", "02", "1980", "VAN"}, QStringLiteral("pending")));
    const QString path = f.dir.path() + QStringLiteral("/members.csv");
    const auto write = [&](const QByteArray &text) {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(text);
    };
    const QStringList import{QStringLiteral("--database"), f.databasePath(), QStringLiteral("--hash-ops"),
                             QStringLiteral("1"), QStringLiteral("--hash-mem"), QStringLiteral("8"),
                             QStringLiteral("import-members"), path};
    write("nick,password,s,g,f,d,m,y,c,points\n"
          "Ahmet,sifre1,AB,CD,EFG,07,03,1980,IST,okey=1500;tavla=1200\n"
          "Kısa,sifre1,AB,CD,EFG,07,03\n"
          "// a remark\n"
          "Mehmet,sifre1,AB,CD,EFG,32,03,1980,IST,\n"
          "\"Ali, Veli\",\"si\"\"fre\",AB,CD,EFG,07,03,1980,IST,okey=many\n"
          "Ayşe,sifre1,AB,CD,EFG,07,03,1980,IST,\n");
    Run r = command(import);
    QCOMPARE(r.code, int(server::ExitBadInput));
    const QStringList lines = r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].startsWith(path + QStringLiteral(":3: 7 fields, 10 expected")), qPrintable(lines[0]));
    QVERIFY2(lines[1].startsWith(path + QStringLiteral(":5: birth day")), qPrintable(lines[1]));
    QVERIFY2(lines[2].startsWith(path + QStringLiteral(":6: points: \"okey=many\"")), qPrintable(lines[2]));
    const auto none = f.store.member("AHMET");
    QVERIFY(none.ok());
    QVERIFY(!*none); // nothing went in

    // A nick that is already applied for stops the whole file, with its line.
    write("Ahmet,sifre1,AB,CD,EFG,07,03,1980,IST,okey=1500\n@taken,sifre1,AB,CD,EFG,07,03,1980,IST,\n");
    r = command(import);
    QCOMPARE(r.code, int(server::ExitBadInput));
    QVERIFY2(r.err.contains(path + QStringLiteral(":2: the nick @taken")), qPrintable(r.err));
    QVERIFY(!*f.store.member("AHMET"));

    write("Ahmet,sifre1,AB,CD,EFG,07,03,1980,IST,okey=1500;tavla=1200\n\"Ali, Veli\",x\"\"y1,AB,CD,EFG,07,03,1980,IST,\n");
    r = command(import);
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QStringLiteral("2 member(s) added\n"));
    const auto ahmet = *f.store.member("ahmet");
    QVERIFY(ahmet);
    QCOMPARE(ahmet->kind, QStringLiteral("normal"));
    QCOMPARE(ahmet->points, (std::vector<std::pair<QString, qint64>>{{QStringLiteral("okey"), 1500},
                                                                    {QStringLiteral("tavla"), 1200}}));
    QVERIFY(*f.store.member("ALI, VELI"));
    // The password is kept only as a hash, and it is the one given.
    const auto secrets = *f.store.memberSecrets("AHMET", "normal");
    QVERIFY(secrets);
    QVERIFY(secrets->passwordHash.startsWith("$argon2id$"));
    QVERIFY(server::Hasher::verify(secrets->passwordHash, "SIFRE1"));
    QVERIFY(!server::Hasher::verify(secrets->passwordHash, "SIFRE2"));

    // A file is hashed on several threads: each member still gets its own password and code.
    QByteArray many;
    for (int i = 0; i < 7; ++i)
        many += "Uye" + QByteArray::number(i) + ",sifre" + QByteArray::number(i) + ",AB,CD,EFG,0" +
                QByteArray::number(i + 1) + ",03,1980,IST,\n";
    write(many);
    r = command(QStringList{QStringLiteral("--hash-threads"), QStringLiteral("3")} + import);
    QCOMPARE(r.code, 0);
    for (int i = 0; i < 7; ++i) {
        const auto s = *f.store.memberSecrets("UYE" + QByteArray::number(i), "normal");
        QVERIFY(s);
        QVERIFY(server::Hasher::verify(s->passwordHash, "SIFRE" + QByteArray::number(i)));
        QVERIFY(server::Hasher::verify(s->codeHash,
                                       server::securityCodeForHash("AB", "CD", "EFG", i + 1, 3, 1980, "IST")));
        QVERIFY(!server::Hasher::verify(s->codeHash,
                                        server::securityCodeForHash("AB", "CD", "EFG", (i + 1) % 7 + 1, 3, 1980, "IST")));
    }
}

void TestServerStore::claimsAreExclusive_data()
{
    addDriverRows();
}

void TestServerStore::claimsAreExclusive()
{
    // Two stores on one database, as two server processes: a mail goes to one claimant; a
    // claim whose holder went away is taken over once it has run out.
    QFETCH(Driver, driver);
    ServerFixture f(3000, 3600 * 1000, driver);
    server::Store other;
    QString error;
    QVERIFY2(other.open(f.databasePath(), 1000, &error), qPrintable(error));
    server::NewApplication a;
    a.nick = "@CLAIM";
    a.mail = "C@MAIL.COM";
    const QDateTime t = f.now;
    for (int i = 0; i < 4; ++i) {
        a.nick = "@CLAIM" + QByteArray::number(i);
        a.mail = "C" + QByteArray::number(i) + "@MAIL.COM";
        QCOMPARE(registerResult(f.store.registerApplication(a, a.mail, t, [](qint64) { return QByteArray("m"); })),
                 server::Store::RegisterResult::Registered);
    }
    const auto mine = *f.store.claimMail({QStringLiteral("one"), t.addSecs(60)}, t, 3);
    QCOMPARE(mine.size(), std::size_t(3));
    const auto theirs = *other.claimMail({QStringLiteral("two"), t.addSecs(60)}, t, 10);
    QCOMPARE(theirs.size(), std::size_t(1));
    QCOMPARE(theirs[0].id, mine.back().id + 1);
    QVERIFY(other.claimMail({QStringLiteral("two"), t.addSecs(60)}, t, 10)->empty());
    QVERIFY(other.markDelivered(theirs[0].id, QStringLiteral("two"), t));
    // "one" sends its first, fails its second, and goes away holding its third.
    QVERIFY(f.store.markDelivered(mine[0].id, QStringLiteral("one"), t));
    QVERIFY(f.store.markFailed(mine[1].id, QStringLiteral("one"), t.addSecs(30), QStringLiteral("down")));
    QVERIFY(other.claimMail({QStringLiteral("two"), t.addSecs(90)}, t.addSecs(29), 10)->empty());
    auto later = *other.claimMail({QStringLiteral("two"), t.addSecs(100)}, t.addSecs(30), 10);
    QCOMPARE(later.size(), std::size_t(1));
    QCOMPARE(later[0].id, mine[1].id);
    QCOMPARE(later[0].attempts, 1);
    later = *other.claimMail({QStringLiteral("two"), t.addSecs(200)}, t.addSecs(61), 10);
    QCOMPARE(later.size(), std::size_t(1));
    QCOMPARE(later[0].id, mine[2].id);
    // A failure reported by a holder that lost its claim changes nothing.
    QVERIFY(f.store.markFailed(mine[2].id, QStringLiteral("one"), t.addSecs(30), QStringLiteral("late")));
    QVERIFY(other.claimMail({QStringLiteral("three"), t.addSecs(200)}, t.addSecs(62), 10)->empty());
    QCOMPARE(f.store.undeliveredMail()->size(), std::size_t(2));
}

void TestServerStore::membersFileLines_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");           // after the file's name
    QTest::addColumn<QList<QByteArray>>("nicks"); // members afterwards; with an error, none of them
    const auto line = [](const QByteArray &nick) { return nick + ",sifre1,AB,CD,EFG,07,03,1980,IST,\n"; };
    const QByteArray header = "nick,password,s,g,f,d,m,y,c,points\n";
    QTest::newRow("nick starting with #") << line("#Ahmet") << 0 << QString() << QList<QByteArray>{"#AHMET"};
    QTest::newRow("header, // comment") << header + "// old members\n" + line("#Ahmet") + line("Mehmet") << 0
                                        << QString() << QList<QByteArray>{"#AHMET", "MEHMET"};
    QTest::newRow("byte-order mark, header") << "\xEF\xBB\xBF" + header + line("Ahmet") << 0 << QString()
                                             << QList<QByteArray>{"AHMET"};
    QTest::newRow("a member called nick") << line("nick") << 0 << QString() << QList<QByteArray>{"NICK"};
    QTest::newRow("# is no comment") << "# old members\n" + line("Ahmet") << int(server::ExitBadInput)
                                     << QStringLiteral(":1: 1 fields, 10 expected") << QList<QByteArray>{"AHMET"};
    QTest::newRow("nick repeated") << line("Ahmet") + line("Mehmet") + line("ahmet") << int(server::ExitBadInput)
                                   << QStringLiteral(":3: the nick ahmet repeats line 1 (Ahmet)")
                                   << QList<QByteArray>{"AHMET", "MEHMET"};
    QTest::newRow("look-alike repeated") << line("Ali5") + line("AL1S") << int(server::ExitBadInput)
                                         << QStringLiteral(":2: the nick AL1S repeats line 1 (Ali5)")
                                         << QList<QByteArray>{"ALI5"};
    QTest::newRow("control character") << line("Mehmet") + line("Ah\x1B[2Jmet") << int(server::ExitBadInput)
                                       << QStringLiteral(":2: nick: a control character")
                                       << QList<QByteArray>{"MEHMET"};
    QTest::newRow("DEL") << line("Ahmet\x7F") << int(server::ExitBadInput) << QStringLiteral(":1: nick: a control character")
                         << QList<QByteArray>{"AHMET\x7F"};
    QTest::newRow("carriage return inside") << line("Ah\rmet") << int(server::ExitBadInput)
                                            << QStringLiteral(":1: nick: a control character")
                                            << QList<QByteArray>{"AHMET"};
}

void TestServerStore::membersFileLines()
{
    QFETCH(QByteArray, file);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    QFETCH(QList<QByteArray>, nicks);
    ServerFixture f;
    const QString path = f.dir.filePath(QStringLiteral("members.csv"));
    {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(file) == file.size());
    }
    const Run r = command({QStringLiteral("--database"), f.databasePath(), QStringLiteral("--hash-ops"),
                           QStringLiteral("1"), QStringLiteral("--hash-mem"), QStringLiteral("8"),
                           QStringLiteral("import-members"), path});
    QCOMPARE(r.code, exitCode);
    if (!error.isEmpty())
        QVERIFY2(r.err.contains(path + error), qPrintable(r.err));
    for (const QByteArray &nick : nicks) {
        const auto member = f.store.member(nick);
        QVERIFY(member.ok());
        QCOMPARE(bool(*member), exitCode == 0);
    }
}

void TestServerStore::addMemberTakesOneLine_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    const QByteArray line = "Ahmet,sifre1,AB,CD,EFG,07,03,1980,IST,\n";
    QTest::newRow("one line") << line << 0;
    // The input is what is wrong, not the command line: the status of a members file with errors.
    QTest::newRow("nothing") << QByteArray() << int(server::ExitBadInput);
    QTest::newRow("only a comment") << QByteArray("// nobody\n") << int(server::ExitBadInput);
    QTest::newRow("two lines") << line + "Mehmet,sifre1,AB,CD,EFG,07,03,1980,IST,\n" << int(server::ExitBadInput);
}

void TestServerStore::addMemberTakesOneLine()
{
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    ServerFixture f;
    QProcess p;
    p.start(QStringLiteral(ZAZ_SERVER_EXE),
            {QStringLiteral("--database"), f.databasePath(), QStringLiteral("--hash-ops"), QStringLiteral("1"),
             QStringLiteral("--hash-mem"), QStringLiteral("8"), QStringLiteral("add-member")});
    QVERIFY(p.waitForStarted());
    p.write(input);
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), exitCode);
    QCOMPARE(bool(*f.store.member("AHMET")), exitCode == 0);
}

void TestServerStore::controlCharactersAreShownEscaped()
{
    // Rows from before control characters were refused: the operator's terminal gets no escape
    // sequence from them.
    ServerFixture f;
    const SecurityCodeAnswers code{"AB", "CD", "EFG", "01", "02", "1980", "VAN"};
    QVERIFY(f.addNormal("Ah\x1B[2Jmet", "GIZLI5", code, {}));
    QVERIFY(f.addApplication("@K\x07RIA", "K@MAIL.COM", "GIZLI5", code, QStringLiteral("pending")));
    const QStringList base{QStringLiteral("--database"), f.databasePath()};
    Run r = command(base + QStringList{QStringLiteral("show-member"), QStringLiteral("Ah\x1B[2Jmet")});
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.contains(QStringLiteral("nick: Ah\\x1B[2Jmet\n")), qPrintable(r.out));
    r = command(base + QStringList{QStringLiteral("list")});
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.contains(QStringLiteral("\t@K\\x07RIA\t")), qPrintable(r.out));
    for (const QString &text : {r.out, command(base + QStringList{QStringLiteral("show-member"), QStringLiteral("Ah\x1B[2Jmet")}).out})
        for (const QChar c : text)
            QVERIFY2(c.category() != QChar::Other_Control || c == QLatin1Char('\n') || c == QLatin1Char('\t'),
                     qPrintable(QString::number(c.unicode())));
}

void TestServerStore::lookAlikeKeys_data()
{
    QTest::addColumn<QByteArray>("nick"); // Windows-1254
    QTest::addColumn<QByteArray>("key");
    QTest::newRow("case") << QByteArray("Ali@") << QByteArray("AII@");
    QTest::newRow("accent, capital") << QByteArray("\xC0li@") << QByteArray("AII@");        // Àli@
    QTest::newRow("accent, small") << QByteArray("\xE0li@") << QByteArray("AII@");          // àli@
    QTest::newRow("capital I for l") << QByteArray("AIi@") << QByteArray("AII@");
    QTest::newRow("bar for l") << QByteArray("A|i@") << QByteArray("AII@");
    QTest::newRow("one for I") << QByteArray("ADM1N@") << QByteArray("ADMIN@");
    QTest::newRow("accents of ADMIN") << QByteArray("\xC0" "DM\xCC" "N@") << QByteArray("ADMIN@"); // ÀDMÌN@
    QTest::newRow("dotted and dotless i") << QByteArray("\xDD\xFDi") << QByteArray("III"); // İıi
    QTest::newRow("Turkish capitals") << QByteArray("\xC7\xD0\xD6\xDE\xDC") << QByteArray("CGOSU"); // ÇĞÖŞÜ
    QTest::newRow("Turkish smalls") << QByteArray("\xE7\xF0\xF6\xFE\xFC") << QByteArray("CGOSU");   // çğöşü
    QTest::newRow("other accents") << QByteArray("\xC8\xD1\xD8\xD9\xFF\x8A") << QByteArray("ENOUYS"); // ÈÑØÙÿŠ
    QTest::newRow("zero, five, dollar") << QByteArray("0o5$s") << QByteArray("OOSSS");
    QTest::newRow("other digits stay") << QByteArray("2346789") << QByteArray("2346789");
    QTest::newRow("ligatures") << QByteArray("\xC6\x9C") << QByteArray("AEOE");                    // Æœ
    QTest::newRow("signs read as letters") << QByteArray("\xAA\xBA\xB5\xA2\xA1") << QByteArray("AOUCI"); // ªºµ¢¡
    QTest::newRow("other signs stay") << QByteArray("@!#*-~\xBF\xAB\xF7") << QByteArray("@!#*-~\xBF\xAB\xF7");
}

void TestServerStore::lookAlikeKeys()
{
    QFETCH(QByteArray, nick);
    QFETCH(QByteArray, key);
    QCOMPARE(server::lookAlikeKey(nick), key);
}

void TestServerStore::lookAlikesAreTaken_data()
{
    addDriverColumn();
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<bool>("firstIsMember"); // else a registration (108)
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<bool>("secondIsMember");
    QTest::addColumn<bool>("taken");
    for (Driver d : {Driver::SQLite, Driver::PostgreSQL}) {
        const auto row = [d](const char *name, const QByteArray &first, bool firstIsMember, const QByteArray &second,
                             bool secondIsMember, bool taken) {
            QTest::addRow("%s: %s", driverName(d), name) << d << first << firstIsMember << second << secondIsMember
                                                        << taken;
        };
        row("Àli@ after Ali@", "Ali@", false, "\xC0li@", false, true);
        row("àli@ after Ali@", "Ali@", false, "\xE0li@", false, true);
        row("AIi@ after Ali@", "Ali@", false, "AIi@", false, true);
        row("A|i@ after Ali@", "Ali@", false, "A|i@", false, true);
        row("Ali# after Ali@", "Ali@", false, "Ali#", false, false);
        row("Alp@ after Ali@", "Ali@", false, "Alp@", false, false);
        row("ZÊYNÊP@ after the member Zeynep@", "Zeynep@", true, "Z\xCAYN\xCAP@", false, true);
        row("member @KARİA after @KARIA", "@KARIA", false, "@KAR\xDD" "A", true, true);
        row("member @KAR1A after @KARIA", "@KARIA", false, "@KAR1A", true, true);
        row("member @KARINA after @KARIA", "@KARIA", false, "@KARINA", true, false);
        row("member VELİ$ after the member Veli5", "Veli5", true, "VEL\xDD$", true, true);
    }
}

void TestServerStore::lookAlikesAreTaken()
{
    QFETCH(Driver, driver);
    QFETCH(QByteArray, first);
    QFETCH(bool, firstIsMember);
    QFETCH(QByteArray, second);
    QFETCH(bool, secondIsMember);
    QFETCH(bool, taken);
    ServerFixture f(3000, 3600 * 1000, driver);
    const SecurityCodeAnswers code{"AB", "CD", "EFG", "01", "02", "1980", "VAN"};
    if (firstIsMember)
        QVERIFY(f.addNormal(first, "GIZLI5", code, {}));
    else
        QCOMPARE(ask(f, testreq::registration(first, "A@MAIL.COM")), quint8(100));
    if (secondIsMember) {
        QVERIFY(!f.addNormal(second, "GIZLI5", code, {}) == taken);
        f.store.rollback();
        QCOMPARE(bool(*f.store.member(second)), !taken);
    } else {
        // The reply stays "nick taken".
        QCOMPARE(ask(f, testreq::registration(second, "B@MAIL.COM")), quint8(taken ? 201 : 100));
    }
}

void TestServerStore::lookAlikesRacingOneWins_data()
{
    addDriverRows();
}

void TestServerStore::lookAlikesRacingOneWins()
{
    // Two servers register two look-alikes of one nick at the same moment, round after round:
    // one of the two wins each round, never both.
    QFETCH(Driver, driver);
    ServerFixture f(3000, 3600 * 1000, driver);
    constexpr int kRounds = 40;
    std::barrier start(2);
    std::vector<server::Stored<server::Store::RegisterResult>> results[2];
    const auto side = [&](int me) {
        server::Store store;
        QString error;
        if (!store.open(f.databasePath(), 10000, &error))
            qFatal("%s", qPrintable(error));
        for (int i = 0; i < kRounds; ++i) {
            server::NewApplication a;
            a.nick = "R" + QByteArray::number(i) + (me ? "l@" : "I@");
            a.mail = "M" + QByteArray::number(i) + (me ? "B" : "A") + "@MAIL.COM";
            start.arrive_and_wait();
            results[me].push_back(
                registerResult(store.registerApplication(a, a.mail, f.now, [](qint64) { return QByteArray("m"); })));
        }
    };
    std::thread other(side, 1);
    side(0);
    other.join();
    using R = server::Store::RegisterResult;
    for (int i = 0; i < kRounds; ++i) {
        const auto &first = results[0][std::size_t(i)];
        const auto &second = results[1][std::size_t(i)];
        const auto code = [](const server::Stored<R> &r) { return r ? int(*r) : -1; }; // -1: a failure
        QVERIFY2((first == R::Registered && second == R::NickTaken) || (first == R::NickTaken && second == R::Registered),
                 qPrintable(QStringLiteral("round %1: %2 and %3").arg(i).arg(code(first)).arg(code(second))));
    }
}

void TestServerStore::olderStoresGetLookAlikeKeys_data()
{
    addDriverColumn();
    QTest::addColumn<int>("version"); // the store's schema version before
    for (Driver d : {Driver::SQLite, Driver::PostgreSQL})
        for (int v : {2, 3})
            QTest::addRow("%s: version %d", driverName(d), v) << d << v;
}

void TestServerStore::olderStoresGetLookAlikeKeys()
{
    // A store written by an older version, with an application and a member in it: brought up
    // to date, it keeps them, and their look-alikes are taken.
    QFETCH(Driver, driver);
    QFETCH(int, version);
    QTemporaryDir dir;
    const QString database =
        driver == Driver::SQLite ? dir.filePath(QStringLiteral("old.sqlite")) : freshPgDatabase();
    QString error;
    {
        server::Store old;
        QVERIFY2(old.open(database, 1000, &error, false, version), qPrintable(error));
        QCOMPARE(*old.schemaVersion(), version);
    }
    // Nicks and addresses as the server writes them: bytes (SQLite never finds a text equal to a blob).
    const auto bytes = [driver](const char *text) {
        return driver == Driver::SQLite ? QStringLiteral("CAST('%1' AS BLOB)").arg(QLatin1String(text))
                                        : QStringLiteral("'%1'::bytea").arg(QLatin1String(text));
    };
    const QStringList rows{
        QStringLiteral("INSERT INTO applications (nick, nick_key, email, email_key, state, created_at, changed_at)"
                       " VALUES (%1, %2, %3, %4, 'pending', 'then', 'then')")
            .arg(bytes("Ali@"), bytes("ALI@"), bytes("a@mail.com"), bytes("A@MAIL.COM")),
        QStringLiteral("INSERT INTO members (nick, nick_key, kind, password_hash, code_hash, created_at)"
                       " VALUES (%1, %2, 'normal', 'x', 'x', 'then')")
            .arg(bytes("Veli5"), bytes("VELI5"))};
    if (driver == Driver::PostgreSQL) {
        for (const QString &sql : rows)
            QVERIFY2(!testCluster().psql(database.section(QLatin1Char('/'), -1), sql).isNull(), qPrintable(sql));
    } else {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
            db.setDatabaseName(database);
            QVERIFY(db.open());
            QSqlQuery q(db);
            for (const QString &sql : rows)
                QVERIFY2(q.exec(sql), qPrintable(q.lastError().text()));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("old"));
    }

    server::Store store;
    QVERIFY2(store.open(database, 1000, &error), qPrintable(error));
    QCOMPARE(*store.schemaVersion(), server::Store::kSchemaVersion);
    const auto applications = *store.applications(QString());
    QCOMPARE(applications.size(), std::size_t(1));
    QCOMPARE(applications[0].nick, QByteArray("Ali@"));
    QVERIFY(*store.member("VELI5"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    server::NewApplication a;
    a.nick = "\xC0li@";
    a.mail = "B@MAIL.COM";
    QCOMPARE(registerResult(store.registerApplication(a, a.mail, now, [](qint64) { return QByteArray("m"); })),
             server::Store::RegisterResult::NickTaken);
    server::NewMember m;
    m.nick = "VEL\xDD$";
    m.passwordHash = m.codeHash = "x";
    QVERIFY(store.begin());
    QCOMPARE(store.addMember(m, now), server::Store::AddResult::NickTaken);
    store.rollback();
}

void TestServerStore::operatorCommandsNeedAStore_data()
{
    addDriverColumn();
    QTest::addColumn<QStringList>("args");
    const QStringList commands[] = {
        {QStringLiteral("list")},
        {QStringLiteral("approve"), QStringLiteral("@KARIA")},
        {QStringLiteral("mark-bought"), QStringLiteral("@KARIA")},
        {QStringLiteral("show-member"), QStringLiteral("@KARIA")},
        {QStringLiteral("expire-now")},
        {QStringLiteral("import-members"), QStringLiteral("-")},
        {QStringLiteral("add-member")},
        {QStringLiteral("backup"), QStringLiteral("copy.sqlite")},
    };
    for (Driver d : {Driver::SQLite, Driver::PostgreSQL})
        for (const QStringList &c : commands)
            QTest::addRow("%s: %s", driverName(d), qPrintable(c[0])) << d << c;
}

void TestServerStore::operatorCommandsNeedAStore()
{
    QFETCH(Driver, driver);
    QFETCH(QStringList, args);
    QTemporaryDir dir;
    // SQLite: a file in a folder that is not there either; PostgreSQL: a database without the tables.
    const QString database =
        driver == Driver::SQLite ? dir.filePath(QStringLiteral("lib/zazirod.sqlite")) : freshPgDatabase();
    const QString pgName = database.section(QLatin1Char('/'), -1);
    const QStringList base{QStringLiteral("--database"), database};
    const Run r = command(base + args);
    QCOMPARE(r.code, int(server::ExitFailure));
    QVERIFY2(r.err.contains(driver == Driver::SQLite ? QStringLiteral("no store at ") + database
                                                     : QStringLiteral("no store in ")),
             qPrintable(r.err));
    // Nothing was made.
    if (driver == Driver::SQLite)
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("lib"))));
    else
        QCOMPARE(testCluster().psql(pgName, QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"))
                     .trimmed(),
                 QStringLiteral("0"));

    // init makes it, and says so again when it is there; then the command finds it.
    for (int i = 0; i < 2; ++i) {
        const Run made = command(base + QStringList{QStringLiteral("init")});
        QCOMPARE(made.code, 0);
        QCOMPARE(made.out, QStringLiteral("the store is ready: schema version %1\n").arg(server::Store::kSchemaVersion));
    }
    QCOMPARE(command(base + QStringList{QStringLiteral("list")}).code, 0);
}

namespace {

// The mode bits of a file (not of what a link names), or -1.
int modeOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// The database's own tables, by name.
QStringList tablesOf(QSqlDatabase &db)
{
    QSqlQuery q(db);
    q.exec(db.driverName() == QLatin1String("QSQLITE")
               ? QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")
               : QStringLiteral("SELECT tablename FROM pg_tables WHERE schemaname = current_schema()"));
    QStringList names;
    while (q.next())
        names << q.value(0).toString();
    names.sort();
    return names;
}

// A table's rows as "count checksum": each row its columns by name, each value as bytes (text
// in UTF-8), so that the same rows in SQLite and in PostgreSQL give the same sum.
QString contentOf(QSqlDatabase &db, const QString &table)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT * FROM %1").arg(table)))
        return QStringLiteral("unreadable: ") + q.lastError().text();
    QList<QByteArray> rows;
    while (q.next()) {
        QList<QByteArray> columns;
        for (int i = 0; i < q.record().count(); ++i) {
            const QVariant v = q.value(i);
            const QByteArray bytes = v.isNull() ? QByteArray("NULL")
                                     : v.typeId() == QMetaType::QByteArray ? v.toByteArray().toHex()
                                                                           : v.toString().toUtf8().toHex();
            columns << q.record().fieldName(i).toUtf8() + '=' + bytes;
        }
        std::sort(columns.begin(), columns.end());
        rows << columns.join(',');
    }
    std::sort(rows.begin(), rows.end());
    return QStringLiteral("%1 %2").arg(rows.size()).arg(
        QString::fromLatin1(QCryptographicHash::hash(rows.join('\n'), QCryptographicHash::Sha256).toHex()));
}

bool isTransient(const QString &table)
{
    const auto &t = server::Store::transientTables();
    return std::any_of(t.begin(), t.end(), [&](const char *name) { return table == QLatin1String(name); });
}

// Every table of the store with its content; `carried`: those a copy leaves out marked so.
std::map<QString, QString> tableContents(const QString &database, const QString &connection, bool carried)
{
    std::map<QString, QString> out;
    {
        QSqlDatabase db = connectionTo(database, connection);
        for (const QString &table : tablesOf(db))
            out[table] = carried && isTransient(table) ? QStringLiteral("transient") : contentOf(db, table);
    }
    QSqlDatabase::removeDatabase(connection);
    return out;
}

} // namespace

void TestServerStore::copyStoreBothWays_data()
{
    QTest::addColumn<Driver>("from");
    QTest::addColumn<Driver>("to");
    QTest::newRow("sqlite to postgresql") << Driver::SQLite << Driver::PostgreSQL;
    QTest::newRow("postgresql to sqlite") << Driver::PostgreSQL << Driver::SQLite;
}

void TestServerStore::copyStoreBothWays()
{
    QFETCH(Driver, from);
    QFETCH(Driver, to);
    FixtureOptions o;
    o.driver = from;
    o.hashThreads = 0;
    ServerFixture f(o);
    using S = server::Store;
    S &s = f.store;
    // A row in every table, each through the store's own calls.
    QCOMPARE(ask(f, testreq::registration("@YENI", "YENI@MAIL.COM")), quint8(100)); // with its mail
    QVERIFY(f.settleMail()); // the store at rest: no mail still being sent while it is read
    QVERIFY(f.addApplication("@SUSLU", "SUSLU@MAIL.COM", "GIZLI5", kCode, QStringLiteral("bought")));
    QVERIFY(f.addApplication("@ONAY", "ONAY@MAIL.COM", "GIZLI5", kCode, QStringLiteral("confirmed")));
    QCOMPARE(s.approve("@ONAY", f.now, f.now.addDays(4), "key-hash", {}), S::StepResult::Done);
    const server::PaymentNotice notice{QStringLiteral("HAVALE-1"), QStringLiteral("150"), QStringLiteral("2026-11-30"),
                                       QStringLiteral("Ziraat"), QStringLiteral("192.0.2.7")};
    QCOMPARE(s.paymentNotice("@ONAY", "wrong", notice, f.now, {}, QStringLiteral("member")), S::NoticeResult::WrongKey);
    QCOMPARE(s.paymentNotice("@ONAY", "key-hash", notice, f.now, {}, QStringLiteral("member")), S::NoticeResult::Stored);
    QVERIFY(f.addNormal("ESKI", "NORMAL1", kCode, {{QStringLiteral("okey"), 700}, {QStringLiteral("tavla"), 20}}));
    const auto decorated = *s.memberSecrets("@SUSLU", "decorated");
    const auto normal = *s.memberSecrets("ESKI", "normal");
    QVERIFY(decorated && normal);
    QCOMPARE(s.transfer(decorated->id, normal->id, f.now), S::TransferResult::Transferred);
    QCOMPARE(s.addStaff(QStringLiteral("ayse"), "$argon2id$staff-hash", f.now), S::StaffResult::Done);
    const auto ayse = *s.staff(QStringLiteral("ayse"));
    QVERIFY(ayse);
    QVERIFY(s.openSession("token-hash", ayse->id, "csrf", QStringLiteral("127.0.0.1"), f.now));
    QVERIFY(s.signInFailed(QStringLiteral("ayse"), f.now, f.now.addSecs(-60)));

    const std::map<QString, QString> source = tableContents(f.databasePath(), QStringLiteral("source"), true);
    // The fill reaches every table: one added later fails here until it is filled (and copied).
    for (const auto &[table, content] : source)
        QVERIFY2(content == QLatin1String("transient") || !content.startsWith(QLatin1String("0 ")),
                 qPrintable(table + QStringLiteral(" is empty")));
    QVERIFY(source.count(QStringLiteral("staff_sessions")));

    QTemporaryDir dir;
    const mode_t old = ::umask(022);
    const auto restore = qScopeGuard([old] { ::umask(old); });
    const QString target = to == Driver::SQLite ? dir.filePath(QStringLiteral("moved.sqlite")) : freshPgDatabase();
    const QStringList copy{QStringLiteral("--database"), f.databasePath(), QStringLiteral("copy-store"),
                           QStringLiteral("--to"), target};
    const Run r = command(copy);
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QVERIFY2(r.out.contains(QStringLiteral("applications\t3 row(s)\n")) &&
                 r.out.contains(QStringLiteral("member_points\t4 row(s)\n")) &&
                 r.out.endsWith(QStringLiteral("the store is copied to ") +
                                target + QLatin1Char('\n')),
             qPrintable(r.out));
    QVERIFY(!r.out.contains(QStringLiteral("staff_sessions")));
    QCOMPARE(tableContents(target, QStringLiteral("target"), true), source);
    if (to == Driver::SQLite)
        QCOMPARE(modeOf(target), 0600);

    // A full target is refused, and left as it was.
    const Run again = command(copy);
    QCOMPARE(again.code, int(server::ExitRefused));
    QVERIFY2(again.err.contains(QStringLiteral("holds rows already")), qPrintable(again.err));
    QCOMPARE(tableContents(target, QStringLiteral("target"), true), source);

    // The moved store goes on: new rows take ids past the copied ones, the hashes still match.
    S moved;
    QString error;
    QVERIFY2(moved.open(target, 1000, &error, true), qPrintable(error));
    QCOMPARE(moved.addStaff(QStringLiteral("mehmet"), "$argon2id$other", f.now), S::StaffResult::Done);
    QCOMPARE((*moved.staff(QStringLiteral("ayse")))->passwordHash, QByteArray("$argon2id$staff-hash"));
    QVERIFY(moved.begin());
    server::NewMember m;
    m.nick = "YENIUYE";
    m.passwordHash = m.codeHash = "x";
    QCOMPARE(moved.addMember(m, f.now), S::AddResult::Added);
    QVERIFY(moved.commit());
    QCOMPARE((*moved.memberSecrets("ESKI", "normal"))->passwordHash, normal->passwordHash);
    QVERIFY((*moved.memberSecrets("YENIUYE", "normal"))->id > std::max(decorated->id, normal->id));
    QCOMPARE(*moved.applicationCounts(), *s.applicationCounts());
}

void TestServerStore::backupCopiesTheStoreInUse()
{
    ServerFixture f;
    const QString db = f.databasePath();
    QCOMPARE(ask(f, testreq::registration()), quint8(100));
    QCOMPARE(ask(f, testreq::registration("@OTHER", "VELI@MAIL.COM")), quint8(100));
    QCOMPARE(ask(f, testreq::confirmation("@OTHER", "VELI@MAIL.COM")), quint8(1));
    QVERIFY(f.addNormal("AHMET", "SIFRE1", SecurityCodeAnswers{"AB", "CD", "EFG", "01", "02", "1980", "VAN"},
                        {{QStringLiteral("okey"), 1500}}));

    // Another connection holds the write lock all the while: the copy does not wait for it.
    server::Store writer;
    QString error;
    QVERIFY2(writer.open(db, 50, &error), qPrintable(error));
    QVERIFY(writer.begin());
    const QString copy = f.dir.filePath(QStringLiteral("copy.sqlite"));
    Run r = command({QStringLiteral("--database"), db, QStringLiteral("--busy-timeout"), QStringLiteral("50"),
                     QStringLiteral("backup"), copy});
    writer.rollback();
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QCOMPARE(r.out, QStringLiteral("the store is copied to %1\n").arg(copy));
    // It holds password hashes: for its owner's eyes only.
    QCOMPARE(QFile::permissions(copy) & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
             QFile::Permissions());
    QVERIFY(!QFileInfo::exists(copy + QStringLiteral(".partial")));

    // Restored, it holds the same rows.
    const auto rowsOf = [](server::Store &s) {
        const auto applications = s.applications(QString());
        if (!applications)
            return QStringList{QStringLiteral("store failure")};
        QStringList rows;
        for (const server::ApplicationRow &a : *applications)
            rows << QStringLiteral("%1 %2 %3 %4").arg(a.id).arg(QString::fromLatin1(a.nick), a.state, server::storedTime(a.changedAt));
        return rows;
    };
    server::Store restored;
    QVERIFY2(restored.open(copy, 1000, &error, true), qPrintable(error));
    QCOMPARE(rowsOf(restored), rowsOf(f.store));
    QCOMPARE(rowsOf(restored).size(), 2);
    const auto member = *restored.member("AHMET");
    QVERIFY(member);
    QCOMPARE(member->points, (std::vector<std::pair<QString, qint64>>{{QStringLiteral("okey"), 1500}}));
    QCOMPARE((*restored.memberSecrets("AHMET", "normal"))->passwordHash, (*f.store.memberSecrets("AHMET", "normal"))->passwordHash);

    // A file of that name is never overwritten.
    r = command({QStringLiteral("--database"), db, QStringLiteral("backup"), copy});
    QCOMPARE(r.code, int(server::ExitFailure));
    QVERIFY2(r.err.contains(copy + QStringLiteral(" exists already")), qPrintable(r.err));
    QCOMPARE(rowsOf(restored).size(), 2);
}

void TestServerStore::backupOfPostgreSQLRestores()
{
    FixtureOptions o;
    o.driver = Driver::PostgreSQL;
    ServerFixture f(o);
    QCOMPARE(ask(f, testreq::registration()), quint8(100));
    QVERIFY(f.addApplication("@SUSLU", "SUSLU@MAIL.COM", "GIZLI5", kCode, QStringLiteral("bought")));
    QVERIFY(f.addNormal("AHMET", "SIFRE1", kCode, {{QStringLiteral("okey"), 1500}}));
    QCOMPARE(f.store.addStaff(QStringLiteral("ayse"), "$argon2id$staff-hash", f.now), server::Store::StaffResult::Done);

    const mode_t old = ::umask(022);
    const auto restore = qScopeGuard([old] { ::umask(old); });
    QTemporaryDir dir;
    const QString dump = dir.filePath(QStringLiteral("store.dump"));
    const QStringList backup{QStringLiteral("--database"), f.databasePath(), QStringLiteral("backup"), dump};
    Run r = command(backup);
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QCOMPARE(r.out, QStringLiteral("the store is copied to %1\n").arg(dump));
    QCOMPARE(modeOf(dump), 0600);
    QFile file(dump);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    QVERIFY(written.startsWith("PGDMP")); // pg_dump's custom format
    // Nothing is written over, nor left half-made beside it.
    r = command(backup);
    QCOMPARE(r.code, int(server::ExitFailure));
    QVERIFY2(r.err.contains(dump + QStringLiteral(" exists already")), qPrintable(r.err));
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("store.dump")});

    // pg_restore into a fresh database gives the same rows, every table.
    const QString fresh = freshPgDatabase();
    QProcess restoring;
    restoring.start(QStringLiteral("pg_restore"), {QStringLiteral("--no-owner"), QStringLiteral("--exit-on-error"),
                                                   QStringLiteral("--dbname=") + fresh, dump});
    QVERIFY(restoring.waitForFinished(60000));
    QVERIFY2(restoring.exitCode() == 0, restoring.readAllStandardError().constData());
    const auto before = tableContents(f.databasePath(), QStringLiteral("dumped"), false);
    QVERIFY(before.size() >= 10);
    QVERIFY(!before.at(QStringLiteral("members")).startsWith(QLatin1String("0 ")));
    QCOMPARE(tableContents(fresh, QStringLiteral("restored"), false), before);
}

void TestServerStore::backupsInAFolderTakeDatedNames_data()
{
    addDriverRows();
}

void TestServerStore::backupsInAFolderTakeDatedNames()
{
    QFETCH(Driver, driver);
    FixtureOptions o;
    o.driver = driver;
    ServerFixture f(o);
    QCOMPARE(ask(f, testreq::registration()), quint8(100));
    QTemporaryDir dir;
    const QString ending = driver == Driver::SQLite ? QStringLiteral(".sqlite") : QStringLiteral(".dump");
    // The names of the next seconds are taken already (one by a link that leads nowhere): the
    // backups of those seconds take the next free names, and follow no link.
    const QDateTime start = QDateTime::currentDateTimeUtc();
    for (int s = 0; s < 30; ++s) {
        const QString name = dir.filePath(start.addSecs(s).toString(QStringLiteral("'zazirod-'yyyyMMdd-HHmmss")) + ending);
        if (s % 2)
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")), name));
        else
            QVERIFY(QFile(name).open(QIODevice::WriteOnly));
    }
    const QRegularExpression dated(QStringLiteral("^the store is copied to %1/zazirod-\\d{8}-\\d{6}-(\\d+)%2\n$")
                                       .arg(QRegularExpression::escape(dir.path()), QRegularExpression::escape(ending)));
    QStringList made;
    for (int i = 0; i < 2; ++i) {
        const Run r = command({QStringLiteral("--database"), f.databasePath(), QStringLiteral("backup"),
                               QStringLiteral("--dir"), dir.path()});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        const auto m = dated.match(r.out);
        QVERIFY2(m.hasMatch(), qPrintable(r.out));
        QVERIFY(m.captured(1).toInt() >= 2);
        made << r.out.section(QLatin1Char(' '), -1).trimmed();
    }
    QVERIFY(made[0] != made[1]);
    for (const QString &path : made) {
        QCOMPARE(modeOf(path), 0600);
        QVERIFY(QFileInfo(path).size() > 0);
    }
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("nowhere"))));
    // FILE or --dir, not both nor neither.
    for (const QStringList &wrong : {QStringList{QStringLiteral("backup")},
                                     QStringList{QStringLiteral("backup"), dir.filePath(QStringLiteral("x")),
                                                 QStringLiteral("--dir"), dir.path()}}) {
        const Run r = command(QStringList{QStringLiteral("--database"), f.databasePath()} + wrong);
        QCOMPARE(r.code, int(server::ExitUsage));
        QCOMPARE(r.err, QStringLiteral("zazirod-server: backup takes FILE or --dir DIR\n"));
    }
}

void TestServerStore::storeFilesArePrivate()
{
    // The common umask: files are made 0644 unless made otherwise.
    const mode_t old = ::umask(022);
    const auto restore = qScopeGuard([old] { ::umask(old); });
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("new.sqlite"));
    server::Store store;
    QString error;
    QVERIFY2(store.open(db, 1000, &error), qPrintable(error));
    // A write, so that the log and its index are there.
    QVERIFY(store.begin());
    QVERIFY(store.commit());
    QVERIFY(store.checkWritable(&error));
    for (const QString &file : {db, db + QStringLiteral("-wal"), db + QStringLiteral("-shm")})
        QCOMPARE(QStringLiteral("%1 %2").arg(QFileInfo(file).fileName()).arg(modeOf(file), 0, 8),
                 QStringLiteral("%1 600").arg(QFileInfo(file).fileName()));
}

void TestServerStore::backupNeverFollowsNorOverwrites_data()
{
    QTest::addColumn<QString>("there"); // what stands at the backup's name
    QTest::newRow("nothing") << QString();
    QTest::newRow("a file") << QStringLiteral("file");
    QTest::newRow("a dangling link") << QStringLiteral("dangling link");
    QTest::newRow("a link to a file") << QStringLiteral("link to a file");
}

void TestServerStore::backupNeverFollowsNorOverwrites()
{
    QFETCH(QString, there);
    const mode_t old = ::umask(022);
    const auto restore = qScopeGuard([old] { ::umask(old); });
    QTemporaryDir dir;
    server::Store store;
    QString error;
    QVERIFY2(store.open(dir.filePath(QStringLiteral("z.sqlite")), 1000, &error), qPrintable(error));
    const QString copy = dir.filePath(QStringLiteral("copy.sqlite"));
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    const auto write = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write("before") == 6;
    };
    if (there == QLatin1String("file"))
        QVERIFY(write(copy));
    if (there.contains(QLatin1String("link")))
        QVERIFY(QFile::link(elsewhere, copy));
    if (there == QLatin1String("link to a file"))
        QVERIFY(write(elsewhere));

    const bool made = store.backupTo(copy, &error) == server::Written::Done;
    QCOMPARE(made, there.isEmpty());
    const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::System | QDir::NoDotAndDotDot);
    QCOMPARE(left.filter(QStringLiteral("copy.sqlite.")), QStringList()); // nothing half-made left behind
    if (made) {
        QCOMPARE(modeOf(copy), 0600);
        server::Store restored;
        QVERIFY2(restored.open(copy, 1000, &error, true), qPrintable(error));
        return;
    }
    QVERIFY2(error.contains(QStringLiteral("exists already")), qPrintable(error));
    const auto contents = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("none");
    };
    // What was there is as it was, and nothing went where a link points.
    QCOMPARE(contents(there == QLatin1String("file") ? copy : elsewhere),
             QByteArray(there == QLatin1String("dangling link") ? "none" : "before"));
    QCOMPARE(QFileInfo(copy).isSymLink(), there.contains(QLatin1String("link")));
}

void TestServerStore::senderNameIsEncoded_data()
{
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("header");
    QTest::newRow("a name in ASCII") << QByteArray("ZazIrod Kayit <kayit@ornek.com>")
                                     << QByteArray("ZazIrod Kayit <kayit@ornek.com>");
    QTest::newRow("a Turkish name") << QStringLiteral("Süslü Nick Kayıt <kayit@ornek.com>").toUtf8()
                                    << "=?UTF-8?B?" + QStringLiteral("Süslü Nick Kayıt").toUtf8().toBase64() +
                                           "?= <kayit@ornek.com>";
    QTest::newRow("a quoted Turkish name") << QStringLiteral("\"Kayıt, Büro\" <kayit@ornek.com>").toUtf8()
                                           << "=?UTF-8?B?" + QStringLiteral("Kayıt, Büro").toUtf8().toBase64() +
                                                  "?= <kayit@ornek.com>";
    QTest::newRow("an address alone") << QByteArray("kayit@ornek.com") << QByteArray("kayit@ornek.com");
}

void TestServerStore::senderNameIsEncoded()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, header);
    server::MailParts p;
    p.from = from;
    p.to = "ALI@MAIL.COM";
    p.date = QDateTime(QDate(2026, 12, 1), QTime(12, 0), Qt::UTC);
    p.messageId = "1@test";
    const QByteArray m = server::composeMessage(p, QStringLiteral("Konu"), QStringLiteral("Gövde"));
    const QByteArray head = m.left(m.indexOf("\r\n\r\n"));
    QVERIFY2(head.startsWith("From: " + header + "\r\n"), head.constData());
    // The header is ASCII throughout: the body alone is 8-bit.
    QVERIFY(std::all_of(head.begin(), head.end(), [](char c) { return uchar(c) < 0x80; }));
}

void TestServerStore::failedMailWriteSaysWhy_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("reason"); // errno
    // A full disk and a file size limit end a write alike, part of the way.
    QTest::newRow("the file cannot grow") << "limit" << EFBIG;
    QTest::newRow("tmp is no folder") << "tmp" << ENOTDIR;
}

void TestServerStore::failedMailWriteSaysWhy()
{
    QFETCH(QString, fault);
    QFETCH(int, reason);
    QTemporaryDir dir;
    server::MaildirOutbox outbox(dir.filePath(QStringLiteral("outbox")));
    QVERIFY(outbox.prepare(nullptr));
    const QString tmp = outbox.folder() + QStringLiteral("/tmp");
    const QString fresh = outbox.folder() + QStringLiteral("/new");
    const QByteArray message = "Message-ID: <1@test>\r\n\r\n" + QByteArray(64 * 1024, 'x');
    QString error;
    if (fault == QLatin1String("limit")) {
        FileSizeLimit limit(1000);
        QVERIFY(limit.ok());
        QVERIFY(!outbox.deliver(message, &error));
    } else {
        QVERIFY(QDir(tmp).removeRecursively());
        QFile blocker(tmp);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(!outbox.deliver(message, &error));
        QVERIFY(QFile::remove(tmp) && outbox.prepare(nullptr));
    }
    // The system's own words, and where.
    QVERIFY2(error.contains(QString::fromStdString(std::system_category().message(reason))), qPrintable(error));
    QVERIFY2(error.contains(tmp), qPrintable(error));
    // Nothing half written stays behind, nor goes on.
    QVERIFY(QDir(tmp).isEmpty());
    QVERIFY(QDir(fresh).isEmpty());
    // Tried again once the fault is gone, it goes in whole, and once.
    QVERIFY2(outbox.deliver(message, &error), qPrintable(error));
    QVERIFY(outbox.deliver(message, &error));
    QVERIFY(QDir(tmp).isEmpty());
    const QFileInfoList written = QDir(fresh).entryInfoList(QDir::Files);
    QCOMPARE(written.size(), 1);
    QCOMPARE(written[0].size(), qint64(message.size()));
}

void TestServerStore::deliveredMailIsPruned_data()
{
    addDriverRows();
}

void TestServerStore::deliveredMailIsPruned()
{
    QFETCH(Driver, driver);
    ServerFixture f(3000, 3600 * 1000, driver);
    // Three mails: delivered 40 days ago, delivered 10 days ago, and one never delivered that
    // was written 40 days ago.
    const auto mailRow = [&](const QByteArray &nick, const QDateTime &at) {
        server::NewApplication a;
        a.nick = nick;
        a.mail = nick + "@MAIL.COM";
        return f.store.registerApplication(a, a.mail, at, [](qint64) { return QByteArray("mail"); })
            .value_or(server::Store::RegisterOutcome{})
            .mailId;
    };
    const qint64 old = mailRow("@OLD", f.now.addDays(-40));
    const qint64 recent = mailRow("@RECENT", f.now.addDays(-10));
    const qint64 waiting = mailRow("@WAITING", f.now.addDays(-40));
    QVERIFY(old > 0 && recent > 0 && waiting > 0);
    QVERIFY(f.store.markDelivered(old, QString(), f.now.addDays(-40)));
    QVERIFY(f.store.markDelivered(recent, QString(), f.now.addDays(-10)));

    QCOMPARE(*f.store.pruneDeliveredMail(f.now.addDays(-30)), 1);
    QCOMPARE(*f.store.pruneDeliveredMail(f.now.addDays(-30)), 0);
    // Mail not yet out stays, however old.
    const auto undelivered = *f.store.undeliveredMail();
    QCOMPARE(undelivered.size(), std::size_t(1));
    QCOMPARE(undelivered[0].id, waiting);
    // The recent one was kept until its time came.
    QCOMPARE(*f.store.pruneDeliveredMail(f.now.addDays(-5)), 1);
    QCOMPARE(f.store.undeliveredMail()->size(), std::size_t(1));
}

QTEST_GUILESS_MAIN(TestServerStore)
#include "test_server_store.moc"
