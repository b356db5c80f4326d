// Page 6: password and e-mail address, each typed twice, the security code and the
// agreement. The repeat fields EKSifre2 and EKMail2 are created by the window at start.
#pragma once

#include <QByteArray>
#include <QObject>

class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;
class TfrmZazIrod;

class AccountPage : public QObject {
    Q_OBJECT
public:
    explicit AccountPage(TfrmZazIrod *wizard);

    // The accepted nick, in upper and in lower case, shown at the top of the page.
    void setAcceptedNick(const QByteArray &upper, const QByteArray &lower);
    // Puts the cursor in the password, the first field of the page.
    void focusFirstField();

    QLabel *LSonNick3, *LSonNick4;
    QLabel *LKSifre, *Label31, *Label32, *Label29, *LMailuyari1, *Label30, *LMailuyari2;
    QLineEdit *EKSifre, *EKMail;
    QCheckBox *cbsozlesme;
    QLabel *Lsozlesme;
    QToolButton *SbguvenlikKodu, *SbGeri4, *Sbileri6, *SbCikis6;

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

    TfrmZazIrod *wizard_;
};
