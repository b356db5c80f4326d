// The wizard window: the page control with its eleven pages, the page switch, and the
// values that the pages share. It assembles the pages and is their host; each page's
// controls and handlers live in a class of its own, built the first time it is shown.
#pragma once

#include "shell/WizardHost.h"
#include "support/Settings.h"

#include <QByteArray>
#include <QWidget>

#include <array>
#include <memory>
#include <random>

class SingleInstance;
class TPageControl;
class TTabSheet;
class WizardPage;

class TfrmZazIrod : public QWidget, public WizardHost {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 862;
    static constexpr int kClientHeight = 606;

    explicit TfrmZazIrod(const Settings &settings, QWidget *parent = nullptr);
    ~TfrmZazIrod() override;

    // Shows the page with that index and no other, built now if it is shown for the first
    // time; an index without a page shows none.
    void ShowWizardPage(int index) override;
    void EnterWizardPage(int index) override;
    void endWizard() override { close(); }
    void OpenWebPage(const QByteArray &address) override;
    const Settings &settings() const override { return settings_; }
    void setWaitingCaption(const QString &caption) override;
    SharedValues &shared() override { return shared_; }
    // Taken the first time a request needs it.
    QByteArray programFingerprint() override;
    std::mt19937 &random() override { return Random; }
    WizardLife *life() override { return life_; }

    // Name of the lock that lets only one copy run.
    static QByteArray instanceName();
    // True when another copy already runs: this one is to end without being shown.
    bool terminationRequested() const { return terminationRequested_; }

    // The page of that class, built now if it has not been shown yet.
    template <class Page>
    Page *page()
    {
        return static_cast<Page *>(pageAt(Page::kIndex));
    }
    // True once the page with that index has been built.
    bool pageBuilt(int index) const;

    // Design-time controls of the window.
    TPageControl *PC = nullptr;
    QWidget *TepePanel = nullptr;
    TTabSheet *MesajTab = nullptr, *UyariTab1 = nullptr, *UyariTab2 = nullptr, *UyariTab3 = nullptr,
              *NickTab = nullptr, *AdSoyadTab = nullptr, *SifreemailTab = nullptr, *OnayKodTab = nullptr,
              *KayitBasariliTab = nullptr, *PuanTab1 = nullptr, *PuanTab2 = nullptr;

    // The fingerprint as sent; empty until programFingerprint() first takes it.
    QByteArray ProgramFingerprint;
    // Seeded once when the window is created; the mask offsets of every request come from it.
    std::mt19937 Random;

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildFrame();
    WizardPage *pageAt(int index);
    WizardPage *buildPage(int index);
    void nickAccepted(const QByteArray &nick);
    void FormCreate();
    void FormClose();

    Settings settings_;
    WizardLife *life_;
    SharedValues shared_;
    std::array<WizardPage *, PageCount> pages_{};
    std::unique_ptr<SingleInstance> InstanceMutex;
    bool terminationRequested_ = false;
    bool centred_ = false;
};
