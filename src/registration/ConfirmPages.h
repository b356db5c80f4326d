// Pages 7 and 8: the confirmation code from the mail is typed and confirmed with the
// server; then the nick is shown with the Alt-key codes of its characters.
#pragma once

#include "support/HiddenText.h"

#include <QList>
#include <QObject>

class QLabel;
class QLineEdit;
class QToolButton;
class TfrmZazIrod;

namespace registration {
inline constexpr auto kCodeMismatch = hidden::hide<17>(u8"Onay kodu hatalı!");
inline constexpr auto kConfirmRefused =
    hidden::hide<60>(u8"Onay kodu kabul edilmedi. Kodu kontrol edip yeniden giriniz.");
inline constexpr auto kRegistrationDropped = hidden::hide<128>(
    u8"Onay süresi dolduğu için kaydınız silinmiştir. Program kapatılacak. Lütfen programı yeniden açıp en "
    u8"baştan kayıt olmayı deneyin.");
} // namespace registration

class ConfirmPages : public QObject {
    Q_OBJECT
public:
    explicit ConfirmPages(TfrmZazIrod *wizard);

    // Page 7.
    QList<QLabel *> codeLines; // the five lines of explanation
    QLabel *LOnayKodu;
    QLineEdit *EOnayKodu;
    QToolButton *SbOnayla;

    // Page 8.
    QList<QLabel *> resultLines; // the seven lines of explanation
    QLineEdit *EsonNick, *EaltNick;
    QToolButton *SbCikis7;

public slots:
    void SbOnaylaClick();
    void SbCikis7Click();

private:
    void onConfirmReply(quint8 code, const QByteArray &nick);

    TfrmZazIrod *wizard_;
};
