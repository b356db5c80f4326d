/*
 * Lays out the password and mail page and carries a registration from the typed entries to the
 * server's answer. A click on Sbileri6 runs checkEntries, then reenterSecurityCode unless the code
 * already counts as confirmed, then sendRegistration. That last step switches to the waiting page
 * and gives ServerExchange its callbacks: one builds the request, one takes the confirmation code
 * from the open reply, and one leads to onRegisterReply, which chooses what the user sees next.
 * The accepted nick, the expected code and the sent address pass between pages through
 * wizard_.shared().
 */
#include "registration/AccountPage.h"

#include "shell/ServerExchange.h"
#include "nick/NickBox.h"
#include "registration/AccountChecks.h"
#include "registration/RegistrationRequest.h"
#include "security/EnterSecurityCode.h"
#include "security/TfrmGuvenlikKodu.h"
#include "shell/Notices.h"
#include "support/Controls.h"
#include "support/Cp1254.h"
#include "support/Decimal.h"
#include "support/MouseEvents.h"
#include "support/SharedTexts.h"
#include "support/UMyEditClass.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>

#include <algorithm>
#include <memory>
#include <stdexcept>

using registration::AccountRefusal;
using registration::RegisterReply;

namespace {
// Times for the notices, in milliseconds; the longest belongs to the replies that send the user
// back to an earlier page.
constexpr int kReentryNoticeMs = 8000;
constexpr int kBirthDateNoticeMs = 7000;
constexpr int kRefusalNoticeMs = 10000;
} // namespace

// Keeps a function instead of the details themselves, so that they are read when the request is
// built and not when the page is. The repeat fields must be created after EKSifre and EKMail, from
// which they take font and height.
AccountPage::AccountPage(WizardHost &wizard, QWidget *sheet,
                         std::function<registration::PersonalEntries()> personalDetails)
    : WizardPage(wizard, sheet)
    , personalDetails_(std::move(personalDetails))
{
    QWidget *p = PSifreMail = addPanel("PSifreMail");
    const QColor caption = ui::rgb(ui::kBrown);
    LSonNick3 = ui::label(p, "LSonNick3", 32, 30, QString(), 16, ui::clWindowText());
    LSonNick4 = ui::label(p, "LSonNick4", 32, 62, QString(), 16, ui::clWindowText());
    LSonNick3->setCursor(Qt::PointingHandCursor);
    LSonNick4->setCursor(Qt::PointingHandCursor);

    LKSifre = ui::label(p, "LKSifre", 143, 128, QStringLiteral("Şifre :"), 19, caption);
    EKSifre = ui::edit(p, "EKSifre", 202, 128, 121, 24, 15);
    ui::setPasswordChar(EKSifre);
    Label31 = ui::label(p, "Label31", 87, 167, QStringLiteral("Tekrar Şifre :"), 19, caption);
    Label32 = ui::label(p, "Label32", 332, 173, QStringLiteral("( Şifrenizi tekrar girin )"), 11, ui::rgb(ui::kNavy));
    Label29 = ui::label(p, "Label29", 88, 247, QStringLiteral("Mail Adresi :"), 19, caption);
    EKMail = ui::edit(p, "EKMail", 202, 247, 247, 24, 35);
    LMailuyari1 = ui::label(p, "LMailuyari1", 458, 255,
                            QStringLiteral("( E-Mail Adresinizi Yanlış Yazarsanız Nickinizi Alamazsınız! )"), 11,
                            ui::rgb(0xA60000));
    Label30 = ui::label(p, "Label30", 32, 286, QStringLiteral("Tekrar Mail Adresi :"), 19, caption);
    LMailuyari2 = ui::label(p, "LMailuyari2", 458, 293, QStringLiteral("( Bir üsttekinin aynısını tekrar girin )"),
                            11, ui::rgb(ui::kNavy));
    cbsozlesme = ui::checkBox(p, "cbsozlesme", 32, 398, 295, 17, QStringLiteral("Sözleşmeyi Okudum ve Kabul ediyorum"),
                              13, caption, true, true);

    Lsozlesme = ui::label(p, "Lsozlesme", 332, 398, QStringLiteral("Sözleşme"), 13, Qt::blue);
    // font() hands out a copy, so the underlined font has to be set again, and the label refitted
    // to it.
    QFont f = Lsozlesme->font();
    f.setUnderline(true);
    Lsozlesme->setFont(f);
    Lsozlesme->adjustSize();
    Lsozlesme->setCursor(Qt::PointingHandCursor);
    ui::onMouseDown(Lsozlesme, this, [this] { LsozlesmeMouseDown(); });
    SbguvenlikKodu = ui::speedButton(p, "SbguvenlikKodu", 32, 335, 243, 29,
                                     QStringLiteral("Güvenlik Kodu Oluşturun"), 19, caption);
    SbGeri4 = ui::speedButton(p, "SbGeri4", 32, 460, 78, 29, QStringLiteral("<< Geri"), 19, caption);
    Sbileri6 = ui::speedButton(p, "Sbileri6", 157, 460, 78, 29, QStringLiteral("İleri >>"), 19, caption);
    SbCikis6 = ui::speedButton(p, "SbCikis6", 321, 460, 78, 29, QStringLiteral("Çıkış"), 19, caption);
    connect(SbguvenlikKodu, &QToolButton::clicked, this, &AccountPage::SbguvenlikKoduClick);
    connect(SbGeri4, &QToolButton::clicked, this, &AccountPage::SbGeri4Click);
    connect(Sbileri6, &QToolButton::clicked, this, &AccountPage::Sbileri6Click);
    connect(SbCikis6, &QToolButton::clicked, this, &AccountPage::SbCikis6Click);

    ui::onClick(LSonNick3, this, [this] { LSonNick3Click(); });
    ui::onClick(LSonNick4, this, [this] { LSonNick4Click(); });

    // The repeat fields sit under the fields they repeat; tab runs through each pair in turn.
    EKSifre2 = new TMyEdit(this, p, 202, 167);
    EKSifre2->setFont(EKSifre->font());
    EKSifre2->resize(121, EKSifre->height());
    // Must agree with EKSifre and kMaxPasswordLength: a shorter limit here would make a password
    // of 15 characters impossible to repeat.
    EKSifre2->setMaxLength(15);
    ui::setPasswordChar(EKSifre2);
    EKSifre2->setObjectName(QStringLiteral("EKSifre2"));
    // The repeat fields are created last, and Qt tabs in order of creation unless told otherwise.
    // Each call places its second widget after its first, so the calls run along the chain:
    // EKSifre, EKSifre2, EKMail, EKMail2, cbsozlesme.
    QWidget::setTabOrder(EKSifre, EKSifre2);
    QWidget::setTabOrder(EKSifre2, EKMail);
    EKMail2 = new TMyEdit(this, p, 202, 285);
    EKMail2->setFont(EKMail->font());
    EKMail2->resize(247, EKMail->height());
    // The same limit as for EKMail and kMaxMailLength; the three belong together.
    EKMail2->setMaxLength(35);
    EKMail2->setObjectName(QStringLiteral("EKMail2"));
    QWidget::setTabOrder(EKMail, EKMail2);
    QWidget::setTabOrder(EKMail2, cbsozlesme);
}

// Reads the shared nick again on each call, so a nick accepted later replaces the old one. The
// first label takes it as stored; only the second is converted.
void AccountPage::shown()
{
    const QByteArray &nick = wizard_.shared().acceptedNick;
    ui::setBytes(LSonNick3, nick);
    ui::setBytes(LSonNick4, cp1254::lowerAscii(nick));
}

void AccountPage::entered()
{
    EKSifre->setFocus();
}

void AccountPage::LSonNick3Click()
{
    nick::ShowNickBox(LSonNick3);
}

void AccountPage::LSonNick4Click()
{
    nick::ShowNickBox(LSonNick4);
}

// Hands over SecurityCode itself, unlike reenterSecurityCode, which passes a separate record. The
// result is not needed, because checkEntries later looks at the answers themselves.
void AccountPage::SbguvenlikKoduClick()
{
    // The code changes only when the user saves the form.
    EnterSecurityCode(sheet_->window(), TfrmGuvenlikKodu::CreateMode, false, SecurityCode);
}

void AccountPage::SbGeri4Click()
{
    wizard_.ShowWizardPage(WizardHost::AdSoyadPage);
}

void AccountPage::SbCikis6Click()
{
    wizard_.endWizard();
}

void AccountPage::LsozlesmeMouseDown()
{
    wizard_.OpenWebPage(wizard_.settings().agreementUrl);
}

void AccountPage::Sbileri6Click()
{
    // The entries are checked on each click, even when the security code is already confirmed,
    // since the fields may have changed since the last attempt.
    if (!checkEntries())
        return;
    // Once a send got as far as the server, or failed on the link, the code is not asked again.
    if (!securityCodeConfirmed_ && !reenterSecurityCode())
        return;
    sendRegistration();
}

bool AccountPage::checkEntries()
{
    const auto answers = SecurityCode.toArray();
    registration::AccountEntries e;
    e.password = ui::bytes(EKSifre);
    e.passwordRepeat = ui::bytes(EKSifre2);
    e.mail = ui::bytes(EKMail);
    e.mailRepeat = ui::bytes(EKMail2);
    // One empty answer is enough to make the code incomplete; what the answers say is not judged
    // here.
    e.securityCodeComplete =
        std::none_of(answers.begin(), answers.end(), [](const QByteArray &a) { return a.isEmpty(); });
    e.agreed = cbsozlesme->isChecked();

    using hidden::bytesOf;
    using namespace registration;
    // Pairs each refusal with its notice and, where one control is concerned, with that control.
    // AccountRefusal::None has no row because it needs no notice; a new refusal in the enum needs
    // a row here.
    const RefusalRow<AccountRefusal> refusals[] = {
        {AccountRefusal::FillIn, bytesOf<texts::kFillIn>},
        {AccountRefusal::Quote, bytesOf<texts::kQuote>},
        {AccountRefusal::PasswordRepeat, bytesOf<kPasswordRepeat>, EKSifre},
        {AccountRefusal::MailRepeat, bytesOf<kMailRepeat>, EKMail2},
        {AccountRefusal::PasswordTooLong, passwordTooLongNotice, EKSifre},
        {AccountRefusal::PasswordTooShort, bytesOf<kPasswordTooShort>, EKSifre},
        {AccountRefusal::PasswordWord, bytesOf<kPasswordWord>, EKSifre},
        {AccountRefusal::MailShape, bytesOf<kMailInvalid>, EKMail},
        {AccountRefusal::SecurityCode, bytesOf<kSecurityCodeMissing>},
        {AccountRefusal::Agreement, bytesOf<kAgreementNotTicked>, cbsozlesme},
    };
    // ShowRefusal reports that there was a refusal, so its result is turned round: true means the
    // page may go on.
    return !ShowRefusal(checkAccount(e), refusals);
}

// Success is not recorded in securityCodeConfirmed_. On this page only a link failure or a
// BackToAccount reply sets it, so a send that stops at the birth date asks for the code again.
bool AccountPage::reenterSecurityCode()
{
    // An empty record: the form starts blank, so the code has to be typed from memory.
    SecurityCodeAnswers again;
    if (!EnterSecurityCode(sheet_->window(), TfrmGuvenlikKodu::CreateMode, true, again))
        return false;
    // SecurityCode keeps its value after a mismatch, so the next click on Sbileri6 lets the user
    // try again against the same code.
    if (again != SecurityCode) {
        ShowNotice(registration::kReentryMismatch.bytes(), kReentryNoticeMs);
        return false;
    }
    return true;
}

void AccountPage::sendRegistration()
{
    // A QPointer turns null when its object is destroyed. It is taken before the notice so that
    // the test afterwards can tell whether there is still a window whose page may be switched.
    const QPointer<WizardLife> window(wizard_.life());
    wizard_.setWaitingCaption(texts::kWaiting.toQString());
    wizard_.ShowWizardPage(WizardHost::MesajPage);

    // One copy serves both the birth date and the request, so the two cannot come from different
    // answers.
    const SecurityCodeAnswers code = SecurityCode;
    const std::optional<registration::BirthDate> birth = registration::convertBirthDate(code);
    // Complete answers need not give a usable date. The waiting page is already up by now, so this
    // path has to switch back itself; no exchange is started.
    if (!birth) {
        ShowNotice(registration::kBirthDateInvalid.bytes(), kBirthDateNoticeMs);
        if (window)
            wizard_.ShowWizardPage(WizardHost::SifreemailPage);
        return;
    }

    // What is sent, and what the confirmation repeats after reply 100; shared by the steps of the
    // exchange, which hold nothing of this function's own.
    const auto sent = std::make_shared<registration::RegistrationData>();
    net::ServerRequest request;
    request.ownPage = WizardHost::SifreemailPage;
    // The values are taken once the connection stands.
    request.send([this, sent, code, birth = *birth] {
        registration::RegistrationData &d = *sent;
        const registration::PersonalEntries personal = personalDetails_();
        // The age is still text here and is converted afresh; an empty result means that it is no
        // number.
        const std::optional<int> age = support::decimalToInt(personal.ageEditText);
        // Page 5 lets no one past with these missing; should it happen, nothing is sent.
        if (personal.gender < 0 || personal.gender > 1 || !age || *age < 0 || *age > 255)
            throw std::invalid_argument("personal details incomplete");
        d.fingerprint = wizard_.programFingerprint();
        d.version = WizardHost::ProgramVersion;
        d.nick = wizard_.shared().acceptedNick;
        d.password = ui::bytes(EKSifre);
        d.mail = ui::bytes(EKMail);
        d.firstName = personal.firstName;
        d.surname = personal.surname;
        // The range test above makes both narrowings lossless; without it an age of 256 would be
        // sent as 0.
        d.gender = quint8(personal.gender);
        d.age = quint8(*age);
        d.city = personal.city;
        d.code = code;
        d.birth = birth;
        return registration::registrationRequest(d);
    });
    // After a link failure the user retries without typing the code again.
    request.cleanUp = [this](net::LinkFailure) { securityCodeConfirmed_ = true; };
    // Written by beforeClose and read by onReply. Both callbacks own it together, so it does not
    // depend on this function's locals.
    const auto codeUnreadable = std::make_shared<bool>(false);
    // Only the reply with the confirmation code has a text to fetch here, and it must be fetched
    // before the connection closes. Any other reply is left to onReply.
    request.beforeClose = [this, sent, codeUnreadable](quint8 reply, net::OpenReply &open) {
        if (reply != registration::kReplyConfirmationCode)
            return;
        const std::optional<QByteArray> text = open.ReadReplyText();
        // Tested straight after the read and before wizard_ is used, because the window may have
        // gone in the meantime.
        if (open.windowGone())
            return;
        // Only a flag is set; onRegisterReply puts up the message, and the waiting page stays.
        if (!text) {
            *codeUnreadable = true;
            return;
        }
        // Stored before the page switch, since ConfirmationCodePage compares the typed code with
        // this value. The address comes from the data sent and not from the field, so the
        // confirmation names the registered one.
        wizard_.shared().expectedConfirmationCode = *text;
        wizard_.shared().mail = sent->mail;
        wizard_.ShowWizardPage(WizardHost::OnayKodPage);
    };
    request.onReply = [this, codeUnreadable](quint8 reply) { onRegisterReply(reply, *codeUnreadable); };
    // Comes last: the request needs its callbacks in place before the exchange takes it.
    net::ServerExchange(&wizard_, request);
}

// Chooses the next step by the kind of reply. Kinds that show a notice test the window before they
// touch a page; kinds that only set the waiting caption or do nothing leave the current page as it
// is.
void AccountPage::onRegisterReply(quint8 code, bool codeUnreadable)
{
    const QPointer<WizardLife> window(wizard_.life());
    const RegisterReply reply = registration::registerReply(code);
    switch (reply.kind) {
    case RegisterReply::ConfirmationCode:
        // With a readable code beforeClose has already opened the code page, so nothing is left to
        // do.
        if (codeUnreadable)
            wizard_.setWaitingCaption(registration::kConfirmationCodeUnreadable.toQString());
        return;
    case RegisterReply::OutOfOrder:
        wizard_.setWaitingCaption(cp1254::toUnicode(reply.text));
        return;
    case RegisterReply::BackToNick:
        ShowNotice(reply.text, kRefusalNoticeMs);
        if (window)
            wizard_.ShowWizardPage(WizardHost::NickPage);
        return;
    case RegisterReply::BackToAccount:
        ShowNotice(reply.text, kRefusalNoticeMs);
        // Leaves before the lines below, which use the page's own field and flag as well as the
        // wizard.
        if (!window)
            return;
        wizard_.ShowWizardPage(WizardHost::SifreemailPage);
        // An empty repeat field fails the FillIn check, so the address must be repeated before
        // another send; the security code need not be.
        EKMail2->clear();
        securityCodeConfirmed_ = true;
        return;
    case RegisterReply::Unknown:
        return;
    }
}
