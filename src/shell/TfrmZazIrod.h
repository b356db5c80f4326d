// The wizard window: the page control with its eleven pages, the page switch, and the
// state that the pages share. Each page's controls and handlers live in a class of its own.
#pragma once

#include "BuildSettings.h"
#include "security/SecurityCodeAnswers.h"
#include "support/Settings.h"

#include <QByteArray>
#include <QWidget>

#include <array>
#include <memory>
#include <random>

class AccountPage;
class ConfirmPages;
class NickComposer;
class PersonalPage;
class QLabel;
class RulePages;
class SingleInstance;
class TMyEdit;
class TPageControl;
class TTabSheet;
class TransferPages;

class TfrmZazIrod : public QWidget {
    Q_OBJECT
public:
    // Page indexes, the argument of ShowWizardPage.
    enum Page {
        MesajPage = 0,
        UyariPage1 = 1,
        UyariPage2 = 2,
        UyariPage3 = 3,
        NickPage = 4,
        AdSoyadPage = 5,
        SifreemailPage = 6,
        OnayKodPage = 7,
        KayitBasariliPage = 8,
        PuanPage1 = 9,
        PuanPage2 = 10,
    };

    static constexpr int kClientWidth = 862;
    static constexpr int kClientHeight = 606;
    static inline const QByteArray ProgramVersion = QByteArrayLiteral(ZAZ_VERSION);

    explicit TfrmZazIrod(const Settings &settings, QWidget *parent = nullptr);
    ~TfrmZazIrod() override;

    // Shows the page with that index and no other; an index without a page shows none.
    void ShowWizardPage(int index);
    // Opens an address of the site in the user's browser.
    void OpenWebPage(const QByteArray &address);

    const Settings &settings() const { return settings_; }
    // Name of the lock that lets only one copy run.
    static QByteArray instanceName();
    // True when another copy already runs: this one is to end without being shown.
    bool terminationRequested() const { return terminationRequested_; }

    // Design-time controls of the window.
    TPageControl *PC = nullptr;
    QWidget *TepePanel = nullptr;
    TTabSheet *MesajTab = nullptr, *UyariTab1 = nullptr, *UyariTab2 = nullptr, *UyariTab3 = nullptr,
              *NickTab = nullptr, *AdSoyadTab = nullptr, *SifreemailTab = nullptr, *OnayKodTab = nullptr,
              *KayitBasariliTab = nullptr, *PuanTab1 = nullptr, *PuanTab2 = nullptr;
    QLabel *PMesajPanel = nullptr; // the waiting page: its caption is all it shows
    QWidget *Panel2 = nullptr, *Panel3 = nullptr, *Panel4 = nullptr, *PNickPanel = nullptr, *Panel5 = nullptr,
            *PSifreMail = nullptr, *Panel1 = nullptr, *Panel6 = nullptr, *Panel7 = nullptr, *Panel8 = nullptr;

    // The pages.
    RulePages *rules = nullptr;
    NickComposer *composer = nullptr; // page 4
    PersonalPage *personal = nullptr; // page 5
    AccountPage *account = nullptr; // page 6
    ConfirmPages *confirm = nullptr; // pages 7 and 8
    TransferPages *transfer = nullptr; // pages 9 and 10

    // The repeat fields of page 6; they refuse pasting.
    TMyEdit *EKMail2 = nullptr;
    TMyEdit *EKSifre2 = nullptr;

    // State shared by the pages.
    std::array<SecurityCodeAnswers, 3> SecurityCodeSlots;
    QByteArray ProgramFingerprint;
    QByteArray ExpectedConfirmationCode;
    bool SecurityCodeConfirmed = false;
    // Seeded once when the window is created; the mask offsets of every request come from it.
    std::mt19937 Random;

signals:
    // The window is closing: a running server exchange gives up at once.
    void closing();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildPages();
    void FormCreate();
    void FormClose();

    Settings settings_;
    std::unique_ptr<SingleInstance> InstanceMutex;
    bool terminationRequested_ = false;
    bool centred_ = false;
};
