// The transfer pages: the warnings, the request page's checks, the two questions, the
// request on the wire, every reply and every link failure, against a real loopback peer.
#include "common/KeyboardTyping.h"
#include "common/ModalDriver.h"
#include "common/TestPeer.h"
#include "common/Typing.h"
#include "shell/ServerExchange.h"
#include "registration/AccountPage.h"
#include "security/TfrmGuvenlikKodu.h"
#include "shell/RulePages.h"
#include "shell/TPageControl.h"
#include "wizard/TfrmZazIrod.h"
#include "shell/WaitingPage.h"
#include "support/Controls.h"
#include "support/SharedTexts.h"
#include "transfer/TransferChecks.h"
#include "transfer/TransferPages.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace {

// The two codes differ in all seven parts, so a mix-up of the nicks shows. The letters outside
// ASCII are code-page bytes. The last literal is split because E is a hex digit and would
// otherwise be read as part of the escape.
const SecurityCodeAnswers kDecoratedCode{"\xD0\xDC", "AB", "\xC7\xD6\xDD", "01", "02", "1980", "\xDE" "EH"};
const SecurityCodeAnswers kNormalCode{"KL", "MN", "OPR", "31", "12", "1950", "VAN"};

// Returns an int so that QCOMPARE, which wants the same type on both sides, can set it against
// int(TfrmZazIrod::...).
int shownPage(const TfrmZazIrod &w)
{
    return w.PC->ActivePageIndex();
}

// From the first rule page through the warnings to the request page, as the user goes.
void openRequestPage(TfrmZazIrod &w)
{
    QTest::mouseClick(w.page<StepsPage>()->SbPuanaktarim, Qt::LeftButton);
    // Without the tick the next click would bring up the notice and leave the page where it is, as
    // warningsPage() shows.
    w.page<TransferWarningsPage>()->CbOkudum4->setChecked(true);
    // Going forward empties both security codes, so a test has to set its codes after calling this
    // helper, not before.
    QTest::mouseClick(w.page<TransferWarningsPage>()->Sbileri7, Qt::LeftButton);
    // A failed QCOMPARE returns from this helper alone; the calling test runs on and may report
    // further failures that follow from this one.
    QCOMPARE(shownPage(w), int(TfrmZazIrod::PuanPage2));
}

// setText() sends no key events, so what the keyboard may enter is left to edits(). The security
// codes are not touched.
void fill(TransferPage *t, const QString &nick, const QString &password, const QString &normalNick,
          const QString &normalPassword)
{
    t->ESusluNick->setText(nick);
    t->ESusluSifre->setText(password);
    t->ENormalNick->setText(normalNick);
    t->ENormalSifre->setText(normalPassword);
}

// Gives values that pass all the checks. Later comparisons look for exactly these texts, such as
// "sifre1" and "sifre2", so a change here has to be made there too.
void fillValid(TfrmZazIrod &w)
{
    fill(w.page<TransferPage>(), QStringLiteral("Süslü"), QStringLiteral("sifre1"), QStringLiteral("normal"),
         QStringLiteral("sifre2"));
    w.page<TransferPage>()->DecoratedCode = kDecoratedCode;
    w.page<TransferPage>()->NormalCode = kNormalCode;
}

// The members stand in the order of the wire, and readNick() fills them by position. Reordering
// them would put values into the wrong members, without a compiler error where the types agree.
struct SentNick {
    QByteArray nick, password, surname, grandfather, father;
    quint8 day = 0, month = 0;
    qint32 year = 0;
    QByteArray city;
};
// The offsets are kept beside the decoded fields so that a test can check their range and compare
// two requests.
struct SentTransfer {
    qint32 offset1 = 0, offset2 = 0;
    QByteArray fingerprint, version;
    SentNick decorated, normal;
};

// Reads one nick's block from where the reader stands: five masked texts, day and month as bytes,
// the year as an integer, and the city unmasked. The calls must keep this order, since each read
// starts where the one before ended.
std::optional<SentNick> readNick(WireReader &r, qint32 o1, qint32 o2)
{
    SentNick n;
    const auto nick = r.masked(o1, o2);
    const auto password = r.masked(o1, o2);
    const auto surname = r.masked(o1, o2);
    const auto grandfather = r.masked(o1, o2);
    const auto father = r.masked(o1, o2);
    const auto day = r.byte();
    const auto month = r.byte();
    const auto year = r.integer();
    const auto city = r.plain();
    // These tests ask whether a value was read, not whether it is zero: a day of 0 on the wire
    // would still be decoded and left for the test to judge.
    if (!nick || !password || !surname || !grandfather || !father || !day || !month || !year || !city)
        return std::nullopt;
    return SentNick{*nick, *password, *surname, *grandfather, *father, *day, *month, *year, *city};
}

// The whole request 110, with its own offsets; nullopt while it is incomplete or when it
// does not end where its last field ends.
std::optional<SentTransfer> decodeTransfer(const QByteArray &bytes)
{
    WireReader r(bytes);
    const auto command = r.byte();
    const auto o1 = r.integer();
    const auto o2 = r.integer();
    // Comparing with a filled optional rejects both a missing command byte and a wrong one.
    if (command != std::optional<quint8>(protocol::CommandTransfer) || !o1 || !o2)
        return std::nullopt;
    SentTransfer t;
    t.offset1 = *o1;
    t.offset2 = *o2;
    // The masked fields can be read only with the request's own two offsets, which is why those
    // come first and unmasked.
    const auto fingerprint = r.masked(*o1, *o2);
    const auto version = r.masked(*o1, *o2);
    if (!fingerprint || !version)
        return std::nullopt;
    t.fingerprint = *fingerprint;
    t.version = *version;
    // Both nicks have the same layout; their position alone tells them apart, the decorated one
    // first.
    const auto decorated = readNick(r, *o1, *o2);
    if (!decorated)
        return std::nullopt;
    const auto normal = readNick(r, *o1, *o2);
    // Bytes left over after the second nick's city make the request invalid, so a field added to
    // the request fails here and does not go unnoticed.
    if (!normal || !r.atEnd())
        return std::nullopt;
    t.decorated = *decorated;
    t.normal = *normal;
    return t;
}

// TCP may deliver a request in pieces. The peer gets a predicate that says no to a part and yes
// once the bytes decode as a whole request.
void expectTransfer(TestPeer &peer)
{
    peer.expectRequest([](const QByteArray &b) { return decodeTransfer(b).has_value(); });
}

// Looks at the first count dialogs and accepts more, since a notice may follow the questions.
// Tests that know the full number compare it themselves.
void checkQuestions(const ModalDriver &driver, int count)
{
    // Leaves the helper before the loop could index past the end of the records.
    QVERIFY(driver.records().size() >= count);
    for (int i = 0; i < count; ++i) {
        const ModalRecord &r = driver.records()[i];
        QCOMPARE(r.className, QStringLiteral("TfrmMessageDlg"));
        QCOMPARE(r.text, transfer::kTransferQuestion.toQString());
        QCOMPARE(r.timerMs, 16000); // a timed question
        QVERIFY(!r.unexpected);
    }
}

// Kept as int in the table of refusals_data(), like the other enum values there.
enum Code { Valid, Empty, NoCity, BadMonth, BadYear };

// Spoils a copy of the given code, so the decorated and the normal nick each keep their own
// remaining parts. "1a" and "19 0" have the proper length and fail only as numbers.
SecurityCodeAnswers code(Code kind, const SecurityCodeAnswers &valid)
{
    SecurityCodeAnswers c = valid;
    switch (kind) {
    case Valid: break;
    case Empty: c.clear(); break;
    case NoCity: c.CityLetters.clear(); break;
    case BadMonth: c.BirthMonth = "1a"; break;
    case BadYear: c.BirthYear = "19 0"; break;
    }
    return c;
}

} // namespace

// Each test drives a real main window with mouse clicks. The dialogs are modal and hold up the
// click that opens them, so a ModalDriver is given its answers before the click, and its records
// are read afterwards. Tests that press Sbileri8 use a TestPeer and its settings, so that
// connections and bytes can be checked as well as the page.
class TestTransferPages : public QObject {
    Q_OBJECT
private slots:
    void cleanup();

    void warningsPage();
    void exitButtons_data();
    void exitButtons();
    void edits();
    void refusals_data();
    void refusals();
    void questionRefused_data();
    void questionRefused();
    void requestOnTheWire();
    void replies_data();
    void replies();
    void linkFailures_data();
    void linkFailures();
    void securityCodeForm();
};

// QTest calls this after each test function and each data row, also when one ended early on a
// failed check. Closing what is still open keeps a left-over window from disturbing the next test.
void TestTransferPages::cleanup()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        w->close();
}

void TestTransferPages::warningsPage()
{
    // The request is never sent in this test, so the compiled settings do and no peer is needed.
    TfrmZazIrod w(Settings::compiled());
    w.show();
    // Keyboard focus is given in an active window, so the activation is awaited before the focus
    // is compared below.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    TransferPage *t = w.page<TransferPage>();
    // A third code, on the registration page. It must come through both passes unchanged, because
    // the transfer pages empty only their own two.
    const SecurityCodeAnswers registration{"RE", "GI", "STR", "05", "06", "1990", "IST"};
    w.page<AccountPage>()->SecurityCode = registration;

    QTest::mouseClick(w.page<StepsPage>()->SbPuanaktarim, Qt::LeftButton);
    QCOMPARE(shownPage(w), int(TfrmZazIrod::PuanPage1));
    QTest::mouseClick(w.page<TransferWarningsPage>()->SbGeri5, Qt::LeftButton);
    QCOMPARE(shownPage(w), int(TfrmZazIrod::UyariPage1));
    QTest::mouseClick(w.page<StepsPage>()->SbPuanaktarim, Qt::LeftButton);

    // Not ticked: the notice, and nothing else.
    w.page<TransferPage>()->DecoratedCode = kDecoratedCode;
    ModalDriver driver;
    // Queued before the click: the notice opens inside the click, and nothing after that line runs
    // until it is closed.
    driver.ok();
    QTest::mouseClick(w.page<TransferWarningsPage>()->Sbileri7, Qt::LeftButton);
    QCOMPARE(driver.records().size(), 1);
    QCOMPARE(driver.records()[0].text, texts::kNotTicked.toQString());
    QCOMPARE(driver.records()[0].timerMs, 4000);
    QCOMPARE(shownPage(w), int(TfrmZazIrod::PuanPage1));
    // The refused click must not empty the code; that belongs to the step that really changes the
    // page.
    QCOMPARE(w.page<TransferPage>()->DecoratedCode, kDecoratedCode);

    // Clicks the box as a user would, while openRequestPage() sets it directly; this shows that it
    // can be ticked by mouse.
    QTest::mouseClick(w.page<TransferWarningsPage>()->CbOkudum4, Qt::LeftButton);
    QVERIFY(w.page<TransferWarningsPage>()->CbOkudum4->isChecked());
    QTest::mouseClick(w.page<TransferWarningsPage>()->Sbileri7, Qt::LeftButton);
    QCOMPARE(shownPage(w), int(TfrmZazIrod::PuanPage2));
    QCOMPARE(w.focusWidget(), t->ESusluNick);
    // The code set before the refused click is gone now that the page has changed.
    QCOMPARE(w.page<TransferPage>()->DecoratedCode, SecurityCodeAnswers());

    // Back alone keeps the codes and the fields; forward again empties the codes only.
    fillValid(w);
    QTest::mouseClick(t->SbGeri6, Qt::LeftButton);
    QCOMPARE(shownPage(w), int(TfrmZazIrod::PuanPage1));
    QCOMPARE(w.page<TransferPage>()->DecoratedCode, kDecoratedCode);
    QCOMPARE(w.page<TransferPage>()->NormalCode, kNormalCode);
    // The tick survives going back, so the second pass needs no new one.
    QVERIFY(w.page<TransferWarningsPage>()->CbOkudum4->isChecked());
    QTest::mouseClick(w.page<TransferWarningsPage>()->Sbileri7, Qt::LeftButton);
    QCOMPARE(shownPage(w), int(TfrmZazIrod::PuanPage2));
    QCOMPARE(w.page<TransferPage>()->DecoratedCode, SecurityCodeAnswers());
    QCOMPARE(w.page<TransferPage>()->NormalCode, SecurityCodeAnswers());
    // The registration code has the same type as the two emptied ones, so clearing the wrong
    // object would be caught here.
    QCOMPARE(w.page<AccountPage>()->SecurityCode, registration);
    QCOMPARE(t->ESusluNick->text(), QStringLiteral("Süslü"));
    QCOMPARE(t->ENormalSifre->text(), QStringLiteral("sifre2"));
    // Still the one notice from the start: the later clicks opened no dialog.
    QCOMPARE(driver.records().size(), 1);
}

void TestTransferPages::exitButtons_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("button");
    QTest::newRow("warnings") << int(TfrmZazIrod::PuanPage1) << QStringLiteral("SbCikis8");
    QTest::newRow("request") << int(TfrmZazIrod::PuanPage2) << QStringLiteral("SbCikis9");
}

// Both exit buttons must close the window and not merely change the page.
void TestTransferPages::exitButtons()
{
    QFETCH(int, page);
    QFETCH(QString, button);
    TfrmZazIrod w(Settings::compiled());
    w.show();
    // Jumps straight to the page; the warnings and the tick have no part in this test.
    w.ShowWizardPage(page);
    // The spy must exist before the click, since it counts only signals sent after it was
    // connected.
    QSignalSpy closing(w.life(), &WizardLife::closing);
    QTest::mouseClick(w.findChild<QToolButton *>(button), Qt::LeftButton);
    // Exactly one signal: a second closing for the same click would fail here.
    QCOMPARE(closing.count(), 1);
    QVERIFY(!w.isVisible());
}

// Checks what typing can put into the four edits: which characters, how many, and whether they are
// shown.
void TestTransferPages::edits()
{
    TfrmZazIrod w(Settings::compiled());
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    openRequestPage(w);
    TransferPage *t = w.page<TransferPage>();
    // 28 characters, more than either limit. The twelve Turkish letters come first, so a nick
    // keeps them and "abcdefgh" (20), a password keeps them and "abc" (15).
    const QString longText = QStringLiteral("ğüşiöçĞÜŞİÖÇabcdefghijklmnop");
    for (QLineEdit *e : {t->ESusluNick, t->ESusluSifre, t->ENormalNick, t->ENormalSifre}) {
        e->setFocus();
        // A character that the code page cannot hold is refused; the others are taken.
        typeText(e, QStringLiteral("ж") + longText);
        const bool password = e == t->ESusluSifre || e == t->ENormalSifre;
        // The refused letter must not use up a place. If it did, the text would end one character
        // earlier than expected.
        QCOMPARE(e->text(), longText.left(password ? 15 : 20));
        QCOMPARE(e->echoMode(), password ? QLineEdit::Password : QLineEdit::Normal);
    }
}

// Each row names the notice, its time and the field with the focus afterwards. Empty and too short
// texts share one notice, so it is the focus that tells them apart: it moves to the short field,
// but stays put for an empty one.
void TestTransferPages::refusals_data()
{
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("normalNick");
    QTest::addColumn<QString>("normalPassword");
    QTest::addColumn<int>("decorated");
    QTest::addColumn<int>("normal");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<int>("ms");
    QTest::addColumn<QString>("focus"); // the focus starts on ENormalNick

    const QString fillIn = texts::kFillIn.toQString();
    const QString quote = texts::kQuote.toQString();
    // The texts are UTF-8 literals turned into QString. The default focus is the field where
    // refusals() puts it, which means "not moved".
    const auto row = [](const char *name, const char *n, const char *p, const char *nn, const char *np, Code c1,
                        Code c2, const QString &notice, int ms, const char *focus = "ENormalNick") {
        QTest::newRow(name) << QString::fromUtf8(n) << QString::fromUtf8(p) << QString::fromUtf8(nn)
                            << QString::fromUtf8(np) << int(c1) << int(c2) << notice << ms
                            << QString::fromLatin1(focus);
    };
    row("blanks only", "abc", "def", "   ", "jkl", Valid, Valid, fillIn, 4000);
    row("empty beats quote", "a\"bc", "", "ghi", "jkl", Valid, Valid, fillIn, 4000);
    row("quote in a password between blanks", "abc", "def", "ghi", "  \"  ", Valid, Valid, quote, 4000);
    row("quote beats length", "ab", "d\"ef", "ghi", "jkl", Empty, Empty, quote, 4000);
    // Two characters are left after trimming, but three bytes in UTF-8, since "ş" takes two there.
    // A length counted in UTF-8 would wrongly accept this password.
    row("two after trimming", "abc", "  şe  ", "ghi", "jkl", Valid, Valid, fillIn, 4000, "ESusluSifre");
    row("first short field gets the focus", "abc", "def", "ghi", "jk", Valid, Valid, fillIn, 4000,
        "ENormalSifre");
    row("neither code", "abc", "def", "ghi", "jkl", Empty, Empty,
        transfer::kDecoratedCodeMissing.toQString(), 4000);
    row("decorated code incomplete", "abc", "def", "ghi", "jkl", NoCity, Valid,
        transfer::kDecoratedCodeMissing.toQString(), 4000);
    row("normal code missing", "abc", "def", "ghi", "jkl", Valid, Empty, transfer::kNormalCodeMissing.toQString(),
        4000);
    // Both dates are bad and the decorated one is reported. The notices about numbers stay for
    // 7000 ms, the other refusals for 4000.
    row("decorated date not a number", "abc", "def", "ghi", "jkl", BadMonth, BadYear,
        transfer::kDecoratedCodeNumber.toQString(), 7000);
    row("normal date not a number", "abc", "def", "ghi", "jkl", Valid, BadYear,
        transfer::kNormalCodeNumber.toQString(), 7000);
}

// A refusal must show one notice and change nothing but, for a short field, the focus. Texts,
// codes and page are compared with what they were, and the peer must see no connection.
void TestTransferPages::refusals()
{
    QFETCH(QString, nick);
    QFETCH(QString, password);
    QFETCH(QString, normalNick);
    QFETCH(QString, normalPassword);
    QFETCH(int, decorated);
    QFETCH(int, normal);
    QFETCH(QString, notice);
    QFETCH(int, ms);
    QFETCH(QString, focus);

    TestPeer peer;
    // The peer is ready to answer, so a request sent by mistake would really connect and be
    // counted at the end.
    peer.answerCode(208);
    TfrmZazIrod w(peer.settings());
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    openRequestPage(w);
    TransferPage *t = w.page<TransferPage>();
    fill(t, nick, password, normalNick, normalPassword);
    w.page<TransferPage>()->DecoratedCode = code(Code(decorated), kDecoratedCode);
    w.page<TransferPage>()->NormalCode = code(Code(normal), kNormalCode);
    // Taken after the codes were spoiled, so the comparison shows that a refusal neither repairs
    // nor empties them.
    const std::array codesBefore{t->DecoratedCode, t->NormalCode};
    // A known starting point: without it, an unmoved focus could not be told from one that was
    // moved.
    t->ENormalNick->setFocus();

    ModalDriver driver;
    driver.ok();
    QTest::mouseClick(t->Sbileri8, Qt::LeftButton);

    QCOMPARE(driver.records().size(), 1);
    QCOMPARE(driver.records()[0].className, QStringLiteral("TfrmShowmessage"));
    QCOMPARE(driver.records()[0].text, notice);
    QCOMPARE(driver.records()[0].timerMs, ms);
    QCOMPARE(w.focusWidget(), w.findChild<QLineEdit *>(focus));
    QCOMPARE(shownPage(w), int(TfrmZazIrod::PuanPage2));
    // The texts are compared as typed, blanks included: trimming for the checks must not reach the
    // edits.
    QCOMPARE(t->ESusluNick->text(), nick);
    QCOMPARE(t->ESusluSifre->text(), password);
    QCOMPARE(t->ENormalNick->text(), normalNick);
    QCOMPARE(t->ENormalSifre->text(), normalPassword);
    // The extra parentheses keep the comma inside the braces from splitting the macro's argument.
    QCOMPARE((std::array{t->DecoratedCode, t->NormalCode}), codesBefore);
    QCOMPARE(peer.connectionCount(), 0);
}

// confirmedFirst is the number of questions answered with OK before the refusal, so it serves both
// as a condition and in the count of dialogs.
void TestTransferPages::questionRefused_data()
{
    QTest::addColumn<int>("confirmedFirst");
    QTest::addColumn<bool>("timesOut");
    QTest::newRow("first refused") << 0 << false;
    QTest::newRow("first left unanswered") << 0 << true;
    QTest::newRow("second refused") << 1 << false;
    QTest::newRow("second left unanswered") << 1 << true;
}

// The request may go out only after two confirmations. Cancelling either question, or letting its
// time run out, must leave the page, the texts and the codes as they were and open no connection.
void TestTransferPages::questionRefused()
{
    QFETCH(int, confirmedFirst);
    QFETCH(bool, timesOut);
    TestPeer peer;
    peer.answerCode(208);
    TfrmZazIrod w(peer.settings());
    w.show();
    openRequestPage(w);
    fillValid(w);

    ModalDriver driver;
    if (confirmedFirst)
        driver.ok();
    // Running out of time is tested apart from cancelling, because a timed question closes by
    // itself and that must not count as consent.
    if (timesOut)
        driver.expire();
    else
        driver.cancel();
    QTest::mouseClick(w.page<TransferPage>()->Sbileri8, Qt::LeftButton);

    // With 0 confirmed there is one dialog, with 1 there are two: a refused first question must
    // not be followed by the second.
    QCOMPARE(driver.records().size(), confirmedFirst + 1);
    checkQuestions(driver, confirmedFirst + 1);
    QCOMPARE(shownPage(w), int(TfrmZazIrod::PuanPage2));
    QCOMPARE(w.page<TransferPage>()->ESusluSifre->text(), QStringLiteral("sifre1"));
    QCOMPARE(w.page<TransferPage>()->DecoratedCode, kDecoratedCode);
    QCOMPARE(peer.connectionCount(), 0);
}

// Sends the same request twice and decodes the bytes the peer received, to check both the contents
// and that new offsets are drawn for each request.
void TestTransferPages::requestOnTheWire()
{
    TestPeer peer;
    expectTransfer(peer);
    // 201 suits a repeated attempt: it returns to the request page and empties the decorated
    // password alone, so one field has to be retyped and both codes stay.
    peer.answerCode(201);
    TfrmZazIrod w(peer.settings());
    // A fixed seed makes the draws repeatable. Without it, the comparison of the two offset pairs
    // at the end could fail by chance when equal numbers are drawn.
    w.Random.seed(11);
    w.show();
    openRequestPage(w);
    TransferPage *t = w.page<TransferPage>();
    // Blanks and a tab surround the texts, to show that they are left out of the request and yet
    // stay in the edits.
    fill(t, QStringLiteral("  ali\u015Fen\u0130 "), QStringLiteral(" gizli "), QStringLiteral("\tveli  "),
         QStringLiteral("  şifre9"));
    w.page<TransferPage>()->DecoratedCode = kDecoratedCode;
    w.page<TransferPage>()->NormalCode = kNormalCode;

    QList<SentTransfer> sent;
    for (int attempt = 0; attempt < 2; ++attempt) {
        ModalDriver driver;
        driver.ok().ok().ok(); // both questions, then the notice of 201
        QTest::mouseClick(t->Sbileri8, Qt::LeftButton);
        QCOMPARE(driver.records().size(), 3);
        // Connections are counted from 0 and each attempt opens its own, so the attempt number is
        // also the connection's index.
        QVERIFY(peer.waitFinished(attempt));
        const auto request = decodeTransfer(peer.received(attempt));
        QVERIFY(request);
        sent << *request;
        QCOMPARE(shownPage(w), int(TfrmZazIrod::PuanPage2));
        t->ESusluSifre->setText(QStringLiteral(" gizli ")); // 201 emptied it
    }
    for (const SentTransfer &s : sent) {
        // Both ends of the range are allowed, which gives 500 possible values for each offset.
        QVERIFY(s.offset1 >= 200 && s.offset1 <= 699);
        QVERIFY(s.offset2 >= 200 && s.offset2 <= 699);
        QCOMPARE(s.fingerprint, w.programFingerprint());
        QCOMPARE(s.fingerprint.size(), 32);
        QCOMPARE(s.version, QByteArray("1.2"));
        // Capitals without the blanks around; "i" becomes "I", "ş" and "İ" stay.
        QCOMPARE(s.decorated.nick, QByteArray("ALI\xFE" "EN\xDD"));
        QCOMPARE(s.decorated.password, QByteArray("GIZLI"));
        // The letters of the codes go out as the very bytes that were entered, including those
        // above ASCII.
        QCOMPARE(s.decorated.surname, kDecoratedCode.SurnameLetters);
        QCOMPARE(s.decorated.grandfather, kDecoratedCode.GrandfatherLetters);
        QCOMPARE(s.decorated.father, kDecoratedCode.FatherLetters);
        // The code holds the text "01"; the wire carries the number 1 in a single byte.
        QCOMPARE(s.decorated.day, quint8(1));
        QCOMPARE(s.decorated.month, quint8(2));
        QCOMPARE(s.decorated.year, 1980);
        QCOMPARE(s.decorated.city, kDecoratedCode.CityLetters);
        QCOMPARE(s.normal.nick, QByteArray("VELI"));
        QCOMPARE(s.normal.password, QByteArray("\xFEIFRE9"));
        QCOMPARE(s.normal.surname, kNormalCode.SurnameLetters);
        QCOMPARE(s.normal.grandfather, kNormalCode.GrandfatherLetters);
        QCOMPARE(s.normal.father, kNormalCode.FatherLetters);
        QCOMPARE(s.normal.day, quint8(31));
        QCOMPARE(s.normal.month, quint8(12));
        QCOMPARE(s.normal.year, 1950);
        QCOMPARE(s.normal.city, kNormalCode.CityLetters);
    }
    // Drawn afresh for the second attempt.
    QVERIFY(sent[0].offset1 != sent[1].offset1 || sent[0].offset2 != sent[1].offset2);
    // The edits keep what the user typed.
    QCOMPARE(t->ESusluNick->text(), QStringLiteral("  ali\u015Fen\u0130 "));
}

// States for every tested reply code where the user ends up and what is emptied, so that the
// effects of neighbouring codes can be compared line by line.
void TestTransferPages::replies_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("notice");  // empty: none
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("caption"); // of the waiting page at the end
    QTest::addColumn<bool>("decoratedPasswordEmptied");
    QTest::addColumn<bool>("normalPasswordEmptied");
    QTest::addColumn<bool>("slotsCleared");

    const QString waiting = texts::kWaiting.toQString();
    // The codes 201 to 207 share a pattern: notice, back to the request page, decorated password
    // emptied. They differ in whether the normal password goes too, and whether both security
    // codes are emptied.
    const auto back = [&](int code, const QString &notice, bool normal, bool clears) {
        QTest::addRow("%d", code) << code << notice << int(TfrmZazIrod::PuanPage2) << waiting << true << normal
                                  << clears;
    };
    // 200 shows its text on the waiting page itself, with no notice, and empties nothing.
    QTest::newRow("200") << 200 << QString() << int(TfrmZazIrod::MesajPage)
                         << texts::kServerOutOfOrder.toQString() << false << false << false;
    back(201, transfer::kReply201.toQString(), false, false);
    back(202, transfer::kReply202.toQString(), true, false);
    back(203, transfer::kReply203.toQString(), true, false);
    back(204, transfer::kReply204.toQString(), true, false);
    back(205, transfer::kReply205.toQString(), true, false);
    back(206, transfer::kReply206.toQString(), true, true);
    back(207, transfer::kReply207.toQString(), true, true);
    // 208 gives its text twice, first as a notice and then on the waiting page, and does not
    // return to the request page.
    QTest::newRow("208") << 208 << transfer::kReply208.toQString() << int(TfrmZazIrod::MesajPage)
                         << transfer::kReply208.toQString() << false << false << false;
    // 199 and 209 lie just outside the known codes, 0 and 255 are the ends of a byte. Such replies
    // bring no notice and leave the waiting page with its first text.
    for (int other : {0, 1, 100, 199, 209, 255})
        QTest::addRow("other %d", other) << other << QString() << int(TfrmZazIrod::MesajPage) << waiting << false
                                         << false << false;
}

// Checks each reply at two moments: while the notice is open, and after the click on Sbileri8 has
// returned. The first shows the order of the steps, the second their result.
void TestTransferPages::replies()
{
    QFETCH(int, code);
    QFETCH(QString, notice);
    QFETCH(int, page);
    QFETCH(QString, caption);
    QFETCH(bool, decoratedPasswordEmptied);
    QFETCH(bool, normalPasswordEmptied);
    QFETCH(bool, slotsCleared);

    TestPeer peer;
    expectTransfer(peer);
    peer.answerCode(quint8(code));
    TfrmZazIrod w(peer.settings());
    w.show();
    openRequestPage(w);
    fillValid(w);
    TransferPage *t = w.page<TransferPage>();

    // Filled while the notice is open. The starting values, such as page -1, match no expected
    // page, so a closure that never ran makes the comparisons fail.
    struct AtNotice {
        int page = -1;
        QString caption, password;
        bool connectionOver = false;
    } atNotice;
    ModalDriver driver;
    driver.ok().ok();
    // A closure takes the place of a plain ok(), because what the window shows behind the notice
    // can be read only while the notice is open. The closure must then press the button itself.
    if (!notice.isEmpty())
        driver.then([&](QWidget *modal) {
            atNotice.page = shownPage(w);
            atNotice.caption = w.page<WaitingPage>()->PMesajPanel->text();
            atNotice.password = t->ESusluSifre->text();
            // 208 keeps the connection open until its notice and the panel text are done.
            atNotice.connectionOver = peer.waitFinished(0, code == 208 ? 300 : 5000);
            ModalDriver::clickLater(modal, QStringLiteral("BTamam"));
        });
    QTest::mouseClick(t->Sbileri8, Qt::LeftButton);

    checkQuestions(driver, 2);
    // Two questions, and one more dialog if the code has a notice. An extra dialog for a code
    // without one fails here.
    QCOMPARE(driver.records().size(), notice.isEmpty() ? 2 : 3);
    if (!notice.isEmpty()) {
        const ModalRecord &r = driver.records()[2];
        QCOMPARE(r.className, QStringLiteral("TfrmShowmessage"));
        QCOMPARE(r.text, notice);
        QCOMPARE(r.timerMs, 7000);
        // The page change and the emptying follow the notice.
        QCOMPARE(atNotice.page, int(TfrmZazIrod::MesajPage));
        // This holds for 208 too: its own text reaches the panel only after the notice is closed.
        QCOMPARE(atNotice.caption, texts::kWaiting.toQString());
        QCOMPARE(atNotice.password, QStringLiteral("sifre1"));
        // For 208 the wait in the closure is expected to run out, hence its short 300 ms; for the
        // other codes the connection must have ended within 5000 ms.
        QCOMPARE(atNotice.connectionOver, code != 208);
    }
    QCOMPARE(shownPage(w), page);
    QCOMPARE(w.page<WaitingPage>()->PMesajPanel->text(), caption);
    QCOMPARE(t->ESusluSifre->text(), decoratedPasswordEmptied ? QString() : QStringLiteral("sifre1"));
    QCOMPARE(t->ENormalSifre->text(), normalPasswordEmptied ? QString() : QStringLiteral("sifre2"));
    QCOMPARE(t->ESusluNick->text(), QStringLiteral("Süslü"));
    QCOMPARE(t->ENormalNick->text(), QStringLiteral("normal"));
    QCOMPARE(w.page<TransferPage>()->DecoratedCode, slotsCleared ? SecurityCodeAnswers() : kDecoratedCode);
    QCOMPARE(w.page<TransferPage>()->NormalCode, slotsCleared ? SecurityCodeAnswers() : kNormalCode);
    // For 208 the connection ends only after the notice, so the end is awaited again before asking
    // which side closed it.
    QVERIFY(peer.waitFinished(0));
    QVERIFY(peer.closedByClient(0));
    QCOMPARE(peer.connectionCount(), 1);

    // Applies to 206 and 207, the two codes that empty the security codes.
    if (slotsCleared) {
        // Retyped passwords are not enough: both codes must be entered again.
        fill(t, QStringLiteral("Süslü"), QStringLiteral("sifre1"), QStringLiteral("normal"),
             QStringLiteral("sifre2"));
        // Drops the records of the first attempt, so that texts() below holds the new notice
        // alone.
        driver.clear();
        driver.ok();
        QTest::mouseClick(t->Sbileri8, Qt::LeftButton);
        QCOMPARE(driver.texts(), QStringList{transfer::kDecoratedCodeMissing.toQString()});
        // The count is still 1: the second click was stopped by the checks and never reached the
        // peer.
        QCOMPARE(peer.connectionCount(), 1);
    }
}

// Only a failed connection keeps the decorated password. Once a connection was made, it is emptied
// even if no byte of the request went out.
void TestTransferPages::linkFailures_data()
{
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<bool>("passwordEmptied");
    QTest::newRow("no connection") << int(net::LinkFailure::Connect) << texts::kConnectFailed.toQString() << false;
    QTest::newRow("no reply") << int(net::LinkFailure::Reply) << texts::kReplyFailed.toQString() << true;
    QTest::newRow("request not sent") << int(net::LinkFailure::Send) << texts::kSendFailed.toQString() << true;
}

// Brings about each failure in its own way: a closed port, a peer that stays silent, or a request
// that cannot be built. Both questions come first in all three cases, and the user ends on the
// request page with both codes intact.
void TestTransferPages::linkFailures()
{
    QFETCH(int, failure);
    QFETCH(QString, notice);
    QFETCH(bool, passwordEmptied);

    TestPeer peer;
    expectTransfer(peer);
    peer.stayQuiet();
    // The silent peer is given up after 200 ms, which keeps the "no reply" row short.
    Settings settings = peer.settings(/*readTimeoutMs=*/200);
    if (net::LinkFailure(failure) == net::LinkFailure::Connect)
        settings.serverPort = closedPort();
    TfrmZazIrod w(settings);
    w.show();
    openRequestPage(w);
    fillValid(w);
    TransferPage *t = w.page<TransferPage>();
    // A field too long to be framed: the request cannot be built, so nothing is sent.
    if (net::LinkFailure(failure) == net::LinkFailure::Send)
        w.ProgramFingerprint = QByteArray(300, 'f');

    ModalDriver driver;
    // Two answers for the questions and one for the notice of the failure.
    driver.ok().ok().ok();
    QTest::mouseClick(t->Sbileri8, Qt::LeftButton);

    checkQuestions(driver, 2);
    QCOMPARE(driver.records().size(), 3);
    QCOMPARE(driver.records()[2].text, notice);
    QCOMPARE(driver.records()[2].timerMs, 7000);
    QCOMPARE(shownPage(w), int(TfrmZazIrod::PuanPage2));
    QCOMPARE(t->ESusluSifre->text(), passwordEmptied ? QString() : QStringLiteral("sifre1"));
    // The normal password stays in all three cases, unlike after the replies 202 to 207.
    QCOMPARE(t->ENormalSifre->text(), QStringLiteral("sifre2"));
    QCOMPARE(t->ESusluNick->text(), QStringLiteral("Süslü"));
    QCOMPARE(t->ENormalNick->text(), QStringLiteral("normal"));
    QCOMPARE(w.page<TransferPage>()->DecoratedCode, kDecoratedCode);
    QCOMPARE(w.page<TransferPage>()->NormalCode, kNormalCode);
    // The peer's side tells the failures apart: a whole request received, a connection without a
    // byte, or no connection at all.
    if (net::LinkFailure(failure) == net::LinkFailure::Reply) {
        QVERIFY(peer.waitFinished(0));
        QVERIFY(peer.closedByClient(0));
        QVERIFY(decodeTransfer(peer.received(0)));
    } else if (net::LinkFailure(failure) == net::LinkFailure::Send) {
        QVERIFY(peer.waitFinished(0));
        QVERIFY(peer.closedByClient(0));
        // The connection was opened and closed again without a byte, so not even the start of a
        // request may go out when a later field cannot be built.
        QCOMPARE(peer.received(0), QByteArray());
    } else {
        QCOMPARE(peer.connectionCount(), 0);
    }
}

// One form serves both nicks, so the test checks that each button reads and writes its own code
// and leaves the other one and the registration code alone.
void TestTransferPages::securityCodeForm()
{
    TfrmZazIrod w(Settings::compiled());
    w.show();
    openRequestPage(w);
    TransferPage *t = w.page<TransferPage>();
    const SecurityCodeAnswers registration{"RE", "GI", "STR", "05", "06", "1990", "IST"};
    w.page<AccountPage>()->SecurityCode = registration;
    // Only the decorated code is set. The normal one is still empty from openRequestPage(), which
    // the second half of the test depends on.
    w.page<TransferPage>()->DecoratedCode = kDecoratedCode;

    // The decorated nick's form shows its code; İptal keeps it, even after a key was pressed.
    std::array<QByteArray, 7> shown;
    ModalDriver driver;
    driver.then([&](QWidget *modal) {
        auto *form = qobject_cast<TfrmGuvenlikKodu *>(modal);
        // A failed check here leaves the closure alone, not the test; it keeps a null form from
        // being used.
        QVERIFY(form);
        shown = form->answers();
        // Deletes something in the form before cancelling, so that an unchanged code proves that
        // the form edits its own copy.
        keyboardKey(form, QStringLiteral("<<<Sil"))->click();
        ModalDriver::clickLater(form, QStringLiteral("Sbiptal"));
    });
    QTest::mouseClick(t->SbguvenlikKodu2, Qt::LeftButton);
    // The seven answers arrive in the order of toArray(), so the form's fields must keep that
    // order.
    QCOMPARE(shown, kDecoratedCode.toArray());
    QCOMPARE(w.page<TransferPage>()->DecoratedCode, kDecoratedCode);

    // The normal nick's form starts empty and saves at once, without a review.
    driver.clear();
    driver.then([&](QWidget *modal) {
        auto *form = qobject_cast<TfrmGuvenlikKodu *>(modal);
        QVERIFY(form);
        shown = form->answers();
        // Puts the typing at the first field before the keys are pressed.
        QTest::mouseClick(form->E1, Qt::LeftButton);
        // The seven parts of kNormalCode in one run: KL, MN, OPR, 31, 12, 1950, VAN. No key is
        // pressed between them, so the form must move on by itself when a field is full.
        typeOnKeyboard(form, QStringLiteral("KLMNOPR31121950VAN"));
        ModalDriver::clickLater(form, QStringLiteral("SbTamam"));
    });
    QTest::mouseClick(t->SbguvenlikKodu3, Qt::LeftButton);
    QCOMPARE(shown, SecurityCodeAnswers().toArray());
    // The form is the only dialog: pressing SbTamam opened no further one.
    QCOMPARE(driver.records().size(), 1);
    QVERIFY(!driver.records()[0].unexpected);
    QCOMPARE(w.page<TransferPage>()->NormalCode, kNormalCode);
    QCOMPARE(w.page<TransferPage>()->DecoratedCode, kDecoratedCode);
    QCOMPARE(w.page<AccountPage>()->SecurityCode, registration);
    QCOMPARE(shownPage(w), int(TfrmZazIrod::PuanPage2));
}

// Builds the application object that the widgets need and that cleanup() asks for the open
// windows, then runs the slots.
QTEST_MAIN(TestTransferPages)
#include "test_transfer_pages.moc"
