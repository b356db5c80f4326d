// The wizard window: its frame, the page switch and the rule pages' navigation.
#include "common/ModalDriver.h"
#include "registration/AccountPage.h"
#include "shell/RulePages.h"
#include "shell/TPageControl.h"
#include "wizard/TfrmZazIrod.h"
#include "shell/WaitingPage.h"
#include "support/SharedTexts.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QUrl>

namespace {

Settings testSettings()
{
    Settings s = Settings::compiled();
    s.siteAddress = "www.ornek.test";
    return s;
}

// Stands in for the browser: records the addresses it was asked to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }
};

} // namespace

class TestWizardFrame : public QObject {
    Q_OBJECT
private slots:
    void windowFrame();
    void startsOnFirstRulePage();
    void showWizardPageShowsExactlyOnePage();
    void pagesAreBuiltWhenFirstShown();
    void navigation_data();
    void navigation();
    void backKeepsBoxesTicked();
    void exitButtonsCloseTheWindow_data();
    void exitButtonsCloseTheWindow();
    void webPagesOpenInBrowser();
    void browserFailureIsReported();
    void cleanup();
};

void TestWizardFrame::cleanup()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        w->close();
}

void TestWizardFrame::windowFrame()
{
    TfrmZazIrod w(testSettings());
    QCOMPARE(w.size(), QSize(862, 606));
    QCOMPARE(w.minimumSize(), w.maximumSize()); // fixed border
    QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(w.windowFlags() & Qt::WindowMinimizeButtonHint);
    QCOMPARE(w.windowTitle(), QStringLiteral("www.ornek.test Özel Ascii Karakterli Nick Alma  v1.1 1.2"));
    QCOMPARE(w.TepePanel->geometry(), QRect(3, 0, 858, 27));
    QCOMPARE(w.TepePanel->palette().color(QPalette::Window), QColor(Qt::white));
    QCOMPARE(w.PC->PageCount(), 11);
    QCOMPARE(w.page<StepsPage>()->Panel2->size(), QSize(854, 575));
    QCOMPARE(w.page<WaitingPage>()->PMesajPanel->text(), QStringLiteral("İşleminiz yapılıyor. Lütfen bekleyiniz..."));
    QVERIFY(!w.page<AccountPage>()->securityCodeConfirmed());
    QVERIFY(w.shared().expectedConfirmationCode.isEmpty());
    QVERIFY(!w.page<AccountPage>()->SecurityCode.entered());
}

void TestWizardFrame::startsOnFirstRulePage()
{
    TfrmZazIrod w(testSettings());
    w.show();
    QCOMPARE(w.PC->ActivePageIndex(), int(TfrmZazIrod::UyariPage1));
    QVERIFY(w.UyariTab1->isVisible());
    // The top panel hides the tab row: the page starts right under it.
    QCOMPARE(w.UyariTab1->mapTo(&w, QPoint(0, 0)).y(), 27);
}

void TestWizardFrame::showWizardPageShowsExactlyOnePage()
{
    TfrmZazIrod w(testSettings());
    w.show();
    for (int index = -1; index <= 11; ++index) {
        w.ShowWizardPage(index);
        int shown = 0;
        for (int i = 0; i < w.PC->PageCount(); ++i)
            shown += w.PC->Pages(i)->isVisible() ? 1 : 0;
        const bool exists = index >= 0 && index < 11;
        QCOMPARE(shown, exists ? 1 : 0);
        QCOMPARE(w.PC->ActivePageIndex(), exists ? index : -1);
    }
}

void TestWizardFrame::pagesAreBuiltWhenFirstShown()
{
    TfrmZazIrod w(testSettings());
    // Before the window is shown, the first page alone stands.
    for (int i = 0; i < w.PC->PageCount(); ++i) {
        QCOMPARE(w.pageBuilt(i), i == TfrmZazIrod::UyariPage1);
        QCOMPARE(w.PC->Pages(i)->children().isEmpty(), i != TfrmZazIrod::UyariPage1);
    }
    w.show();
    QList<qsizetype> controls;
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < w.PC->PageCount(); ++i) {
            w.ShowWizardPage(i);
            QVERIFY(w.pageBuilt(i));
            // Built while the window is on screen, its controls come on screen with it.
            const QList<QWidget *> found = w.PC->Pages(i)->findChildren<QWidget *>();
            QVERIFY(!found.isEmpty());
            for (const QWidget *c : found)
                if (c->window() == &w)
                    QVERIFY2(c->isVisible(), qPrintable(c->objectName()));
            // Shown again, it is the same page, not one more.
            if (pass == 0)
                controls << found.size();
            else
                QCOMPARE(found.size(), controls[i]);
        }
    }
}

void TestWizardFrame::navigation_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<int>("expected");
    QTest::newRow("page 1 forward unticked") << 1 << "Sbileri1" << false << 1;
    QTest::newRow("page 1 forward ticked") << 1 << "Sbileri1" << true << 2;
    QTest::newRow("page 2 forward unticked") << 2 << "Sbileri2" << false << 2;
    QTest::newRow("page 2 forward ticked") << 2 << "Sbileri2" << true << 3;
    QTest::newRow("page 3 forward unticked") << 3 << "Sbileri3" << false << 3;
    QTest::newRow("page 3 forward ticked") << 3 << "Sbileri3" << true << 4;
    QTest::newRow("transfer unticked") << 1 << "SbPuanaktarim" << false << 9;
    QTest::newRow("page 2 back") << 2 << "SbGeri1" << false << 1;
    QTest::newRow("page 3 back") << 3 << "SbGeri2" << false << 2;
}

void TestWizardFrame::navigation()
{
    QFETCH(int, page);
    QFETCH(QString, button);
    QFETCH(bool, ticked);
    QFETCH(int, expected);

    TfrmZazIrod w(testSettings());
    w.show();
    w.ShowWizardPage(page);
    w.PC->Pages(page)->findChild<QCheckBox *>()->setChecked(ticked);

    ModalDriver driver;
    const bool refused = expected == page;
    if (refused)
        driver.ok();
    auto *b = w.PC->Pages(page)->findChild<QToolButton *>(button);
    QVERIFY(b);
    QTest::mouseClick(b, Qt::LeftButton);

    QCOMPARE(w.PC->ActivePageIndex(), expected);
    if (refused) {
        QCOMPARE(driver.records().size(), 1);
        QCOMPARE(driver.records()[0].text, texts::kNotTicked.toQString());
        QCOMPARE(driver.records()[0].timerMs, 4000);
    } else {
        QVERIFY(driver.records().isEmpty());
    }
}

void TestWizardFrame::backKeepsBoxesTicked()
{
    TfrmZazIrod w(testSettings());
    w.show();
    StepsPage *first = w.page<StepsPage>();
    QTest::mouseClick(first->CbOkudum1, Qt::LeftButton);
    QVERIFY(first->CbOkudum1->isChecked());
    QTest::mouseClick(first->Sbileri1, Qt::LeftButton);
    WarningsPage *second = w.page<WarningsPage>();
    QTest::mouseClick(second->CbOkudum2, Qt::LeftButton);
    QTest::mouseClick(second->Sbileri2, Qt::LeftButton);
    QCOMPARE(w.PC->ActivePageIndex(), 3);
    QTest::mouseClick(w.page<ImportantWarningsPage>()->SbGeri2, Qt::LeftButton);
    QCOMPARE(w.PC->ActivePageIndex(), 2);
    QVERIFY(second->CbOkudum2->isChecked());
    QTest::mouseClick(second->SbGeri1, Qt::LeftButton);
    QVERIFY(first->CbOkudum1->isChecked());
    // Forward again needs no new tick.
    QTest::mouseClick(first->Sbileri1, Qt::LeftButton);
    QCOMPARE(w.PC->ActivePageIndex(), 2);
}

void TestWizardFrame::exitButtonsCloseTheWindow_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("button");
    QTest::newRow("page 1") << 1 << "Sbcikis1";
    QTest::newRow("page 2") << 2 << "SbCikis2";
    QTest::newRow("page 3") << 3 << "SbCikis3";
}

void TestWizardFrame::exitButtonsCloseTheWindow()
{
    QFETCH(int, page);
    QFETCH(QString, button);
    TfrmZazIrod w(testSettings());
    w.show();
    w.ShowWizardPage(page);
    QSignalSpy closing(w.life(), &WizardLife::closing);
    QTest::mouseClick(w.PC->Pages(page)->findChild<QToolButton *>(button), Qt::LeftButton);
    QVERIFY(!w.isVisible());
    QCOMPARE(closing.count(), 1);
}

void TestWizardFrame::webPagesOpenInBrowser()
{
    UrlRecorder browser;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
    Settings s = testSettings();
    TfrmZazIrod w(s);
    w.show();
    w.ShowWizardPage(2);
    QTest::mouseClick(w.page<WarningsPage>()->SbYeniemail, Qt::LeftButton);
    QTest::mouseClick(w.page<WarningsPage>()->SbYeniemail, Qt::LeftButton);
    QCOMPARE(browser.opened.size(), 2); // one window per click
    QCOMPARE(browser.opened[0].toString(), QString::fromLatin1(s.helpPageUrl));

    // The agreement link reacts to any mouse button, on its press.
    w.ShowWizardPage(6);
    QTest::mousePress(w.page<AccountPage>()->Lsozlesme, Qt::RightButton);
    QCOMPARE(browser.opened.size(), 3);
    QCOMPARE(browser.opened[2].toString(), QString::fromLatin1(s.agreementUrl));
    QCOMPARE(w.PC->ActivePageIndex(), 6);
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

void TestWizardFrame::browserFailureIsReported()
{
    // No handler, and the offscreen platform starts no browser: the call fails on any system.
    Settings s = testSettings();
    TfrmZazIrod w(s);
    w.show();
    w.ShowWizardPage(2);
    ModalDriver driver;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    driver.then([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        text = box->text();
        icon = box->icon();
        QMetaObject::invokeMethod(box->button(QMessageBox::Ok), &QAbstractButton::click, Qt::QueuedConnection);
    });
    QTest::mouseClick(w.page<WarningsPage>()->SbYeniemail, Qt::LeftButton);
    QTRY_VERIFY(driver.idle());
    QCOMPARE(text, texts::kBrowserFailed.toQString() + QString::fromLatin1(s.helpPageUrl));
    QCOMPARE(icon, QMessageBox::Critical);
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QCOMPARE(w.PC->ActivePageIndex(), 2);
}

QTEST_MAIN(TestWizardFrame)
#include "test_wizard_frame.moc"
