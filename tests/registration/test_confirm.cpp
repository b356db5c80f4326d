// Pages 7 and 8: the typed confirmation code, the confirmation request and its replies,
// and the nick with its Alt-key codes.
#include "common/ModalDriver.h"
#include "common/TestPeer.h"
#include "common/Typing.h"
#include "registration/ConfirmPages.h"
#include "shell/TPageControl.h"
#include "wizard/TfrmZazIrod.h"
#include "shell/WaitingPage.h"
#include "support/Controls.h"
#include "support/Cp1254.h"
#include "support/SharedTexts.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>

namespace {

// Seven bytes, with some above 7F at both ends and inside. The literal is split before the A,
// which would otherwise be read as part of the \xDD escape.
const QByteArray kNick("\xABKAR\xDD" "A\xBB");
// Upper and lower case are mixed so that a comparison that ignores case can be told apart from an
// exact one.
const QByteArray kCode("Ab3xY");
// The request for kNick and the address "aliş.ı@mail.com": only ASCII letters are raised.
const QByteArray kRequest = QByteArray("\x6D\x07") + kNick + QByteArray("\x0F" "ALI\xFE.\xFD@MAIL.COM");

int shownPage(const TfrmZazIrod &w)
{
    return w.PC->ActivePageIndex();
}

// The wizard as the registration leaves it: on page 7 with the code from the server.
void prepare(TfrmZazIrod &w, const QByteArray &code = kCode)
{
    w.shared().acceptedNick = kNick;
    // The address is given in lower case, so the capitals in kRequest can only come from the code
    // under test.
    w.shared().mail = cp1254::fromUnicodeLossy(QStringLiteral("aliş.ı@mail.com"));
    w.shared().expectedConfirmationCode = code;
    w.ShowWizardPage(TfrmZazIrod::OnayKodPage);
    w.show();
}

void typeCode(TfrmZazIrod &w, const QString &code)
{
    QLineEdit *e = w.page<ConfirmationCodePage>()->EOnayKodu;
    // Typing goes in key by key and would add to what is there, so the edit is emptied first.
    e->clear();
    e->setFocus();
    typeText(e, code);
}

} // namespace

// Drives page 7 of a real window against a TestPeer, which plays the server and keeps what it
// received. ModalDriver answers the notices and records their text and display time. A test sets
// up the peer first, then the window, and queues the answers to notices before it clicks SbOnayla.
class TestConfirm : public QObject {
    Q_OBJECT
private slots:
    void cleanup();

    void mismatch_data();
    void mismatch();
    void replies_data();
    void replies();
    void linkFailures_data();
    void linkFailures();
    void refusedThenRetried();
    void emptyCodeOneCharacterNick();
};

void TestConfirm::cleanup()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        w->close();
}

// Each text is close to "Ab3xY" or empty. Together the rows demand an exact comparison, without
// trimming and without ignoring case.
void TestConfirm::mismatch_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("case") << QStringLiteral("ab3xY");
    QTest::newRow("leading blank") << QStringLiteral(" Ab3xY");
    QTest::newRow("trailing blank") << QStringLiteral("Ab3xY ");
    QTest::newRow("shorter") << QStringLiteral("Ab3x");
    QTest::newRow("empty") << QString();
}

void TestConfirm::mismatch()
{
    QFETCH(QString, typed);
    TestPeer peer;
    TfrmZazIrod w(peer.settings());
    prepare(w);
    typeCode(w, typed);
    // Makes sure that the edit took the text as typed, blanks included; a shortened text would
    // test another row's case.
    QCOMPARE(w.page<ConfirmationCodePage>()->EOnayKodu->text(), typed);

    ModalDriver driver;
    driver.ok();
    QTest::mouseClick(w.page<ConfirmationCodePage>()->SbOnayla, Qt::LeftButton);

    QCOMPARE(driver.records().size(), 1);
    QCOMPARE(driver.records()[0].text, registration::kCodeMismatch.toQString());
    QCOMPARE(driver.records()[0].timerMs, 5000);
    QCOMPARE(shownPage(w), int(TfrmZazIrod::OnayKodPage));
    // A wrong code stays in the edit for correction, unlike a code that was sent, which is cleared
    // in replies().
    QCOMPARE(w.page<ConfirmationCodePage>()->EOnayKodu->text(), typed);
    QCOMPARE(w.shared().expectedConfirmationCode, kCode);
    // The comparison is made before any link is opened, so the peer must not have seen a
    // connection.
    QCOMPARE(peer.connectionCount(), 0);
}

// Reply 1 leads to the result page, 0 back to the code page after a notice, and 2 shows a longer
// notice and closes the window. Any other value leaves the waiting page up without a notice, as 3
// and 100 show.
void TestConfirm::replies_data()
{
    QTest::addColumn<int>("reply");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<int>("noticeMs");
    QTest::addColumn<bool>("windowOpen");
    QTest::newRow("1 confirmed") << 1 << int(TfrmZazIrod::KayitBasariliPage) << QString() << 0 << true;
    QTest::newRow("0 refused") << 0 << int(TfrmZazIrod::OnayKodPage) << registration::kConfirmRefused.toQString()
                               << 7000 << true;
    QTest::newRow("2 registration dropped") << 2 << int(TfrmZazIrod::MesajPage)
                                            << registration::kRegistrationDropped.toQString() << 12000 << false;
    QTest::newRow("3 unknown") << 3 << int(TfrmZazIrod::MesajPage) << QString() << 0 << true;
    QTest::newRow("100 unknown") << 100 << int(TfrmZazIrod::MesajPage) << QString() << 0 << true;
}

void TestConfirm::replies()
{
    QFETCH(int, reply);
    QFETCH(int, page);
    QFETCH(QString, notice);
    QFETCH(int, noticeMs);
    QFETCH(bool, windowOpen);

    TestPeer peer;
    peer.expectRequestSize(kRequest.size());
    peer.answerCode(quint8(reply));
    TfrmZazIrod w(peer.settings());
    prepare(w);
    typeCode(w, QString::fromLatin1(kCode));

    QSignalSpy closing(w.life(), &WizardLife::closing);
    // The start value -1 cannot pass the checks further down, so they also prove that the step for
    // the notice has run. With 0 the closing count would look right even without it.
    int closingsAtNotice = -1;
    int pageAtNotice = -1;
    ModalDriver driver;
    // A step is queued only for rows with a notice; the other rows must finish with no window
    // recorded.
    if (!notice.isEmpty())
        driver.then([&](QWidget *modal) {
            closingsAtNotice = int(closing.count());
            pageAtNotice = shownPage(w);
            ModalDriver::clickLater(modal, QStringLiteral("BTamam"));
        });
    QTest::mouseClick(w.page<ConfirmationCodePage>()->SbOnayla, Qt::LeftButton);

    // The peer has to be done with the first connection before its bytes are compared.
    QVERIFY(peer.waitFinished(0));
    QCOMPARE(peer.received(0), kRequest);
    QVERIFY(peer.closedByClient(0));
    if (notice.isEmpty()) {
        QCOMPARE(driver.records().size(), 0);
    } else {
        QCOMPARE(driver.records().size(), 1);
        QCOMPARE(driver.records()[0].text, notice);
        QCOMPARE(driver.records()[0].timerMs, noticeMs);
        QCOMPARE(closingsAtNotice, 0); // the window closes only after the notice
        // Even for reply 0 the waiting page is still up during the notice; page 7 returns only
        // afterwards.
        QCOMPARE(pageAtNotice, int(TfrmZazIrod::MesajPage));
    }
    QCOMPARE(w.isVisible(), windowOpen);
    QCOMPARE(closing.count(), windowOpen ? 0 : 1);
    // The remaining checks look at pages of an open window and do not apply once it has closed.
    if (!windowOpen)
        return;
    QCOMPARE(shownPage(w), page);
    // The typed code is cleared after success, refusal and unknown replies alike, while the
    // expected code is kept for another try.
    QVERIFY(w.page<ConfirmationCodePage>()->EOnayKodu->text().isEmpty());
    QCOMPARE(w.shared().expectedConfirmationCode, kCode);
    if (page == TfrmZazIrod::MesajPage)
        QCOMPARE(w.page<WaitingPage>()->PMesajPanel->text(), texts::kWaiting.toQString());
    if (page == TfrmZazIrod::KayitBasariliPage) {
        QCOMPARE(ui::bytes(w.page<ResultPage>()->EsonNick), kNick);
        // One code for each of the seven bytes of kNick: AB is 171, DD is 221 and BB is 187.
        QCOMPARE(w.page<ResultPage>()->EaltNick->text(), QStringLiteral("0171 075 065 082 0221 065 0187"));
        // The end of the road: "Çıkış" closes the window.
        QTest::mouseClick(w.page<ResultPage>()->SbCikis7, Qt::LeftButton);
        QVERIFY(!w.isVisible());
    }
}

// The three ways for the exchange to fail need only two texts: a connection that never came about
// has its own, while a hang-up and silence share one.
void TestConfirm::linkFailures_data()
{
    QTest::addColumn<int>("script"); // 0 refused, 1 hung up, 2 silent
    QTest::addColumn<QString>("notice");
    QTest::newRow("connection refused") << 0 << texts::kConnectFailed.toQString();
    QTest::newRow("peer hangs up") << 1 << texts::kReplyFailed.toQString();
    QTest::newRow("no reply in time") << 2 << texts::kReplyFailed.toQString();
}

void TestConfirm::linkFailures()
{
    QFETCH(int, script);
    QFETCH(QString, notice);
    TestPeer peer;
    // The silent row can end only by running out of time, so it gets the much shorter limit of
    // 200.
    Settings settings = peer.settings(script == 2 ? 200 : 5000);
    if (script == 0)
        settings.serverPort = closedPort();
    else if (script == 1)
        peer.closeEarly();
    else
        peer.stayQuiet();
    TfrmZazIrod w(settings);
    prepare(w);
    typeCode(w, QString::fromLatin1(kCode));

    ModalDriver driver;
    driver.ok();
    QTest::mouseClick(w.page<ConfirmationCodePage>()->SbOnayla, Qt::LeftButton);

    // Comparing the whole list also proves that there was exactly one notice, so the first record
    // can be read below.
    QCOMPARE(driver.texts(), QStringList{notice});
    QCOMPARE(driver.records()[0].timerMs, 7000);
    QCOMPARE(shownPage(w), int(TfrmZazIrod::OnayKodPage));
    // A failed link leaves page 7 ready for another try: the edit is empty and the expected code
    // unchanged.
    QVERIFY(w.page<ConfirmationCodePage>()->EOnayKodu->text().isEmpty());
    QCOMPARE(w.shared().expectedConfirmationCode, kCode);
}

void TestConfirm::refusedThenRetried()
{
    TestPeer peer;
    peer.expectRequestSize(kRequest.size());
    peer.answerCode(0);
    TfrmZazIrod w(peer.settings());
    prepare(w);
    typeCode(w, QString::fromLatin1(kCode));
    ModalDriver driver;
    driver.ok();
    QTest::mouseClick(w.page<ConfirmationCodePage>()->SbOnayla, Qt::LeftButton);
    QCOMPARE(shownPage(w), int(TfrmZazIrod::OnayKodPage));

    // The same code again: a new request on a new connection.
    peer.answerCode(1);
    // The code has to be typed again because the refusal emptied the edit.
    typeCode(w, QString::fromLatin1(kCode));
    QTest::mouseClick(w.page<ConfirmationCodePage>()->SbOnayla, Qt::LeftButton);
    // The records add up over both clicks, so a count of one means that the second try brought no
    // notice.
    QCOMPARE(driver.records().size(), 1);
    QCOMPARE(shownPage(w), int(TfrmZazIrod::KayitBasariliPage));
    QCOMPARE(peer.connectionCount(), 2);
    QVERIFY(peer.waitFinished(1));
    QCOMPARE(peer.received(1), kRequest);
}

void TestConfirm::emptyCodeOneCharacterNick()
{
    // An empty stored code is matched by an empty edit; a one-character nick gives one code, no blank.
    TestPeer peer;
    // With a nick of one byte the length byte is 1 and the request shrinks from 25 to 19 bytes, so
    // the peer is told the new size.
    const QByteArray request = QByteArray("\x6D\x01" "Q") + QByteArray("\x0F" "ALI\xFE.\xFD@MAIL.COM");
    peer.expectRequestSize(request.size());
    peer.answerCode(1);
    TfrmZazIrod w(peer.settings());
    prepare(w, QByteArray());
    // The nick is replaced after page 7 has been shown, so the request must be built from the
    // value held at the time of the click.
    w.shared().acceptedNick = "Q";
    ModalDriver driver;
    QTest::mouseClick(w.page<ConfirmationCodePage>()->SbOnayla, Qt::LeftButton);
    QCOMPARE(driver.records().size(), 0);
    QCOMPARE(shownPage(w), int(TfrmZazIrod::KayitBasariliPage));
    QVERIFY(peer.waitFinished(0));
    QCOMPARE(peer.received(0), request);
    // Q is 81, written with its leading zero.
    QCOMPARE(w.page<ResultPage>()->EaltNick->text(), QStringLiteral("081"));
}

QTEST_MAIN(TestConfirm)
#include "test_confirm.moc"
