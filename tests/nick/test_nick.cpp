// The nick composer: palettes, previews, "<< Sil", the nick box and the acceptance of a nick.
#include "common/ModalDriver.h"
#include "nick/NickComposer.h"
#include "nick/NickRules.h"
#include "nick/TMySpeedButton.h"
#include "registration/AccountPage.h"
#include "registration/PersonalPage.h"
#include "shell/TPageControl.h"
#include "wizard/TfrmZazIrod.h"
#include "support/Controls.h"
#include "support/Cp1254.h"
#include "support/SharedTexts.h"

#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace {

// Windows in these tests are built from the compiled-in settings with just the site address
// replaced, so no settings file or live address plays a part in a result.
Settings testSettings()
{
    Settings s = Settings::compiled();
    s.siteAddress = "www.ornek.test";
    return s;
}

// Only direct children of the panel are taken, and they come in the order they were added to it.
// palettesHoldEveryCharacter relies on that order when it matches buttons to characters by index.
QList<TMySpeedButton *> paletteOf(TfrmZazIrod &w)
{
    return w.page<NickComposer>()->PNickPanel->findChildren<TMySpeedButton *>(Qt::FindDirectChildrenOnly);
}

// The byte is cast to quint8 because plain char may be signed: 'ß' is 0xDF, which as a signed char
// would be -33 and never equal a CharCode of 223. Returns null when no button carries the byte.
TMySpeedButton *buttonFor(TfrmZazIrod &w, char byte)
{
    for (TMySpeedButton *b : paletteOf(w))
        if (b->CharCode == quint8(byte))
            return b;
    return nullptr;
}

// Composes a nick by clicking its characters' buttons (the characters are code-page bytes).
void compose(TfrmZazIrod &w, const QByteArray &nick)
{
    // One click per code-page byte, so the nick page must already be showing. A failed QVERIFY2
    // leaves this helper and marks the test failed, but the calling test carries on from its next
    // line.
    for (char c : nick) {
        TMySpeedButton *b = buttonFor(w, c);
        QVERIFY2(b, "no palette button for a character of the nick");
        QTest::mouseClick(b, Qt::LeftButton);
    }
}

// Source literals are UTF-8, where 'É' takes two bytes, while nicks and CharCode hold one
// code-page byte per character. Expected nicks with accents or signs therefore go through this
// conversion before they are clicked or compared.
QByteArray bytesOf(const char *utf8)
{
    return cp1254::fromUnicode(QString::fromUtf8(utf8)).value();
}

void showOnNickPage(TfrmZazIrod &w)
{
    w.show();
    w.ShowWizardPage(TfrmZazIrod::NickPage);
}

} // namespace

// The first three tests take the rules, the character list and the layout arithmetic on their own,
// without a window. The others each build a TfrmZazIrod, compose a nick through real button clicks
// and read the labels of the pages back. Qt Test runs a slot once per row of the `_data` slot of
// the same name, so every row starts from a fresh window.
class TestNick : public QObject {
    Q_OBJECT
private slots:
    void cleanup();

    void specialCharsShowAsListed();
    void checkNick_data();
    void checkNick();
    void paletteLayout_data();
    void paletteLayout();

    void previewsStartEmpty();
    void palettesHoldEveryCharacter();
    void clicksComposeTheNick_data();
    void clicksComposeTheNick();
    void sixteenthClickIsRefused();
    void deleteLastCharacter_data();
    void deleteLastCharacter();
    void pointingShowsCharacter();
    void nickBoxChangesNothing_data();
    void nickBoxChangesNothing();
    void refusedNicks_data();
    void refusedNicks();
    void acceptedNickLeadsToPersonalPage();
    void unconfirmedNickStays_data();
    void unconfirmedNickStays();
    void exitClosesTheWindow();
};

// Qt Test calls this after every test function and every data row. It closes whatever top-level
// widget is still there, so that a window left by a failed check cannot disturb the next row.
void TestNick::cleanup()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        w->close();
}

void TestNick::specialCharsShowAsListed()
{
    QCOMPARE(cp1254::toUnicode(nick::SpecialChars),
             QStringLiteral("ÀÁÂÃÄÅÆàáâãäåæª@ß©¢ÈÉÊËèéêëÌÍÎÏ¡ìíî¿¦|£µÑñÒÓÔÕØòóôõøº®§ÙÚÛùúûÿ¥#¤«»¶¬°¨²³·¸¹¼½¾÷±"));
    // The size is in bytes, one per character. The same 81 is the count given to the layout in
    // paletteLayout_data and a part of the 134 buttons counted in palettesHoldEveryCharacter.
    QCOMPARE(nick::SpecialChars.size(), 81);
}

// The rows fix both limits, 3 and 15, and the order of the rules: length is judged before content.
// "A@" has a special character and is still TooShort, and sixteen characters ending in '@' are
// TooLong.
void TestNick::checkNick_data()
{
    QTest::addColumn<QByteArray>("nick");
    QTest::addColumn<int>("refusal");
    using R = nick::Refusal;
    QTest::newRow("empty") << QByteArray() << int(R::TooShort);
    QTest::newRow("two with special") << QByteArray("A@") << int(R::TooShort);
    QTest::newRow("three letters") << QByteArray("ABC") << int(R::NoSpecialChar);
    QTest::newRow("at") << QByteArray("AB@") << int(R::None);
    QTest::newRow("hash") << QByteArray("#AB") << int(R::None);
    QTest::newRow("bar") << QByteArray("A|B") << int(R::None);
    QTest::newRow("sharp s") << bytesOf("xyß") << int(R::None);
    // Fifteen signs, so the length is just allowed and the missing special character is the sole
    // ground for refusal. Signs of the standard palette do not count as special.
    QTest::newRow("standard signs only") << QByteArray("!$%()*-<=>[]^_{") << int(R::NoSpecialChar);
    QTest::newRow("fifteen") << QByteArray("ABCDEFGHIJKLMN@") << int(R::None);
    QTest::newRow("sixteen") << QByteArray("ABCDEFGHIJKLMNO@") << int(R::TooLong);
}

void TestNick::checkNick()
{
    QFETCH(QByteArray, nick);
    QFETCH(int, refusal);
    QCOMPARE(int(nick::checkNick(nick)), refusal);
}

// The expected places follow from 13 buttons to a row and a step of 35 pixels both ways. Index 12
// lies at 320 + 12 * 35 = 740 in the first row; index 13 goes back to 320, one step lower at 33 +
// 35 = 68.
void TestNick::paletteLayout_data()
{
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("index");
    QTest::addColumn<QPoint>("place");
    QTest::newRow("letters: M ends row 1") << 33 << 26 << 12 << QPoint(740, 33);
    QTest::newRow("letters: N starts row 2") << 33 << 26 << 13 << QPoint(320, 68);
    QTest::newRow("standard: last alone in row 3") << 103 << 27 << 26 << QPoint(320, 173);
    // Index 80 is 6 full rows of 13 plus 2, which gives x = 320 + 2 * 35 = 390 and y = 260 + 6 *
    // 35 = 470.
    QTest::newRow("special: plus-minus") << 260 << 81 << 80 << QPoint(390, 470);
}

void TestNick::paletteLayout()
{
    QFETCH(int, top);
    QFETCH(int, count);
    QFETCH(int, index);
    QFETCH(QPoint, place);
    const QList<QPoint> places = nick::paletteLayout(320, top, count);
    QCOMPARE(places.size(), count);
    QCOMPARE(places[index], place);
}

// The window is not shown here: the labels must be empty from construction on, before any page
// change could have cleared them.
void TestNick::previewsStartEmpty()
{
    TfrmZazIrod w(testSettings());
    NickComposer *c = w.page<NickComposer>();
    for (QLabel *l : {c->LNick1, c->LNick2, c->LNick3, c->LNick4, c->LNick5, c->LNick6, c->LHarf})
        QVERIFY2(l->text().isEmpty(), qPrintable(l->objectName()));
    QVERIFY(!c->HasSpecialChar());
}

void TestNick::palettesHoldEveryCharacter()
{
    TfrmZazIrod w(testSettings());
    const QList<TMySpeedButton *> buttons = paletteOf(w);
    QByteArray letters;
    for (char c = 'A'; c <= 'Z'; ++c)
        letters += c;
    // The order of creation is letters, standard signs, special characters. Reordering the
    // palettes in the composer breaks the match by index below even if every button is still
    // there.
    const QByteArray all = letters + nick::StandardChars + nick::SpecialChars;
    // 26 letters, 27 standard signs and 81 special characters make 134.
    QCOMPARE(buttons.size(), 134);
    for (int i = 0; i < buttons.size(); ++i) {
        TMySpeedButton *b = buttons[i];
        QCOMPARE(b->CharCode, quint8(all[i]));
        QCOMPARE(b->text(), cp1254::toUnicode(all.mid(i, 1)));
        QCOMPARE(b->size(), QSize(25, 25));
        QVERIFY(!b->autoRaise());
        QCOMPARE(b->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(b->font().pixelSize(), 13);
    }
    // The loop above takes its expected text from the same code-page table that the program uses.
    // These glyphs are compared with literals instead, so a wrong entry for one of them shows up.
    for (const char *glyph : {"ß", "©", "½", "±"}) {
        TMySpeedButton *b = buttonFor(w, bytesOf(glyph)[0]);
        QVERIFY(b);
        QCOMPARE(b->text(), QString::fromUtf8(glyph));
    }
    // Ties the real buttons to the tested layout: the tops 33, 103 and 260 used in
    // paletteLayout_data are those of the letters, the standard signs and the special characters.
    QCOMPARE(buttonFor(w, bytesOf("±")[0])->pos(), QPoint(390, 470));
    QCOMPARE(buttonFor(w, 'A')->pos(), QPoint(320, 33));
    QCOMPARE(buttonFor(w, '!')->pos(), QPoint(320, 103));
}

// Lowering touches A to Z alone: 'É' and 'Ñ' keep their case in the lower-case previews. 'I' must
// become a plain 'i', not the dotless 'ı' that Turkish rules would give.
void TestNick::clicksComposeTheNick_data()
{
    QTest::addColumn<QByteArray>("clicks");
    QTest::addColumn<QString>("asComposed");
    QTest::addColumn<QString>("lower");
    QTest::newRow("A, É, 5") << bytesOf("AÉ5") << QStringLiteral("AÉ5") << QStringLiteral("aÉ5");
    QTest::newRow("accents keep case") << bytesOf("ßàZÑ") << QStringLiteral("ßàZÑ") << QStringLiteral("ßàzÑ");
    QTest::newRow("I stays dotted in lower case") << QByteArray("I@") << QStringLiteral("I@") << QStringLiteral("i@");
}

void TestNick::clicksComposeTheNick()
{
    QFETCH(QByteArray, clicks);
    QFETCH(QString, asComposed);
    QFETCH(QString, lower);
    TfrmZazIrod w(testSettings());
    showOnNickPage(w);
    compose(w, clicks);
    NickComposer *c = w.page<NickComposer>();
    // The odd-numbered previews show the nick as clicked and the even-numbered ones show it
    // lowered; composedNick() returns the clicked bytes unchanged.
    for (QLabel *l : {c->LNick1, c->LNick3, c->LNick5})
        QCOMPARE(l->text(), asComposed);
    for (QLabel *l : {c->LNick2, c->LNick4, c->LNick6})
        QCOMPARE(l->text(), lower);
    QCOMPARE(c->composedNick(), clicks);
}

void TestNick::sixteenthClickIsRefused()
{
    TfrmZazIrod w(testSettings());
    showOnNickPage(w);
    const QByteArray fifteen = bytesOf("ABCDEFGHIJKLMß@");
    compose(w, fifteen);
    QCOMPARE(w.page<NickComposer>()->composedNick(), fifteen);

    ModalDriver driver;
    // The answer is lined up before the click, because the click does not return until the modal
    // notice it opens has been dealt with. The other dialog tests keep this order too.
    driver.ok();
    QTest::mouseClick(buttonFor(w, 'Z'), Qt::LeftButton);
    QCOMPARE(driver.records().size(), 1);
    QCOMPARE(driver.records()[0].text, texts::kNickTooLong.toQString());
    QCOMPARE(driver.records()[0].timerMs, 4000);
    // The refused click must change neither the composed bytes nor the previews; LNick6 stands for
    // the lowered ones.
    QCOMPARE(w.page<NickComposer>()->composedNick(), fifteen);
    QCOMPARE(w.page<NickComposer>()->LNick6->text(), QStringLiteral("abcdefghijklmß@"));
}

void TestNick::deleteLastCharacter_data()
{
    QTest::addColumn<QByteArray>("clicks");
    QTest::addColumn<QString>("left");
    QTest::newRow("empty nick") << QByteArray() << QString();
    QTest::newRow("one character") << QByteArray("A") << QString();
    QTest::newRow("special last") << bytesOf("AB©") << QStringLiteral("AB");
    QTest::newRow("letter after special") << bytesOf("ÄQ") << QStringLiteral("Ä");
}

void TestNick::deleteLastCharacter()
{
    QFETCH(QByteArray, clicks);
    QFETCH(QString, left);
    TfrmZazIrod w(testSettings());
    showOnNickPage(w);
    NickComposer *c = w.page<NickComposer>();
    compose(w, clicks);
    // "X" is a marker: deleting a character must leave LHarf alone, so the same "X" is expected at
    // the end. With the empty nick the click must simply do nothing.
    ui::setBytes(c->LHarf, "X");
    QTest::mouseClick(c->Sbsil, Qt::LeftButton);
    for (QLabel *l : {c->LNick1, c->LNick3, c->LNick5})
        QCOMPARE(l->text(), left);
    for (QLabel *l : {c->LNick2, c->LNick4, c->LNick6})
        QCOMPARE(l->text(), cp1254::toUnicode(cp1254::lowerAscii(cp1254::fromUnicodeLossy(left))));
    QCOMPARE(c->LHarf->text(), QStringLiteral("X"));
}

void TestNick::pointingShowsCharacter()
{
    TfrmZazIrod w(testSettings());
    showOnNickPage(w);
    // Mouse moves reach the buttons and labels only once the window is really on screen. The
    // results arrive through the event loop, hence the polling QTRY_COMPARE after each move.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    NickComposer *c = w.page<NickComposer>();
    compose(w, bytesOf("ABÉ@"));

    TMySpeedButton *sharpS = buttonFor(w, bytesOf("ß")[0]);
    // The pointer visits a button, a lowered preview, a button and a preview as composed. Each
    // stop expects a text unlike the one before, so no wait can pass on what the previous stop
    // left behind.
    QTest::mouseMove(sharpS, QPoint(12, 12));
    QTRY_COMPARE(c->LHarf->text(), QStringLiteral("ß"));
    QTest::mouseMove(c->LNick4, QPoint(2, 2));
    QTRY_COMPARE(c->LHarf->text(), QStringLiteral("abÉ@"));
    QTest::mouseMove(buttonFor(w, '7'), QPoint(10, 10));
    QTRY_COMPARE(c->LHarf->text(), QStringLiteral("7"));
    QTest::mouseMove(c->LNick5, QPoint(2, 2));
    QTRY_COMPARE(c->LHarf->text(), QStringLiteral("ABÉ@"));
}

void TestNick::nickBoxChangesNothing_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("confirm");
    for (const char *name : {"LNick1", "LNick2", "LNick3", "LNick4", "LNick5", "LNick6"}) {
        QTest::addRow("%s edited, OK", name) << QString::fromLatin1(name) << true;
        QTest::addRow("%s edited, cancel", name) << QString::fromLatin1(name) << false;
    }
}

// Clicking a preview opens an input box filled with that preview's text. Whatever is typed there
// and however the box is closed, the nick stays as composed.
void TestNick::nickBoxChangesNothing()
{
    QFETCH(QString, label);
    QFETCH(bool, confirm);
    TfrmZazIrod w(testSettings());
    showOnNickPage(w);
    compose(w, bytesOf("Kß@"));
    auto *l = w.page<NickComposer>()->PNickPanel->findChild<QLabel *>(label);
    QVERIFY(l);
    const QString before = l->text();
    // Guards the later comparison of `shown` with `before`, which would prove nothing if both were
    // empty.
    QVERIFY(!before.isEmpty());

    QString title;
    QString shown;
    ModalDriver driver;
    // Title and text are copied out while the box is open and compared after the click has
    // returned.
    driver.then([&](QWidget *modal) {
        auto *box = qobject_cast<QInputDialog *>(modal);
        QVERIFY(box);
        title = box->windowTitle();
        shown = box->textValue();
        box->setTextValue(QStringLiteral("başka"));
        // Queued, so that the box closes after this step has returned to the driver and not in the
        // middle of it.
        QMetaObject::invokeMethod(box, confirm ? "accept" : "reject", Qt::QueuedConnection);
    });
    QTest::mouseClick(l, Qt::LeftButton, {}, QPoint(2, 2));
    QCOMPARE(driver.records().size(), 1);
    QCOMPARE(title, texts::kNickBoxTitle.toQString());
    QCOMPARE(driver.records()[0].text, texts::kNickBoxTitle.toQString());
    QCOMPARE(shown, before);
    NickComposer *c = w.page<NickComposer>();
    QCOMPARE(c->LNick1->text(), QStringLiteral("Kß@"));
    for (QLabel *p : {c->LNick2, c->LNick4, c->LNick6})
        QCOMPARE(p->text(), QStringLiteral("kß@"));
}

// No row is too long: the sixteenth click is already refused while composing, so a nick of more
// than fifteen cannot be reached by clicks.
void TestNick::refusedNicks_data()
{
    QTest::addColumn<QByteArray>("clicks");
    QTest::addColumn<QString>("notice");
    QTest::newRow("empty") << QByteArray() << nick::kNickTooShort.toQString();
    QTest::newRow("two, one special") << QByteArray("A@") << nick::kNickTooShort.toQString();
    QTest::newRow("three letters") << QByteArray("ABC") << nick::kNoSpecialChar.toQString();
    QTest::newRow("fifteen standard signs") << QByteArray("0123456789!$%()") << nick::kNoSpecialChar.toQString();
}

void TestNick::refusedNicks()
{
    QFETCH(QByteArray, clicks);
    QFETCH(QString, notice);
    TfrmZazIrod w(testSettings());
    showOnNickPage(w);
    compose(w, clicks);
    // A refused nick must not reach LHarf, which the marker shows. Once the question has been
    // asked, LHarf does take the nick, even if the answer is no; see unconfirmedNickStays.
    ui::setBytes(w.page<NickComposer>()->LHarf, "X");

    ModalDriver driver;
    driver.ok();
    QTest::mouseClick(w.page<NickComposer>()->Sbileri4, Qt::LeftButton);
    QCOMPARE(driver.records().size(), 1);
    QCOMPARE(driver.records()[0].text, notice);
    QCOMPARE(driver.records()[0].timerMs, 4000);
    QCOMPARE(w.PC->ActivePageIndex(), int(TfrmZazIrod::NickPage));
    QCOMPARE(w.page<NickComposer>()->LHarf->text(), QStringLiteral("X"));
    QVERIFY(w.page<PersonalPage>()->LSonNick1->text().isEmpty());
}

void TestNick::acceptedNickLeadsToPersonalPage()
{
    TfrmZazIrod w(testSettings());
    showOnNickPage(w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // Fifteen characters: the longest nick that is asked about.
    compose(w, bytesOf("ZAß|àBCDEFGHIJK"));
    w.page<AccountPage>()->setSecurityCodeConfirmed(true);

    ModalDriver driver;
    driver.ok();
    QTest::mouseClick(w.page<NickComposer>()->Sbileri4, Qt::LeftButton);
    QCOMPARE(driver.records().size(), 1);
    QCOMPARE(driver.records()[0].className, QStringLiteral("TfrmMessageDlg"));
    // The question starts with the nick as composed, followed by two spaces. It stays up for 16000
    // ms, against 4000 ms for the notices of refusal.
    QCOMPARE(driver.records()[0].text, QStringLiteral("ZAß|àBCDEFGHIJK  ") + nick::kAcceptQuestion.toQString());
    QCOMPARE(driver.records()[0].timerMs, 16000);

    QCOMPARE(w.PC->ActivePageIndex(), int(TfrmZazIrod::AdSoyadPage));
    QCOMPARE(w.page<PersonalPage>()->LSonNick1->text(), QStringLiteral("ZAß|àBCDEFGHIJK"));
    QCOMPARE(w.page<PersonalPage>()->LSonNick2->text(), QStringLiteral("zaß|àbcdefghijk"));
    QCOMPARE(w.page<NickComposer>()->LHarf->text(), QStringLiteral("ZAß|àBCDEFGHIJK"));
    // The flag was set before the click to show that accepting a nick clears it: a confirmation
    // given earlier does not carry over to the new nick.
    QVERIFY(!w.page<AccountPage>()->securityCodeConfirmed());
    QCOMPARE(w.focusWidget(), w.page<PersonalPage>()->EKad);

    // Back on page 4 the nick is as it was; a shorter one accepted again replaces it.
    QTest::mouseClick(w.page<PersonalPage>()->SbGeri3, Qt::LeftButton);
    QCOMPARE(w.PC->ActivePageIndex(), int(TfrmZazIrod::NickPage));
    QCOMPARE(w.page<NickComposer>()->LNick1->text(), QStringLiteral("ZAß|àBCDEFGHIJK"));
    // Twelve deletions leave 3 of the 15 characters, "ZAß", the shortest nick that passes, with
    // 'ß' as its special character.
    for (int i = 0; i < 12; ++i)
        QTest::mouseClick(w.page<NickComposer>()->Sbsil, Qt::LeftButton);
    // Set again because the first acceptance cleared it; otherwise the last check would pass
    // without the second acceptance doing anything.
    w.page<AccountPage>()->setSecurityCodeConfirmed(true);
    driver.ok();
    QTest::mouseClick(w.page<NickComposer>()->Sbileri4, Qt::LeftButton);
    QCOMPARE(w.PC->ActivePageIndex(), int(TfrmZazIrod::AdSoyadPage));
    QCOMPARE(w.page<PersonalPage>()->LSonNick1->text(), QStringLiteral("ZAß"));
    QCOMPARE(w.page<PersonalPage>()->LSonNick2->text(), QStringLiteral("zaß"));
    QVERIFY(!w.page<AccountPage>()->securityCodeConfirmed());
}

void TestNick::unconfirmedNickStays_data()
{
    QTest::addColumn<bool>("timeOut");
    QTest::newRow("second button") << false;
    QTest::newRow("no answer in time") << true;
}

// Pressing the second button and letting the question run out must end alike: the page stays, the
// personal page gets no nick and the security code remains confirmed.
void TestNick::unconfirmedNickStays()
{
    QFETCH(bool, timeOut);
    TfrmZazIrod w(testSettings());
    showOnNickPage(w);
    compose(w, QByteArray("AB#"));
    w.page<AccountPage>()->setSecurityCodeConfirmed(true);

    ModalDriver driver;
    if (timeOut)
        driver.expire();
    else
        driver.cancel();
    QTest::mouseClick(w.page<NickComposer>()->Sbileri4, Qt::LeftButton);
    QCOMPARE(driver.records().size(), 1);
    QCOMPARE(w.PC->ActivePageIndex(), int(TfrmZazIrod::NickPage));
    QCOMPARE(w.page<NickComposer>()->LHarf->text(), QStringLiteral("AB#"));
    QVERIFY(w.page<PersonalPage>()->LSonNick1->text().isEmpty());
    QVERIFY(w.page<AccountPage>()->securityCodeConfirmed());
}

void TestNick::exitClosesTheWindow()
{
    TfrmZazIrod w(testSettings());
    showOnNickPage(w);
    // The signal comes from the object behind life(), not from the window, and the spy must be
    // connected before the click. Closing has to be announced exactly once.
    QSignalSpy closing(w.life(), &WizardLife::closing);
    QTest::mouseClick(w.page<NickComposer>()->SbCikis4, Qt::LeftButton);
    QVERIFY(!w.isVisible());
    QCOMPARE(closing.count(), 1);
}

QTEST_MAIN(TestNick)
#include "test_nick.moc"
