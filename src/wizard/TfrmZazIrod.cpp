/*
 * Builds the wizard window and acts as the host that its pages call back into. Pages are created
 * on first use: each request for a page goes through pageAt(), which calls buildPage() once per
 * index and keeps the pointer in pages_, so a page's state outlasts leaving it. ShowWizardPage()
 * switches the visible tab and calls shown(); EnterWizardPage() does the same and then calls
 * entered(). Values that one page leaves for another travel in shared_.
 */
#include "wizard/TfrmZazIrod.h"

#include "nick/NickComposer.h"
#include "registration/AccountPage.h"
#include "registration/ConfirmPages.h"
#include "registration/PersonalPage.h"
#include "shell/Notices.h"
#include "shell/RulePages.h"
#include "shell/SingleInstance.h"
#include "shell/TPageControl.h"
#include "shell/WaitingPage.h"
#include "support/Controls.h"
#include "support/Cp1254.h"
#include "support/HiddenText.h"
#include "support/SharedTexts.h"
#include "support/md5.h"
#include "transfer/TransferPages.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QUrl>

namespace {

constexpr auto kInstanceMutexName = hidden::hide<10>(u8"TekProgram");

} // namespace

TfrmZazIrod::TfrmZazIrod(const Settings &settings, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , settings_(settings)
    , life_(new WizardLife(this))
{
    setObjectName(QStringLiteral("frmZazIrod"));
    // Single fixed border: the size cannot change and there is nothing to maximise.
    setFixedSize(kClientWidth, kClientHeight);
    setWindowTitle(cp1254::toUnicode(settings_.siteAddress) + QStringLiteral(" Özel Ascii Karakterli Nick Alma  v1.1"));
    ui::setBackground(this, ui::clBtnFace());
    setFont(ui::msSansSerif(11));
    SetNoticeOwner(this);

    // FormCreate() places TepePanel and shows a page, so the controls made by buildFrame() must
    // exist before it runs.
    buildFrame();
    FormCreate();
}

TfrmZazIrod::~TfrmZazIrod() = default;

QByteArray TfrmZazIrod::instanceName()
{
    return kInstanceMutexName.bytes();
}

void TfrmZazIrod::buildFrame()
{
    PC = new TPageControl(this);
    PC->setObjectName(QStringLiteral("PC"));
    PC->setFont(ui::msSansSerif(13));
    PC->setGeometry(0, 0, kClientWidth, kClientHeight);

    // The order of these calls must match the page indexes of WizardHost: buildPage() takes its
    // sheet by index and ShowWizardPage() compares the same index with the tab's position.
    MesajTab = PC->addPage("MesajTab");
    UyariTab1 = PC->addPage("UyariTab1");
    UyariTab2 = PC->addPage("UyariTab2");
    UyariTab3 = PC->addPage("UyariTab3");
    NickTab = PC->addPage("NickTab");
    AdSoyadTab = PC->addPage("AdSoyadTab");
    SifreemailTab = PC->addPage("SifreemailTab");
    OnayKodTab = PC->addPage("OnayKodTab");
    KayitBasariliTab = PC->addPage("KayitBasariliTab");
    PuanTab1 = PC->addPage("PuanTab1");
    PuanTab2 = PC->addPage("PuanTab2");

    // Covers the tab row, so that each page reads as a plain white screen.
    TepePanel = new QWidget(this);
    TepePanel->setObjectName(QStringLiteral("TepePanel"));
    // PC fills the whole client area and is a sibling of this panel, so the panel covers the tabs
    // only while it is above PC in the stacking order.
    TepePanel->raise();
}

WizardPage *TfrmZazIrod::buildPage(int index)
{
    QWidget *sheet = PC->Pages(index);
    switch (index) {
    case MesajPage:
        return new WaitingPage(*this, sheet);
    case UyariPage1:
        return new StepsPage(*this, sheet);
    case UyariPage2:
        return new WarningsPage(*this, sheet);
    case UyariPage3:
        return new ImportantWarningsPage(*this, sheet);
    case NickPage: {
        auto *composer = new NickComposer(*this, sheet);
        connect(composer, &NickComposer::nickAccepted, this, &TfrmZazIrod::nickAccepted);
        return composer;
    }
    case AdSoyadPage:
        return new PersonalPage(*this, sheet);
    case SifreemailPage:
        // The registration carries page 5's entries as they stand when it is sent.
        return new AccountPage(*this, sheet, [this] { return page<PersonalPage>()->entries(); });
    case OnayKodPage:
        return new ConfirmationCodePage(*this, sheet);
    case KayitBasariliPage:
        return new ResultPage(*this, sheet);
    case PuanPage1:
        return new TransferWarningsPage(*this, sheet);
    case PuanPage2:
        return new TransferPage(*this, sheet);
    default:
        return nullptr;
    }
}

// Gives nullptr for an index out of range. The slot is filled only after buildPage() returns, so a
// page's constructor must not ask the wizard for that same page: it would be built again.
WizardPage *TfrmZazIrod::pageAt(int index)
{
    if (index < 0 || index >= PageCount)
        return nullptr;
    if (!pages_[std::size_t(index)])
        pages_[std::size_t(index)] = buildPage(index);
    return pages_[std::size_t(index)];
}

bool TfrmZazIrod::pageBuilt(int index) const
{
    return index >= 0 && index < PageCount && pages_[std::size_t(index)];
}

// The nick is stored before the page switch, so that shown() and entered() of the next page
// already find it in shared(). pageBuilt() is asked first because page<>() would build the account
// page merely to reset it.
void TfrmZazIrod::nickAccepted(const QByteArray &nick)
{
    shared_.acceptedNick = nick;
    // A newly accepted nick needs its security code typed again before the next send.
    if (pageBuilt(AccountPage::kIndex))
        page<AccountPage>()->setSecurityCodeConfirmed(false);
    EnterWizardPage(AdSoyadPage);
}

void TfrmZazIrod::FormCreate()
{
    shared_ = {};
    // The generator of the mask offsets; seeded once, from the clock.
    Random.seed(std::mt19937::result_type(QDateTime::currentMSecsSinceEpoch()));
    // Appends to the title set in the constructor; running this twice would add the version twice.
    setWindowTitle(windowTitle() + QLatin1Char(' ') + QString::fromLatin1(ProgramVersion));
    TepePanel->setGeometry(3, 0, 858, 27);
    ui::setBackground(TepePanel, Qt::white);
    ShowWizardPage(UyariPage1);

    // The lock is a member, so closing the window does not release it while the object lives. A
    // second copy only sets the flag here and is still fully constructed; the creator has to ask
    // terminationRequested() before showing it.
    InstanceMutex = std::make_unique<SingleInstance>(instanceName());
    if (InstanceMutex->alreadyRunning())
        terminationRequested_ = true;
}

void TfrmZazIrod::FormClose()
{
    // The instance lock stays held until the process ends.
}

void TfrmZazIrod::ShowWizardPage(int index)
{
    // Built while its tab is still hidden, so that its controls come on screen with it.
    WizardPage *page = pageAt(index);
    for (int i = 0; i < PC->PageCount(); ++i)
        PC->setTabVisible(i, i == index);
    if (page)
        page->shown();
}

void TfrmZazIrod::EnterWizardPage(int index)
{
    ShowWizardPage(index);
    if (WizardPage *page = pageAt(index))
        page->entered();
}

void TfrmZazIrod::setWaitingCaption(const QString &caption)
{
    page<WaitingPage>()->PMesajPanel->setText(caption);
}

// The running program's file is hashed on the first call and the digest is reused afterwards. An
// empty digest would not count as taken, so the next call would hash again.
QByteArray TfrmZazIrod::programFingerprint()
{
    if (ProgramFingerprint.isEmpty())
        ProgramFingerprint = md5::HexDigest(md5::HashFile(md5::RunningProgramFile()));
    return ProgramFingerprint;
}

void TfrmZazIrod::OpenWebPage(const QByteArray &address)
{
    const QUrl url(cp1254::toUnicode(address));
    if (!QDesktopServices::openUrl(url))
        QMessageBox::critical(this, windowTitle(),
                              texts::kBrowserFailed.toQString() + url.toString());
}

// closing() goes out before the base class handles the event, so its listeners run while the
// window is still open. endWizard() also arrives here, through close().
void TfrmZazIrod::closeEvent(QCloseEvent *event)
{
    emit life_->closing();
    FormClose();
    QWidget::closeEvent(event);
}

void TfrmZazIrod::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!centred_) {
        centred_ = true;
        // Done on the first show only, so a window the user has moved stays put when shown again.
        // For an area of 1920 by 1040 at the origin the centre is (959, 519); a frame of 870 by
        // 640 then goes to (524, 199).
        const QRect area = screen() ? screen()->availableGeometry() : QRect();
        if (area.isValid())
            move(area.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
    }
}
