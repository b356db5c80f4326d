/*
 * Lets the user put a nick together from a palette of character buttons and previews it in six
 * labels, three as composed and three in lower case. The bytes in composed_ are the single source:
 * palette clicks and Sbsil change them, showComposed() then refreshes the previews, and hovering
 * shows a character or the whole nick in LHarf. Sbileri4 checks the nick, asks for confirmation
 * and emits nickAccepted with the upper-case form, leaving composed_ as it was.
 */
#include "nick/NickComposer.h"

#include "nick/NickBox.h"
#include "nick/NickRules.h"
#include "nick/TMySpeedButton.h"
#include "shell/Notices.h"
#include "support/Controls.h"
#include "support/MouseEvents.h"
#include "support/Cp1254.h"
#include "support/SharedTexts.h"

#include <QLabel>
#include <QToolButton>

#include <algorithm>

namespace {

QLabel *preview(QWidget *p, const char *name, int y, int pixelHeight)
{
    // The design caption is the label's name; the page clears it once it is built.
    QLabel *l = ui::label(p, name, 16, y, QLatin1String(name), pixelHeight, ui::clWindowText());
    l->setCursor(Qt::PointingHandCursor);
    return l;
}

} // namespace

NickComposer::NickComposer(WizardHost &wizard, QWidget *sheet)
    : WizardPage(wizard, sheet)
{
    QWidget *p = PNickPanel = addPanel("PNickPanel");
    Label21 = ui::label(p, "Label21", 16, 33, QStringLiteral("Nick Görünümü:"), 16, ui::clWindowText());
    LNick1 = preview(p, "LNick1", 67, 11);
    LNick2 = preview(p, "LNick2", 88, 11);
    LNick3 = preview(p, "LNick3", 118, 13);
    LNick4 = preview(p, "LNick4", 142, 13);
    LNick5 = preview(p, "LNick5", 198, 16);
    LNick6 = preview(p, "LNick6", 224, 16);
    LHarf = ui::label(p, "LHarf", 16, 496, QStringLiteral("LHarf"), 32, ui::clWindowText());
    Label22 = ui::label(p, "Label22", 320, 1, QStringLiteral("Standart Karakterler:"), 19, ui::clWindowText());
    Label23 = ui::label(p, "Label23", 320, 225, QStringLiteral("°¤«| õzÊ£  Kª®ãkté®£ê® |»¤°"), 19, ui::clWindowText());

    const QColor colour = ui::rgb(ui::kDarkGreen);
    Sbsil = ui::speedButton(p, "Sbsil", 196, 292, 64, 23, QStringLiteral("<< Sil"), 16, colour);
    Sbileri4 = ui::speedButton(p, "Sbileri4", 320, 540, 78, 29, QStringLiteral("İleri >>"), 19, colour);
    SbCikis4 = ui::speedButton(p, "SbCikis4", 484, 540, 78, 29, QStringLiteral("Çıkış"), 19, colour);

    // Labels 1, 3 and 5 show the same text at different sizes, so they share one hover handler; 2,
    // 4 and 6 share the lower-case one.
    for (QLabel *l : {LNick1, LNick3, LNick5})
        ui::onMouseOver(l, this, [this] { LNick1MouseMove(); });
    for (QLabel *l : {LNick2, LNick4, LNick6})
        ui::onMouseOver(l, this, [this] { LNick2MouseMove(); });
    ui::onClick(LNick1, this, [this] { LNick1Click(); });
    ui::onClick(LNick2, this, [this] { LNick2Click(); });
    ui::onClick(LNick3, this, [this] { LNick3Click(); });
    ui::onClick(LNick4, this, [this] { LNick4Click(); });
    ui::onClick(LNick5, this, [this] { LNick5Click(); });
    ui::onClick(LNick6, this, [this] { LNick6Click(); });
    connect(Sbsil, &QToolButton::clicked, this, &NickComposer::SbsilClick);
    connect(Sbileri4, &QToolButton::clicked, this, &NickComposer::Sbileri4Click);
    connect(SbCikis4, &QToolButton::clicked, this, &NickComposer::SbCikis4Click);

    for (QLabel *l : {LNick1, LNick2, LNick3, LNick4, LNick5, LNick6, LHarf})
        ui::setBytes(l, QByteArray());
    // 26 codes from 65 are 65 to 90, the letters A to Z.
    AddPaletteRange(320, 33, 65, 26);
    AddPaletteChars(320, 103, nick::StandardChars);
    AddPaletteChars(320, 260, nick::SpecialChars);
}

// Adds one button per code. A first code of 250 with a count of 20 gives min(20, 6) = 6 buttons,
// for 250 to 255.
void NickComposer::AddPaletteRange(int left, int top, quint8 firstCode, quint8 count)
{
    // Codes stop at 255 rather than wrap round to the control characters.
    const int n = std::min(int(count), 256 - int(firstCode));
    // The loop indexes places without a check, so paletteLayout() has to return at least n points.
    const QList<QPoint> places = nick::paletteLayout(left, top, n);
    for (int i = 0; i < n; ++i)
        addCharButton(quint8(firstCode + i), places[i]);
}

void NickComposer::AddPaletteChars(int left, int top, const QByteArray &text)
{
    // Characters after the 255th get no button, and an empty text adds none.
    const int n = int(std::min<qsizetype>(text.size(), 255));
    const QList<QPoint> places = nick::paletteLayout(left, top, n);
    for (int i = 0; i < n; ++i)
        addCharButton(quint8(text[i]), places[i]);
}

void NickComposer::addCharButton(quint8 code, QPoint place)
{
    // Both signals hand over the button itself, and the handlers read its CharCode to learn which
    // character is meant.
    auto *b = new TMySpeedButton(PNickPanel, code, place.x(), place.y());
    connect(b, &TMySpeedButton::charClicked, this, &NickComposer::CharButtonClick);
    connect(b, &TMySpeedButton::charMouseMoved, this, &NickComposer::CharButtonMouseMove);
}

QByteArray NickComposer::composedNick() const
{
    // Keeps the case as clicked, unlike the upper-case form that nickAccepted carries.
    return composed_;
}

bool NickComposer::HasSpecialChar() const
{
    return nick::HasSpecialChar(composed_);
}

void NickComposer::showComposed()
{
    const QByteArray lower = cp1254::lowerAscii(composed_);
    for (QLabel *l : {LNick1, LNick3, LNick5})
        ui::setBytes(l, composed_);
    for (QLabel *l : {LNick2, LNick4, LNick6})
        ui::setBytes(l, lower);
}

void NickComposer::CharButtonClick(TMySpeedButton *Sender)
{
    // Tested before the append, so a click on a full nick shows the notice and changes nothing.
    if (!nick::canAppend(composed_)) {
        ShowNotice(texts::kNickTooLong.bytes(), kInputNoticeMs);
        return;
    }
    composed_.append(char(Sender->CharCode));
    showComposed();
}

void NickComposer::CharButtonMouseMove(TMySpeedButton *Sender)
{
    ui::setBytes(LHarf, QByteArray(1, char(Sender->CharCode)));
}

void NickComposer::LNick1MouseMove()
{
    ui::setBytes(LHarf, composed_);
}

void NickComposer::LNick2MouseMove()
{
    // Worked out from composed_ and not read back from the label, so the bytes need no conversion
    // from displayed text.
    ui::setBytes(LHarf, cp1254::lowerAscii(composed_));
}

void NickComposer::SbsilClick()
{
    if (composed_.isEmpty())
        return;
    // Each click appended exactly one byte, so dropping one byte takes back exactly one character.
    composed_.chop(1);
    showComposed();
}

void NickComposer::LNick1Click()
{
    // The box takes its text from the label it is given, so this one shows the nick as composed,
    // while LNick2 gives the lower-case form.
    nick::ShowNickBox(LNick1);
}

void NickComposer::LNick2Click()
{
    nick::ShowNickBox(LNick2);
}

void NickComposer::LNick3Click()
{
    nick::ShowNickBox(LNick3);
}

void NickComposer::LNick4Click()
{
    nick::ShowNickBox(LNick4);
}

void NickComposer::LNick5Click()
{
    nick::ShowNickBox(LNick5);
}

void NickComposer::LNick6Click()
{
    nick::ShowNickBox(LNick6);
}

void NickComposer::Sbileri4Click()
{
    // The check, the question and the signal all work on this copy, so they concern the same nick
    // whatever happens to composed_ meanwhile.
    const QByteArray current = composed_;
    // Pairs each reason for refusal with its notice; a reason added to nick::Refusal needs a row
    // here to get a text.
    const RefusalRow<nick::Refusal> refusals[] = {
        {nick::Refusal::TooShort, hidden::bytesOf<nick::kNickTooShort>},
        {nick::Refusal::TooLong, hidden::bytesOf<texts::kNickTooLong>},
        {nick::Refusal::NoSpecialChar, hidden::bytesOf<nick::kNoSpecialChar>},
    };
    // True means the nick was refused: the page stays as it is and the user can go on editing.
    if (ShowRefusal(nick::checkNick(current), refusals))
        return;

    // Made only after the check, which therefore sees the nick in the case it was composed in.
    const QByteArray upper = cp1254::upperAscii(current);
    // LHarf shows the form about to be accepted, and keeps it after a "no" until the mouse passes
    // over a character or preview.
    ui::setBytes(LHarf, upper);
    if (!AskConfirm(upper + "  " + nick::kAcceptQuestion.bytes(), true))
        return;

    emit nickAccepted(upper);
}

void NickComposer::SbCikis4Click()
{
    wizard_.endWizard();
}
