// The notice and confirmation windows, driven as the user would: by their buttons, their
// timers and closing them otherwise.
#include "common/ModalDriver.h"
#include "common/WindowSystemClose.h"
#include "shell/Notices.h"
#include "shell/TfrmMessageDlg.h"
#include "shell/TfrmShowmessage.h"

#include <QLabel>
#include <QLineEdit>
#include <QWindow>
#include <QPushButton>
#include <QTest>
#include <QTimer>

// The tests answer a modal window from inside its own event loop: a ModalDriver gets its reaction
// first, then ShowNotice, AskConfirm or ShowRefusal blocks until the window ends, and the driver's
// records are read afterwards. Looks and sizes are checked on windows built directly, without
// exec(), while confirmModalResult calls exec() itself and lets a zero-delay timer act as the
// user. Slots ending in _data supply the rows for the slot of the same name, and Qt Test calls
// cleanup() after each row.
class TestNotices : public QObject {
    Q_OBJECT
private slots:
    void noticeClosesByItselfAfterItsTime();
    void noticeClosesOnTamam();
    void escapeDoesNotCloseANotice();
    void defaultNoticeShowsTwelveSeconds();
    void noticeLooks();
    void noticeSizesToItsText_data();
    void noticeSizesToItsText();
    void confirmAnswers_data();
    void confirmAnswers();
    void confirmModalResult_data();
    void confirmModalResult();
    void untimedConfirmHasNoTimer();
    void confirmSizesToItsText_data();
    void confirmSizesToItsText();
    void refusalTable_data();
    void refusalTable();
    void cleanup();
};

void TestNotices::cleanup()
{
    // Runs after a failed check too, when the test function has returned early.
    for (QWidget *w : QApplication::topLevelWidgets())
        w->close();
}

void TestNotices::noticeClosesByItselfAfterItsTime()
{
    ModalDriver driver;
    // Since the reaction leaves the window alone, ShowNotice can return here only through its own
    // 30 ms timer.
    driver.then([](QWidget *) {}); // look, do nothing
    ShowNotice("Kendiliğinden kapanır", 30);
    QCOMPARE(driver.records().size(), 1);
    QCOMPARE(driver.records()[0].className, QStringLiteral("TfrmShowmessage"));
    QCOMPARE(driver.records()[0].timerMs, 30);
    QVERIFY(!driver.records()[0].unexpected);
}

void TestNotices::noticeClosesOnTamam()
{
    ModalDriver driver;
    driver.ok();
    ShowNotice("Tamam ile kapanir", 600000); // would never close on its own within the test
    QCOMPARE(driver.records().size(), 1);
    QCOMPARE(driver.records()[0].text, QStringLiteral("Tamam ile kapanir"));
    QCOMPARE(driver.records()[0].timerMs, 600000);
    // Returning is not enough: no window may be left holding the input.
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

void TestNotices::escapeDoesNotCloseANotice()
{
    ModalDriver driver;
    bool stayed = false;
    driver.then([&](QWidget *modal) {
        QTest::keyClick(modal, Qt::Key_Escape);
        // keyClick() delivers the key before it returns, so the effect of Escape can be read at
        // once. The window must be both visible and still the modal one.
        stayed = modal->isVisible() && QApplication::activeModalWidget() == modal;
        // Ends the notice, which would otherwise block the test for its full ten minutes.
        ModalDriver::clickLater(modal, QStringLiteral("BTamam"));
    });
    ShowNotice("Escape ile kapanmaz", 600000);
    QVERIFY(stayed);
    QCOMPARE(driver.records().size(), 1);
}

void TestNotices::defaultNoticeShowsTwelveSeconds()
{
    ModalDriver driver;
    driver.expire();
    ShowNoticeDefault("\xDE\xFD"); // Windows-1254 bytes reach the screen as Unicode
    QCOMPARE(driver.records().size(), 1);
    QCOMPARE(driver.records()[0].timerMs, 12000);
    // In Windows-1254 0xDE is Ş and 0xFD is ı. Read as Latin-1 the same bytes would give Þ and ý,
    // so this pair tells the two decodings apart.
    QCOMPARE(driver.records()[0].text, QStringLiteral("Şı"));
}

void TestNotices::noticeLooks()
{
    TfrmShowmessage notice(nullptr, "Metin", 4000);
    QCOMPARE(notice.windowTitle(), QStringLiteral("Mesaj"));
    QVERIFY(notice.windowFlags() & Qt::WindowStaysOnTopHint);
    // The masked value is nonzero if even one of these hints is set, so a single leftover title
    // bar button fails the check.
    QVERIFY(!(notice.windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint |
                                      Qt::WindowMinMaxButtonsHint)));
    // Modality has to come from the constructor, as exec() has not been called.
    QVERIFY(notice.isModal());
    QCOMPARE(notice.palette().color(QPalette::Window), QColor(0xFF, 0xF8, 0xE4));
    QCOMPARE(notice.LMEsaj->palette().color(QPalette::WindowText), QColor(0x91, 0x35, 0x00));
    QVERIFY(notice.LMEsaj->font().bold());
    QCOMPARE(notice.LMEsaj->font().pixelSize(), 11);
    QCOMPARE(notice.BTamam->text(), QStringLiteral("Tamam"));
    QCOMPARE(notice.BTamam->focusPolicy(), Qt::NoFocus);
    // The timer already runs, so the notice's time counts from its construction.
    QVERIFY(notice.Timer1->isActive());
}

void TestNotices::noticeSizesToItsText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("wider");
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("short") << QByteArray("Ok") << false;
    QTest::newRow("long") << QByteArray("Bu metin butonlarin satirindan cok daha genis bir uyari metnidir") << true;
}

void TestNotices::noticeSizesToItsText()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, wider);
    TfrmShowmessage notice(nullptr, text, 4000);
    // The width is the larger of the label's width and the button's right edge, 1 + 75 = 76.
    if (wider) {
        QCOMPARE(notice.width(), notice.LMEsaj->width());
        QVERIFY(notice.width() > 76);
    } else {
        QCOMPARE(notice.width(), 76); // the button's right edge
    }
    // 42 + 25 = 67. Height and button position are the same in each row: a longer text changes the
    // width alone.
    QCOMPARE(notice.height(), 67); // the button's bottom edge
    QCOMPARE(notice.BTamam->geometry(), QRect(1, 42, 75, 25));
}

void TestNotices::confirmAnswers_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("expected");
    QTest::newRow("first button") << "ok" << true;
    QTest::newRow("second button") << "cancel" << false;
    QTest::newRow("sixteen seconds of silence") << "expire" << false;
    QTest::newRow("closed otherwise") << "close" << false;
}

void TestNotices::confirmAnswers()
{
    QFETCH(QString, how);
    QFETCH(bool, expected);
    ModalDriver driver;
    // The last case queues close() with a zero-delay timer, so the window closes from its event
    // loop after the reaction has returned.
    if (how == "ok")
        driver.ok();
    else if (how == "cancel")
        driver.cancel();
    else if (how == "expire")
        driver.expire();
    else
        driver.then([](QWidget *modal) { QTimer::singleShot(0, modal, &QWidget::close); });

    QCOMPARE(AskConfirm("Emin misiniz?", true), expected);
    QCOMPARE(driver.records().size(), 1);
    const ModalRecord &r = driver.records()[0];
    QCOMPARE(r.className, QStringLiteral("TfrmMessageDlg"));
    QCOMPARE(r.text, QStringLiteral("Emin misiniz?"));
    // The interval is recorded in each row, also where a button ends the question long before 16
    // seconds.
    QCOMPARE(r.timerMs, 16000);
}

void TestNotices::confirmModalResult_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    QTest::newRow("first button") << "ok" << 1;
    // The first answer stands: a tick handled right after the click changes nothing.
    QTest::newRow("first button, its time up right after") << "ok, then time up" << 1;
    QTest::newRow("second button") << "cancel" << 2;
    QTest::newRow("timer") << "expire" << 2;
    // A plain QDialog returns 0 when closed. Here closing has to give 2, the same as the second
    // button.
    QTest::newRow("window closed") << "close" << 2;
    QTest::newRow("window closed by the window system") << "spontaneous close" << 2;
    // Escape is no answer: the question stays until a button is pressed.
    QTest::newRow("escape, then first button") << "escape" << 1;
}

void TestNotices::confirmModalResult()
{
    QFETCH(QString, how);
    QFETCH(int, result);
    TfrmMessageDlg dlg(nullptr, "Emin misiniz?", "Tamam", "Vazge", true);
    // Only the escape case assigns this, so the check after exec() passes by itself in the other
    // rows.
    bool stayed = true;
    // Has to be queued before exec(), which blocks; the lambda runs once the dialog's event loop
    // turns.
    QTimer::singleShot(0, &dlg, [&] {
        if (how == "ok") {
            dlg.BTamam->click();
        } else if (how == "ok, then time up") {
            // Click and tick are both pending when the lambda returns, with the click handled
            // first. A result of 2 would mean that the late tick had replaced the answer.
            QMetaObject::invokeMethod(dlg.BTamam, &QAbstractButton::click, Qt::QueuedConnection);
            dlg.Timer1->start(0);
        } else if (how == "cancel") {
            dlg.Biptal->click();
        } else if (how == "expire") {
            // Restarting with 0 replaces the running interval, so the row need not wait out the
            // real time.
            dlg.Timer1->start(0);
        } else if (how == "close") {
            dlg.close();
        } else if (how == "spontaneous close") {
            windowsystem::requestClose(&dlg); // the close box or Alt+F4
        } else {
            QTest::keyClick(&dlg, Qt::Key_Escape);
            // Read before the click below, which closes the dialog in any case.
            stayed = dlg.isVisible();
            dlg.BTamam->click();
        }
    });
    QCOMPARE(dlg.exec(), result);
    QVERIFY(stayed);
}

void TestNotices::untimedConfirmHasNoTimer()
{
    ModalDriver driver;
    QString first, second;
    driver.then([&](QWidget *modal) {
        // The buttons are looked up by object name, so the dialog must keep these names set on
        // them.
        first = modal->findChild<QPushButton *>("BTamam")->text();
        second = modal->findChild<QPushButton *>("Biptal")->text();
        ModalDriver::clickLater(modal, "BTamam");
    });
    QVERIFY(AskConfirm("Sorusuz", false));
    // -1 is what the record holds for a window without a running timer.
    QCOMPARE(driver.records()[0].timerMs, -1);
    QCOMPARE(first.size(), 5);
    QCOMPARE(second.size(), 5);
    QVERIFY(first != second);
}

void TestNotices::confirmSizesToItsText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("wider");
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("long") << QByteArray("Bu soru iki butonun toplam genisliginden belirgin sekilde daha uzundur") << true;
}

void TestNotices::confirmSizesToItsText()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, wider);
    // \xDD is İ in Windows-1254. The escape ends there only because p is no hex digit; a following
    // letter from a to f would be taken into it.
    TfrmMessageDlg dlg(nullptr, text, "Tamam", "\xDDptal", true);
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Mesaj Onay"));
    QCOMPARE(dlg.Biptal->text(), QStringLiteral("İptal"));
    QCOMPARE(dlg.height(), 57);
    if (wider)
        QCOMPARE(dlg.width(), dlg.LMesaj->width());
    else
        QCOMPARE(dlg.width(), 179);
    // The second button's edges give the least size: 104 + 75 = 179 wide and 32 + 25 = 57 high.
    QCOMPARE(dlg.BTamam->geometry(), QRect(0, 32, 81, 25));
    QCOMPARE(dlg.Biptal->geometry(), QRect(104, 32, 75, 25));
}


namespace {
enum class Check { None, Short, Long, Blank };
QByteArray shortNotice() { return "Kisa"; }
QByteArray longNotice() { return "Uzun"; }
} // namespace

void TestNotices::refusalTable_data()
{
    // Carries a Check as int; the test casts it back.
    QTest::addColumn<int>("refusal");
    QTest::addColumn<bool>("fieldGoes"); // the page's window goes away while the notice is up
    QTest::addColumn<QString>("notice"); // empty: none
    QTest::addColumn<int>("ms");
    QTest::addColumn<bool>("focused");
    QTest::newRow("passed") << int(Check::None) << false << QString() << 0 << false;
    // 4000 is the time a table row gets when it names none, as the Short row below does.
    QTest::newRow("with field") << int(Check::Short) << false << QStringLiteral("Kisa") << 4000 << true;
    QTest::newRow("own time, no field") << int(Check::Long) << false << QStringLiteral("Uzun") << 7000 << false;
    QTest::newRow("field gone meanwhile") << int(Check::Short) << true << QStringLiteral("Kisa") << 4000 << false;
}

void TestNotices::refusalTable()
{
    QFETCH(int, refusal);
    QFETCH(bool, fieldGoes);
    QFETCH(QString, notice);
    QFETCH(int, ms);
    QFETCH(bool, focused);

    // Held by pointer so that one row can destroy the page, and both fields with it, while the
    // notice is up.
    auto page = std::make_unique<QWidget>();
    auto *field = new QLineEdit(page.get());
    auto *other = new QLineEdit(page.get());
    page->show();
    QVERIFY(QTest::qWaitForWindowActive(page.get()));
    // Focus starts on the other field, so a move to the refused one shows, and so does its
    // absence.
    other->setFocus();
    const RefusalRow<Check> table[] = {
        {Check::Short, shortNotice, field},
        {Check::Long, longNotice, nullptr, 7000},
    };

    ModalDriver driver;
    if (!notice.isEmpty())
        driver.then([&](QWidget *modal) {
            // ShowRefusal is still waiting at this point. When it goes on, the field is deleted,
            // and focusing it through a plain pointer would touch freed memory.
            if (fieldGoes)
                page.reset();
            ModalDriver::clickLater(modal, QStringLiteral("BTamam"));
        });
    // True means that a notice was shown; Check::None matches no table row and gives false.
    QCOMPARE(ShowRefusal(Check(refusal), table), !notice.isEmpty());

    QCOMPARE(driver.records().size(), notice.isEmpty() ? 0 : 1);
    if (!notice.isEmpty()) {
        QCOMPARE(driver.records()[0].text, notice);
        QCOMPARE(driver.records()[0].timerMs, ms);
    }
    QCOMPARE(bool(page), !fieldGoes);
    // The cast gives both branches the type QWidget *, which QCOMPARE needs to match
    // focusWidget().
    if (page)
        QCOMPARE(page->focusWidget(), focused ? static_cast<QWidget *>(field) : other);
}

QTEST_MAIN(TestNotices)
#include "test_notices.moc"
