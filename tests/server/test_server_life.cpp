// A nick's life after its confirmation, on both stores: approval with its mail and payment
// key, payment notices (wrong keys throttled), the purchase (once per reference) and the
// transfer it allows, refusal and lapse freeing the nick, each step audited and mailed; and
// a store written by the previous schema brought up to date with its rows.
#include "Client.h"
#include "Commands.h"
#include "Requests.h"
#include "ServerFixture.h"
#include "ServerProcess.h"

#include "server/app/Cli.h"
#include "server/life/NickLife.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>
#include <QTimeZone>
#include <QUrl>

using protocol::encodeRequest;

namespace {

// The normal members in these tests must be added with this code. transferFromRegistered()
// replaces only nick and password on the normal side and leaves the code that
// testreq::transferFields() put there.
const SecurityCodeAnswers kCode{"ABC", "ABC", "ABC", "01", "02", "1990", "ABC"};

// Each request gets a connection of its own, and the reply counts as whole once the server closes
// it. A failed connection or ten seconds without a close comes back as readable text, so the
// caller's comparison fails and shows the cause.
QByteArray ask(ServerFixture &f, const protocol::Request &r)
{
    Client c(f.port());
    if (!c.connected())
        return "no connection";
    c.send(encodeRequest(r));
    // qWaitFor keeps the event loop running while it waits. A blocking wait would stop the signals
    // that set c.closed.
    return QTest::qWaitFor([&] { return c.closed; }, 10000) ? c.received : QByteArray("timeout");
}

// The header line as it stands in the raw mail: an encoded word holding the UTF-8 subject in
// base64. The subject "ab" gives "Subject: =?UTF-8?B?YWI=?=". Mails are found by this text, so the
// whole subject has to match.
QByteArray subjectOf(const QString &subject)
{
    return "Subject: =?UTF-8?B?" + subject.toUtf8().toBase64() + "?=";
}

// The mails in the outbox with this subject, their bodies as text.
QStringList mailsAbout(ServerFixture &f, const QString &subject)
{
    // The queue has to be empty before the mails are read, or one still on its way would be
    // missed. QVERIFY returns without a value and can't be used in a function that returns a list,
    // so the failure is recorded by hand and the function goes on.
    if (!f.settleMail())
        QTest::qFail("the outbox did not settle", __FILE__, __LINE__);
    QStringList out;
    // The body starts after the blank line that ends the headers, hence the four bytes skipped.
    // Line ends become plain \n, because indentedAfter() splits on that alone.
    for (const QByteArray &m : f.mails())
        if (m.contains(subjectOf(subject)))
            out << QString::fromUtf8(m.mid(m.indexOf("\r\n\r\n") + 4)).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return out;
}

// The indented line after `after` in a mail's body.
QString indentedAfter(const QString &body, const QString &after)
{
    // If `after` isn't in the body, indexOf gives -1 and mid(-1) keeps the whole text, so the
    // search then covers every line. An empty body, as value(0) gives for an empty list, ends in
    // an empty string.
    const QStringList lines = body.mid(body.indexOf(after)).split(QLatin1Char('\n'));
    for (const QString &l : lines)
        if (l.startsWith(QLatin1String("    ")))
            return l.trimmed();
    return {};
}

// Only the address of the payment form is set, since the approval mail is checked for it. The
// other settings keep the values server::LifeSettings starts with.
server::LifeSettings lifeSettings()
{
    server::LifeSettings s;
    s.paymentFormUrl = QStringLiteral("https://www.example.net/odeme");
    return s;
}

// A transfer from a decorated nick registered by testreq::registration() (its password and
// security code) to a normal member with kCode.
protocol::Request transferFromRegistered(const QByteArray &decorated, const QByteArray &normal,
                                         const QByteArray &normalPassword)
{
    // transferFields() fills in a complete request, and only what ties it to the two accounts is
    // replaced. The decorated side takes the security code of registrationFields(), because that
    // is what the nick was registered with.
    protocol::TransferRequest r = testreq::transferFields();
    r.decorated.nick = decorated;
    r.decorated.password = "GIZLI5";
    r.decorated.code = testreq::registrationFields().code;
    r.normal.nick = normal;
    r.normal.password = normalPassword;
    return r.toRequest({200, 699});
}

// A registration confirmed over the wire, as a member makes it.
bool confirmedOverTheWire(ServerFixture &f, const QByteArray &nick, const QByteArray &mail)
{
    // The confirmation is sent only if the registration was answered with 100, as && stops at the
    // first failure. A confirmation that is accepted is answered with the single byte 1.
    return replyCode(ask(f, testreq::registration(nick, mail))) == 100 &&
           ask(f, testreq::confirmation(nick, mail)) == QByteArray(1, '\1');
}


// Audit rows as "actor action", in the order the store returns them, for instance "ayse approved".
// A failed read turns into an empty list, so a comparison with the expected steps fails instead of
// crashing.
QStringList actions(ServerFixture &f, const QByteArray &nick)
{
    QStringList out;
    for (const server::AuditRow &r : f.store.audit(nick).value_or(std::vector<server::AuditRow>{}))
        out << r.actor + QLatin1Char(' ') + r.action;
    return out;
}

// Every value of every row a statement gives, as text, read on a connection of its own.
QStringList valuesOf(ServerFixture &f, const QString &sql)
{
    // The connection has a name of its own so that it doesn't replace the default connection or
    // one the store uses.
    const QString name = QStringLiteral("peek");
    QStringList out;
    {
        // The connection and the query live in this inner block so that both are gone before
        // removeDatabase() below. Qt warns about a connection still in use when it is removed, and
        // queries on it stop working.
        QSqlDatabase db = f.ownConnection(name);
        // An error is returned as the only value, starting with "cannot", so that it shows up in
        // the caller's comparison. A caller that only checks that something is absent must rule
        // this text out first.
        if (!db.isOpen())
            return {QStringLiteral("cannot open: ") + db.lastError().text()};
        QSqlQuery q(db);
        if (!q.exec(sql))
            return {QStringLiteral("cannot read: ") + q.lastError().text()};
        // A null value is written as the word NULL, which keeps it apart from an empty string. The
        // check for wiped data depends on that difference.
        while (q.next())
            for (int i = 0; i < q.record().count(); ++i)
                out << (q.value(i).isNull() ? QStringLiteral("NULL")
                                            : QString::fromUtf8(q.value(i).toByteArray()));
    }
    QSqlDatabase::removeDatabase(name);
    return out;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot with the same name plus _data fills that
// test's rows beforehand. Every test but noticeFieldsChecked runs on each store driver; that one
// checks text alone and needs no store.
class TestServerLife : public QObject {
    Q_OBJECT
private slots:
    void wholeLife_data() { addDriverRows(); }
    void wholeLife();
    void refusalFreesTheNick_data();
    void refusalFreesTheNick();
    void lapseAtTheDeadline_data() { addDriverRows(); }
    void lapseAtTheDeadline();
    void previousSchemaKeepsItsRows_data() { addDriverRows(); }
    void previousSchemaKeepsItsRows();
    void operatorCommands_data() { addDriverRows(); }
    void operatorCommands();
    void reissuedKeyReplacesTheOld_data() { addDriverRows(); }
    void reissuedKeyReplacesTheOld();
    void noticeFieldsChecked_data();
    void noticeFieldsChecked();
    void commandOutputEscaped_data() { addDriverRows(); }
    void commandOutputEscaped();
    void paymentKeyForgottenOnceSent_data() { addDriverRows(); }
    void paymentKeyForgottenOnceSent();
    void endedApplicationsKeepNoPersonalData_data();
    void endedApplicationsKeepNoPersonalData();
    void failuresPrunedPastTheirWindow_data() { addDriverRows(); }
    void failuresPrunedPastTheirWindow();
};

// One nick is taken through all steps in order, each relying on the state the last one left. Time
// moves only where f.now is changed, so deadlines and throttling can be checked without waiting.
void TestServerLife::wholeLife()
{
    QFETCH(Driver, driver);
    FixtureOptions o;
    o.driver = driver;
    ServerFixture f(o);
    server::NickLife life(f.store, lifeSettings());
    using S = server::Store;
    // The nick registers and confirms over the wire, while the normal member is put straight into
    // the store with 700 points in one game, which the transfer at the end takes over.
    QVERIFY(confirmedOverTheWire(f, "@KARIA", "ALI@MAIL.COM"));
    QVERIFY(f.addNormal("ESKI", "NORMAL1", kCode, {{QStringLiteral("okey"), 700}}));
    // Not bought yet: no transfer.
    QCOMPARE(ask(f, transferFromRegistered("@KARIA", "ESKI", "NORMAL1")), QByteArray(1, char(203)));

    // Approved at 12:00 UTC on 1 December: to be bought by 5 December, 15:00 in Istanbul.
    QCOMPARE(life.approve("@karia", f.now, QStringLiteral("ayse")), S::StepResult::Done);
    const QStringList approval = mailsAbout(f, QStringLiteral("Süslü nick başvurunuz onaylandı"));
    QCOMPARE(approval.size(), 1);
    // Approved as @karia, the nick is still written as @KARIA in the mail, so case doesn't matter
    // when a nick is looked up. The deadline is four days on: 12:00 UTC on the 5th is 15:00 in
    // Istanbul, three hours ahead.
    QVERIFY2(approval[0].contains(QStringLiteral("@KARIA nicki için yaptığınız başvuru onaylandı")) &&
                 approval[0].contains(QStringLiteral("05.12.2026 saat 15:00 (Türkiye saati)")) &&
                 approval[0].contains(QStringLiteral("https://www.example.net/odeme")) &&
                 approval[0].contains(QStringLiteral("spam")),
             qPrintable(approval[0]));
    const QByteArray key = indentedAfter(approval[0], QStringLiteral("ödeme anahtarını")).toLatin1();
    // The key is written like the AAAA-BBBB-CCCC used below: twelve characters and two dashes make
    // 14. A different size mostly means that the mail's layout changed and indentedAfter() picked
    // up another line.
    QCOMPARE(key.size(), 14);
    // An approved nick can't be approved a second time. Otherwise a repeated approval could issue
    // another key or move the deadline.
    QCOMPARE(life.approve("@KARIA", f.now, QStringLiteral("ayse")), S::StepResult::WrongState);

    // The fields are reference, amount, day, note and sender. paymentNotice() stores the amount as
    // it is given: "150 TL" passes here, though checkNoticeFields() refuses it. Whoever takes text
    // from a form or a command line has to run that check first.
    server::PaymentNotice notice{QStringLiteral("HAVALE-77"), QStringLiteral("150 TL"), QStringLiteral("2026-12-02"),
                                 QStringLiteral("Ziraat"), QStringLiteral("192.0.2.7")};
    // Wrong keys: five are told so, then even the right key is refused for a while.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(life.paymentNotice("@KARIA", "AAAA-BBBB-CCCC", notice, f.now, QStringLiteral("member")),
                 S::NoticeResult::WrongKey);
    // The sixth try has the right key and is refused all the same. The throttle therefore goes
    // before the key check; the other way round, guessing could go on until a key fitted.
    QCOMPARE(life.paymentNotice("@KARIA", key, notice, f.now, QStringLiteral("member")), S::NoticeResult::Throttled);
    // Another sender is refused too: the nick has had its five.
    notice.sender = QStringLiteral("198.51.100.1");
    // Failures are counted for the sender and for the nick separately. The new sender has none of
    // its own, so it is the nick's count of five that refuses it.
    QCOMPARE(life.paymentNotice("@KARIA", key, notice, f.now, QStringLiteral("member")), S::NoticeResult::Throttled);
    // Failures count for 15 minutes. After 16 the five above are out of the window, and the next
    // notice is judged by its key again.
    f.now = f.now.addSecs(16 * 60);
    // The key as a member may type it: small letters, no dashes.
    QCOMPARE(life.paymentNotice("@KARIA", key.toLower().replace("-", ""), notice, f.now, QStringLiteral("member")),
             S::NoticeResult::Stored);
    // A second notice with the right key replaces what the first one said instead of adding
    // another. The amount read back below shows that the later figure is the one kept.
    notice.amount = QStringLiteral("160 TL");
    QCOMPARE(life.paymentNotice("@KARIA", key, notice, f.now, QStringLiteral("member")), S::NoticeResult::Amended);
    // The first dereference takes the store's answer, the second the notice inside it.
    QCOMPARE((*f.store.paymentNoticeOf("@KARIA"))->amount, QStringLiteral("160 TL"));
    QCOMPARE(life.paymentNotice("@YOK", key, notice, f.now, QStringLiteral("member")), S::NoticeResult::UnknownNick);

    // Bought once for one reference, whatever number of times the shop says so.
    bool again = true;
    // `again` starts as true, so the check after this call proves that markBought() sets it to
    // false itself on a first purchase.
    QCOMPARE(life.markBought("@KARIA", QStringLiteral("SIP-1"), f.now, QStringLiteral("shop"), &again),
             S::StepResult::Done);
    QVERIFY(!again);
    // The same reference again counts as the same purchase: the answer is still Done, and only
    // `again` tells the difference. The shop can therefore repeat a call whose answer it never
    // got.
    QCOMPARE(life.markBought("@KARIA", QStringLiteral("SIP-1"), f.now, QStringLiteral("shop"), &again),
             S::StepResult::Done);
    QVERIFY(again);
    // Another reference for a nick already bought is a different purchase and is refused, so the
    // first reference stands.
    QCOMPARE(life.markBought("@KARIA", QStringLiteral("SIP-2"), f.now, QStringLiteral("shop"), &again),
             S::StepResult::WrongState);
    // Three calls of markBought() lead to one welcome mail. Neither the repeated call nor the
    // refused one sends another.
    const QStringList welcome = mailsAbout(f, QStringLiteral("Süslü nickiniz kullanıma açıldı"));
    QCOMPARE(welcome.size(), 1);
    QVERIFY(welcome[0].contains(QStringLiteral("@KARIA nickiniz kullanıma açıldı")));
    // After the purchase even the right key no longer brings a notice in. The member is told that
    // the nick is bought, not that the state or the key is wrong.
    QCOMPARE(life.paymentNotice("@KARIA", key, notice, f.now, QStringLiteral("member")), S::NoticeResult::Bought);

    // A member now: the transfer takes its points.
    QCOMPARE(ask(f, transferFromRegistered("@KARIA", "ESKI", "NORMAL1")), QByteArray(1, char(208)));
    // The list is exact, so it also shows what leaves no step: the second approval, the wrong
    // keys, the throttled tries, the repeated purchase, the one with another reference, and both
    // transfers.
    QCOMPARE(actions(f, "@KARIA"),
             (QStringList{QStringLiteral("applicant registered"), QStringLiteral("applicant confirmed"),
                          QStringLiteral("ayse approved"), QStringLiteral("member payment notice"),
                          QStringLiteral("member payment notice amended"), QStringLiteral("shop bought")}));
}

void TestServerLife::refusalFreesTheNick_data()
{
    addDriverColumn();
    QTest::addColumn<QString>("from");
    QTest::addColumn<bool>("refused");
    // Two drivers and four states make eight rows. Only a confirmed or an approved nick can be
    // refused: a pending one isn't confirmed yet, and a bought one belongs to a member. Comparing
    // with a QByteArray compares the letters, not the pointers.
    for (Driver d : {Driver::SQLite, Driver::PostgreSQL})
        for (const char *from : {"pending", "confirmed", "approved", "bought"})
            QTest::addRow("%s, %s", driverName(d), from)
                << d << QString::fromLatin1(from) << (from == QByteArray("confirmed") || from == QByteArray("approved"));
}

// The application is put into the store directly in the state the row names, so each state is
// tried without the steps that lead to it. All rows share the same refusal; only the expected
// outcome differs.
void TestServerLife::refusalFreesTheNick()
{
    QFETCH(Driver, driver);
    QFETCH(QString, from);
    QFETCH(bool, refused);
    FixtureOptions o;
    o.driver = driver;
    ServerFixture f(o);
    server::NickLife life(f.store, lifeSettings());
    QVERIFY(f.addApplication("@RED", "RED@MAIL.COM", "GIZLI5", kCode, from));
    const QString reason = QStringLiteral("Nick başka bir üyenin adına çok benziyor.");
    QCOMPARE(life.refuse("@RED", reason, f.now, QStringLiteral("ayse")),
             refused ? server::Store::StepResult::Done : server::Store::StepResult::WrongState);
    const QStringList mails = mailsAbout(f, QStringLiteral("Süslü nick başvurunuz onaylanmadı"));
    // A refusal in the wrong state must not send a mail either, or the applicant would hear of a
    // refusal that never took place.
    QCOMPARE(mails.size(), refused ? 1 : 0);
    if (!refused)
        return;
    QVERIFY(mails[0].contains(QStringLiteral("Sebebi: ") + reason));
    // Wiped, and the nick and the address are free again at once.
    const auto rows = *f.store.applications(QStringLiteral("refused"));
    // The row itself stays in the state "refused"; the nick becomes free although the application
    // is still on record.
    QCOMPARE(rows.size(), std::size_t(1));
    QCOMPARE(replyCode(ask(f, testreq::registration("@RED", "RED@MAIL.COM"))), 100);
    // The audit is kept by nick, not by application. The new registration is therefore the last
    // step, and the refusal of the earlier application is still listed before it.
    QCOMPARE(actions(f, "@RED").last(), QStringLiteral("applicant registered"));
    QVERIFY(actions(f, "@RED").contains(QStringLiteral("ayse refused")));
}

// The deadline is tried one second before and one second after, with the housekeeping run by hand
// each time. The same registration by another applicant shows whether the nick is still held.
void TestServerLife::lapseAtTheDeadline()
{
    QFETCH(Driver, driver);
    FixtureOptions o;
    o.driver = driver;
    ServerFixture f(o);
    server::NickLife life(f.store, lifeSettings());
    QVERIFY(confirmedOverTheWire(f, "@GEC", "GEC@MAIL.COM"));
    QCOMPARE(life.approve("@GEC", f.now, QStringLiteral("operator")), server::Store::StepResult::Done);
    const QByteArray key =
        indentedAfter(mailsAbout(f, QStringLiteral("Süslü nick başvurunuz onaylandı")).value(0), QStringLiteral("ödeme anahtarını"))
            .toLatin1();
    // Four days after the approval, since f.now hasn't moved since then.
    const QDateTime deadline = f.now.addDays(4);
    int expired = -1, lapsed = -1;
    // expireNow() reports its two counts through a callback, so the test has to wait for them.
    // Both are set back to -1 first; a count is never negative, so lapsed >= 0 means that this run
    // has answered and not the one before.
    const auto housekeeping = [&] {
        expired = lapsed = -1;
        f.handler->expireNow([&](int e, int l) { expired = e, lapsed = l; });
        QVERIFY(QTest::qWaitFor([&] { return lapsed >= 0; }));
    };

    f.now = deadline.addSecs(-1);
    housekeeping();
    QCOMPARE(lapsed, 0);
    // The address is a new one, so 201 can only be due to the nick, which is still held a second
    // before the deadline.
    QCOMPARE(replyCode(ask(f, testreq::registration("@GEC", "BASKA@MAIL.COM"))), 201);
    f.now = deadline.addSecs(1);
    housekeeping();
    QCOMPARE(lapsed, 1);
    // The two counts are separate: expired is for registrations never confirmed in time, lapsed
    // for approved nicks not bought in time. This nick must be counted only in the second.
    QCOMPARE(expired, 0);
    const QStringList mails = mailsAbout(f, QStringLiteral("Süslü nick başvurunuz silindi"));
    QCOMPARE(mails.size(), 1);
    QVERIFY(mails[0].contains(QStringLiteral("4 gün içinde satın alınmadığı için silindi")));
    // The right key arrives after the deadline. The answer is Lapsed and not UnknownNick, so a
    // member who paid too late learns what happened.
    server::PaymentNotice notice{QStringLiteral("R"), QStringLiteral("1"), QStringLiteral("2026-12-05"), {},
                                 QStringLiteral("192.0.2.1")};
    QCOMPARE(life.paymentNotice("@GEC", key, notice, f.now, QStringLiteral("member")),
             server::Store::NoticeResult::Lapsed);
    // This has to be checked before the nick is registered again below, because the new
    // application adds its own step to the same nick's audit.
    QCOMPARE(actions(f, "@GEC").last(), QStringLiteral("system lapsed"));
    QCOMPARE(replyCode(ask(f, testreq::registration("@GEC", "BASKA@MAIL.COM"))), 100);
}

// A store is created with schema 2 and filled with plain SQL, then opened as usual, which upgrades
// it. After that the rows are checked, and the present methods are used on them to show that old
// applications can still go on.
void TestServerLife::previousSchemaKeepsItsRows()
{
    QFETCH(Driver, driver);
    QTemporaryDir dir;
    const QString database =
        driver == Driver::SQLite ? dir.filePath(QStringLiteral("old.sqlite")) : freshPgDatabase();
    // Nicks and addresses are stored as bytes, and each driver writes a byte literal in its own
    // way. "A" is 41 in hex, so it becomes X'41' for SQLite and '\x41'::bytea for PostgreSQL.
    const char *bytes = driver == Driver::SQLite ? "X'%1'" : "'\\x%1'::bytea";
    const auto b = [&](const QByteArray &v) { return QString::fromLatin1(bytes).arg(QString::fromLatin1(v.toHex())); };
    {
        // A store as the previous version left it, with an application in every state it knew.
        server::Store old;
        QString error;
        // The last argument stops the schema at version 2. The comparison below makes sure of it,
        // as otherwise the upgrade would have nothing to do and the test would still pass.
        QVERIFY2(old.open(database, 1000, &error, false, 2), qPrintable(error));
        QCOMPARE(*old.schemaVersion(), 2);
        QSqlDatabase db = driver == Driver::SQLite ? QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v2"))
                                                   : QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("v2"));
        if (driver == Driver::SQLite) {
            db.setDatabaseName(database);
        } else {
            // For PostgreSQL the database is given as a URL, while Qt wants its parts one by one.
            // The path starts with a slash that isn't part of the name, so mid(1) drops it.
            const QUrl url(database);
            db.setHostName(url.host());
            db.setPort(url.port());
            db.setUserName(url.userName());
            db.setDatabaseName(url.path().mid(1));
        }
        QVERIFY(db.open());
        QSqlQuery q(db);
        // The position in this list is also the number in the nick, so @ESKI0 is pending, @ESKI1
        // confirmed, @ESKI2 approved, @ESKI3 bought and @ESKI4 expired. The checks after the
        // upgrade rely on these numbers.
        const QStringList states{QStringLiteral("pending"), QStringLiteral("confirmed"), QStringLiteral("approved"),
                                 QStringLiteral("bought"), QStringLiteral("expired")};
        for (int i = 0; i < states.size(); ++i) {
            const QByteArray nick = "@ESKI" + QByteArray::number(i);
            QVERIFY2(q.exec(QStringLiteral("INSERT INTO applications (nick, nick_key, email, email_key, password_hash,"
                                           " code_hash, state, created_at, changed_at) VALUES (%1, %1, %2, %2, 'h',"
                                           " 'c', '%3', '2026-11-30T10:00:00.000Z', '2026-11-30T10:00:00.000Z')"
                                           " RETURNING id")
                                .arg(b(nick), b("E" + QByteArray::number(i) + "@MAIL.COM"), states[i])) &&
                         q.next(),
                     qPrintable(q.lastError().text()));
            const qint64 id = q.value(0).toLongLong();
            // The INSERT returns its id as a result row. finish() closes that result before the
            // same query object runs the next statement.
            q.finish();
            // Each application also gets a mail that is still waiting, tied to it by its id. The
            // upgrade has to keep these five as well.
            QVERIFY(q.exec(QStringLiteral("INSERT INTO outbox (application_id, recipient, message, created_at)"
                                          " VALUES (%1, %2, %2, '2026-11-30T10:00:00.000Z')")
                               .arg(id)
                               .arg(b("E@MAIL.COM"))));
        }
        db.close();
    }
    // By now the block has ended, so the query, the connection and the old store are all gone. The
    // connection can be removed, and the store below opens a database nobody else is using.
    QSqlDatabase::removeDatabase(QStringLiteral("v2"));

    server::Store store;
    QString error;
    QVERIFY2(store.open(database, 1000, &error), qPrintable(error));
    QCOMPARE(*store.schemaVersion(), server::Store::kSchemaVersion);
    // An empty state asks for the applications in every state. The result is kept in a variable of
    // its own because `rows` only refers to what is inside it.
    const auto stored = store.applications(QString());
    QVERIFY(stored.ok());
    const auto &rows = *stored;
    QCOMPARE(rows.size(), std::size_t(5));
    QCOMPARE(rows[3].state, QStringLiteral("bought"));
    QCOMPARE(rows[4].nick, QByteArray("@ESKI4"));
    // Ended before its data was wiped: wiped now, and a late confirmation is still told it expired.
    QCOMPARE(rows[4].mail, QByteArray());
    // The address is gone from the row, yet the confirmation is recognised as belonging to it and
    // is answered with Expired. The upgrade must therefore keep enough to compare an address with
    // before wiping it.
    QCOMPARE(store.confirm("@ESKI4", "E4@MAIL.COM", QDateTime::currentDateTimeUtc(), QDateTime::currentDateTimeUtc()),
             server::Store::ConfirmResult::Expired);
    QCOMPARE(store.undeliveredMail()->size(), std::size_t(5));
    // The new states are taken, and an ended application's nick is free while a live one's is not.
    server::NickLife life(store, lifeSettings());
    // There is no fixture here and so no f.now; the steps below run at the machine's own time.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // @ESKI1 was left confirmed by the old schema, a state that can be refused. "refused" is a
    // state that schema 2 didn't have, so this also shows that the upgraded table accepts it.
    QCOMPARE(life.refuse("@ESKI1", QStringLiteral("uygun değil"), now, QStringLiteral("operator")),
             server::Store::StepResult::Done);
    server::NewApplication a;
    a.nick = "@ESKI1";
    a.mail = "YENI@MAIL.COM";
    a.passwordHash = a.codeHash = "h";
    QCOMPARE(registerResult(store.registerApplication(a, a.mail, now, [](qint64) { return QByteArray("m"); })),
             server::Store::RegisterResult::Registered);
    // @ESKI2 is approved and therefore still held. The address is a new one, so the nick alone is
    // the reason for the refusal.
    a.nick = "@ESKI2";
    a.mail = "YENI2@MAIL.COM";
    QCOMPARE(registerResult(store.registerApplication(a, a.mail, now, [](qint64) { return QByteArray("m"); })),
             server::Store::RegisterResult::NickTaken);
    // Approved before there were payment keys: it gets one now, and its notice is taken with it.
    const std::size_t mailsBefore = store.undeliveredMail()->size();
    QCOMPARE(life.reissueKey("@ESKI2", now, QStringLiteral("operator")), server::Store::StepResult::Done);
    const auto waiting = *store.undeliveredMail();
    // Exactly one mail is added, and it is read from the end of the list. Nothing is sent in this
    // test, so the message still contains the key.
    QCOMPARE(waiting.size(), mailsBefore + 1);
    const QString body = QString::fromUtf8(waiting.back().message).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QByteArray key = indentedAfter(body, QStringLiteral("ödeme anahtarını")).toLatin1();
    QCOMPARE(key.size(), 14);
    const server::PaymentNotice notice{QStringLiteral("EFT-1"), QStringLiteral("150"), QStringLiteral("2026-12-02"),
                                       QString(), QStringLiteral("operator")};
    QCOMPARE(life.paymentNotice("@ESKI2", key, notice, now, QStringLiteral("operator")),
             server::Store::NoticeResult::Stored);
}

// Two nicks are used: @BIR gets a new key before its deadline, @IKI asks for one too early and
// then too late.
void TestServerLife::reissuedKeyReplacesTheOld()
{
    QFETCH(Driver, driver);
    FixtureOptions o;
    o.driver = driver;
    ServerFixture f(o);
    server::NickLife life(f.store, lifeSettings());
    using S = server::Store;
    const QString subject = QStringLiteral("Süslü nick başvurunuz onaylandı");
    QVERIFY(confirmedOverTheWire(f, "@BIR", "BIR@MAIL.COM"));
    QVERIFY(confirmedOverTheWire(f, "@IKI", "IKI@MAIL.COM"));
    // The nick is confirmed but not approved, so there is no key to replace yet. A nick nobody
    // applied for gets a different answer.
    QCOMPARE(life.reissueKey("@BIR", f.now, QStringLiteral("operator")), S::StepResult::WrongState);
    QCOMPARE(life.reissueKey("@YOK", f.now, QStringLiteral("operator")), S::StepResult::UnknownNick);
    QCOMPARE(life.approve("@BIR", f.now, QStringLiteral("ayse")), S::StepResult::Done);
    const QStringList first = mailsAbout(f, subject);
    QCOMPARE(first.size(), 1);
    const QByteArray oldKey = indentedAfter(first[0], QStringLiteral("ödeme anahtarını")).toLatin1();

    // A day later the member has lost the mail: a new key, by the same deadline.
    f.now = f.now.addDays(1);
    QCOMPARE(life.reissueKey("@bir", f.now, QStringLiteral("operator")), S::StepResult::Done);
    const QStringList both = mailsAbout(f, subject);
    QCOMPARE(both.size(), 2);
    // Both mails have the same subject, and the test doesn't rely on their order. The one without
    // the old key is the new one.
    const QString second = both[0].contains(QString::fromLatin1(oldKey)) ? both[1] : both[0];
    const QByteArray newKey = indentedAfter(second, QStringLiteral("ödeme anahtarını")).toLatin1();
    QCOMPARE(newKey.size(), 14);
    QVERIFY(newKey != oldKey);
    // The deadline still counts from the approval on 1 December. Had it been counted from the new
    // key, a day later, the mail would say 06.12.2026.
    QVERIFY2(second.contains(QStringLiteral("05.12.2026 saat 15:00")), qPrintable(second));

    server::PaymentNotice notice{QStringLiteral("HAVALE-1"), QStringLiteral("150"), QStringLiteral("2026-12-02"),
                                 QString(), QStringLiteral("192.0.2.7")};
    // The old key stops working as soon as the new one is issued. This one failure is below the
    // limit of five, so the next notice is still accepted.
    QCOMPARE(life.paymentNotice("@BIR", oldKey, notice, f.now, QStringLiteral("member")), S::NoticeResult::WrongKey);
    QCOMPARE(life.paymentNotice("@BIR", newKey, notice, f.now, QStringLiteral("member")), S::NoticeResult::Stored);
    QCOMPARE(actions(f, "@BIR"),
             (QStringList{QStringLiteral("applicant registered"), QStringLiteral("applicant confirmed"),
                          QStringLiteral("ayse approved"), QStringLiteral("operator payment key reissued"),
                          QStringLiteral("member payment notice")}));

    // Past its deadline a nick is about to lapse: no new key.
    QCOMPARE(life.approve("@IKI", f.now, QStringLiteral("ayse")), S::StepResult::Done);
    // @IKI was approved on 2 December and has until the 6th; it is now the 7th. No housekeeping
    // has run, so nothing has marked the nick as lapsed, and the deadline itself must refuse the
    // new key.
    f.now = f.now.addDays(5);
    QCOMPARE(life.reissueKey("@IKI", f.now, QStringLiteral("operator")), S::StepResult::WrongState);
}

// Each row gives the text of the fields, the fault expected and the day read from the date. Rows
// with a fault expect an invalid QDate, so a refused notice must not hand back a day either.
void TestServerLife::noticeFieldsChecked_data()
{
    QTest::addColumn<QString>("amount");
    QTest::addColumn<QString>("date");
    QTest::addColumn<int>("fault");
    QTest::addColumn<QDate>("paid");
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QString>("note");
    using F = server::NoticeFault;
    // Today is 15 December 2026.
    QTest::newRow("whole") << "150" << "2026-12-14" << int(F::None) << QDate(2026, 12, 14) << QStringLiteral("EFT-1") << QString();
    QTest::newRow("kuruş with a comma") << "150,50" << "14.12.2026" << int(F::None) << QDate(2026, 12, 14) << QStringLiteral("EFT-1") << QString();
    // The day comes first in the form with points, and single digits are accepted: 1.2.2026 is 1
    // February, not 2 January.
    QTest::newRow("kuruş with a point") << "150.5" << "1.2.2026" << int(F::None) << QDate(2026, 2, 1) << QStringLiteral("EFT-1") << QString();
    // One day ahead is allowed, because it may already be tomorrow where the member is. The 17th,
    // two days ahead, is refused further down.
    QTest::newRow("tomorrow (another time zone)") << "1" << "2026-12-16" << int(F::None) << QDate(2026, 12, 16) << QStringLiteral("EFT-1") << QString();
    QTest::newRow("words for an amount") << "çok para" << "2026-12-14" << int(F::Amount) << QDate() << QStringLiteral("EFT-1") << QString();
    QTest::newRow("a currency") << "150 TL" << "2026-12-14" << int(F::Amount) << QDate() << QStringLiteral("EFT-1") << QString();
    QTest::newRow("three decimals") << "150,505" << "2026-12-14" << int(F::Amount) << QDate() << QStringLiteral("EFT-1") << QString();
    QTest::newRow("words for a day") << "150" << "geçen hafta" << int(F::Date) << QDate() << QStringLiteral("EFT-1") << QString();
    // February has no 31st, and the date must not be carried over into March.
    QTest::newRow("no such day") << "150" << "31.02.2026" << int(F::Date) << QDate() << QStringLiteral("EFT-1") << QString();
    QTest::newRow("the day after tomorrow") << "150" << "2026-12-17" << int(F::Date) << QDate() << QStringLiteral("EFT-1") << QString();
    // One year back from today is 15 December 2025, so the 14th is just outside the limit.
    QTest::newRow("over a year ago") << "150" << "2025-12-14" << int(F::Date) << QDate() << QStringLiteral("EFT-1") << QString();
    // The text would set a terminal's window title and then clear its screen. It is used for the
    // reference and for the note, as neither may contain such characters.
    const QString title = QStringLiteral("\x1b]0;kapandi\x07\x1b[2J");
    QTest::newRow("a terminal escape in the reference")
        << "150" << "2026-12-14" << int(F::Control) << QDate() << title << QString();
    // The line break and the tab would let a reference look like a further line in the
    // tab-separated output of the commands.
    QTest::newRow("a line break in the reference")
        << "150" << "2026-12-14" << int(F::Control) << QDate() << QStringLiteral("EFT-1\n2026-12-15\toperator") << QString();
    // U+009B is a single character that terminals may read like ESC followed by [. Checking only
    // for characters below a space would let it through.
    QTest::newRow("a C1 control in the reference")
        << "150" << "2026-12-14" << int(F::Control) << QDate() << QStringLiteral("EFT-1\u009b2J") << QString();
    QTest::newRow("DEL in the reference")
        << "150" << "2026-12-14" << int(F::Control) << QDate() << QStringLiteral("EFT\x7f-1") << QString();
    QTest::newRow("a terminal escape in the note")
        << "150" << "2026-12-14" << int(F::Control) << QDate() << QStringLiteral("EFT-1") << title;
    QTest::newRow("a tab in the note")
        << "150" << "2026-12-14" << int(F::Control) << QDate() << QStringLiteral("EFT-1") << QStringLiteral("a\tb");
    // The note comes from a text area, so \r and \n are allowed in it, though not in the
    // reference. The tab in the row above is still refused.
    QTest::newRow("line breaks in the note (a text area)")
        << "150" << "2026-12-14" << int(F::None) << QDate(2026, 12, 14) << QStringLiteral("EFT-1")
        << QStringLiteral("Ziraat\r\nŞube 12");
    // An empty field is reported as missing, not as an amount that can't be read.
    QTest::newRow("no amount") << "" << "2026-12-14" << int(F::Missing) << QDate() << QStringLiteral("EFT-1") << QString();
}

void TestServerLife::noticeFieldsChecked()
{
    QFETCH(QString, amount);
    QFETCH(QString, date);
    QFETCH(int, fault);
    QFETCH(QDate, paid);
    QFETCH(QString, reference);
    QFETCH(QString, note);
    const server::NoticeFields fields{QStringLiteral("@BIR"), QStringLiteral("AAAA-BBBB-CCCC"), reference,
                                      amount, date, note};
    // `got` starts out invalid and is compared in every row, with or without a fault. Today is
    // passed in as a fixed day, so the rows don't depend on when the test runs.
    QDate got;
    QCOMPARE(int(server::checkNoticeFields(fields, QDate(2026, 12, 15), &got)), fault);
    QCOMPARE(got, paid);
}

// The same life as above, driven through the operator's commands on the fixture's database. The
// exit codes are part of what is checked: ExitUsage for a command line that can't be used,
// ExitRefused when the nick's state or the key doesn't allow the step.
void TestServerLife::operatorCommands()
{
    QFETCH(Driver, driver);
    FixtureOptions o;
    o.driver = driver;
    ServerFixture f(o);
    // These options follow the arguments of every command. The reasons file is in the fixture's
    // own directory and doesn't exist at first, so the first command has to write it.
    const QStringList base{QStringLiteral("--database"), f.databasePath(), QStringLiteral("--refusal-reasons"),
                           f.dir.filePath(QStringLiteral("reasons.txt")), QStringLiteral("--payment-form-url"),
                           QStringLiteral("https://www.example.net/odeme")};
    const auto run = [&](const QStringList &args) { return command(args + base); };
    QVERIFY(confirmedOverTheWire(f, "@BIR", "BIR@MAIL.COM"));
    QVERIFY(confirmedOverTheWire(f, "@IKI", "IKI@MAIL.COM"));

    // The reasons file is written with the defaults, numbered; a reason is given by its number.
    Run r = run({QStringLiteral("refusal-reasons")});
    QCOMPARE(r.code, 0);
    // Each line holds a number, a tab and the reason, so the second line without its first field
    // is the text of reason 2. The refusal mail below must contain exactly this text.
    const QString second = r.out.split(QLatin1Char('\n')).value(1).section(QLatin1Char('\t'), 1);
    QVERIFY(!second.isEmpty());
    // A number that isn't in the list and a missing reason are both errors of usage. Neither may
    // touch the nick, as the refusal with reason 2 still has to succeed afterwards.
    QCOMPARE(run({QStringLiteral("refuse"), QStringLiteral("@IKI"), QStringLiteral("--reason"), QStringLiteral("99")}).code,
             int(server::ExitUsage));
    QCOMPARE(run({QStringLiteral("refuse"), QStringLiteral("@IKI")}).code, int(server::ExitUsage));
    QCOMPARE(run({QStringLiteral("refuse"), QStringLiteral("@IKI"), QStringLiteral("--reason"), QStringLiteral("2")}).code, 0);
    const QStringList refusal = mailsAbout(f, QStringLiteral("Süslü nick başvurunuz onaylanmadı"));
    QCOMPARE(refusal.size(), 1);
    QVERIFY(refusal[0].contains(QStringLiteral("Sebebi: ") + second));

    // @BIR is confirmed but not yet approved, so it has no key that could be replaced.
    QCOMPARE(run({QStringLiteral("reissue-key"), QStringLiteral("@BIR")}).code, int(server::ExitRefused));
    QCOMPARE(run({QStringLiteral("approve"), QStringLiteral("@BIR")}).code, 0);
    QCOMPARE(run({QStringLiteral("approve"), QStringLiteral("@BIR")}).code, int(server::ExitRefused));
    const QString approvedSubject = QStringLiteral("Süslü nick başvurunuz onaylandı");
    const QByteArray lostKey = indentedAfter(mailsAbout(f, approvedSubject).value(0), QStringLiteral("ödeme anahtarını")).toLatin1();
    // The member lost the mail: a new key goes out, and only it counts.
    r = run({QStringLiteral("reissue-key"), QStringLiteral("@BIR")});
    QCOMPARE(r.code, 0);
    QByteArray key;
    // The mail with the lost key is still among them, so it is skipped. If no second mail had
    // come, key would stay empty and the size check below would fail.
    for (const QString &mail : mailsAbout(f, approvedSubject))
        if (!mail.contains(QString::fromLatin1(lostKey)))
            key = indentedAfter(mail, QStringLiteral("ödeme anahtarını")).toLatin1();
    QCOMPARE(key.size(), 14);
    // The command is given the real day, as a member in Istanbul would count it. A day written
    // into the test would in time be more than a year old and be refused.
    const QString today = QDateTime::currentDateTimeUtc().toTimeZone(QTimeZone("Europe/Istanbul")).date().toString(Qt::ISODate);
    const QStringList notice{QStringLiteral("payment-notice"), QStringLiteral("@BIR"), QStringLiteral("--reference"),
                             QStringLiteral("EFT-5"), QStringLiteral("--date"), today};
    const QStringList amount{QStringLiteral("--amount"), QStringLiteral("150")};
    r = run(notice + amount + QStringList{QStringLiteral("--key"), QString::fromLatin1(lostKey)});
    QCOMPARE(r.code, int(server::ExitRefused));
    QVERIFY(r.err.contains(QStringLiteral("wrong payment key")));
    // Without a key the command doesn't even try: this is an error of usage, while the wrong key
    // above was a refusal.
    QCOMPARE(run(notice + amount).code, int(server::ExitUsage));
    // What the form refuses, the command refuses: nothing is stored or audited.
    r = run(notice + QStringList{QStringLiteral("--amount"), QStringLiteral("çok para"), QStringLiteral("--key"),
                                 QString::fromLatin1(key)});
    QCOMPARE(r.code, int(server::ExitUsage));
    QVERIFY2(r.err.contains(QStringLiteral("--amount takes digits")), qPrintable(r.err));
    r = run(QStringList{QStringLiteral("payment-notice"), QStringLiteral("@BIR"), QStringLiteral("--reference"),
                        QStringLiteral("EFT-5"), QStringLiteral("--date"), QStringLiteral("geçen hafta"),
                        QStringLiteral("--key"), QString::fromLatin1(key)} +
            amount);
    QCOMPARE(r.code, int(server::ExitUsage));
    QVERIFY2(r.err.contains(QStringLiteral("--date takes a day")), qPrintable(r.err));
    QCOMPARE(run(notice + amount + QStringList{QStringLiteral("--key"), QString::fromLatin1(key)}).code, 0);
    const QStringList bought{QStringLiteral("mark-bought"), QStringLiteral("@BIR"), QStringLiteral("--reference"),
                             QStringLiteral("SIP-9")};
    QCOMPARE(run(bought).code, 0);
    r = run(bought);
    // A repeated purchase is a success with exit code 0, so a script that runs the command twice
    // doesn't stop. Only the text says that nothing changed.
    QCOMPARE(r.code, 0);
    QVERIFY(r.out.contains(QStringLiteral("nothing changed")));
    QCOMPARE(mailsAbout(f, QStringLiteral("Süslü nickiniz kullanıma açıldı")).size(), 1);

    r = run({QStringLiteral("audit"), QStringLiteral("@BIR")});
    QCOMPARE(r.code, 0);
    QStringList steps;
    for (const QString &line : r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        steps << line.section(QLatin1Char('\t'), 2, 3);
    // One payment notice is listed although five were tried: the wrong key, the missing key, the
    // bad amount and the bad date left no step.
    QCOMPARE(steps, (QStringList{QStringLiteral("applicant\tregistered"), QStringLiteral("applicant\tconfirmed"),
                                 QStringLiteral("operator\tapproved"), QStringLiteral("operator\tpayment key reissued"),
                                 QStringLiteral("operator\tpayment notice"), QStringLiteral("operator\tbought")}));
    // Without a nick the command prints the audit of all nicks, so the refused texts would be
    // found wherever they had been written.
    r = run({QStringLiteral("audit")});
    QVERIFY2(!r.out.contains(QStringLiteral("çok para")) && !r.out.contains(QStringLiteral("geçen hafta")), qPrintable(r.out));
    r = run({QStringLiteral("list"), QStringLiteral("--state"), QStringLiteral("refused")});
    QCOMPARE(r.code, 0);
    QVERIFY(r.out.contains(QStringLiteral("\trefused\t@IKI\t")));
}

// Stored text with a terminal escape and a line break (written before the form refused them, or
// by the operator's own mark-bought) reaches the terminal escaped, one line per step.
void TestServerLife::commandOutputEscaped()
{
    QFETCH(Driver, driver);
    FixtureOptions o;
    o.driver = driver;
    ServerFixture f(o);
    server::NickLife life(f.store, lifeSettings());
    QVERIFY(f.addApplication("@ESC", "ESC@MAIL.COM", "GIZLI5", kCode, QStringLiteral("confirmed")));
    QCOMPARE(life.approve("@ESC", f.now, QStringLiteral("operator")), server::Store::StepResult::Done);
    // After the escape sequences comes a line break and then a complete audit line with time,
    // nick, actor and action. Printed as it is, it would look like a refusal that never happened.
    const QString hostile = QStringLiteral("\x1b]0;kapandi\x07\x1b[2J\n2026-12-01T12:00:00Z\t@ESC\toperator\trefused");
    // markBought() takes the reference as it is given, so the text does reach the store. Only the
    // output of the command is left to make it harmless.
    QCOMPARE(life.markBought("@ESC", hostile, f.now, QStringLiteral("operator")), server::Store::StepResult::Done);

    const Run r = command({QStringLiteral("audit"), QStringLiteral("@ESC"), QStringLiteral("--database"), f.databasePath()});
    QCOMPARE(r.code, 0);
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One line per step: no forged one.
    QCOMPARE(std::size_t(lines.size()), f.store.audit("@ESC").value_or(std::vector<server::AuditRow>{}).size());
    // The category Other_Control covers the characters below a space, DEL and the C1 range. Only
    // the tab between fields and the line break between steps may appear as they are.
    for (const QChar c : r.out)
        QVERIFY2(c.category() != QChar::Other_Control || c == QLatin1Char('\n') || c == QLatin1Char('\t'),
                 qPrintable(QString::number(c.unicode(), 16)));
    // Each control character is replaced by \x and two hex digits: ESC becomes \x1B, BEL \x07, the
    // line break \x0A and the tab \x09. The rest of the text stays readable, so the operator still
    // sees what was stored.
    QVERIFY2(lines.last().endsWith(QStringLiteral("reference \\x1B]0;kapandi\\x07\\x1B[2J\\x0A2026-12-01T12:00:00Z"
                                                  "\\x09@ESC\\x09operator\\x09refused")),
             qPrintable(lines.last()));
}

// Approval and a new key give two mails, each with a key of its own. Once they are sent, the
// outbox is read directly to see that neither key is left there.
void TestServerLife::paymentKeyForgottenOnceSent()
{
    QFETCH(Driver, driver);
    FixtureOptions o;
    o.driver = driver;
    ServerFixture f(o);
    server::NickLife life(f.store, lifeSettings());
    QVERIFY(f.addApplication("@ANAH", "ANAH@MAIL.COM", "GIZLI5", kCode, QStringLiteral("confirmed")));
    QCOMPARE(life.approve("@ANAH", f.now, QStringLiteral("operator")), server::Store::StepResult::Done);
    QCOMPARE(life.reissueKey("@ANAH", f.now, QStringLiteral("operator")), server::Store::StepResult::Done);
    // Sent with their keys: the member reads them in the mails.
    const QStringList sent = mailsAbout(f, QStringLiteral("Süslü nick başvurunuz onaylandı"));
    QCOMPARE(sent.size(), 2);
    QStringList keys;
    for (const QString &mail : sent)
        keys << indentedAfter(mail, QStringLiteral("ödeme anahtarını"));
    QCOMPARE(keys[0].size(), 14);
    QCOMPARE(keys[1].size(), 14);
    QVERIFY(keys[0] != keys[1]);

    // Delivered: nothing the store holds has them, and what staff see of the mails stays.
    const QStringList stored = valuesOf(f, QStringLiteral("SELECT * FROM outbox"));
    // The loop below only looks for the absence of the keys, so an empty result or an error text
    // from valuesOf() would pass it. Both are ruled out here.
    QVERIFY2(stored.size() > 2 && !stored.first().startsWith(QLatin1String("cannot")), qPrintable(stored.join('|')));
    // Each key is looked for with and without its dashes, since either form would be enough to
    // hand in a notice.
    for (const QString &value : stored)
        for (const QString &key : keys)
            QVERIFY2(!value.contains(key) && !value.contains(QString(key).remove(QLatin1Char('-'))), qPrintable(value));
    const QStringList delivered = valuesOf(f, QStringLiteral("SELECT message FROM outbox WHERE delivered_at IS NOT NULL"));
    // In both delivered mails the placeholder stands where the key was. The message is kept and
    // only the key is taken out.
    QCOMPARE(delivered.filter(QLatin1String(server::kSecretPlaceholder)).size(), 2);
    const auto view = f.store.outboxView(f.now.addDays(-1), 10);
    QVERIFY(view);
    int approvals = 0;
    for (const server::MailView &m : view->sent) {
        // Other mails may be listed too, so only those with the approval's subject are counted and
        // checked.
        if (m.subject != QStringLiteral("Süslü nick başvurunuz onaylandı"))
            continue;
        ++approvals;
        QCOMPARE(m.recipient, QByteArray("ANAH@MAIL.COM"));
        QVERIFY(m.deliveredAt.isValid());
    }
    QCOMPARE(approvals, 2);
}

void TestServerLife::endedApplicationsKeepNoPersonalData_data()
{
    addDriverColumn();
    QTest::addColumn<QString>("end");
    // There are four ways to end without a purchase. The first word of each is the state the
    // application ends in, which the test cuts out with section().
    for (Driver d : {Driver::SQLite, Driver::PostgreSQL})
        for (const char *end : {"refused", "lapsed", "expired by the clock", "expired at its confirmation"})
            QTest::addRow("%s, %s", driverName(d), end) << d << QString::fromLatin1(end);
}

void TestServerLife::endedApplicationsKeepNoPersonalData()
{
    QFETCH(Driver, driver);
    QFETCH(QString, end);
    FixtureOptions o;
    o.driver = driver;
    ServerFixture f(o);
    server::NickLife life(f.store, lifeSettings());
    using S = server::Store;
    // SAHSI stands in the address, the reference and the note, and the sender ends in 77. These
    // marks are easy to look for in the tables at the end.
    const QByteArray mail = "SAHSI@MAIL.COM";
    QCOMPARE(replyCode(ask(f, testreq::registration("@SONU", mail))), 100);
    // Refusal and lapse start from an approved nick with a notice, so there is more to wipe. The
    // two expired cases stay unconfirmed, as only a pending application can expire.
    const bool approved = end == QLatin1String("refused") || end == QLatin1String("lapsed");
    if (approved) {
        QCOMPARE(ask(f, testreq::confirmation("@SONU", mail)), QByteArray(1, '\1'));
        QCOMPARE(life.approve("@SONU", f.now, QStringLiteral("ayse")), S::StepResult::Done);
        const QByteArray key =
            indentedAfter(mailsAbout(f, QStringLiteral("Süslü nick başvurunuz onaylandı")).value(0), QStringLiteral("ödeme anahtarını"))
                .toLatin1();
        const server::PaymentNotice notice{QStringLiteral("EFT-SAHSI"), QStringLiteral("150"), QStringLiteral("2026-12-01"),
                                           QStringLiteral("NOT-SAHSI"), QStringLiteral("192.0.2.77")};
        QCOMPARE(life.paymentNotice("@SONU", key, notice, f.now, QStringLiteral("member")), S::NoticeResult::Stored);
    }
    // The step that ends it, and the mail it sends, if any.
    QString ending;
    if (end == QLatin1String("refused")) {
        QCOMPARE(life.refuse("@SONU", QStringLiteral("Nick uygun değil."), f.now, QStringLiteral("ayse")), S::StepResult::Done);
        ending = QStringLiteral("Süslü nick başvurunuz onaylanmadı");
    } else if (end == QLatin1String("lapsed")) {
        // Five days are past the four allowed for the purchase. lapse() returns how many nicks it
        // ended, here exactly this one.
        f.now = f.now.addDays(5);
        QCOMPARE(*life.lapse(f.now), 1);
        ending = QStringLiteral("Süslü nick başvurunuz silindi");
    } else {
        // Two days later the registration is older than the one day passed to expire(). In the
        // other case no housekeeping runs, and the late confirmation itself has to end the
        // application and answer with the byte 2.
        f.now = f.now.addDays(2);
        if (end == QLatin1String("expired by the clock"))
            QCOMPARE(*f.store.expire(f.now, f.now.addDays(-1)), 1);
        else
            QCOMPARE(ask(f, testreq::confirmation("@SONU", mail)), QByteArray(1, '\2'));
    }
    // Its mail still goes to the address it had.
    if (!ending.isEmpty()) {
        QVERIFY(f.settleMail());
        const QList<QByteArray> mails = f.mails();
        // The address is wiped in the same step that writes this mail, yet the mail must still
        // reach it. Exactly one is expected, with the right subject and the old address as its
        // recipient.
        QCOMPARE(std::count_if(mails.begin(), mails.end(),
                               [&](const QByteArray &m) { return m.contains(subjectOf(ending)) && m.contains("To: " + mail); }),
                 1);
    }

    // What the audit and the look-alike check need stays ...
    QCOMPARE(valuesOf(f, QStringLiteral("SELECT state, nick FROM applications")),
             (QStringList{end.section(QLatin1Char(' '), 0, 0), QStringLiteral("@SONU")}));
    // The form of the nick used to find look-alikes and the time of registration are kept.
    QCOMPARE(valuesOf(f, QStringLiteral("SELECT COUNT(*) FROM applications WHERE nick_alike IS NOT NULL AND created_at IS NOT NULL")),
             QStringList{QStringLiteral("1")});
    QVERIFY(actions(f, "@SONU").last().endsWith(end.section(QLatin1Char(' '), 0, 0)));
    // ... and nothing else of the applicant: not the address, the program's version, the notice
    // or what the audit told of it (the outbox keeps its mails until keep-mail).
    QCOMPARE(valuesOf(f, QStringLiteral("SELECT email, program_version, password_hash, first_name FROM applications")),
             (QStringList{QString(), QStringLiteral("NULL"), QStringLiteral("NULL"), QStringLiteral("NULL")}));
    QCOMPARE(valuesOf(f, QStringLiteral("SELECT COUNT(*) FROM payment_notices")), QStringList{QStringLiteral("0")});
    // All columns of the three tables are searched, so a column added later is covered as well.
    // This has to come before the last registration, which writes the same address into the store
    // again.
    for (const char *table : {"applications", "audit", "payment_notices"})
        for (const QString &value : valuesOf(f, QStringLiteral("SELECT * FROM %1").arg(QLatin1String(table))))
            for (const char *personal : {"SAHSI", "192.0.2.77"})
                QVERIFY2(!value.contains(QLatin1String(personal), Qt::CaseInsensitive),
                         qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(table), value)));
    // An expired one still tells a late confirmation so, from its address's fingerprint.
    if (!approved)
        QCOMPARE(ask(f, testreq::confirmation("@SONU", mail)), QByteArray(1, '\2'));
    // The nick and the address are free again.
    QCOMPARE(replyCode(ask(f, testreq::registration("@SONU", mail))), 100);
}

// Two wrong keys ten minutes apart are followed through the housekeeping. The rows in the table
// are counted just before and just after each pair leaves the 15-minute window.
void TestServerLife::failuresPrunedPastTheirWindow()
{
    QFETCH(Driver, driver);
    FixtureOptions o;
    o.driver = driver;
    ServerFixture f(o);
    server::NickLife life(f.store, lifeSettings());
    QVERIFY(f.addApplication("@DENE", "DENE@MAIL.COM", "GIZLI5", kCode, QStringLiteral("approved")));
    const server::PaymentNotice notice{QStringLiteral("R"), QStringLiteral("1"), QStringLiteral("2026-12-01"), {},
                                       QStringLiteral("192.0.2.9")};
    const auto wrongKey = [&] {
        return life.paymentNotice("@DENE", "AAAA-BBBB-CCCC", notice, f.now, QStringLiteral("member"));
    };
    const QDateTime start = f.now;
    QCOMPARE(wrongKey(), server::Store::NoticeResult::WrongKey); // a row for the sender, one for the nick
    f.now = start.addSecs(10 * 60);
    QCOMPARE(wrongKey(), server::Store::NoticeResult::WrongKey);
    const auto failures = [&] { return valuesOf(f, QStringLiteral("SELECT COUNT(*) FROM failures")).value(0); };
    // Two wrong keys with two rows each, one for the sender and one for the nick, make four.
    QCOMPARE(failures(), QStringLiteral("4"));
    // The counts that expireNow() reports are of no interest here; the callback only tells that
    // the run is over and the table can be read.
    const auto housekeeping = [&] {
        bool done = false;
        f.handler->expireNow([&](int, int) { done = true; });
        QVERIFY(QTest::qWaitFor([&] { return done; }));
    };
    // Within the window every failure counts; past it, only what is still in it stays.
    f.now = start.addSecs(15 * 60 - 1);
    housekeeping();
    QCOMPARE(failures(), QStringLiteral("4"));
    // The first pair is now 15 minutes and 1 second old and goes. The second pair, from minute 10,
    // is 5 minutes and 1 second old and stays.
    f.now = start.addSecs(15 * 60 + 1);
    housekeeping();
    QCOMPARE(failures(), QStringLiteral("2"));
    // The second pair leaves the window at minute 25, so a second later the table is empty.
    f.now = start.addSecs(25 * 60 + 1);
    housekeeping();
    QCOMPARE(failures(), QStringLiteral("0"));
}

QTEST_GUILESS_MAIN(TestServerLife)
#include "test_server_life.moc"
