/*
 * Runs the two wizard pages of a points transfer from one nick to another. The first shows the
 * warnings and lets the user on only with the box ticked. The second gathers two nicks, two
 * passwords and two sets of security answers, which stay in DecoratedCode and NormalCode until
 * they are cleared. Its next button has the entries checked, builds the request, asks twice for
 * consent and starts the server exchange. The exchange's callbacks show the outcome, and replies
 * 201 to 207 bring the user back to the second page with some entries emptied.
 */
#include "transfer/TransferPages.h"

#include "shell/ServerExchange.h"
#include "security/EnterSecurityCode.h"
#include "security/TfrmGuvenlikKodu.h"
#include "shell/Notices.h"
#include "support/Controls.h"
#include "support/SharedTexts.h"
#include "transfer/TransferChecks.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>

#include <array>

using transfer::TransferRefusal;

namespace {

// Milliseconds for the notices of server replies, and also for the two refusals over a birth date
// that is not a number.
constexpr int kServerNoticeMs = 7000;

} // namespace

TransferWarningsPage::TransferWarningsPage(WizardHost &wizard, QWidget *sheet)
    : WizardPage(wizard, sheet)
{
    QWidget *p9 = Panel7 = addPanel("Panel7");
    const QColor g = ui::rgb(ui::kDarkGreen);
    Label34 = ui::label(p9, "Label34", 32, 56, QStringLiteral("Puan Aktarımı Uyarılar:"), 24, g);
    Label35 = ui::label(
        p9, "Label35", 32, 104,
        QStringLiteral("1- Hata oluşmaması için sonraki adıma geçmeden önce, açık olan tüm oyunları kapatınız"), 19, g);
    Label36 = ui::label(p9, "Label36", 32, 148,
                        QStringLiteral("2- Aktarım yapabilmek için süslü nicki satın almış olmalısınız"), 19, g);
    Label37 = ui::label(
        p9, "Label37", 32, 196,
        QStringLiteral("3- Normal nickiniz ve süslü nickin ikisinin de şifre ve güvenlik kodunu biliyor olmalısınız"),
        19, g);
    Label38 = ui::label(
        p9, "Label38", 32, 240,
        QStringLiteral("4- Aktarım sonrası normal nickteki puanlar tüm oyunlar için sıfırlanır( 1000 puan )"), 19, g);
    Label39 = ui::label(
        p9, "Label39", 32, 288,
        QStringLiteral("5- Normal nickinizdeki tüm oyun puanlarınızın tamamı süslü nickinize aktarılır"), 19, g);
    Label40 = ui::label(p9, "Label40", 32, 336,
                        QStringLiteral("6- Aktarım sonrası bu işlemi hiç bir şekilde geri alamazsınız!!!!!"), 19, g);
    CbOkudum4 = acknowledgeBox(p9, "CbOkudum4");
    SbGeri5 = ui::speedButton(p9, "SbGeri5", 32, 460, 78, 29, QStringLiteral("<< Geri"), 19, g);
    Sbileri7 = ui::speedButton(p9, "Sbileri7", 157, 460, 78, 29, QStringLiteral("İleri >>"), 19, g);
    SbCikis8 = ui::speedButton(p9, "SbCikis8", 321, 460, 78, 29, QStringLiteral("Çıkış"), 19, g);
    connect(Sbileri7, &QToolButton::clicked, this, &TransferWarningsPage::Sbileri7Click);
    connect(SbGeri5, &QToolButton::clicked, this, &TransferWarningsPage::SbGeri5Click);
    connect(SbCikis8, &QToolButton::clicked, this, &TransferWarningsPage::SbCikis8Click);
}

void TransferWarningsPage::Sbileri7Click()
{
    // The box is read at the moment of the click; ticking it earlier triggers nothing here.
    if (!CbOkudum4->isChecked()) {
        ShowNotice(texts::kNotTicked.bytes(), kInputNoticeMs);
        return;
    }
    wizard_.EnterWizardPage(WizardHost::PuanPage2);
}

void TransferWarningsPage::SbGeri5Click()
{
    wizard_.ShowWizardPage(WizardHost::UyariPage1);
}

void TransferWarningsPage::SbCikis8Click()
{
    wizard_.endWizard();
}

TransferPage::TransferPage(WizardHost &wizard, QWidget *sheet)
    : WizardPage(wizard, sheet)
{
    QWidget *p10 = Panel8 = addPanel("Panel8");
    const QColor caption = ui::rgb(ui::kBrown);
    const QColor navy = ui::rgb(ui::kNavy);
    Label41 = ui::label(p10, "Label41", 32, 55, QStringLiteral("Süslü Nick :"), 19, caption);
    // The limits come from TransferChecks.h, so both nick edits share one number, 20, and both
    // password edits another, 15.
    ESusluNick = ui::edit(p10, "ESusluNick", 139, 56, 182, 24, transfer::kNickMaxLength);
    Label42 = ui::label(p10, "Label42", 332, 61, QStringLiteral("( Satın aldığınız süslü nickiniz )"), 11, navy);
    Label43 = ui::label(p10, "Label43", 85, 95, QStringLiteral("Şifre :"), 19, caption);
    ESusluSifre = ui::edit(p10, "ESusluSifre", 139, 95, 182, 24, transfer::kPasswordMaxLength);
    ui::setPasswordChar(ESusluSifre);
    SbguvenlikKodu2 =
        ui::speedButton(p10, "SbguvenlikKodu2", 55, 148, 243, 29, QStringLiteral("Güvenlik Kodunu Girin"), 19,
                        caption, false);
    Label44 = ui::label(p10, "Label44", 19, 220, QStringLiteral("Normal Nick :"), 19, caption);
    ENormalNick = ui::edit(p10, "ENormalNick", 139, 221, 182, 24, transfer::kNickMaxLength);
    Label45 = ui::label(
        p10, "Label45", 330, 226,
        QStringLiteral("( Mevcut puanları süslü nicke aktarıldıktan sonra tüm puanları sıfırlanacak nick )"), 11, navy);
    Label46 = ui::label(p10, "Label46", 85, 260, QStringLiteral("Şifre :"), 19, caption);
    ENormalSifre = ui::edit(p10, "ENormalSifre", 139, 260, 182, 24, transfer::kPasswordMaxLength);
    ui::setPasswordChar(ENormalSifre);
    SbguvenlikKodu3 =
        ui::speedButton(p10, "SbguvenlikKodu3", 55, 313, 243, 29, QStringLiteral("Güvenlik Kodunu Girin"), 19,
                        caption, false);
    SbGeri6 = ui::speedButton(p10, "SbGeri6", 32, 460, 78, 29, QStringLiteral("<< Geri"), 19, caption);
    Sbileri8 = ui::speedButton(p10, "Sbileri8", 157, 460, 78, 29, QStringLiteral("İleri >>"), 19, caption);
    SbCikis9 = ui::speedButton(p10, "SbCikis9", 321, 460, 78, 29, QStringLiteral("Çıkış"), 19, caption);

    connect(SbguvenlikKodu2, &QToolButton::clicked, this, &TransferPage::SbguvenlikKodu2Click);
    connect(SbguvenlikKodu3, &QToolButton::clicked, this, &TransferPage::SbguvenlikKodu3Click);
    connect(Sbileri8, &QToolButton::clicked, this, &TransferPage::Sbileri8Click);
    connect(SbGeri6, &QToolButton::clicked, this, &TransferPage::SbGeri6Click);
    connect(SbCikis9, &QToolButton::clicked, this, &TransferPage::SbCikis9Click);
}

// Empties both security codes, so that they have to be entered anew, while nicks and passwords
// stay as they were.
void TransferPage::entered()
{
    ClearTransferSlots();
    ESusluNick->setFocus();
}

// Points at the page's own member, or is nullptr for a number that is neither slot, so callers
// must test it before use.
SecurityCodeAnswers *TransferPage::slot(quint8 slot)
{
    switch (slot) {
    case DecoratedSlot:
        return &DecoratedCode;
    case NormalSlot:
        return &NormalCode;
    default:
        return nullptr;
    }
}

void TransferPage::ClearTransferSlots()
{
    DecoratedCode.clear();
    NormalCode.clear();
}

bool TransferPage::SlotHasEmptyAnswer(quint8 s) const
{
    if (s == DecoratedSlot)
        return transfer::SlotHasEmptyAnswer(DecoratedCode);
    if (s == NormalSlot)
        return transfer::SlotHasEmptyAnswer(NormalCode);
    // A number that names no slot counts as unanswered.
    return true;
}

void TransferPage::EnterSlotSecurityCode(quint8 s)
{
    if (SecurityCodeAnswers *code = slot(s))
        EnterSecurityCode(sheet_->window(), TfrmGuvenlikKodu::EnterMode, false, *code);
}

void TransferPage::SbguvenlikKodu2Click()
{
    EnterSlotSecurityCode(DecoratedSlot);
}

void TransferPage::SbguvenlikKodu3Click()
{
    EnterSlotSecurityCode(NormalSlot);
}

void TransferPage::SbGeri6Click()
{
    wizard_.ShowWizardPage(WizardHost::PuanPage1);
}

void TransferPage::SbCikis9Click()
{
    wizard_.endWizard();
}

void TransferPage::Sbileri8Click()
{
    // Same order as TransferField, because check.field is used below as an index into this array.
    const std::array<QLineEdit *, transfer::FieldCount> edits{ESusluNick, ESusluSifre, ENormalNick, ENormalSifre};
    const transfer::TransferEntries entries{ui::bytes(ESusluNick), ui::bytes(ESusluSifre), ui::bytes(ENormalNick),
                                            ui::bytes(ENormalSifre)};
    const SecurityCodeAnswers &decoratedCode = DecoratedCode;
    const SecurityCodeAnswers &normalCode = NormalCode;
    const transfer::TransferCheck check = transfer::checkTransfer(entries, decoratedCode, normalCode);
    using hidden::bytesOf;
    // Unless the refusal is TooShort, field keeps the value FieldCount, one past the last edit;
    // the test keeps that from being used as an index.
    QLineEdit *tooShort = check.field < transfer::FieldCount ? edits[check.field] : nullptr;
    // One row per refusal: its text, for TooShort the edit to focus, and for the date refusals
    // their own time. TooShort shares its text with FillIn and differs by that focus.
    const RefusalRow<TransferRefusal> refusals[] = {
        {TransferRefusal::FillIn, bytesOf<texts::kFillIn>},
        {TransferRefusal::Quote, bytesOf<texts::kQuote>},
        {TransferRefusal::TooShort, bytesOf<texts::kFillIn>, tooShort},
        {TransferRefusal::DecoratedCodeMissing, bytesOf<transfer::kDecoratedCodeMissing>},
        {TransferRefusal::NormalCodeMissing, bytesOf<transfer::kNormalCodeMissing>},
        {TransferRefusal::DecoratedCodeNumber, bytesOf<transfer::kDecoratedCodeNumber>, nullptr, kServerNoticeMs},
        {TransferRefusal::NormalCodeNumber, bytesOf<transfer::kNormalCodeNumber>, nullptr, kServerNoticeMs},
    };
    if (ShowRefusal(check.refusal, refusals))
        return;

    // Taken before the questions: what the user confirms is what is sent.
    const protocol::TransferRequest request = transfer::transferRequest(
        wizard_.programFingerprint(), WizardHost::ProgramVersion, entries, decoratedCode, normalCode, check);

    // The page may be destroyed while a question is open. self then turns null, and the test after
    // each question returns before a member is touched.
    QPointer<TransferPage> self(this);
    const QByteArray question = transfer::kTransferQuestion.bytes();
    if (!AskConfirm(question, true) || !self)
        return;
    // The same question a second time: a no to either one sends nothing and leaves the entries as
    // they are.
    if (!AskConfirm(question, true) || !self)
        return;

    net::ServerRequest r;
    r.ownPage = WizardHost::PuanPage2;
    // Captured by copy, so the request outlives this function and later edits to the fields cannot
    // change it.
    r.send([request] { return request; });
    // After a failed connection the decorated nick's password stays for the next try; after the
    // other failures it has to be typed again.
    r.cleanUp = [this](net::LinkFailure failure) {
        // Nothing was sent when the connection could not be made.
        if (failure != net::LinkFailure::Connect)
            ESusluSifre->clear();
    };
    r.beforeClose = [this](quint8 code, net::OpenReply &reply) {
        // Only 208 is dealt with before the connection closes; other codes are left to onReply.
        if (code != transfer::kReplyTransferred)
            return;
        ShowNotice(transfer::kReply208.bytes(), kServerNoticeMs);
        // Asked after the notice, because the window can go while the notice is up, and wizard_
        // must not be used then.
        if (!reply.windowGone())
            wizard_.setWaitingCaption(transfer::kReply208.toQString());
    };
    r.onReply = [this](quint8 code) {
        // Reply 200 changes only the caption and does not lead back to the request page.
        if (code == transfer::kReplyServerFault)
            wizard_.setWaitingCaption(texts::kServerOutOfOrder.toQString());
        else
            replyReturnsToPage(code);
    };
    net::ServerExchange(&wizard_, r);
}

void TransferPage::replyReturnsToPage(quint8 code)
{
    // 208 was handled before the close; any code outside the table leaves the waiting page.
    const std::optional<transfer::ReturningReply> reply = transfer::returningReply(code);
    if (!reply)
        return;
    // The page may go while the notice is up, so self is tested before a member is used again.
    QPointer<TransferPage> self(this);
    ShowNotice(reply->notice, kServerNoticeMs);
    if (!self)
        return;
    wizard_.ShowWizardPage(WizardHost::PuanPage2);
    // Emptied on each of these returns, even when the fault lay elsewhere; for 201 it is the only
    // entry that goes.
    ESusluSifre->clear();
    if (reply->emptyNormalPassword)
        ENormalSifre->clear();
    // Both slots go together: after 206 the normal nick's answers must be entered again too,
    // though only the decorated code was wrong. After 201 to 205 both stay.
    if (reply->clearSlots)
        ClearTransferSlots();
}
