// The server's store and its housekeeping: expiry by an injected clock, the mail that is
// recorded with its application and written later when the folder fails, the schema's
// versions, and the operator's commands with their messages and exit codes.
#include "Requests.h"
#include "ServerFixture.h"

#include "protocol/Replies.h"
#include "server/Cli.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QTextStream>

using protocol::encodeRequest;

namespace {

quint8 ask(ServerFixture &f, const protocol::Request &r, QByteArray *bytes = nullptr)
{
    server::Reply got;
    f.handler->handle(r, [&](server::Reply reply) { got = reply; });
    if (bytes)
        *bytes = got.bytes;
    return got.code;
}

struct Run {
    int code = -1;
    QString out, err;
};

Run command(const QStringList &args)
{
    Run r;
    QTextStream out(&r.out), err(&r.err);
    r.code = server::runCommand(args, out, err);
    out.flush();
    err.flush();
    return r;
}

} // namespace

class TestServerStore : public QObject {
    Q_OBJECT
private slots:
    void expiryByTheClock_data();
    void expiryByTheClock();
    void expiryRunsByItself();
    void mailSurvivesAFailingFolder();
    void mailIsTurkishMime();
    void schemaVersions();
    void operatorCommands();
    void membersFileErrorsNameTheirLine();
};

void TestServerStore::expiryByTheClock_data()
{
    QTest::addColumn<qint64>("waited"); // seconds between registration and confirmation
    QTest::addColumn<int>("reply");
    QTest::newRow("just in time") << qint64(24 * 3600) << 1;
    QTest::newRow("one second late") << qint64(24 * 3600 + 1) << 2;
    QTest::newRow("a week late") << qint64(7 * 24 * 3600) << 2;
}

void TestServerStore::expiryByTheClock()
{
    QFETCH(qint64, waited);
    QFETCH(int, reply);
    ServerFixture f;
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
    bool ok = false;
    QTRY_COMPARE(f.store.applications(QStringLiteral("expired"), &ok).size(), std::size_t(1));
    QCOMPARE(f.store.applications(QStringLiteral("expired"), &ok)[0].nick, QByteArray("@KARIA"));
    // A confirmed one does not expire.
    QCOMPARE(f.store.applications(QStringLiteral("confirmed"), &ok).size(), std::size_t(1));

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

void TestServerStore::mailSurvivesAFailingFolder()
{
    ServerFixture f;
    // new/ is a file: no message can be put there.
    const QString fresh = f.outbox.folder() + QStringLiteral("/new");
    QVERIFY(QDir(fresh).removeRecursively());
    {
        QFile blocker(fresh);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    QByteArray bytes;
    QCOMPARE(ask(f, testreq::registration(), &bytes), quint8(100));
    QCOMPARE(f.store.undeliveredMail().size(), std::size_t(1));
    QCOMPARE(f.handler->flushOutbox(), 1);

    QVERIFY(QFile::remove(fresh));
    QVERIFY(f.outbox.prepare(nullptr));
    QCOMPARE(f.handler->flushOutbox(), 0);
    QCOMPARE(f.handler->flushOutbox(), 0);
    const QList<QByteArray> mails = f.mails();
    QCOMPARE(mails.size(), 1);
    QCOMPARE(ServerFixture::codeInMail(mails[0]), bytes.mid(2));
    QVERIFY(f.store.undeliveredMail().empty());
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
    const QList<QByteArray> mails = f.mails();
    QCOMPARE(mails.size(), 1);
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

void TestServerStore::schemaVersions()
{
    ServerFixture f;
    QCOMPARE(f.store.schemaVersion(), server::Store::kSchemaVersion);
    QCOMPARE(ask(f, testreq::registration()), quint8(100));
    {
        // A second opening finds the schema in place and the row still there.
        server::Store again;
        QString error;
        QVERIFY2(again.open(f.databasePath(), 1000, &error), qPrintable(error));
        QCOMPARE(again.schemaVersion(), server::Store::kSchemaVersion);
        bool ok = false;
        QCOMPARE(again.applications(QString(), &ok).size(), std::size_t(1));
    }
    // A file from a later version is not touched.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bump"));
        db.setDatabaseName(f.databasePath());
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("INSERT INTO schema_migrations (version, applied_at) VALUES (99, 'later')")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bump"));
    server::Store newer;
    QString error;
    QVERIFY(!newer.open(f.databasePath(), 1000, &error));
    QVERIFY2(error.contains(QStringLiteral("schema version 99")), qPrintable(error));
}

void TestServerStore::operatorCommands()
{
    ServerFixture f;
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
    QVERIFY2(r.out.startsWith(QStringLiteral("1\tpending\t@KARIA\tALI@MAIL.COM\t2026-12-01T12:00:00.000Z")),
             qPrintable(r.out));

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
    QCOMPARE(r.out, QStringLiteral("1 application(s) expired\n"));

    // A folder where the file should be.
    QCOMPARE(command({QStringLiteral("--database"), f.dir.path(), QStringLiteral("list")})
                 .code,
             int(server::ExitFailure));
}

void TestServerStore::membersFileErrorsNameTheirLine()
{
    ServerFixture f;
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
          "# a remark\n"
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
    bool ok = false;
    QVERIFY(!f.store.member("AHMET", &ok)); // nothing went in
    QVERIFY(ok);

    // A nick that is already applied for stops the whole file, with its line.
    write("Ahmet,sifre1,AB,CD,EFG,07,03,1980,IST,okey=1500\n@taken,sifre1,AB,CD,EFG,07,03,1980,IST,\n");
    r = command(import);
    QCOMPARE(r.code, int(server::ExitBadInput));
    QVERIFY2(r.err.contains(path + QStringLiteral(":2: the nick @taken")), qPrintable(r.err));
    QVERIFY(!f.store.member("AHMET", &ok));

    write("Ahmet,sifre1,AB,CD,EFG,07,03,1980,IST,okey=1500;tavla=1200\n\"Ali, Veli\",x\"\"y1,AB,CD,EFG,07,03,1980,IST,\n");
    r = command(import);
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QStringLiteral("2 member(s) added\n"));
    const auto ahmet = f.store.member("ahmet", &ok);
    QVERIFY(ahmet);
    QCOMPARE(ahmet->kind, QStringLiteral("normal"));
    QCOMPARE(ahmet->points, (std::vector<std::pair<QString, qint64>>{{QStringLiteral("okey"), 1500},
                                                                    {QStringLiteral("tavla"), 1200}}));
    QVERIFY(f.store.member("ALI, VELI", &ok));
    // The password is kept only as a hash, and it is the one given.
    const auto secrets = f.store.memberSecrets("AHMET", "normal");
    QVERIFY(secrets);
    QVERIFY(secrets->passwordHash.startsWith("$argon2id$"));
    QVERIFY(server::Hasher::verify(secrets->passwordHash, "SIFRE1"));
    QVERIFY(!server::Hasher::verify(secrets->passwordHash, "SIFRE2"));
}

QTEST_GUILESS_MAIN(TestServerStore)
#include "test_server_store.moc"
