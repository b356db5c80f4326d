/*
 * Runs a form of seven short answers that are filled in by clicking keys on a keyboard shown
 * beside them. The constructor builds the widgets; the first showing runs KZFE1, which creates the
 * keyboard and makes answer 1 active. SelectAnswerEdit records the active edit, its length limit
 * and its successor, and KeyboardKeyPressed works from that state, moving on when an answer is
 * full. KZFE10 passes the texts to CheckAnswers, which can send the user back to an answer; a
 * newly created code must also be accepted in the review dialog before the form closes as
 * accepted.
 */
#include "security/TfrmGuvenlikKodu.h"

#include "security/SecurityAnswerRules.h"
#include "security/TfrmGuvenlikKayitOnay.h"
#include "shell/AutoSize.h"
#include "shell/ModalRun.h"
#include "support/Controls.h"
#include "support/MouseEvents.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>

namespace {

// What the code is for and why to fill it in carefully; the trailing blanks are the
// designer's line ends.
const char16_t *const kMemoLines[] = {
    u"Bu sistemin amacı kendinize özel güvenlik kodu oluşturarak daha sonraki ",
    u"zamanlarda nickinize kayıtlı email adresinizi çaldırsanız bile nickinizi kolayca",
    u"geri alabilmenizi sağlamaktır. Email adresinizi çaldırmasanız bile kendi ",
    u"isteğinizle değiştirebilmenizi sağlamaktır.",
    u"",
    u"Bu kaydı girmezseniz ve nickinizi çaldırırsanız; çalan kişi bu bilgileri sizden ",
    u"önce doldurarak birdaha nickinizi hiç bir şekilde geri alamamanızı ",
    u"sağlayabilir. Bu nedenle lütfen biran önce doldurunuz!",
    u"",
    u"Bilgileri girerken yanlış girerseniz ihtiyacınız olduğunda bu bilgileri tekrar",
    u"hatırlamayabilirsiniz.Ve hatırlamamanız durumunda hiç bir şekilde nickinizi ",
    u"geri ALAMAZSINIZ!",
    u"",
    u"Bundan sonra email adresim veya nickim çalındı şeklindeki başvuruları süper ",
    u"kullanıcı olsanız dahi değerlendirmiycez.Çünkü bize başvurmadan kendi ",
    u"işleminizi yapabilme imkanını size sunuyoruz. Güvenlik kodu oluşturduysanız",
    u"programlarımıza girişte yeralan email adresimi değiştir butonu ile nickinizi ",
    u"kolaylıkla tekrar geri alabilirsiniz.",
};

// Puts a line feed between the entries, so an empty entry becomes a blank line and the text ends
// without a line break.
QString designedMemoText()
{
    QStringList lines;
    for (const char16_t *line : kMemoLines)
        lines << QString::fromUtf16(line);
    return lines.join(QLatin1Char('\n'));
}

// A label at its design size, or larger when this machine's font needs more room.
QLabel *sizedLabel(QWidget *parent, const char *name, int x, int y, int w, int h, const QString &text, int px,
                   bool bold)
{
    QLabel *l = ui::label(parent, name, x, y, text, px, Qt::white, bold);
    // Width and height are compared separately: a text measuring 600 by 14 in a 585 by 16 design
    // gives a label of 600 by 16.
    l->resize(qMax(w, l->width()), qMax(h, l->height()));
    return l;
}

// An answer: shown, never typed into; a click makes it the one the keyboard types into.
QLineEdit *answerEdit(QWidget *parent, const char *name, int x, int y, int w, int maxLength)
{
    QLineEdit *e = ui::edit(parent, name, x, y, w, 24, maxLength);
    // Read-only keeps the user from typing or pasting, while setting the text from code still
    // works; that is how the on-screen keyboard fills the edit.
    e->setReadOnly(true);
    e->setFocusPolicy(Qt::ClickFocus); // no tab stop, but it can hold the focus
    e->setContextMenuPolicy(Qt::NoContextMenu);
    e->setCursor(Qt::PointingHandCursor); // after setReadOnly, which sets its own cursor
    return e;
}

// Keyboard tops level with the row of each answer edit, in the form's client coordinates.
constexpr int kKeyboardTops[] = {330, 360, 390, 420, 420, 420, 471};

} // namespace

// Leaves Keyboard, ActiveEdit and NextEdit null and ActiveIndex 0, so KeyboardKeyPressed does
// nothing until SelectAnswerEdit has run.
TfrmGuvenlikKodu::TfrmGuvenlikKodu(QWidget *owner, unsigned char mode, bool repeatEntry)
    : ButtonClosedDialog(owner, WindowClose::Refused)
    , RepeatEntry(repeatEntry)
    , Mode(mode)
{
    setObjectName(QStringLiteral("TfrmGuvenlikKodu"));
    setWindowTitle(QStringLiteral("Güvenlik Kodunuzu Oluşturun Nickinizi Çaldırmayın"));
    // A caption without any buttons or system menu: the form closes only through its own buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);
    ui::setBackground(this, ui::rgb(0x53A9FF));
    setFont(ui::msSansSerif(11));
    setFixedSize(kClientWidth, kClientHeight);

    SbTamam = ui::speedButton(this, "SbTamam", 9, 534, 113, 26, QStringLiteral("Kaydet"), 13, Qt::black);
    Sbiptal = ui::speedButton(this, "Sbiptal", 144, 534, 113, 26, QStringLiteral("İptal"), 13, Qt::black);
    SbTamam->unsetCursor();
    Sbiptal->unsetCursor();
    connect(SbTamam, &QToolButton::clicked, this, &TfrmGuvenlikKodu::KZFE10);
    connect(Sbiptal, &QToolButton::clicked, this, &TfrmGuvenlikKodu::KZFE9);

    Label16 = sizedLabel(this, "Label16", 9, 310, 585, 16,
                         QStringLiteral("Bu bilgileri bilgisayar başında yalnız iken giriniz! "
                                        "Yanınızda bir kişi varken girmeyiniz!"),
                         13, true);
    Label17 = sizedLabel(this, "Label17", 9, 511, 413, 13,
                         QStringLiteral("Yukarıdaki bilgileri ilk harfler yerine son harflere göre de "
                                        "doldurabilirsiniz."),
                         11, true);

    M1 = new QPlainTextEdit(this);
    M1->setObjectName(QStringLiteral("M1"));
    M1->setGeometry(8, 1, 465, 308);
    M1->setFont(ui::msSansSerif(13));
    M1->setReadOnly(true);
    M1->setFocusPolicy(Qt::ClickFocus);
    // The text is broken into its lines already; wrapping them again would only add
    // stray short lines where the screen font runs wider.
    M1->setLineWrapMode(QPlainTextEdit::NoWrap);
    M1->setPlainText(designedMemoText());

    // The questions and edits are children of this panel, so their positions count from its
    // corner. E1 at y 3 lies at 327 + 3 = 330 in the form, which is the first entry of
    // kKeyboardTops; moving the panel or a row means adjusting that table too.
    Panel1 = ui::panel(this, "Panel1", 9, 327, 235, 184, ui::rgb(0x007CF9));
    QWidget *p = Panel1;
    Label6 = ui::label(p, "Label6", 9, 10, QStringLiteral("Soyadınızın ilk 2 harfi         :"), 11, Qt::white, true);
    Label1 = ui::label(p, "Label1", 8, 40, QStringLiteral("Dede adı ilk 2 harf             :"), 11, Qt::white, true);
    Label2 = ui::label(p, "Label2", 9, 71, QStringLiteral("Baba adı ilk 3 harf             :"), 11, Qt::white, true);
    Label3 = ui::label(p, "Label3", 11, 105, QStringLiteral("Doğum Tarihiniz :"), 11, Qt::white, true);
    Label8 = ui::label(p, "Label8", 11, 118, QStringLiteral("(Örnek: 01 12 1980)"), 11, Qt::white);
    Label4 = ui::label(p, "Label4", 115, 124, QStringLiteral("(Gün)"), 11, Qt::white);
    Label5 = ui::label(p, "Label5", 152, 124, QStringLiteral("(Ay)"), 11, Qt::white);
    Label7 = ui::label(p, "Label7", 191, 124, QStringLiteral("(Yıl)"), 11, Qt::white);
    Label9 = ui::label(p, "Label9", 12, 157, QStringLiteral("En Sevdiğiniz Şehir ilk 3 harf:"), 11, Qt::white, true);

    // The last argument is the edit's own maximum length. KeyboardKeyPressed goes by
    // security::kAnswerLengths instead, so a change of length has to be made in both places.
    E1 = answerEdit(p, "E1", 176, 3, 33, 2);
    E2 = answerEdit(p, "E2", 176, 33, 33, 2);
    E3 = answerEdit(p, "E3", 175, 64, 47, 3);
    E4 = answerEdit(p, "E4", 114, 99, 29, 2);
    E5 = answerEdit(p, "E5", 147, 99, 29, 2);
    E6 = answerEdit(p, "E6", 182, 99, 39, 4);
    E7 = answerEdit(p, "E7", 182, 151, 47, 3);
    // A click gives the edit the focus by itself, but keys go to ActiveEdit and not to the focused
    // widget. Without these handlers a click would move the cursor while the keyboard kept typing
    // into the previous answer.
    ui::onMouseDown(E1, this, [this] { KZFE2(); });
    ui::onMouseDown(E2, this, [this] { KZFE3(); });
    ui::onMouseDown(E3, this, [this] { KZFE4(); });
    ui::onMouseDown(E4, this, [this] { KZFE5(); });
    ui::onMouseDown(E5, this, [this] { KZFE6(); });
    ui::onMouseDown(E6, this, [this] { KZFE7(); });
    ui::onMouseDown(E7, this, [this] { KZFE8(); });

    shell::centreOnDesktop(this);
}

std::array<QByteArray, SecurityCodeAnswers::kCount> TfrmGuvenlikKodu::answers() const
{
    std::array<QByteArray, SecurityCodeAnswers::kCount> out;
    const auto edits = answerEdits();
    for (std::size_t i = 0; i < edits.size(); ++i)
        out[i] = ui::bytes(edits[i]);
    return out;
}

// The texts do not pass through KeyboardKeyPressed, so its digit, letter and length rules are not
// applied here. The active answer stays as it was.
void TfrmGuvenlikKodu::setAnswers(const std::array<QByteArray, SecurityCodeAnswers::kCount> &texts)
{
    const auto edits = answerEdits();
    for (std::size_t i = 0; i < edits.size(); ++i)
        ui::setBytes(edits[i], texts[i]);
}

// Turns seven answers into five lines by joining E4, E5 and E6 with backslashes: "01", "12" and
// "1980" become "01\12\1980" after the caption of Label3. The questions are read from the labels,
// so a changed caption also appears in the review.
std::array<QByteArray, 5> TfrmGuvenlikKodu::reviewLines() const
{
    const auto line = [](const QLabel *question, const QByteArray &answer) {
        return ui::bytes(question) + ' ' + answer;
    };
    const auto a = answers();
    return {line(Label6, a[0]), line(Label1, a[1]), line(Label2, a[2]),
            line(Label3, a[3] + '\\' + a[4] + '\\' + a[5]), line(Label9, a[6])};
}

void TfrmGuvenlikKodu::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Keyboard doubles as the mark that the first showing is over. Hiding the form and showing it
    // again keeps the keyboard, the active answer and the memo text.
    if (!Keyboard) // shown once; the keyboard comes with the first showing
        KZFE1();
}

void TfrmGuvenlikKodu::KZFE1()
{
    // The keyboard has to exist before SelectAnswerEdit(1), which otherwise would set the active
    // answer without placing the keyboard at its row. A second call would create a second
    // keyboard; the test in showEvent prevents that.
    Keyboard = new TfrSanalKlavye(this);
    connect(Keyboard, &TfrSanalKlavye::keyPressed, this, &TfrmGuvenlikKodu::KeyboardKeyPressed);
    Keyboard->show();
    SelectAnswerEdit(1);

    // EnterMode takes precedence: with RepeatEntry also set, the form still shows the texts for
    // entering a code. In the remaining case the designed caption and memo stay.
    if (Mode == EnterMode) {
        SbTamam->setText(security::texts::kEnterSaveCaption.toQString());
        M1->clear();
        M1->appendPlainText(security::texts::kEnterMemoLine.toQString());
    } else if (RepeatEntry) {
        M1->clear();
        M1->appendPlainText(security::texts::kRepeatMemoLine.toQString());
    }
}

// The answer number is the slot number less one: KZFE2 selects answer 1 and KZFE8 selects answer
// 7.
void TfrmGuvenlikKodu::KZFE2() { SelectAnswerEdit(1); }
void TfrmGuvenlikKodu::KZFE3() { SelectAnswerEdit(2); }
void TfrmGuvenlikKodu::KZFE4() { SelectAnswerEdit(3); }
void TfrmGuvenlikKodu::KZFE5() { SelectAnswerEdit(4); }
void TfrmGuvenlikKodu::KZFE6() { SelectAnswerEdit(5); }
void TfrmGuvenlikKodu::KZFE7() { SelectAnswerEdit(6); }
void TfrmGuvenlikKodu::KZFE8() { SelectAnswerEdit(7); }

void TfrmGuvenlikKodu::SelectAnswerEdit(unsigned char index)
{
    // Indexes count from 1, while the arrays below count from 0, hence the index - 1 in the
    // lookups.
    if (index < 1 || index > 7)
        return;
    const std::array<QLineEdit *, 7> edits = answerEdits();
    // Answer 1 puts the keyboard back at kLeft; the others keep its current x and change only the
    // height. Answers 4 to 6 share the top 420 because the three date edits stand in one row.
    if (Keyboard)
        Keyboard->move(index == 1 ? TfrSanalKlavye::kLeft : Keyboard->x(), kKeyboardTops[index - 1]);
    ActiveEdit = edits[index - 1];
    // edits[index] is already the following answer because of the offset: index 4 makes E4 active
    // and E5 next. Answer 7 has no successor, so a full last answer stays active.
    NextEdit = index < 7 ? edits[index] : nullptr;
    ActiveMaxLength = static_cast<unsigned char>(security::kAnswerLengths[index - 1]);
    ActiveIndex = index;
    ActiveEdit->setFocus(Qt::OtherFocusReason);
}

void TfrmGuvenlikKodu::KeyboardKeyPressed(unsigned char key)
{
    if (!ActiveEdit)
        return;
    QByteArray text = ui::bytes(ActiveEdit);

    // Handled before the digit test, since the delete code would otherwise be treated as a
    // character to append. Deleting in an empty answer does nothing and does not step back to the
    // previous one.
    if (key == TfrSanalKlavye::kDeleteCode) {
        if (!text.isEmpty()) {
            text.chop(1);
            ui::setBytes(ActiveEdit, text);
        }
        return;
    }

    const bool digit = key >= '0' && key <= '9';
    // E4, E5 and E6 hold the day, month and year. The key is refused when the two flags differ:
    // '5' in E1 gives digit true and dateAnswer false, and a letter in E4 gives the reverse.
    const bool dateAnswer = ActiveEdit == E4 || ActiveEdit == E5 || ActiveEdit == E6;
    if (digit != dateAnswer)
        return;
    // An answer can be full here when it is the last one or was selected again by a click; the key
    // is then dropped, not written over the text.
    if (text.size() >= ActiveMaxLength)
        return;

    text.append(char(key));
    ui::setBytes(ActiveEdit, text);
    // With "0" in E4, the key '1' makes "01", which reaches the limit of 2, so answer 5 becomes
    // active. The comparison follows the append, so the key that fills an answer also triggers the
    // move.
    if (text.size() == ActiveMaxLength && NextEdit)
        SelectAnswerEdit(static_cast<unsigned char>(ActiveIndex + 1));
}

// Closes with 2, which differs from both QDialog::Accepted (1) and QDialog::Rejected (0). The
// answers are not checked.
void TfrmGuvenlikKodu::KZFE9()
{
    done(kModalCancel);
}

void TfrmGuvenlikKodu::KZFE10()
{
    const security::AnswerCheck check = security::CheckAnswers(answers(), currentDate().year());
    // check.index is used as an answer number from 1 to 7; SelectAnswerEdit ignores a value
    // outside that range.
    if (check.outcome == security::AnswerCheck::SendBack) {
        // No message: the keyboard goes to the answer to correct.
        SelectAnswerEdit(static_cast<unsigned char>(check.index));
        return;
    }
    // The form stays open with the active answer unchanged.
    if (check.outcome == security::AnswerCheck::NotANumber)
        return;

    // These two cases skip the review. A repeated entry is not compared with the first one here:
    // the form closes as accepted and the caller reads the texts from the edits.
    if (RepeatEntry || Mode == EnterMode) {
        done(QDialog::Accepted);
        return;
    }
    // Creating a code: the user sees the answers once more before they are kept.
    if (shell::runModal(std::make_unique<TfrmGuvenlikKayitOnay>(this, reviewLines())) == QDialog::Accepted)
        done(QDialog::Accepted);
}

