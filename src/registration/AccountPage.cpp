#include "registration/AccountPage.h"

#include "nick/NickBox.h"
#include "security/EnterSecurityCode.h"
#include "security/TfrmGuvenlikKodu.h"
#include "shell/TfrmZazIrod.h"
#include "support/Controls.h"
#include "support/MouseEvents.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace {
constexpr int kCaption = 0x913500;
constexpr int kNavy = 0x000080;
} // namespace

AccountPage::AccountPage(TfrmZazIrod *wizard)
    : QObject(wizard)
    , wizard_(wizard)
{
    QWidget *p = wizard->PSifreMail;
    const QColor caption = ui::rgb(kCaption);
    LSonNick3 = ui::label(p, "LSonNick3", 32, 30, QString(), 16, Qt::black);
    LSonNick4 = ui::label(p, "LSonNick4", 32, 62, QString(), 16, Qt::black);
    LSonNick3->setCursor(Qt::PointingHandCursor);
    LSonNick4->setCursor(Qt::PointingHandCursor);

    LKSifre = ui::label(p, "LKSifre", 143, 128, QStringLiteral("Şifre :"), 19, caption);
    EKSifre = ui::edit(p, "EKSifre", 202, 128, 121, 24, 15);
    EKSifre->setEchoMode(QLineEdit::Password);
    Label31 = ui::label(p, "Label31", 87, 167, QStringLiteral("Tekrar Şifre :"), 19, caption);
    Label32 = ui::label(p, "Label32", 332, 173, QStringLiteral("( Şifrenizi tekrar girin )"), 11, ui::rgb(kNavy));
    Label29 = ui::label(p, "Label29", 88, 247, QStringLiteral("Mail Adresi :"), 19, caption);
    EKMail = ui::edit(p, "EKMail", 202, 247, 247, 24, 35);
    LMailuyari1 = ui::label(p, "LMailuyari1", 458, 255,
                            QStringLiteral("( E-Mail Adresinizi Yanlış Yazarsanız Nickinizi Alamazsınız! )"), 11,
                            ui::rgb(0xA60000));
    Label30 = ui::label(p, "Label30", 32, 286, QStringLiteral("Tekrar Mail Adresi :"), 19, caption);
    LMailuyari2 = ui::label(p, "LMailuyari2", 458, 293, QStringLiteral("( Bir üsttekinin aynısını tekrar girin )"),
                            11, ui::rgb(kNavy));
    cbsozlesme = ui::checkBox(p, "cbsozlesme", 32, 398, 295, 17, QStringLiteral("Sözleşmeyi Okudum ve Kabul ediyorum"),
                              13, caption, true, true);

    Lsozlesme = ui::label(p, "Lsozlesme", 332, 398, QStringLiteral("Sözleşme"), 13, Qt::blue);
    QFont f = Lsozlesme->font();
    f.setUnderline(true);
    Lsozlesme->setFont(f);
    Lsozlesme->adjustSize();
    Lsozlesme->setCursor(Qt::PointingHandCursor);
    ui::onMouseDown(Lsozlesme, this, [this] { LsozlesmeMouseDown(); });
    SbguvenlikKodu = ui::speedButton(p, "SbguvenlikKodu", 32, 335, 243, 29,
                                     QStringLiteral("Güvenlik Kodu Oluşturun"), 19, caption);
    SbGeri4 = ui::speedButton(p, "SbGeri4", 32, 460, 78, 29, QStringLiteral("<< Geri"), 19, caption);
    SbCikis6 = ui::speedButton(p, "SbCikis6", 321, 460, 78, 29, QStringLiteral("Çıkış"), 19, caption);
    connect(SbguvenlikKodu, &QToolButton::clicked, this, &AccountPage::SbguvenlikKoduClick);
    connect(SbGeri4, &QToolButton::clicked, this, &AccountPage::SbGeri4Click);
    connect(SbCikis6, &QToolButton::clicked, this, &AccountPage::SbCikis6Click);

    ui::onClick(LSonNick3, this, [this] { LSonNick3Click(); });
    ui::onClick(LSonNick4, this, [this] { LSonNick4Click(); });
}

void AccountPage::setAcceptedNick(const QByteArray &upper, const QByteArray &lower)
{
    ui::setBytes(LSonNick3, upper);
    ui::setBytes(LSonNick4, lower);
}

void AccountPage::focusFirstField()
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

void AccountPage::SbguvenlikKoduClick()
{
    // Slot 0 changes only when the user saves the form.
    EnterSecurityCode(wizard_, TfrmGuvenlikKodu::CreateMode, false, wizard_->SecurityCodeSlots[0]);
}

void AccountPage::SbGeri4Click()
{
    wizard_->ShowWizardPage(TfrmZazIrod::AdSoyadPage);
}

void AccountPage::SbCikis6Click()
{
    wizard_->close();
}

void AccountPage::LsozlesmeMouseDown()
{
    wizard_->OpenWebPage(wizard_->settings().agreementUrl);
}
