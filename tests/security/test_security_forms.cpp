// The on-screen keyboard, the security-code form, its review dialog, and how callers
// open the form.
#include "security/EnterSecurityCode.h"
#include "security/TfrSanalKlavye.h"
#include "security/TfrmGuvenlikKayitOnay.h"
#include "security/TfrmGuvenlikKodu.h"
#include "support/Controls.h"

#include "common/KeyboardTyping.h"
#include "common/ModalDriver.h"
#include "common/Typing.h"
#include "common/WindowSystemClose.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <memory>

namespace {

// Every form from openForm takes its date from this year, so the birth-year limits do not move
// with the clock: 2020 (Y-4) is sent back and 1914 (Y-110) passes.
constexpr int kYear = 2024;
using Answers = std::array<QByteArray, SecurityCodeAnswers::kCount>;

// Copies by position. A shorter list leaves the remaining answers empty and surplus entries are
// dropped, so the array is never indexed past its end.
Answers toAnswers(const QByteArrayList &list)
{
    Answers a;
    for (int i = 0; i < qMin(int(list.size()), SecurityCodeAnswers::kCount); ++i)
        a[i] = list[i];
    return a;
}

// Returns a visible form that the caller alone owns, since it has no parent. With an empty list
// setAnswers is not called and the form stays as it was constructed.
std::unique_ptr<TfrmGuvenlikKodu> openForm(unsigned char mode, bool repeat, const QByteArrayList &answers = {})
{
    auto f = std::make_unique<TfrmGuvenlikKodu>(nullptr, mode, repeat);
    f->setCurrentDate(QDate(kYear, 6, 15));
    if (!answers.isEmpty())
        f->setAnswers(toAnswers(answers));
    // Shown without a modal loop of its own, so that the ModalDriver sees only the windows
    // the form opens, never the form itself.
    f->setModal(false);
    f->show();
    return f;
}

// "Sil" is the delete key, "#n" a mouse press on answer n (the middle button on E6: any
// button selects), anything else a key's caption.
void tap(TfrmGuvenlikKodu &f, const QString &token)
{
    if (token.startsWith(QLatin1Char('#'))) {
        // Tokens count answers from 1 and answerEdits() from 0, so "#5" clicks the edit at index
        // 4.
        QLineEdit *e = f.answerEdits()[token.mid(1).toInt() - 1];
        QTest::mouseClick(e, token.endsWith(QLatin1Char('6')) ? Qt::MiddleButton : Qt::LeftButton);
        return;
    }
    QToolButton *b = keyboardKey(&f, token == QLatin1String("Sil") ? QStringLiteral("<<<Sil") : token);
    // A failed QVERIFY2 returns from tap only: the test is marked as failed, but its caller goes
    // on to the next step.
    QVERIFY2(b, qPrintable(token));
    QTest::mouseClick(b, Qt::LeftButton);
}

// The classes of the windows seen, and none appeared unasked.
QStringList classesSeen(const ModalDriver &driver)
{
    QStringList out;
    // Keeps the order in which the windows were recorded. The prefix on an unasked one makes it
    // differ from any plain class name, so a comparison with an expected list fails and says why.
    for (const ModalRecord &r : driver.records()) {
        if (r.unexpected)
            out << QStringLiteral("unexpected ") + r.className;
        else
            out << r.className;
    }
    return out;
}

// A code that passes the save check, in Windows-1254 bytes: ĞÜ, AB, ÇÖİ, 01, 02, 1980, ŞEH. The E
// of ŞEH is written \x45 because a hex escape swallows every hex digit after it, so a plain E
// would become part of \xDE.
const QByteArrayList kValid{"\xD0\xDC", "AB", "\xC7\xD6\xDD", "01", "02", "1980", "\xDE\x45H"};
// The same code as 18 key presses. No answer has to be picked in between, because a full answer
// passes the keys on to the next. Keep it in step with kValid: callerReturnsTypedAnswers types
// this and expects that.
const QString kValidKeys = QStringLiteral("ĞÜABÇÖİ01021980ŞEH");

QString designedMemoFirstLine()
{
    return QStringLiteral("Bu sistemin amacı kendinize özel güvenlik kodu oluşturarak daha sonraki ");
}

} // namespace

// Drives the form as a user would, by clicking the on-screen keys and buttons, then compares the
// answers, the active answer, the keyboard's position and the focus, or the windows that opened.
// Forms from openForm are handled directly. EnterSecurityCode returns only once its form is
// closed, so those tests queue their steps in a ModalDriver before the call. Tests with a _data
// partner run once per row, and each QFETCH must match a column's name and type.
class TestSecurityForms : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void keyRules_data();
    void keyRules();
    void prefilledFormIgnoresKeysUntilDelete();
    void everyKeyTypesItsByte_data();
    void everyKeyTypesItsByte();
    void onlyButtonsClose_data();
    void onlyButtonsClose();
    void windowAndAnswerEdits();
    void saveCheck_data();
    void saveCheck();
    void modes_data();
    void modes();
    void reviewShowsAnswersAndCancelReturns();
    void reviewQuestionNotConfirmedKeepsItOpen_data();
    void reviewQuestionNotConfirmedKeepsItOpen();
    void callerCancelKeepsAnswers();
    void callerReturnsTypedAnswers_data();
    void callerReturnsTypedAnswers();
};

void TestSecurityForms::cleanup()
{
    // Runs after every test row, failed ones included, so that no window left open reaches the
    // next one.
    QApplication::closeAllWindows();
}

void TestSecurityForms::keyRules_data()
{
    QTest::addColumn<QStringList>("taps");
    QTest::addColumn<QByteArrayList>("texts");
    QTest::addColumn<int>("active");
    // The keyboard's y position, which follows the active answer: 330 for E1, 360 for E2, 390 for
    // E3, 420 for the date row E4 to E6, and 471 for E7.
    QTest::addColumn<int>("top");

    const QByteArrayList none{"", "", "", "", "", "", ""};
    // Takes answer numbers from 1, so {4, "01"} fills index 3; answers not named stay empty.
    auto with = [&](std::initializer_list<std::pair<int, QByteArray>> set) {
        QByteArrayList t = none;
        for (const auto &[i, v] : set)
            t[i - 1] = v;
        return t;
    };
    QTest::newRow("start") << QStringList{} << none << 1 << 330;
    // In this row and the next two the key is of the wrong kind for the answer: it is ignored, and
    // neither the text nor the active answer changes.
    QTest::newRow("digit on a letter answer") << QStringList{"5"} << none << 1 << 330;
    QTest::newRow("letter on a digit answer") << QStringList{"#5", "A"} << none << 5 << 420;
    QTest::newRow("digit on E7") << QStringList{"#7", "1"} << none << 7 << 471;
    // E1 holds two letters, so W fills it and E2 becomes active at once, without another key.
    QTest::newRow("full answer advances") << QStringList{"Q", "W"} << with({{1, "QW"}}) << 2 << 360;
    // Q and W have moved the form to E2 and "#1" goes back. E then meets a full answer: it
    // replaces nothing and does not advance a second time.
    QTest::newRow("full answer ignores keys") << QStringList{"Q", "W", "#1", "E"} << with({{1, "QW"}}) << 1 << 330;
    QTest::newRow("delete on empty") << QStringList{"Sil"} << none << 1 << 330;
    QTest::newRow("delete on full stays") << QStringList{"Q", "W", "#1", "Sil"} << with({{1, "Q"}}) << 1 << 330;
    // E7 holds three letters and is the last answer, so D is dropped and there is nowhere to move
    // on to.
    QTest::newRow("E7 full moves nothing") << QStringList{"#7", "A", "B", "C", "D"} << with({{7, "ABC"}}) << 7 << 471;
    QTest::newRow("E6 fourth digit moves to E7")
        << QStringList{"#6", "1", "9", "8", "0"} << with({{6, "1980"}}) << 7 << 471;
    // 01 fills E4 and moves to E5, 12 fills that and moves to E6, and 19 leaves E6 half full, so
    // it stays active.
    QTest::newRow("date row in one go") << QStringList{"#4", "0", "1", "1", "2", "1", "9"}
                                        << with({{4, "01"}, {5, "12"}, {6, "19"}}) << 6 << 420;
    // Each capital must count as one byte: ĞÜ fills E1 and Şİ fills E2, while ÖÇ leaves E3 one
    // short of its three, so E3 is still active.
    QTest::newRow("Turkish capitals are code-page bytes")
        << QStringList{"Ğ", "Ü", "Ş", "İ", "Ö", "Ç"}
        << with({{1, "\xD0\xDC"}, {2, "\xDE\xDD"}, {3, "\xD6\xC7"}}) << 3 << 390;
    QTest::newRow("click elsewhere keeps a partial answer") << QStringList{"A", "#4"} << with({{1, "A"}}) << 4 << 420;
}

void TestSecurityForms::keyRules()
{
    QFETCH(QStringList, taps);
    QFETCH(QByteArrayList, texts);
    QFETCH(int, active);
    QFETCH(int, top);

    auto f = openForm(TfrmGuvenlikKodu::CreateMode, false);
    for (const QString &t : taps)
        tap(*f, t);

    QCOMPARE(f->answers(), toAnswers(texts));
    QCOMPARE(int(f->activeIndex()), active);
    QCOMPARE(f->keyboard()->pos(), QPoint(253, top));
    // Clicking a key must not take the focus: it stays with the active answer, also when a full
    // answer has just passed it on.
    QCOMPARE(f->focusWidget(), f->answerEdits()[active - 1]);
}

void TestSecurityForms::everyKeyTypesItsByte_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("answer"); // the answer the key types into: letters E1, digits E4
    QTest::addColumn<QByteArray>("typed");
    // The keys by their names, each with its character's Windows-1254 byte.
    struct Row {
        int firstButton;
        QByteArray bytes;
    };
    // Buttons are numbered in the order of the bytes: 11 to 22, 23 to 33, 34 to 42, and 1 to 10
    // for the digits. That makes 42 keys, and SpeedButton43 deletes.
    const Row rows[] = {
        {11, "QWERTYUIOP\xD0\xDC"},
        {23, "ASDFGHJKL\xDE\xDD"},
        {34, "ZXCVBNM\xD6\xC7"},
        {1, "0123456789"},
    };
    for (const Row &r : rows)
        for (int i = 0; i < r.bytes.size(); ++i) {
            // For example \xDE is at index 9 of the row that starts at 23, so its key is
            // SpeedButton32.
            const QByteArray key = "SpeedButton" + QByteArray::number(r.firstButton + i);
            const bool digit = r.bytes[i] >= '0' && r.bytes[i] <= '9';
            QTest::newRow(key.constData()) << QString::fromLatin1(key) << (digit ? 4 : 1) << r.bytes.mid(i, 1);
        }
}

void TestSecurityForms::everyKeyTypesItsByte()
{
    QFETCH(QString, key);
    QFETCH(int, answer);
    QFETCH(QByteArray, typed);
    auto f = openForm(TfrmGuvenlikKodu::CreateMode, false);
    tap(*f, QStringLiteral("#%1").arg(answer));
    // Looked up by object name and not by caption, which ties each numbered button to its byte.
    auto *b = f->keyboard()->findChild<QToolButton *>(key);
    QVERIFY(b);
    QTest::mouseClick(b, Qt::LeftButton);
    // E1 and E4 both take two characters, so one key does not fill them and the delete key below
    // still works on the same answer.
    QCOMPARE(f->answers()[answer - 1], typed);
    // The delete key takes it away again.
    QTest::mouseClick(f->keyboard()->findChild<QToolButton *>(QStringLiteral("SpeedButton43")), Qt::LeftButton);
    QCOMPARE(f->answers()[answer - 1], QByteArray());
}

void TestSecurityForms::onlyButtonsClose_data()
{
    QTest::addColumn<bool>("review");
    QTest::newRow("security-code form") << false;
    QTest::newRow("review dialog") << true;
}

void TestSecurityForms::onlyButtonsClose()
{
    QFETCH(bool, review);
    auto f = std::make_unique<TfrmGuvenlikKodu>(nullptr, TfrmGuvenlikKodu::CreateMode, false);
    // Declared after f so that it is destroyed first. The review is a child of the form, and if
    // the form went first it would delete the review and this pointer would delete it again.
    std::unique_ptr<TfrmGuvenlikKayitOnay> r;
    QDialog *dlg = f.get();
    if (review) {
        r = std::make_unique<TfrmGuvenlikKayitOnay>(f.get());
        dlg = r.get();
    }
    bool stayed = false;
    // The timer fires only once exec() below runs its event loop, when the dialog is up.
    QTimer::singleShot(0, dlg, [&] {
        windowsystem::requestClose(dlg); // the close box or Alt+F4
        // Only noted here and verified after exec(): a failing QVERIFY would leave the lambda
        // before the close() below, and exec() would go on waiting.
        stayed = dlg->isVisible();
        dlg->close(); // the program's own close still ends it
    });
    const int result = dlg->exec();
    QVERIFY(stayed);
    QVERIFY(result != QDialog::Accepted);
}

void TestSecurityForms::prefilledFormIgnoresKeysUntilDelete()
{
    auto f = openForm(TfrmGuvenlikKodu::CreateMode, false, kValid);
    QCOMPARE(int(f->activeIndex()), 1);
    // The two keys are ignored for different reasons: A suits E1 but finds it full, and 5 is not a
    // letter.
    for (const QString &t : {QStringLiteral("A"), QStringLiteral("5")})
        tap(*f, t);
    QCOMPARE(f->answers(), toAnswers(kValid));

    // Delete turns ĞÜ into Ğ, and K fills the answer again as ĞK.
    for (const QString &t : {QStringLiteral("Sil"), QStringLiteral("K")})
        tap(*f, t);
    QCOMPARE(f->E1->text(), QStringLiteral("ĞK"));
    QCOMPARE(int(f->activeIndex()), 2); // full again: on to the next answer
    QCOMPARE(f->E2->text(), QStringLiteral("AB"));
}

void TestSecurityForms::windowAndAnswerEdits()
{
    auto f = openForm(TfrmGuvenlikKodu::CreateMode, false);
    QCOMPARE(f->size(), QSize(609, 566));
    // Equal limits mean the window cannot be resized.
    QCOMPARE(f->minimumSize(), f->maximumSize());
    QVERIFY(!(f->windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint)));
    QCOMPARE(f->keyboard()->geometry(), QRect(253, 330, 348, 86));
    // The 42 character keys and the delete key. The anchored pattern leaves out tool buttons with
    // other names.
    QCOMPARE(f->findChildren<QToolButton *>(QRegularExpression(QStringLiteral("^SpeedButton\\d+$"))).size(), 43);

    // Physical keys reach neither the answers nor the dialog's Esc handling.
    typeText(f->E1, QStringLiteral("AB"));
    QTest::keyClick(f->E1, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(f.get(), Qt::Key_Escape);
    QVERIFY(f->isVisible());
    QVERIFY(f->E1->text().isEmpty());
    // Tab must not reach an answer either, since it would move the focus away from the active one.
    for (QLineEdit *e : f->answerEdits())
        QVERIFY(e->isReadOnly() && !(e->focusPolicy() & Qt::TabFocus));
}

void TestSecurityForms::saveCheck_data()
{
    QTest::addColumn<QByteArrayList>("answers");
    QTest::addColumn<int>("active"); // 0: closed with OK
    QTest::addColumn<int>("top");

    auto with = [](int i, const QByteArray &v) {
        QByteArrayList a = kValid;
        a[i - 1] = v;
        return a;
    };
    // Nothing reads the last 0: saveCheck returns before it gets to the position when the form has
    // closed.
    QTest::newRow("valid closes") << kValid << 0 << 0;
    QTest::newRow("E3 short") << with(3, "AB") << 3 << 390;
    QTest::newRow("E7 empty") << with(7, "") << 7 << 471;
    QTest::newRow("day 32") << with(4, "32") << 4 << 420;
    QTest::newRow("month 13") << with(5, "13") << 5 << 420;
    // The years are reckoned from 2024: 2020 and 1913 are sent back, and 1914 is the earliest that
    // closes the form.
    QTest::newRow("Y-4") << with(6, QByteArray::number(kYear - 4)) << 6 << 420;
    QTest::newRow("Y-111") << with(6, QByteArray::number(kYear - 111)) << 6 << 420;
    QTest::newRow("Y-110 closes") << with(6, QByteArray::number(kYear - 110)) << 0 << 0;
    // E5 is at fault, yet E1 stays active, where the form started: unlike a value out of range,
    // this does not lead the user to the answer.
    QTest::newRow("not a number: silent, nothing moves") << with(5, "1A") << 1 << 330;
}

void TestSecurityForms::saveCheck()
{
    QFETCH(QByteArrayList, answers);
    QFETCH(int, active);
    QFETCH(int, top);

    ModalDriver driver; // any notice would show up as unexpected
    // In EnterMode a code that passes closes the form with no review in between, so the click
    // shows the outcome of the check alone.
    auto f = openForm(TfrmGuvenlikKodu::EnterMode, false, answers);
    QTest::mouseClick(f->SbTamam, Qt::LeftButton);

    QVERIFY(driver.records().isEmpty());
    QCOMPARE(f->answers(), toAnswers(answers));
    if (active == 0) {
        QCOMPARE(f->result(), int(QDialog::Accepted));
        QVERIFY(!f->isVisible());
        return;
    }
    QVERIFY(f->isVisible());
    QCOMPARE(int(f->activeIndex()), active);
    QCOMPARE(f->keyboard()->pos(), QPoint(253, top));
    QCOMPARE(f->focusWidget(), f->answerEdits()[active - 1]);
}

void TestSecurityForms::modes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("repeat");
    QTest::addColumn<QString>("memo"); // empty: the designed text
    QTest::addColumn<QString>("saveCaption");
    // Whether saving opens the review dialog or closes the form straight away.
    QTest::addColumn<bool>("reviews");

    QTest::newRow("create") << 1 << false << QString() << QStringLiteral("Kaydet") << true;
    QTest::newRow("repeat entry") << 1 << true << security::texts::kRepeatMemoLine.toQString()
                                  << QStringLiteral("Kaydet") << false;
    QTest::newRow("enter") << 3 << false << security::texts::kEnterMemoLine.toQString()
                           << security::texts::kEnterSaveCaption.toQString() << false;
}

void TestSecurityForms::modes()
{
    QFETCH(int, mode);
    QFETCH(bool, repeat);
    QFETCH(QString, memo);
    QFETCH(QString, saveCaption);
    QFETCH(bool, reviews);

    // Filled with a valid code, so that the save check passes and only the mode decides what
    // follows.
    auto f = openForm(static_cast<unsigned char>(mode), repeat, kValid);
    QCOMPARE(f->SbTamam->text(), saveCaption);
    const QString text = f->M1->toPlainText();
    if (memo.isEmpty()) {
        const QStringList lines = text.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 18);
        QCOMPARE(lines.first(), designedMemoFirstLine());
        QCOMPARE(lines.last(), QStringLiteral("kolaylıkla tekrar geri alabilirsiniz."));
        // Indexes from 0: the blank lines are the 5th, 9th and 13th.
        for (int i : {4, 8, 12})
            QVERIFY(lines[i].isEmpty());
        QString trailing; // which lines end with a blank, 1-based
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i].endsWith(QLatin1Char(' ')))
                trailing += QString::number(i + 1) + QLatin1Char(' ');
        QCOMPARE(trailing, QStringLiteral("1 3 6 7 11 14 15 17 "));
    } else {
        QCOMPARE(text, memo);
    }

    ModalDriver driver;
    // Queued before the click, because the click does not return until the review is closed.
    if (reviews)
        driver.press(QStringLiteral("Sbiptal"));
    QTest::mouseClick(f->SbTamam, Qt::LeftButton);

    QCOMPARE(driver.records().size(), reviews ? 1 : 0);
    if (reviews) {
        QCOMPARE(driver.records().first().className, QStringLiteral("TfrmGuvenlikKayitOnay"));
        QVERIFY(f->isVisible());
    } else {
        QCOMPARE(f->result(), int(QDialog::Accepted));
        QVERIFY(!f->isVisible());
    }
}

void TestSecurityForms::reviewShowsAnswersAndCancelReturns()
{
    auto f = openForm(TfrmGuvenlikKodu::CreateMode, false, kValid);
    // Moves away from E1, where a form starts, so that the checks at the end can tell a kept
    // position from a reset one.
    tap(*f, QStringLiteral("#5"));

    QStringList labels;
    QSize size;
    Qt::WindowFlags flags;
    // Starts as true so that the test fails if the step below never runs.
    bool escClosed = true;
    ModalDriver driver;
    // Runs while the click further down is still inside the review's modal loop, so whatever is
    // checked later is copied out here.
    driver.then([&](QWidget *modal) {
        auto *review = qobject_cast<TfrmGuvenlikKayitOnay *>(modal);
        QVERIFY(review);
        for (QLabel *l : {review->L1, review->L2, review->L3, review->L4, review->L5})
            labels << l->text();
        size = review->size();
        flags = review->windowFlags();
        QTest::keyClick(review, Qt::Key_Escape);
        escClosed = !review->isVisible();
        ModalDriver::clickLater(review, QStringLiteral("Sbiptal"));
    });
    QTest::mouseClick(f->SbTamam, Qt::LeftButton);

    // Seven answers make five labels: E4 to E6 share the date line, joined by single backslashes
    // as 01\02\1980.
    QCOMPARE(labels, (QStringList{QStringLiteral("Soyadınızın ilk 2 harfi         : ĞÜ"),
                                  QStringLiteral("Dede adı ilk 2 harf             : AB"),
                                  QStringLiteral("Baba adı ilk 3 harf             : ÇÖİ"),
                                  QStringLiteral("Doğum Tarihiniz : 01\\02\\1980"),
                                  QStringLiteral("En Sevdiğiniz Şehir ilk 3 harf: ŞEH")}));
    QCOMPARE(size, QSize(286, 147));
    QVERIFY(!(flags & (Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint)));
    QVERIFY(!escClosed);
    // Cancelling the review asks no question, so the review is the only window seen.
    QCOMPARE(driver.records().size(), 1);

    // Back in the form as it was.
    QVERIFY(f->isVisible());
    QCOMPARE(f->result(), 0);
    QCOMPARE(f->answers(), toAnswers(kValid));
    QCOMPARE(int(f->activeIndex()), 5);
    QCOMPARE(f->keyboard()->pos(), QPoint(253, 420));
}

void TestSecurityForms::reviewQuestionNotConfirmedKeepsItOpen_data()
{
    QTest::addColumn<bool>("timeOut");
    QTest::newRow("declined") << false;
    QTest::newRow("timed out") << true;
}

void TestSecurityForms::reviewQuestionNotConfirmedKeepsItOpen()
{
    QFETCH(bool, timeOut);
    auto f = openForm(TfrmGuvenlikKodu::CreateMode, false, kValid);

    ModalDriver driver;
    // The steps are used up in the order they are queued: save, turn the question down or let it
    // run out, save again, confirm.
    driver.press(QStringLiteral("SbKaydet"));
    if (timeOut)
        driver.expire();
    else
        driver.cancel();
    driver.press(QStringLiteral("SbKaydet")); // the review is still there: ask again
    driver.ok();
    QTest::mouseClick(f->SbTamam, Qt::LeftButton);

    const QStringList review{QStringLiteral("TfrmGuvenlikKayitOnay"), QStringLiteral("TfrmMessageDlg")};
    // One review dialog gives two entries, since it is recorded again when it is back in front
    // after the first question; hence four names.
    QCOMPARE(classesSeen(driver), review + review);
    const ModalRecord &question = driver.records().at(1);
    QCOMPARE(question.text, security::texts::kReviewQuestion.toQString());
    // The question carries a 16-second timer, and letting it run out counts as not confirming.
    QCOMPARE(question.timerMs, 16000);
    // Confirmed the second time: the review and the form both close with OK.
    QCOMPARE(f->result(), int(QDialog::Accepted));
    QVERIFY(!f->isVisible());
    // The review must be deleted and not just hidden, or it would still be found among the form's
    // children.
    QVERIFY(!f->findChild<TfrmGuvenlikKayitOnay *>());
}

void TestSecurityForms::callerCancelKeepsAnswers()
{
    // Passed by reference as both the answers to start from and the place for the result, so a
    // cancelled form must leave it alone.
    SecurityCodeAnswers stored = SecurityCodeAnswers::fromArray(toAnswers(kValid));
    const SecurityCodeAnswers before = stored;
    Answers shown;
    ModalDriver driver;
    driver.then([&](QWidget *modal) {
        auto *form = qobject_cast<TfrmGuvenlikKodu *>(modal);
        QVERIFY(form);
        // Copied before the delete key turns E1 from ĞÜ into Ğ, so it holds what the form was
        // opened with.
        shown = form->answers();
        keyboardKey(form, QStringLiteral("<<<Sil"))->click(); // a change that İptal must not keep
        ModalDriver::clickLater(form, QStringLiteral("Sbiptal"));
    });

    QVERIFY(!EnterSecurityCode(nullptr, TfrmGuvenlikKodu::EnterMode, false, stored));
    QCOMPARE(shown, toAnswers(kValid));
    QCOMPARE(stored, before);
}

void TestSecurityForms::callerReturnsTypedAnswers_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("repeat");
    QTest::newRow("create, reviewed and confirmed") << 1 << false;
    QTest::newRow("repeat entry from empty") << 1 << true;
    QTest::newRow("enter") << 3 << false;
}

void TestSecurityForms::callerReturnsTypedAnswers()
{
    QFETCH(int, mode);
    QFETCH(bool, repeat);
    // Only a first entry in create mode goes through the review; the repeat entry does not.
    const bool reviews = mode == 1 && !repeat;

    SecurityCodeAnswers answers; // nothing entered yet: the form starts empty
    bool startedEmpty = false;
    ModalDriver driver;
    driver.then([&](QWidget *modal) {
        auto *form = qobject_cast<TfrmGuvenlikKodu *>(modal);
        QVERIFY(form);
        startedEmpty = form->answers() == Answers{};
        typeOnKeyboard(form, kValidKeys);
        ModalDriver::clickLater(form, QStringLiteral("SbTamam"));
    });
    // Queued after the step for the form, in the order the windows open: the review, then its
    // question.
    if (reviews)
        driver.press(QStringLiteral("SbKaydet")).ok();

    QVERIFY(EnterSecurityCode(nullptr, static_cast<unsigned char>(mode), repeat, answers));
    QVERIFY(startedEmpty);
    QCOMPARE(answers, SecurityCodeAnswers::fromArray(toAnswers(kValid)));
    QStringList expected{QStringLiteral("TfrmGuvenlikKodu")};
    if (reviews)
        expected << QStringLiteral("TfrmGuvenlikKayitOnay") << QStringLiteral("TfrmMessageDlg");
    QCOMPARE(classesSeen(driver), expected);
}

// Sets up the QApplication that widgets need. The moc include has to follow the class, because a
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestSecurityForms)
#include "test_security_forms.moc"
