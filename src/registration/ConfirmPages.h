// Pages 7 and 8: the confirmation code from the mail is typed and confirmed with the
// server; then the nick is shown with the Alt-key codes of its characters.
#pragma once

#include "shell/WizardPage.h"
#include "support/HiddenText.h"

#include <QList>

class QLabel;
class QLineEdit;
class QToolButton;

namespace registration {
inline constexpr auto kCodeMismatch = hidden::hide<17>(u8"Onay kodu hatalı!");
inline constexpr auto kConfirmRefused =
    hidden::hide<60>(u8"Onay kodu kabul edilmedi. Kodu kontrol edip yeniden giriniz.");
inline constexpr auto kRegistrationDropped = hidden::hide<128>(
    u8"Onay süresi dolduğu için kaydınız silinmiştir. Program kapatılacak. Lütfen programı yeniden açıp en "
    u8"baştan kayıt olmayı deneyin.");
} // namespace registration

// Page 7: the code from the mail, confirmed with the server.
class ConfirmationCodePage : public WizardPage {
    Q_OBJECT
public:
    static constexpr int kIndex = WizardHost::OnayKodPage;
    ConfirmationCodePage(WizardHost &wizard, QWidget *sheet);

    QWidget *Panel1;
    QList<QLabel *> codeLines; // the five lines of explanation
    QLabel *LOnayKodu;
    QLineEdit *EOnayKodu;
    QToolButton *SbOnayla;

public slots:
    void SbOnaylaClick();

private:
    void onConfirmReply(quint8 code);
};

// Page 8: the registered nick, and its Alt-key codes, to be copied.
class ResultPage : public WizardPage {
    Q_OBJECT
public:
    static constexpr int kIndex = WizardHost::KayitBasariliPage;
    ResultPage(WizardHost &wizard, QWidget *sheet);

    // Shows the accepted nick and its Alt-key codes.
    void shown() override;

    QWidget *Panel6;
    QList<QLabel *> resultLines; // the seven lines of explanation
    QLineEdit *EsonNick, *EaltNick;
    QToolButton *SbCikis7;

public slots:
    void SbCikis7Click();
};
