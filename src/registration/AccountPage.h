// Page 6: password and e-mail address, each typed twice, the security code and the
// agreement; "İleri >>" sends the registration. The repeat fields refuse pasting.
#pragma once

#include "registration/PersonalChecks.h"
#include "security/SecurityCodeAnswers.h"
#include "shell/WizardPage.h"

#include <QByteArray>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;
class TMyEdit;

class AccountPage : public WizardPage {
    Q_OBJECT
public:
    static constexpr int kIndex = WizardHost::SifreemailPage;
    // The registration also carries the personal details, taken from `personalDetails`
    // once the connection stands.
    AccountPage(WizardHost &wizard, QWidget *sheet, std::function<registration::PersonalEntries()> personalDetails);

    // Shows the accepted nick at the top, in upper and in lower case.
    void shown() override;
    // Puts the cursor in the password, the first field of the page.
    void entered() override;

    // The registration's security code; it changes only when the user saves the form.
    SecurityCodeAnswers SecurityCode;
    // Once a registration got as far as the server, or failed on the link, its security code is
    // not asked again; the window forgets it when a new nick is accepted.
    bool securityCodeConfirmed() const { return securityCodeConfirmed_; }
    void setSecurityCodeConfirmed(bool confirmed) { securityCodeConfirmed_ = confirmed; }

    QWidget *PSifreMail;
    QLabel *LSonNick3, *LSonNick4;
    QLabel *LKSifre, *Label31, *Label32, *Label29, *LMailuyari1, *Label30, *LMailuyari2;
    QLineEdit *EKSifre, *EKMail;
    QCheckBox *cbsozlesme;
    QLabel *Lsozlesme;
    QToolButton *SbguvenlikKodu, *SbGeri4, *Sbileri6, *SbCikis6;
    TMyEdit *EKSifre2, *EKMail2; // the repeat fields

public slots:
    void LsozlesmeMouseDown();
    void SbguvenlikKoduClick();
    void SbGeri4Click();
    void Sbileri6Click();
    void SbCikis6Click();
    void LSonNick3Click();
    void LSonNick4Click();

private:
    // The checks of the page; false after the notice of the first that fails.
    bool checkEntries();
    // The security code typed again must equal the one created; false to stop.
    bool reenterSecurityCode();
    void sendRegistration();
    void onRegisterReply(quint8 code, bool codeUnreadable);

    std::function<registration::PersonalEntries()> personalDetails_;
    bool securityCodeConfirmed_ = false;
};
