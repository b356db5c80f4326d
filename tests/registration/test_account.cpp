// The account page's security-code button and its navigation buttons.
#include "common/KeyboardTyping.h"
#include "common/ModalDriver.h"
#include "registration/AccountPage.h"
#include "security/TfrmGuvenlikKodu.h"
#include "shell/TPageControl.h"
#include "wizard/TfrmZazIrod.h"
#include "support/Controls.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace {

// Eighteen characters with nothing between the answers: they have to spread over the seven edits
// as 2, 2, 3, 2, 2, 4 and 3.
const QString kKeys = QStringLiteral("ĞÜABÇÖİ01021980ŞEH");
// The same code as Windows-1254 bytes, where Ğ is D0 and İ is DD. The last literal is split
// because the E after \xDE would otherwise be read as one more hex digit.
const SecurityCodeAnswers kTyped{"\xD0\xDC", "AB", "\xC7\xD6\xDD", "01", "02", "1980", "\xDE" "EH"};

// A step that types a whole code on the form's keyboard and saves it.
ModalDriver::Step typeAndSave(std::array<QByteArray, 7> *shownFirst = nullptr)
{
    // The step keeps only the pointer, so the array must outlive the click that runs the step.
    return [shownFirst](QWidget *modal) {
        auto *form = qobject_cast<TfrmGuvenlikKodu *>(modal);
        QVERIFY(form);
        // The answers are copied before the edits are emptied below; afterwards a stored code
        // could no longer be seen.
        if (shownFirst)
            *shownFirst = form->answers();
        for (QLineEdit *e : form->answerEdits()) { // start from an empty form
            QTest::mouseClick(e, Qt::LeftButton);
            // Four presses empty even the year, the longest answer in kTyped.
            for (int k = 0; k < 4; ++k)
                keyboardKey(form, QStringLiteral("<<<Sil"))->click();
        }
        // The loop leaves off in the last edit, so the typing has to be led back to the first one.
        QTest::mouseClick(form->answerEdits()[0], Qt::LeftButton);
        typeOnKeyboard(form, kKeys);
        ModalDriver::clickLater(form, QStringLiteral("SbTamam"));
    };
}

} // namespace

class TestAccount : public QObject {
    Q_OBJECT
private slots:
    void securityCodeIsKeptInSlotZero();
    void cancelLeavesSlotZero();
    void backAndExit();
    void cleanup();
};

void TestAccount::cleanup()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        w->close();
}

void TestAccount::securityCodeIsKeptInSlotZero()
{
    TfrmZazIrod w(Settings::compiled());
    w.show();
    w.ShowWizardPage(TfrmZazIrod::SifreemailPage);

    ModalDriver driver;
    std::array<QByteArray, 7> shown;
    // The steps must be queued before the click, because the windows they answer open while the
    // click is still being handled.
    driver.then(typeAndSave(&shown)).press(QStringLiteral("SbKaydet")).ok();
    QTest::mouseClick(w.page<AccountPage>()->SbguvenlikKodu, Qt::LeftButton);
    QCOMPARE(shown, SecurityCodeAnswers().toArray()); // nothing entered yet: an empty form
    QCOMPARE(w.page<AccountPage>()->SecurityCode, kTyped);

    // Opened again, the form shows the stored code.
    driver.then(typeAndSave(&shown)).press(QStringLiteral("SbKaydet")).ok();
    QTest::mouseClick(w.page<AccountPage>()->SbguvenlikKodu, Qt::LeftButton);
    QCOMPARE(shown, kTyped.toArray());
    QCOMPARE(w.PC->ActivePageIndex(), int(TfrmZazIrod::SifreemailPage));
}

void TestAccount::cancelLeavesSlotZero()
{
    TfrmZazIrod w(Settings::compiled());
    w.show();
    w.ShowWizardPage(TfrmZazIrod::SifreemailPage);
    w.page<AccountPage>()->SecurityCode = kTyped;

    ModalDriver driver;
    driver.then([](QWidget *modal) {
        // One key is pressed before the cancel, since a form left untouched could not show that
        // SecurityCode is kept.
        keyboardKey(modal, QStringLiteral("<<<Sil"))->click();
        ModalDriver::clickLater(modal, QStringLiteral("Sbiptal"));
    });
    QTest::mouseClick(w.page<AccountPage>()->SbguvenlikKodu, Qt::LeftButton);
    // One window in all: no message follows the cancel.
    QCOMPARE(driver.records().size(), 1);
    QCOMPARE(w.page<AccountPage>()->SecurityCode, kTyped);
}

void TestAccount::backAndExit()
{
    TfrmZazIrod w(Settings::compiled());
    w.show();
    w.ShowWizardPage(TfrmZazIrod::SifreemailPage);
    ui::setBytes(w.page<AccountPage>()->EKMail, "a@b.c");
    QTest::mouseClick(w.page<AccountPage>()->SbGeri4, Qt::LeftButton);
    QCOMPARE(w.PC->ActivePageIndex(), int(TfrmZazIrod::AdSoyadPage));
    w.ShowWizardPage(TfrmZazIrod::SifreemailPage);
    // The entry was put in before "back" was pressed, so the page has to keep it while another
    // page is shown.
    QCOMPARE(ui::bytes(w.page<AccountPage>()->EKMail), QByteArray("a@b.c"));

    // A spy counts only what is emitted after it is made, so it has to come before the click.
    QSignalSpy closing(w.life(), &WizardLife::closing);
    QTest::mouseClick(w.page<AccountPage>()->SbCikis6, Qt::LeftButton);
    QCOMPARE(closing.count(), 1);
    QVERIFY(!w.isVisible());
}

QTEST_MAIN(TestAccount)
#include "test_account.moc"
