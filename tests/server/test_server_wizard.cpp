// The wizard's real pages against the real server over loopback: every reply code of the
// registration, the confirmation and the points transfer that the server gives, reached
// the way a user reaches it, with what the user then sees.
#include "ServerFixture.h"
#include "WizardAnswers.h"

#include "LogCapture.h"
#include "NginxStream.h"
#include "common/ModalDriver.h"
#include "common/RegistrationPages.h"
#include "registration/AccountPage.h"
#include "registration/ConfirmPages.h"
#include "registration/PersonalPage.h"
#include "registration/RegistrationRequest.h"
#include "security/TfrmGuvenlikKodu.h"
#include "shell/RulePages.h"
#include "shell/TPageControl.h"
#include "wizard/TfrmZazIrod.h"
#include "shell/WaitingPage.h"
#include "support/Cp1254.h"
#include "support/SharedTexts.h"
#include "support/UMyEditClass.h"
#include "transfer/TransferChecks.h"
#include "transfer/TransferPages.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QFile>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QSslSocket>
#include <QTest>
#include <QToolButton>

namespace {

// The last literal is split because a hex escape takes in every hex digit after it: written as one
// piece, the E would become part of the number. This code has to differ from kNormalCode, since
// transfer() gets replies 206 and 207 by putting one in the place of the other.
const SecurityCodeAnswers kDecoratedCode{"\xD0\xDC", "AB", "\xC7\xD6\xDD", "01", "02", "1980", "\xDE" "EH"};

using Replies = QList<std::pair<quint8, quint8>>;

int shownPage(const TfrmZazIrod &w)
{
    return w.PC->ActivePageIndex();
}

// Turns what the driver met into a list that can be compared whole. Notices give their text; an
// expected dialog of another class, such as the code form, leaves no entry. A dialog that nobody
// queued becomes "unexpected" plus its class name, so the comparison fails and shows what came up.
QStringList notices(const ModalDriver &driver)
{
    QStringList out;
    for (const ModalRecord &r : driver.records()) {
        if (r.unexpected)
            out << QStringLiteral("unexpected %1").arg(r.className);
        else if (r.className == QLatin1String("TfrmShowmessage"))
            out << r.text;
    }
    return out;
}

// The code is fixed to kCode so that the re-entry which sendRegistration types from kCodeKeys
// agrees with it. A test that needs another code changes it on the account page afterwards.
void fillIn(TfrmZazIrod &w, const QByteArray &nick, const QString &password, const QString &mail)
{
    fillRegistrationPages(w, nick, password, mail, kCode);
}

// From "İleri >>" on page 6 to the server's reply, answering the re-entry and one notice.
QStringList sendRegistration(TfrmZazIrod &w, bool noticeExpected)
{
    // The answers are queued before the click because the click itself opens the dialogs. The
    // callers compare the server's replies straight after this function, so they count on the
    // click not returning before the reply has been handled.
    ModalDriver driver;
    // The queue follows the order in which the user meets the dialogs: first the re-entry of the
    // security code, then the notice. The re-entry is left out when the page already counts the
    // code as confirmed, otherwise its answer would be waiting for a form that never opens.
    if (!w.page<AccountPage>()->securityCodeConfirmed())
        driver.then(typeCode(kCodeKeys));
    if (noticeExpected)
        driver.ok();
    QTest::mouseClick(w.page<AccountPage>()->Sbileri6, Qt::LeftButton);
    return notices(driver);
}

// What is done to the store or the page before the registration is sent. Plain leaves both as they
// are; StoreLocked holds a transaction open, and DayOutOfRange alters the security code on the
// page.
enum Setup { Plain, MemberHasNick, ApplicationHasMail, StoreLocked, DayOutOfRange };

} // namespace

// Qt Test runs the private slots as tests, and a slot named x_data fills the table for x, which
// then runs once per row. Each run makes its own ServerFixture, so no row sees the members, mails
// or replies of another.
class TestServerWizard : public QObject {
    Q_OBJECT
private slots:
    void registration_data();
    void registration();
    void confirmation_data();
    void confirmation();
    void transfer_data();
    void transfer();
    void throughTheTlsProxy();
    void cleanup();
};

void TestServerWizard::cleanup()
{
    // Runs after each data row, also after one that failed and returned early, so that no window
    // still open can meet the clicks and dialogs of the next row.
    for (QWidget *w : QApplication::topLevelWidgets())
        w->close();
}

void TestServerWizard::registration_data()
{
    QTest::addColumn<QByteArray>("nick");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("mail");
    QTest::addColumn<int>("setup");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("notice");

    const QString nickTaken = registration::kNickTaken.toQString();
    const QString nickRefused = registration::kNickRefused.toQString();
    const QString mailRefused = registration::kMailRefused.toQString();
    const QString failed = registration::kRegistrationFailed.toQString();
    const int nickPage = TfrmZazIrod::NickPage;
    const int accountPage = TfrmZazIrod::SifreemailPage;
    const QString mail = QStringLiteral("ali.veli@mail.com");
    const QString pw = QStringLiteral("Gizli5");
    // Streams the values in the order of the columns above. Qt Test checks the type of each value
    // against its column, which is why the enum is turned into an int here.
    const auto row = [](const char *name, const QByteArray &nick, const QString &password, const QString &address,
                        Setup setup, int code, int page, const QString &notice) {
        QTest::newRow(name) << nick << password << address << int(setup) << code << page << notice;
    };
    row("100 registered", "@KARIA", pw, mail, Plain, 100, TfrmZazIrod::OnayKodPage, QString());
    row("200 store locked", "@KARIA", pw, mail, StoreLocked, 200, TfrmZazIrod::MesajPage, QString());
    // The fixture's member already holds @KARIA. Rows of the nick codes lead back to the nick
    // page, those of the address and password codes to the account page.
    row("201 nick of a member", "@KARIA", pw, mail, MemberHasNick, 201, nickPage, nickTaken);
    row("201 nick of an application, other case", "@karia", pw, QStringLiteral("baska@mail.com"), ApplicationHasMail,
        201, nickPage, nickTaken);
    // The applicant asking again, after a reply that never came: the pending application is theirs.
    row("100 same nick and address, still pending", "@karia", pw, mail, ApplicationHasMail, 100,
        TfrmZazIrod::OnayKodPage, QString());
    // Replies 202 to 205 differ on the wire but look the same to the user: one notice, and the
    // nick page again. Only the reply code compared in registration() tells these four rows apart.
    row("202 nick too short", "@K", pw, mail, Plain, 202, nickPage, nickRefused);
    row("203 no special character", "KARIA", pw, mail, Plain, 203, nickPage, nickRefused);
    row("204 character of no palette", "@KAR\xDD" "A", pw, mail, Plain, 204, nickPage, nickRefused);
    row("205 reserved word", "@ADM\xC0IN", pw, mail, Plain, 205, nickPage, nickRefused);
    // The word is still found with a special character standing among its letters.
    row("206 address taken", "@YENI", pw, mail, ApplicationHasMail, 206, accountPage,
        registration::kMailTaken.toQString());
    // As with the nick, replies 207 to 209 share a single notice, so the code is what separates a
    // missing dot, a refused domain and a letter outside ASCII.
    row("207 domain without a dot", "@KARIA", pw, QStringLiteral("ali.veli@mailcom"), Plain, 207, accountPage,
        mailRefused);
    row("208 throwaway domain", "@KARIA", pw, QStringLiteral("ali@mailinator.com"), Plain, 208, accountPage,
        mailRefused);
    row("209 letter outside ASCII", "@KARIA", pw, QStringLiteral("josé@mail.com"), Plain, 209, accountPage,
        mailRefused);
    row("211 day 32 in the security code", "@KARIA", pw, mail, DayOutOfRange, 211, accountPage, failed);
    // The nick is in capitals and the password in small letters, so this row also shows that the
    // two are compared without regard to case.
    row("0 password is the nick", "@KARIA", QStringLiteral("@karia"), mail, Plain, 0, accountPage, failed);
}

void TestServerWizard::registration()
{
    QFETCH(QByteArray, nick);
    QFETCH(QString, password);
    QFETCH(QString, mail);
    QFETCH(int, setup);
    QFETCH(int, code);
    QFETCH(int, page);
    QFETCH(QString, notice);

    ServerFixture f;
    server::Store locker;
    if (setup == MemberHasNick)
        QVERIFY(f.addNormal("@KARIA", "eski12", kNormalCode, {}));
    if (setup == ApplicationHasMail)
        QVERIFY(f.addApplication("@KARIA", "ALI.VELI@MAIL.COM", "eski12", kNormalCode, QStringLiteral("pending")));
    if (setup == StoreLocked) {
        // A second connection to the fixture's own database file. Its open transaction keeps the
        // server from storing the application, which gives reply 200; it has to last until the
        // reply is in and is rolled back after sendRegistration.
        QVERIFY(locker.open(f.databasePath(), 0, nullptr));
        QVERIFY(locker.begin());
    }
    QVERIFY(f.settleMail()); // the set-up's own mail out first
    // Kept to tell the set-up's mail from the one the request causes, and to show below that a
    // refused request sends none.
    const QList<QByteArray> before = f.mails();

    // Declared after the fixture, so the window is destroyed first, while the server it talks to
    // still exists.
    TfrmZazIrod w(f.wizardSettings());
    fillIn(w, nick, password, mail);
    if (setup == DayOutOfRange) {
        // Sent as if the re-entry had been passed before: the form would refuse day 32 itself.
        w.page<AccountPage>()->SecurityCode.BirthDay = "32";
        w.page<AccountPage>()->setSecurityCodeConfirmed(true);
    }
    w.show();
    const QStringList shown = sendRegistration(w, !notice.isEmpty());
    if (setup == StoreLocked)
        locker.rollback();

    // The extra parentheses are needed because the preprocessor does not group by braces and would
    // split the macro's arguments at the comma. The cast is needed because an int may not be
    // narrowed inside braces.
    QCOMPARE(f.replies, (Replies{{108, quint8(code)}}));
    QCOMPARE(shown, notice.isEmpty() ? QStringList() : QStringList{notice});
    QCOMPARE(shownPage(w), page);
    QVERIFY(f.settleMail());
    const auto rows = *f.store.applications(QStringLiteral("pending"));
    if (code == 100) {
        // One row also where an application was pending before: asking again takes its place and
        // does not add a second. The nick is then the one just typed, "@karia" and no longer
        // "@KARIA", while the address is kept in capitals.
        QCOMPARE(rows.size(), std::size_t(1));
        QCOMPARE(rows[0].nick, nick);
        QCOMPARE(rows[0].mail, QByteArray("ALI.VELI@MAIL.COM"));
        QList<QByteArray> mails = f.mails();
        // Takes out the mails that were there before the request, by content; exactly one new mail
        // must remain, and its code must be the one the wizard now waits for.
        mails.removeIf([&](const QByteArray &m) { return before.contains(m); });
        QCOMPARE(mails.size(), 1);
        QCOMPARE(w.shared().expectedConfirmationCode, ServerFixture::codeInMail(mails[0]));
        QCOMPARE(w.shared().expectedConfirmationCode.size(), 6);
    } else {
        // A refusal leaves the store as the set-up made it. Only ApplicationHasMail puts in a
        // pending application, so 206 finds 1 row; a member from MemberHasNick is no application,
        // so that 201 finds 0.
        QCOMPARE(rows.size(), std::size_t(setup == ApplicationHasMail ? 1 : 0));
        QCOMPARE(f.mails(), before);
        QVERIFY(w.shared().expectedConfirmationCode.isEmpty());
    }
    // Reply 200 brings no notice. The text on the waiting page is all the user gets to see.
    if (code == 200)
        QCOMPARE(w.page<WaitingPage>()->PMesajPanel->text(), texts::kServerOutOfOrder.toQString());
}

void TestServerWizard::confirmation_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("otherAddress");
    QTest::addColumn<qint64>("waitedSecs");
    QTest::newRow("1 confirmed") << 1 << false << qint64(3600);
    QTest::newRow("0 no such application") << 0 << true << qint64(0);
    // One second past a day: 24 * 3600 + 1 = 86401. The confirmed row waits 3600 seconds and stays
    // well inside it.
    QTest::newRow("2 expired") << 2 << false << qint64(24 * 3600 + 1);
}

void TestServerWizard::confirmation()
{
    QFETCH(int, code);
    QFETCH(bool, otherAddress);
    QFETCH(qint64, waitedSecs);

    ServerFixture f;
    TfrmZazIrod w(f.wizardSettings());
    fillIn(w, "@KARIA", QStringLiteral("Gizli5"), QStringLiteral("ali.veli@mail.com"));
    w.show();
    QVERIFY(sendRegistration(w, false).isEmpty());
    QCOMPARE(shownPage(w), int(TfrmZazIrod::OnayKodPage));

    // The user reads the code from the mail and types it.
    QVERIFY(f.settleMail());
    const QList<QByteArray> mails = f.mails();
    QCOMPARE(mails.size(), 1);
    QTest::keyClicks(w.page<ConfirmationCodePage>()->EOnayKodu,
                     QString::fromLatin1(ServerFixture::codeInMail(mails[0])));
    // Changed after the registration was stored, so the request carries the right code with an
    // address that has no application, and the server answers 0.
    if (otherAddress)
        w.shared().mail = "baska@mail.com";
    // Moves the fixture's clock instead of waiting. It has to come after the registration, whose
    // time is what the age is counted from.
    f.now = f.now.addSecs(waitedSecs);

    QPointer<TfrmZazIrod> window(&w);
    ModalDriver driver;
    if (code != 1)
        driver.ok();
    QTest::mouseClick(w.page<ConfirmationCodePage>()->SbOnayla, Qt::LeftButton);

    // The fixture collects replies for its whole life, so the registration's 108 stands before the
    // confirmation's 109.
    QCOMPARE(f.replies, (Replies{{108, 100}, {109, quint8(code)}}));
    switch (code) {
    case 1:
        QVERIFY(notices(driver).isEmpty());
        QCOMPARE(shownPage(w), int(TfrmZazIrod::KayitBasariliPage));
        QCOMPARE(w.page<ResultPage>()->EsonNick->text(), QStringLiteral("@KARIA"));
        QCOMPARE(f.store.applications(QStringLiteral("confirmed"))->size(), std::size_t(1));
        break;
    case 0:
        // The user stays on the code page and the application remains pending, so a refused
        // confirmation costs nothing.
        QCOMPARE(notices(driver), QStringList{registration::kConfirmRefused.toQString()});
        QCOMPARE(shownPage(w), int(TfrmZazIrod::OnayKodPage));
        QCOMPARE(f.store.applications(QStringLiteral("pending"))->size(), std::size_t(1));
        break;
    case 2:
        QCOMPARE(notices(driver), QStringList{registration::kRegistrationDropped.toQString()});
        // The first record is the notice, as no other dialog is opened by this click.
        QCOMPARE(driver.records()[0].timerMs, 12000);
        QVERIFY(!w.isVisible()); // the program ends
        QCOMPARE(f.store.applications(QStringLiteral("expired"))->size(), std::size_t(1));
        break;
    }
}

void TestServerWizard::transfer_data()
{
    QTest::addColumn<QString>("decoratedNick");
    QTest::addColumn<QString>("decoratedPassword");
    QTest::addColumn<QString>("normalNick");
    QTest::addColumn<QString>("normalPassword");
    QTest::addColumn<bool>("swapCodes"); // which code goes wrong: the slot named by `code`
    QTest::addColumn<int>("setup");      // 1: store locked, 2: the decorated nick transferred before
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("notice");

    // The good values are in another case than the fixture's, and the nick has spaces around it: "
    // @suslu " must find @SUSLU and "gizli5" must pass for "Gizli5". The 208 row fails if any of
    // this stops being evened out.
    const QString dn = QStringLiteral(" @suslu "), dp = QStringLiteral("gizli5"), nn = QStringLiteral("normal"),
                  np = QStringLiteral("sifre2");
    const auto row = [](const char *name, const QString &a, const QString &b, const QString &c, const QString &d,
                        bool swap, int setup, int code, const QString &notice) {
        QTest::newRow(name) << a << b << c << d << swap << setup << code << notice;
    };
    row("208 transferred", dn, dp, nn, np, false, 0, 208, transfer::kReply208.toQString());
    row("200 store locked", dn, dp, nn, np, false, 1, 200, QString());
    row("201 decorated password", dn, QStringLiteral("gizli6"), nn, np, false, 0, 201, transfer::kReply201.toQString());
    row("202 normal password", dn, dp, nn, QStringLiteral("sifre3"), false, 0, 202, transfer::kReply202.toQString());
    // 203 covers two cases: @ONAYLI exists but is only approved, not bought, and @yok does not
    // exist at all.
    row("203 only approved", QStringLiteral("@onayli"), dp, nn, np, false, 0, 203, transfer::kReply203.toQString());
    row("203 unknown nick", QStringLiteral("@yok"), dp, nn, np, false, 0, 203, transfer::kReply203.toQString());
    row("204 normal unknown", dn, dp, QStringLiteral("kimse"), np, false, 0, 204, transfer::kReply204.toQString());
    // @suslu is given on both sides with its right password; a decorated nick is not accepted as
    // the normal one.
    row("204 normal is decorated", dn, dp, QStringLiteral("@suslu"), dp, false, 0, 204, transfer::kReply204.toQString());
    row("205 transferred before", dn, dp, nn, np, false, 2, 205, transfer::kReply205.toQString());
    row("206 decorated code", dn, dp, nn, np, true, 0, 206, transfer::kReply206.toQString());
    row("207 normal code", dn, dp, nn, np, true, 0, 207, transfer::kReply207.toQString());
}

void TestServerWizard::transfer()
{
    QFETCH(QString, decoratedNick);
    QFETCH(QString, decoratedPassword);
    QFETCH(QString, normalNick);
    QFETCH(QString, normalPassword);
    QFETCH(bool, swapCodes);
    QFETCH(int, setup);
    QFETCH(int, code);
    QFETCH(QString, notice);

    ServerFixture f;
    QVERIFY(f.addNormal("NORMAL", "sifre2", kNormalCode, {{QStringLiteral("okey"), 1500}, {QStringLiteral("tavla"), 800}}));
    QVERIFY(f.addApplication("@SUSLU", "S@MAIL.COM", "Gizli5", kDecoratedCode, QStringLiteral("bought")));
    QVERIFY(f.addApplication("@ONAYLI", "O@MAIL.COM", "Gizli5", kDecoratedCode, QStringLiteral("approved")));
    if (setup == 2) {
        // ESKI's points go to @SUSLU directly in the store, so the wizard's request is the second
        // transfer to that nick and gets 205.
        QVERIFY(f.addNormal("ESKI", "eski12", kNormalCode, {{QStringLiteral("okey"), 5}}));
        QCOMPARE(f.store.transfer((*f.store.member("@SUSLU"))->id, (*f.store.member("ESKI"))->id, f.now),
                 server::Store::TransferResult::Transferred);
    }
    server::Store locker;
    if (setup == 1) {
        QVERIFY(locker.open(f.databasePath(), 0, nullptr));
        QVERIFY(locker.begin());
    }

    TfrmZazIrod w(f.wizardSettings());
    w.show();
    QTest::mouseClick(w.page<StepsPage>()->SbPuanaktarim, Qt::LeftButton);
    w.page<TransferWarningsPage>()->CbOkudum4->setChecked(true);
    QTest::mouseClick(w.page<TransferWarningsPage>()->Sbileri7, Qt::LeftButton);
    QCOMPARE(shownPage(w), int(TfrmZazIrod::PuanPage2));
    TransferPage *t = w.page<TransferPage>();
    t->ESusluNick->setText(decoratedNick);
    t->ESusluSifre->setText(decoratedPassword);
    t->ENormalNick->setText(normalNick);
    t->ENormalSifre->setText(normalPassword);
    // Only the slot named by the expected code gets the wrong answers: for 206 the decorated nick
    // is sent with the normal code, for 207 the other way round. In the other rows both are right.
    t->DecoratedCode = swapCodes && code == 206 ? kNormalCode : kDecoratedCode;
    t->NormalCode = swapCodes && code == 207 ? kDecoratedCode : kNormalCode;

    ModalDriver driver;
    driver.ok().ok(); // the question, asked twice
    if (!notice.isEmpty())
        driver.ok();
    QTest::mouseClick(t->Sbileri8, Qt::LeftButton);
    if (setup == 1)
        locker.rollback();

    QCOMPARE(f.replies, (Replies{{110, quint8(code)}}));
    QCOMPARE(notices(driver), notice.isEmpty() ? QStringList() : QStringList{notice});

    // Dereferences the lookup unchecked, so it may only be asked for a nick that the fixture has
    // added.
    const auto points = [&](const QByteArray &nick) { return (*f.store.member(nick))->points; };
    using Points = std::vector<std::pair<QString, qint64>>;
    if (code == 208) {
        QCOMPARE(shownPage(w), int(TfrmZazIrod::MesajPage));
        QCOMPARE(w.page<WaitingPage>()->PMesajPanel->text(), transfer::kReply208.toQString());
        QCOMPARE(points("@SUSLU"), (Points{{QStringLiteral("okey"), 1500}, {QStringLiteral("tavla"), 800}}));
        // The transfer sets each game of the normal nick to 1000 and does not subtract: okey falls
        // from 1500 to 1000, but tavla rises from 800 to 1000.
        QCOMPARE(points("NORMAL"), (Points{{QStringLiteral("okey"), 1000}, {QStringLiteral("tavla"), 1000}}));
    } else {
        QCOMPARE(shownPage(w), int(code == 200 ? TfrmZazIrod::MesajPage : TfrmZazIrod::PuanPage2));
        QCOMPARE(points("NORMAL"), (Points{{QStringLiteral("okey"), 1500}, {QStringLiteral("tavla"), 800}}));
        // After a refusal @SUSLU still has only what it had: the 5 points from ESKI in the 205
        // row, nothing in the others.
        QCOMPARE(points("@SUSLU"), setup == 2 ? (Points{{QStringLiteral("okey"), 5}}) : Points{});
    }
}

void TestServerWizard::throughTheTlsProxy()
{
    // The site's set-up: nginx ends TLS and passes each client on with the PROXY protocol from
    // 127.0.0.2, the one peer the server believes it from.
    FixtureOptions o;
    o.deadlineMs = 60000; // the flood holds its places while the member goes on
    o.maxPerAddress = 2;
    o.proxyProtocolFrom = {QHostAddress(QStringLiteral("127.0.0.2"))};
    ServerFixture f(o);
    NginxStream proxy;
    QVERIFY2(proxy.start(f.port(), testCertificate("localhost"), testKey("localhost")), qPrintable(proxy.errorString()));
    QVERIFY(f.addNormal("NORMAL", "sifre2", kNormalCode, {{QStringLiteral("okey"), 1500}}));
    QVERIFY(f.addApplication("@SUSLU", "S@MAIL.COM", "Gizli5", kDecoratedCode, QStringLiteral("bought")));

    // Has to exist before the first request, as the log lines of all three replies are counted at
    // the end.
    CategoryLog log("zazirod.requests");

    // 108 through TLS, as in the plain tests.
    TfrmZazIrod w(tlsSettings(proxy.port()));
    fillIn(w, "@KARIA", QStringLiteral("Gizli5"), QStringLiteral("ali.veli@mail.com"));
    w.show();
    QVERIFY(sendRegistration(w, false).isEmpty());
    QCOMPARE(shownPage(w), int(TfrmZazIrod::OnayKodPage));

    // Another client (127.0.0.3) fills its places through the same proxy, and one more of its
    // connections is turned away ...
    std::vector<std::unique_ptr<QSslSocket>> flood;
    for (int i = 0; i < 3; ++i) {
        auto s = std::make_unique<QSslSocket>();
        QSslConfiguration c = QSslConfiguration::defaultConfiguration();
        // The name in the proxy's certificate is localhost, so the socket connects by that name
        // and trusts the test CA that goes with it.
        c.setCaCertificates(QSslCertificate::fromData(testCertificate("ca")));
        s->setSslConfiguration(c);
        // Gives these connections an address of their own, apart from the wizard's 127.0.0.1. As
        // it is an IPv4 address, the connection below is held to IPv4 too.
        s->bind(QHostAddress(QStringLiteral("127.0.0.3")));
        s->connectToHostEncrypted(QStringLiteral("localhost"), proxy.port(), QIODevice::ReadWrite,
                                  QAbstractSocket::IPv4Protocol);
        // Succeeds for the third socket as well: TLS ends at the proxy, and the server turns the
        // connection away only behind it.
        QVERIFY(s->waitForEncrypted(5000));
        // 0x6d is 109, the confirmation's request number. As the rest never comes, the server goes
        // on waiting and the place stays taken.
        s->write("\x6d\x02"); // half a confirmation
        s->flush();
        // The vector keeps the sockets alive; destroying one would close its connection and free
        // its place.
        flood.push_back(std::move(s));
        // Waiting for each of the first two to be counted makes sure that it is the third that is
        // refused.
        if (i < 2)
            QTRY_COMPARE(f.server->activeConnections(), i + 1);
    }
    QTRY_COMPARE(f.drops, QStringList{QStringLiteral("too many connections from this address")});
    QTRY_COMPARE(flood[2]->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(f.server->activeConnections(), 2);

    // ... while the member goes on: 109 with the mailed code ...
    QVERIFY(f.settleMail());
    QTest::keyClicks(w.page<ConfirmationCodePage>()->EOnayKodu, QString::fromLatin1(ServerFixture::codeInMail(f.mails()[0])));
    QTest::mouseClick(w.page<ConfirmationCodePage>()->SbOnayla, Qt::LeftButton);
    QCOMPARE(shownPage(w), int(TfrmZazIrod::KayitBasariliPage));

    // ... and 110.
    TfrmZazIrod t(tlsSettings(proxy.port()));
    t.show();
    QTest::mouseClick(t.page<StepsPage>()->SbPuanaktarim, Qt::LeftButton);
    t.page<TransferWarningsPage>()->CbOkudum4->setChecked(true);
    QTest::mouseClick(t.page<TransferWarningsPage>()->Sbileri7, Qt::LeftButton);
    TransferPage *page = t.page<TransferPage>();
    page->ESusluNick->setText(QStringLiteral("@suslu"));
    page->ESusluSifre->setText(QStringLiteral("gizli5"));
    page->ENormalNick->setText(QStringLiteral("normal"));
    page->ENormalSifre->setText(QStringLiteral("sifre2"));
    page->DecoratedCode = kDecoratedCode;
    page->NormalCode = kNormalCode;
    ModalDriver driver;
    // Two for the question, which is asked twice, and one for the notice of reply 208.
    driver.ok().ok().ok();
    QTest::mouseClick(page->Sbileri8, Qt::LeftButton);

    // The same replies as on the plain link, each logged with the member's address.
    QCOMPARE(f.replies, (Replies{{108, 100}, {109, 1}, {110, 208}}));
    QCOMPARE(notices(driver), QStringList{transfer::kReply208.toQString()});
    const QStringList requestLines = log.lines();
    const QStringList answered = requestLines.filter(QStringLiteral(" reply="));
    QCOMPARE(answered.size(), 3);
    for (const QString &line : answered)
        QVERIFY2(line.startsWith(QStringLiteral("peer=127.0.0.1:")), qPrintable(line));
    // value(0) gives an empty string when no line matches, so the check fails with the log
    // printed. The space after the address keeps a longer address with the same start from
    // passing.
    QVERIFY2(requestLines.filter(QStringLiteral("too many connections")).value(0).startsWith(QStringLiteral("peer=127.0.0.3 ")),
             qPrintable(requestLines.join(QLatin1Char('\n'))));
    // The proxy's own address must not appear in the log; otherwise a client would have been
    // logged under it.
    QVERIFY(requestLines.filter(QStringLiteral("127.0.0.2")).isEmpty());
}

// The moc output has to be included here because the Q_OBJECT class is defined in this .cpp and
// not in a header.
QTEST_MAIN(TestServerWizard)
#include "test_server_wizard.moc"
