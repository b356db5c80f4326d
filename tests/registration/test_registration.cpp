// The account page's "İleri >>": its checks on the real controls, the second entry of the
// security code, the registration request on the wire and every reply of the server.
#include "common/KeyboardTyping.h"
#include "common/ModalDriver.h"
#include "common/RegistrationPages.h"
#include "common/TestPeer.h"
#include "registration/AccountChecks.h"
#include "registration/AccountPage.h"
#include "registration/PersonalPage.h"
#include "registration/RegistrationRequest.h"
#include "security/TfrmGuvenlikKodu.h"
#include "shell/TPageControl.h"
#include "wizard/TfrmZazIrod.h"
#include "shell/WaitingPage.h"
#include "support/Controls.h"
#include "support/Cp1254.h"
#include "support/SharedTexts.h"
#include "support/UMyEditClass.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>

namespace {

// The code kept in slot 0, and the keys that type it on the form's keyboard.
const SecurityCodeAnswers kCode{"\xD0\xDC", "AB", "\xC7\xD6\xDD", "07", "03", "1980", "\xDE" "EH"};
// The characters of kCode's seven fields in order, ĞÜ, AB, ÇÖİ, 07, 03, 1980, ŞEH, as Unicode,
// while kCode holds the same letters as Windows-1254 bytes. A change to one constant needs the
// same change in the other.
const QString kCodeKeys = QStringLiteral("ĞÜABÇÖİ07031980ŞEH");
// Differs from kCodeKeys in the last digit of the year, so one wrong character has to be enough
// for a mismatch.
const QString kOtherKeys = QStringLiteral("ĞÜABÇÖİ07031981ŞEH");

// The literal is split after \xDD because a hex escape takes in each hex digit that follows, and
// the A would become part of it. The same split appears in other literals below.
const QByteArray kNickUpper("\xABKAR\xDD" "A\xBB");

// The QVERIFY leaves just this step when another window has opened: the test is marked as failed
// and no click is scheduled.
ModalDriver::Step cancelForm()
{
    return [](QWidget *modal) {
        QVERIFY(qobject_cast<TfrmGuvenlikKodu *>(modal));
        ModalDriver::clickLater(modal, QStringLiteral("Sbiptal"));
    };
}

// Keeps the message windows and drops the security form, so a test can count notices whether or
// not the code was typed first.
QList<ModalRecord> notices(const ModalDriver &driver)
{
    QList<ModalRecord> out;
    for (const ModalRecord &r : driver.records())
        if (r.className == QLatin1String("TfrmShowmessage"))
            out << r;
    return out;
}

// Tests call this straight after the click, so a window out of turn is reported before the
// comparisons that depend on the sequence.
bool anyUnexpected(const ModalDriver &driver)
{
    for (const ModalRecord &r : driver.records())
        if (r.unexpected)
            return true;
    return false;
}

int shownPage(const TfrmZazIrod &w)
{
    return w.PC->ActivePageIndex();
}

// Pages 5 and 6 filled in as a user would leave them before "İleri >>".
void fillIn(TfrmZazIrod &w)
{
    // Overwrites both pages, so tests that need a different value set it after this call.
    // requestOnTheWire expects these same values on the wire, with password and address in upper
    // case.
    fillRegistrationPages(w, kNickUpper, QStringLiteral("Gizli5"), QStringLiteral("ali.veli@mail.com"), kCode);
}

// The members stand in the order in which the fields follow the command byte on the wire.
struct Sent {
    qint32 offset1 = 0, offset2 = 0;
    QByteArray fingerprint, version, nick, password, mail, firstName, surname;
    quint8 gender = 0, age = 0;
    QByteArray city, surnameLetters, grandfatherLetters, fatherLetters;
    quint8 day = 0, month = 0;
    qint32 year = 0;
    QByteArray cityLetters;
};

// Turns an optional read into a bool so that reads can be chained with &&. An empty value leaves
// the target untouched and ends the chain.
template <class T>
bool take(std::optional<T> value, T &out)
{
    if (!value)
        return false;
    out = *value;
    return true;
}

// Decodes a whole registration request; nullopt until every field has arrived, or when
// anything is left over.
std::optional<Sent> parseRegistration(const QByteArray &bytes)
{
    WireReader r(bytes);
    Sent s;
    quint8 command = 0;
    // The two offsets come right after command 108 and have to be read first, because the masked
    // fields after them cannot be decoded without them.
    if (!take(r.byte(), command) || command != 108 || !take(r.integer(), s.offset1) || !take(r.integer(), s.offset2))
        return std::nullopt;
    // Captures s by reference, so the offsets are looked up at each call, when they have already
    // been filled in.
    const auto masked = [&](QByteArray &out) { return take(r.masked(s.offset1, s.offset2), out); };
    const auto plain = [&](QByteArray &out) { return take(r.plain(), out); };
    // The left-to-right evaluation of && is what sets the reading order: swapping two operands
    // would decode the wrong bytes. atEnd() comes last, so extra bytes also make the request
    // invalid.
    if (masked(s.fingerprint) && masked(s.version) && masked(s.nick) && masked(s.password) && masked(s.mail) &&
        plain(s.firstName) && plain(s.surname) && take(r.byte(), s.gender) && take(r.byte(), s.age) &&
        plain(s.city) && plain(s.surnameLetters) && plain(s.grandfatherLetters) && plain(s.fatherLetters) &&
        take(r.byte(), s.day) && take(r.byte(), s.month) && take(r.integer(), s.year) && plain(s.cityLetters) &&
        r.atEnd())
        return s;
    return std::nullopt;
}

// Must be called before the click. A partly received request parses to nullopt, so the condition
// stays false until the last field, cityLetters, is in.
void expectRegistration(TestPeer &peer)
{
    peer.expectRequest([](const QByteArray &b) { return parseRegistration(b).has_value(); });
}

} // namespace

// Each test prepares its own peer first, then builds and fills the wizard, queues the answers to
// modal windows and clicks. The order matters because the click handler runs inside mouseClick,
// and a modal window opened there blocks the test until a queued step closes it.
class TestRegistration : public QObject {
    Q_OBJECT
private slots:
    void cleanup();

    // Qt Test pairs a _data slot with the test of the same name and runs that test once per row. A
    // QFETCH must repeat the column's name and type exactly.
    void checks_data();
    void checks();
    void reentryStops_data();
    void reentryStops();
    void linkFailureSkipsReentry_data();
    void linkFailureSkipsReentry();
    void birthDateNotConvertible();
    void requestOnTheWire_data();
    void requestOnTheWire();
    void replies_data();
    void replies();
    void backToNickKeepsCodeConfirmed_data();
    void backToNickKeepsCodeConfirmed();
    void keysDuringTheExchangeReachNoField();
    void keysOnAnotherPageLeaveTheNameAlone();
};

void TestRegistration::cleanup()
{
    // Qt Test calls this after each row, so a window still open cannot take focus or keys from the
    // next one.
    for (QWidget *w : QApplication::topLevelWidgets())
        w->close();
}

void TestRegistration::checks_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("password2");
    QTest::addColumn<QString>("mail");
    QTest::addColumn<QString>("mail2");
    QTest::addColumn<bool>("codeComplete");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QString>("focus"); // empty: the focus stays where it was

    const QString pw = QStringLiteral("Gizli5"), mail = QStringLiteral("ali.veli@mail.com");
    // The values are streamed in the order of the columns above. The focus name is converted to
    // QString because Qt Test checks the type of each value against its column.
    const auto row = [](const char *name, const QString &p, const QString &p2, const QString &m, const QString &m2,
                        bool code, bool ticked, const QString &notice, const char *focus) {
        QTest::newRow(name) << p << p2 << m << m2 << code << ticked << notice << QString::fromLatin1(focus);
    };
    // Four empty fields also match in pairs, so neither repeat check could be the one that reports
    // them.
    row("four empty fields", QString(), QString(), QString(), QString(), true, true, texts::kFillIn.toQString(), "");
    // Both copies hold the quote, which keeps the repeat check out of the result.
    row("quote in the password", QStringLiteral("Giz\"li"), QStringLiteral("Giz\"li"), mail, mail, true, true,
        texts::kQuote.toQString(), "");
    // "Gizli5" against "gizli5": the comparison respects case even though the request carries the
    // password in upper case.
    row("passwords differ in case", pw, pw.toLower(), mail, mail, true, true,
        registration::kPasswordRepeat.toQString(), "EKSifre");
    row("addresses differ", pw, pw, mail, QStringLiteral("ali.veli@mail.co"), true, true,
        registration::kMailRepeat.toQString(), "EKMail2");
    // Together with the next row this fixes the shortest accepted password at five characters.
    row("password of four", QStringLiteral("abcd"), QStringLiteral("abcd"), mail, mail, true, true,
        registration::kPasswordTooShort.toQString(), "EKSifre");
    // Five characters pass: the next check to fail is the last one.
    row("password of five", QStringLiteral("abcde"), QStringLiteral("abcde"), mail, mail, true, false,
        registration::kAgreementNotTicked.toQString(), "cbsozlesme");
    // Six characters, so the length check passes and the refusal is due to the content.
    row("password word", QStringLiteral("12345x"), QStringLiteral("12345x"), mail, mail, true, true,
        registration::kPasswordWord.toQString(), "EKSifre");
    // The two addresses are equal, so the refusal comes from the letter and not from the repeat
    // check.
    row("address with ğ", pw, pw, QStringLiteral("ağa@mail.com"), QStringLiteral("ağa@mail.com"), true, true,
        registration::kMailInvalid.toQString(), "EKMail");
    row("code incomplete though ticked", pw, pw, mail, mail, false, true,
        registration::kSecurityCodeMissing.toQString(), "");
    row("agreement not ticked", pw, pw, mail, mail, true, false, registration::kAgreementNotTicked.toQString(),
        "cbsozlesme");
}

void TestRegistration::checks()
{
    QFETCH(QString, password);
    QFETCH(QString, password2);
    QFETCH(QString, mail);
    QFETCH(QString, mail2);
    QFETCH(bool, codeComplete);
    QFETCH(bool, ticked);
    QFETCH(QString, notice);
    QFETCH(QString, focus);

    TestPeer peer;
    TfrmZazIrod w(peer.settings());
    fillIn(w);
    AccountPage *a = w.page<AccountPage>();
    a->EKSifre->setText(password);
    w.page<AccountPage>()->EKSifre2->setText(password2);
    a->EKMail->setText(mail);
    w.page<AccountPage>()->EKMail2->setText(mail2);
    a->cbsozlesme->setChecked(ticked);
    // One empty answer out of seven is enough for the code to count as incomplete.
    if (!codeComplete)
        w.page<AccountPage>()->SecurityCode.CityLetters.clear();
    // Copied after the clearing above, so the comparison at the end shows whether the click
    // changed the answers.
    const SecurityCodeAnswers slot = w.page<AccountPage>()->SecurityCode;
    w.show();
    // Focus is compared below, and setFocus gives a dependable result once the window is active.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.page<AccountPage>()->EKSifre2->setFocus(); // no check sends the focus here

    ModalDriver driver;
    driver.ok();
    QTest::mouseClick(a->Sbileri6, Qt::LeftButton);

    // A single record also shows that checking stops at the first failure instead of reporting
    // several.
    QCOMPARE(driver.records().size(), 1); // one notice, no security form
    const ModalRecord r = driver.records().at(0);
    QCOMPARE(r.className, QStringLiteral("TfrmShowmessage"));
    QCOMPARE(r.text, notice);
    QCOMPARE(r.timerMs, 4000);
    // With no focus widget the name becomes empty, which fails the comparison instead of
    // dereferencing null.
    QWidget *focused = w.focusWidget();
    QCOMPARE(focused ? focused->objectName() : QString(), focus.isEmpty() ? QStringLiteral("EKSifre2") : focus);
    // Nothing cleared, nothing sent, the page stays.
    QCOMPARE(shownPage(w), int(TfrmZazIrod::SifreemailPage));
    QCOMPARE(a->EKSifre->text(), password);
    QCOMPARE(w.page<AccountPage>()->EKSifre2->text(), password2);
    QCOMPARE(a->EKMail->text(), mail);
    QCOMPARE(w.page<AccountPage>()->EKMail2->text(), mail2);
    QCOMPARE(a->cbsozlesme->isChecked(), ticked);
    QCOMPARE(w.page<AccountPage>()->SecurityCode, slot);
    QCOMPARE(peer.connectionCount(), 0);
}

void TestRegistration::reentryStops_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::newRow("form cancelled") << true;
    QTest::newRow("another code") << false;
}

void TestRegistration::reentryStops()
{
    QFETCH(bool, cancel);
    TestPeer peer;
    TfrmZazIrod w(peer.settings());
    fillIn(w);
    w.show();

    ModalDriver driver;
    // Cancelling needs one step. A wrong code needs two, the typing and then the OK on the
    // mismatch notice.
    if (cancel)
        driver.then(cancelForm());
    else
        driver.then(typeCode(kOtherKeys)).ok();
    QTest::mouseClick(w.page<AccountPage>()->Sbileri6, Qt::LeftButton);

    QVERIFY(!anyUnexpected(driver));
    const QList<ModalRecord> shown = notices(driver);
    if (cancel) {
        QVERIFY(shown.isEmpty());
    } else {
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].text, registration::kReentryMismatch.toQString());
        QCOMPARE(shown[0].timerMs, 8000);
    }
    QCOMPARE(shownPage(w), int(TfrmZazIrod::SifreemailPage));
    // A failed second entry neither replaces the stored answers nor marks them as confirmed.
    QCOMPARE(w.page<AccountPage>()->SecurityCode, kCode);
    QVERIFY(!w.page<AccountPage>()->securityCodeConfirmed());
    QCOMPARE(peer.connectionCount(), 0);
}

void TestRegistration::linkFailureSkipsReentry_data()
{
    QTest::addColumn<bool>("refused");
    QTest::newRow("connection refused") << true;
    QTest::newRow("no reply") << false;
}

void TestRegistration::linkFailureSkipsReentry()
{
    QFETCH(bool, refused);
    TestPeer peer;
    peer.closeEarly();
    expectRegistration(peer);
    Settings settings = peer.settings();
    // This row dials a port other than the peer's, which is why the peer counts no connection at
    // the end even after two attempts.
    if (refused)
        settings.serverPort = closedPort();
    TfrmZazIrod w(settings);
    fillIn(w);
    w.show();
    const QString failure = refused ? texts::kConnectFailed.toQString() : texts::kReplyFailed.toQString();

    ModalDriver driver;
    driver.then(typeCode(kCodeKeys)).ok();
    QTest::mouseClick(w.page<AccountPage>()->Sbileri6, Qt::LeftButton);
    QVERIFY(!anyUnexpected(driver));
    // Record 0 is the security form and record 1 the notice about the link.
    QCOMPARE(driver.records().size(), 2);
    QCOMPARE(driver.records()[1].text, failure);
    QCOMPARE(driver.records()[1].timerMs, 7000);
    QCOMPARE(shownPage(w), int(TfrmZazIrod::SifreemailPage));
    // The confirmation outlives the link failure, and that is what lets the second click below
    // skip the form.
    QVERIFY(w.page<AccountPage>()->securityCodeConfirmed());

    // The retry goes straight to the server: the only window is the failure's notice.
    driver.clear();
    // No typing step is queued this time, so a security form would show up as an extra record.
    driver.ok();
    QTest::mouseClick(w.page<AccountPage>()->Sbileri6, Qt::LeftButton);
    QVERIFY(!anyUnexpected(driver));
    QCOMPARE(driver.texts(), QStringList{failure});
    // Two clicks give two connections when the peer can be reached.
    QCOMPARE(peer.connectionCount(), refused ? 0 : 2);
}

void TestRegistration::birthDateNotConvertible()
{
    TestPeer peer;
    // A success reply stands ready, so a request sent by mistake would move the wizard on and fail
    // the page check below.
    peer.answerCode(100);
    TfrmZazIrod w(peer.settings());
    fillIn(w);
    // "1x" is not empty, so the check for a missing code lets it through and the failure comes
    // later, when the month is turned into a number.
    w.page<AccountPage>()->SecurityCode.BirthMonth = "1x";
    w.page<AccountPage>()->setSecurityCodeConfirmed(true); // the form would not take such a month, so skip it
    w.show();

    // Stays -1 if the step never runs, and -1 matches no page compared below.
    int pageAtNotice = -1;
    ModalDriver driver;
    driver.then([&](QWidget *modal) {
        pageAtNotice = shownPage(w);
        ModalDriver::clickLater(modal, QStringLiteral("BTamam"));
    });
    QTest::mouseClick(w.page<AccountPage>()->Sbileri6, Qt::LeftButton);

    QCOMPARE(driver.records().size(), 1);
    QCOMPARE(driver.records()[0].text, registration::kBirthDateInvalid.toQString());
    QCOMPARE(driver.records()[0].timerMs, 7000);
    // The waiting page is already up when the conversion fails; the wizard returns to the account
    // page once the notice is closed.
    QCOMPARE(pageAtNotice, int(TfrmZazIrod::MesajPage));
    QCOMPARE(shownPage(w), int(TfrmZazIrod::SifreemailPage));
    QCOMPARE(peer.connectionCount(), 0);
}

void TestRegistration::requestOnTheWire_data()
{
    QTest::addColumn<int>("gender"); // the item chosen on page 5
    QTest::addColumn<quint8>("sent");
    QTest::newRow("Bayan") << 1 << quint8(1);
    QTest::newRow("Erkek") << 0 << quint8(0);
}

void TestRegistration::requestOnTheWire()
{
    QFETCH(int, gender);
    QFETCH(quint8, sent);
    TestPeer peer;
    expectRegistration(peer);
    peer.answerCode(255);
    TfrmZazIrod w(peer.settings());
    fillIn(w);
    // Set after fillIn, which would otherwise overwrite the choice.
    w.page<PersonalPage>()->RGKCins->setItemIndex(gender);
    w.show();

    ModalDriver driver;
    driver.then(typeCode(kCodeKeys));
    QTest::mouseClick(w.page<AccountPage>()->Sbileri6, Qt::LeftButton);
    QVERIFY(!anyUnexpected(driver));
    // Waits for connection 0 to finish, so that received(0) holds the whole request before it is
    // parsed.
    QVERIFY(peer.waitFinished(0));
    QVERIFY(peer.closedByClient(0));

    const std::optional<Sent> s = parseRegistration(peer.received(0));
    QVERIFY(s);
    // The test cannot know the offsets in advance, so it checks their range, 200 to 699 with both
    // ends included.
    QVERIFY(s->offset1 >= 200 && s->offset1 <= 699);
    QVERIFY(s->offset2 >= 200 && s->offset2 <= 699);
    QCOMPARE(s->fingerprint, w.programFingerprint());
    QCOMPARE(s->fingerprint.size(), 32);
    QCOMPARE(s->version, QByteArray("1.2"));
    QCOMPARE(s->nick, kNickUpper);
    QCOMPARE(s->password, QByteArray("GIZLI5"));
    QCOMPARE(s->mail, QByteArray("ALI.VELI@MAIL.COM"));
    QCOMPARE(s->firstName, QByteArray(" Ay\xFE" "e ")); // untrimmed, Turkish letters as they are
    QCOMPARE(s->surname, QByteArray("Y\xFDlmaz"));
    QCOMPARE(s->gender, sent);
    QCOMPARE(s->age, quint8(78));
    QCOMPARE(s->city, QByteArray("I\xF0" "d\xFDr"));
    QCOMPARE(s->surnameLetters, kCode.SurnameLetters);
    QCOMPARE(s->grandfatherLetters, kCode.GrandfatherLetters);
    QCOMPARE(s->fatherLetters, kCode.FatherLetters);
    // The texts "07", "03" and "1980" travel as numbers: a byte 7, a byte 3 and an integer 1980.
    QCOMPARE(s->day, quint8(7));
    QCOMPARE(s->month, quint8(3));
    QCOMPARE(s->year, 1980);
    QCOMPARE(s->cityLetters, kCode.CityLetters);
    // An unknown code leaves the waiting page with its text.
    QCOMPARE(shownPage(w), int(TfrmZazIrod::MesajPage));
    QCOMPARE(w.page<WaitingPage>()->PMesajPanel->text(), texts::kWaiting.toQString());
}

void TestRegistration::replies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("peerCloses");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("notice");  // empty: none
    QTest::addColumn<QString>("caption"); // the waiting page's text, when the wizard stays there
    QTest::addColumn<bool>("backToAccount");
    QTest::addColumn<QByteArray>("code"); // ExpectedConfirmationCode afterwards

    // Must equal the value replies() puts in before the click; rows that expect it prove that the
    // reply left the stored code alone.
    const QByteArray before("old");
    const auto row = [&](const QString &name, const QByteArray &reply, bool closes, int page, const QString &notice,
                         const QString &caption, bool back, const QByteArray &code) {
        QTest::newRow(qPrintable(name)) << reply << closes << page << notice << caption << back << code;
    };
    // Builds exactly one byte, so code(0) is a reply holding a zero byte and not an empty reply.
    const auto code = [](int c) { return QByteArray(1, char(c)); };
    // 0x64 is 100, 0x06 is the length, and the six bytes A, b, 3, 0xDD, Y, 9 follow.
    row("100 with code", QByteArray("\x64\x06" "Ab3\xDDY9"), false, TfrmZazIrod::OnayKodPage, QString(), QString(),
        false, QByteArray("Ab3\xDDY9"));
    // The explicit size keeps the zero length byte, at which a plain C string would end. An empty
    // text still counts as success and replaces "old".
    row("100 with empty text", QByteArray("\x64\x00", 2), false, TfrmZazIrod::OnayKodPage, QString(), QString(),
        false, QByteArray(""));
    // Announces five bytes, sends two and closes. The wizard stays on the waiting page and the old
    // code is kept.
    row("100 text cut off", QByteArray("\x64\x05" "ab"), true, TfrmZazIrod::MesajPage, QString(),
        registration::kConfirmationCodeUnreadable.toQString(), false, before);
    row("200", code(200), false, TfrmZazIrod::MesajPage, QString(), texts::kServerOutOfOrder.toQString(), false,
        before);
    row("201", code(201), false, TfrmZazIrod::NickPage, registration::kNickTaken.toQString(), QString(), false,
        before);
    for (int c = 202; c <= 205; ++c)
        row(QString::number(c), code(c), false, TfrmZazIrod::NickPage, registration::kNickRefused.toQString(),
            QString(), false, before);
    // From here on, the rows that return to the account page expect the repeated address to be
    // emptied and the security code to stay confirmed.
    row("206", code(206), false, TfrmZazIrod::SifreemailPage, registration::kMailTaken.toQString(), QString(), true,
        before);
    for (int c = 207; c <= 210; ++c)
        row(QString::number(c), code(c), false, TfrmZazIrod::SifreemailPage, registration::kMailRefused.toQString(),
            QString(), true, before);
    for (int c : {0, 211})
        row(QString::number(c), code(c), false, TfrmZazIrod::SifreemailPage,
            registration::kRegistrationFailed.toQString(), QString(), true, before);
    // Neighbours of the handled codes: 1 follows 0, 99 and 101 surround 100, and 212 follows 211.
    // They catch a range that is one too wide.
    for (int c : {1, 99, 101, 212})
        row(QStringLiteral("unknown %1").arg(c), code(c), false, TfrmZazIrod::MesajPage, QString(),
            texts::kWaiting.toQString(), false, before);
}

void TestRegistration::replies()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, peerCloses);
    QFETCH(int, page);
    QFETCH(QString, notice);
    QFETCH(QString, caption);
    QFETCH(bool, backToAccount);
    QFETCH(QByteArray, code);

    TestPeer peer;
    expectRegistration(peer);
    peer.answerBytes(reply, peerCloses);
    TfrmZazIrod w(peer.settings(3000));
    fillIn(w);
    w.shared().expectedConfirmationCode = "old";
    w.show();

    int pageAtNotice = -1;
    ModalDriver driver;
    driver.then(typeCode(kCodeKeys));
    // The step is queued just for rows with a notice; in the others the list of notices has to be
    // empty.
    if (!notice.isEmpty())
        driver.then([&](QWidget *modal) {
            pageAtNotice = shownPage(w);
            ModalDriver::clickLater(modal, QStringLiteral("BTamam"));
        });
    QTest::mouseClick(w.page<AccountPage>()->Sbileri6, Qt::LeftButton);

    QVERIFY(!anyUnexpected(driver));
    const QList<ModalRecord> shown = notices(driver);
    if (notice.isEmpty()) {
        QVERIFY(shown.isEmpty());
    } else {
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].text, notice);
        QCOMPARE(shown[0].timerMs, 10000);
        QCOMPARE(pageAtNotice, int(TfrmZazIrod::MesajPage)); // the move comes after the notice
    }
    QCOMPARE(shownPage(w), page);
    if (!caption.isEmpty())
        QCOMPARE(w.page<WaitingPage>()->PMesajPanel->text(), caption);
    QCOMPARE(w.shared().expectedConfirmationCode, code);
    QCOMPARE(w.page<AccountPage>()->EKMail2->text().isEmpty(), backToAccount);
    // The code was typed correctly in each row, yet the flag ends up set just where the user
    // returns to the account page.
    QCOMPARE(w.page<AccountPage>()->securityCodeConfirmed(), backToAccount);
    QCOMPARE(w.page<AccountPage>()->EKMail->text(), QStringLiteral("ali.veli@mail.com"));
    QCOMPARE(peer.connectionCount(), 1);
    QVERIFY(peer.waitFinished(0));
    // In the cut-off row the peer hangs up first; in the others the client has to close the
    // connection itself.
    QCOMPARE(peer.closedByClient(0), !peerCloses);
}

void TestRegistration::backToNickKeepsCodeConfirmed_data()
{
    QTest::addColumn<int>("code");
    for (int c = 201; c <= 205; ++c)
        QTest::newRow(qPrintable(QString::number(c))) << c;
}

// Complements replies(), where codes 201 to 205 end with the flag unset. Here it starts set and
// has to remain set, so these replies leave it as it was.
void TestRegistration::backToNickKeepsCodeConfirmed()
{
    QFETCH(int, code);
    TestPeer peer;
    expectRegistration(peer);
    peer.answerCode(quint8(code));
    TfrmZazIrod w(peer.settings());
    fillIn(w);
    w.page<AccountPage>()->setSecurityCodeConfirmed(true); // a retry after a link failure: no second entry of the code
    w.show();

    ModalDriver driver;
    driver.ok();
    QTest::mouseClick(w.page<AccountPage>()->Sbileri6, Qt::LeftButton);
    QVERIFY(!anyUnexpected(driver));
    QCOMPARE(notices(driver).size(), 1);
    QCOMPARE(shownPage(w), int(TfrmZazIrod::NickPage));
    QVERIFY(w.page<AccountPage>()->securityCodeConfirmed());
}

void TestRegistration::keysDuringTheExchangeReachNoField()
{
    TestPeer peer;
    expectRegistration(peer);
    peer.answerCode(255);
    Settings settings = peer.settings();
    settings.serverHost = QStringLiteral("localhost"); // a name to look up: the wait is sure to run
    TfrmZazIrod w(settings);
    fillIn(w);
    w.page<AccountPage>()->setSecurityCodeConfirmed(true);
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.page<AccountPage>()->EKMail->setFocus();
    QCOMPARE(QApplication::focusWidget(), w.page<AccountPage>()->EKMail);

    // The user types while the waiting page shows.
    QPointer<QWidget> typedInto;
    bool onShownPage = false;
    // A zero timer fires at the next turn of an event loop. The test runs none before the click,
    // so the first turn comes from the wait inside the click handler.
    QTimer::singleShot(0, &w, [&] {
        typedInto = QApplication::focusWidget();
        // Judged at the moment of typing, because the page and the focus may have changed by the
        // time the click returns.
        onShownPage = typedInto && w.PC->ActivePage() && w.PC->ActivePage()->isAncestorOf(typedInto);
        if (typedInto)
            QTest::keyClicks(typedInto, QStringLiteral("xy"));
    });
    QTest::mouseClick(w.page<AccountPage>()->Sbileri6, Qt::LeftButton);
    QVERIFY(peer.waitFinished(0));

    const std::optional<Sent> s = parseRegistration(peer.received(0));
    QVERIFY(s);
    // Keys that reached the address field could show up in the request or in the field, so both
    // are compared with the original address.
    QCOMPARE(s->mail, QByteArray("ALI.VELI@MAIL.COM"));
    QCOMPARE(w.page<AccountPage>()->EKMail->text(), QStringLiteral("ali.veli@mail.com"));
    // The keys went to something on the page shown that takes no text.
    QVERIFY(!qobject_cast<QLineEdit *>(typedInto.data()));
    // Three outcomes are accepted: no focus at all, the page control itself, or a widget inside
    // the page then shown.
    QVERIFY(!typedInto || typedInto == w.PC || onShownPage);
}

void TestRegistration::keysOnAnotherPageLeaveTheNameAlone()
{
    TestPeer peer;
    expectRegistration(peer);
    peer.answerCode(255);
    TfrmZazIrod w(peer.settings());
    fillIn(w);
    // With the code confirmed no security form opens, so this test needs no ModalDriver.
    w.page<AccountPage>()->setSecurityCodeConfirmed(true);
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.ShowWizardPage(TfrmZazIrod::AdSoyadPage);
    w.page<PersonalPage>()->EKad->setFocus();
    QCOMPARE(QApplication::focusWidget(), w.page<PersonalPage>()->EKad);

    // Back to the nick page, where Backspace is pressed twice.
    QTest::mouseClick(w.page<PersonalPage>()->SbGeri3, Qt::LeftButton);
    QCOMPARE(shownPage(w), int(TfrmZazIrod::NickPage));
    // Hiding a page may leave no widget focused. In that case no key is sent, and the null pointer
    // also passes the last check.
    QPointer<QWidget> focus = QApplication::focusWidget();
    if (focus) {
        QTest::keyClick(focus, Qt::Key_Backspace);
        QTest::keyClick(focus, Qt::Key_Backspace);
    }

    // "İleri >>" sits on the account page, so that page has to be shown again before the click.
    w.ShowWizardPage(TfrmZazIrod::SifreemailPage);
    QTest::mouseClick(w.page<AccountPage>()->Sbileri6, Qt::LeftButton);
    QVERIFY(peer.waitFinished(0));
    const std::optional<Sent> s = parseRegistration(peer.received(0));
    QVERIFY(s);
    // Had the two Backspaces gone to the hidden name field, the name sent would lack characters;
    // the spaces on both sides must survive too.
    QCOMPARE(s->firstName, QByteArray(" Ay\xFE" "e "));
    QVERIFY(!qobject_cast<QLineEdit *>(focus.data()));
}

// Creates the main function with a QApplication. The .moc file is included below because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestRegistration)
#include "test_registration.moc"
