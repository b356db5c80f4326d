/*
 * Builds the main window, switches between its pages and keeps the state they share. The
 * constructor first runs buildPages, which creates the sheets and then the objects that fill them,
 * and then FormCreate, which reaches into those objects and so cannot run earlier. After that,
 * ShowWizardPage is the way from one page to another. Closing the window emits closing() so that
 * work in progress can stop. A second copy is only flagged here; the creator of the window has to
 * ask terminationRequested() before showing it.
 */
#include "shell/TfrmZazIrod.h"

#include "nick/NickComposer.h"
#include "nick/NickRules.h"
#include "registration/AccountPage.h"
#include "registration/ConfirmPages.h"
#include "registration/PersonalPage.h"
#include "shell/Notices.h"
#include "shell/RulePages.h"
#include "shell/SingleInstance.h"
#include "shell/TPageControl.h"
#include "support/Controls.h"
#include "support/Cp1254.h"
#include "support/HiddenText.h"
#include "support/SharedTexts.h"
#include "support/UMyEditClass.h"
#include "support/md5.h"
#include "transfer/TransferPages.h"

#include <QCheckBox>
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
{
    setObjectName(QStringLiteral("frmZazIrod"));
    // Single fixed border: the size cannot change and there is nothing to maximise.
    setFixedSize(kClientWidth, kClientHeight);
    setWindowTitle(cp1254::toUnicode(settings_.siteAddress) + QStringLiteral(" Özel Ascii Karakterli Nick Alma  v1.1"));
    ui::setBackground(this, ui::clBtnFace());
    setFont(ui::msSansSerif(11));
    SetNoticeOwner(this);

    buildPages();
    FormCreate();
}

// Defined here and not in the header, because the unique_ptr needs the complete SingleInstance
// type to delete it, and the header only declares that class.
TfrmZazIrod::~TfrmZazIrod() = default;

QByteArray TfrmZazIrod::instanceName()
{
    return kInstanceMutexName.bytes();
}

void TfrmZazIrod::buildPages()
{
    PC = new TPageControl(this);
    PC->setObjectName(QStringLiteral("PC"));
    PC->setFont(ui::msSansSerif(13));
    // Must come before the first addPage: a sheet takes its size from the page control when it is
    // added, and the panels copy that size. With 862 by 606 a sheet becomes 862 - 8 = 854 wide and
    // 606 - 27 - 4 = 575 high.
    PC->setGeometry(0, 0, kClientWidth, kClientHeight);

    auto page = [this](const char *tab, const char *panelName, QWidget **panel) {
        TTabSheet *sheet = PC->addPage(tab);
        *panel = ui::panel(sheet, panelName, 0, 0, sheet->width(), sheet->height(), Qt::white);
        return sheet;
    };

    // The order of the addPage calls is the page index and must match the Page enum: MesajTab
    // comes first and is 0, NickTab comes fifth and is NickPage (4). A page inserted in between
    // shifts all later ones.
    MesajTab = PC->addPage("MesajTab");
    PMesajPanel = new QLabel(QStringLiteral("İşleminiz yapılıyor. Lütfen bekleyiniz..."), MesajTab);
    PMesajPanel->setObjectName(QStringLiteral("PMesajPanel"));
    PMesajPanel->setGeometry(0, 0, MesajTab->width(), MesajTab->height());
    PMesajPanel->setAlignment(Qt::AlignCenter);
    // Plain text, so that a caption with angle brackets is shown as it is and not read as markup.
    PMesajPanel->setTextFormat(Qt::PlainText);
    PMesajPanel->setFont(ui::msSansSerif(24));
    ui::setBackground(PMesajPanel, Qt::white);
    ui::setTextColor(PMesajPanel, ui::rgb(ui::kBrown));

    UyariTab1 = page("UyariTab1", "Panel2", &Panel2);
    UyariTab2 = page("UyariTab2", "Panel3", &Panel3);
    UyariTab3 = page("UyariTab3", "Panel4", &Panel4);
    NickTab = page("NickTab", "PNickPanel", &PNickPanel);
    AdSoyadTab = page("AdSoyadTab", "Panel5", &Panel5);
    SifreemailTab = page("SifreemailTab", "PSifreMail", &PSifreMail);
    OnayKodTab = page("OnayKodTab", "Panel1", &Panel1);
    KayitBasariliTab = page("KayitBasariliTab", "Panel6", &Panel6);
    PuanTab1 = page("PuanTab1", "Panel7", &Panel7);
    PuanTab2 = page("PuanTab2", "Panel8", &Panel8);

    // Covers the tab row, so that each page reads as a plain white screen.
    TepePanel = new QWidget(this);
    TepePanel->setObjectName(QStringLiteral("TepePanel"));
    TepePanel->raise();

    // Created only now, when the sheets and panels exist, since each of them is handed the window.
    rules = new RulePages(this);
    account = new AccountPage(this);
    composer = new NickComposer(this);
    personal = new PersonalPage(this);
    confirm = new ConfirmPages(this);
    transfer = new TransferPages(this);
}

void TfrmZazIrod::FormCreate()
{
    SecurityCodeConfirmed = false;
    ExpectedConfirmationCode.clear();
    // The generator of the mask offsets; seeded once, from the clock.
    Random.seed(std::mt19937::result_type(QDateTime::currentMSecsSinceEpoch()));
    setWindowTitle(windowTitle() + QLatin1Char(' ') + QString::fromLatin1(ProgramVersion));
    SecurityCodeSlots[0].clear();
    // The height equals TPageControl::kTabRowHeight (27); a change to one needs the same change to
    // the other.
    TepePanel->setGeometry(3, 0, 858, 27);
    ui::setBackground(TepePanel, Qt::white);
    ShowWizardPage(UyariPage1);
    for (QLabel *l : {composer->LNick1, composer->LNick2, composer->LNick3, composer->LNick4, composer->LNick5,
                      composer->LNick6, composer->LHarf})
        ui::setBytes(l, QByteArray());

    // The repeat fields sit under the fields they repeat; tab runs through each pair in turn.
    EKSifre2 = new TMyEdit(this, PSifreMail, 202, 167);
    EKSifre2->setFont(account->EKSifre->font());
    EKSifre2->resize(121, account->EKSifre->height());
    EKSifre2->setMaxLength(15);
    ui::setPasswordChar(EKSifre2);
    EKSifre2->setObjectName(QStringLiteral("EKSifre2"));
    // setTabOrder puts its second widget right after its first, so the calls follow the chain from
    // front to back: EKSifre, EKSifre2, EKMail, EKMail2, cbsozlesme.
    setTabOrder(account->EKSifre, EKSifre2);
    setTabOrder(EKSifre2, account->EKMail);
    EKMail2 = new TMyEdit(this, PSifreMail, 202, 285);
    EKMail2->setFont(account->EKMail->font());
    EKMail2->resize(247, account->EKMail->height());
    EKMail2->setMaxLength(35);
    EKMail2->setObjectName(QStringLiteral("EKMail2"));
    setTabOrder(account->EKMail, EKMail2);
    setTabOrder(EKMail2, account->cbsozlesme);

    composer->AddPaletteRange(320, 33, 65, 26);
    composer->AddPaletteChars(320, 103, nick::StandardChars);
    composer->AddPaletteChars(320, 260, nick::SpecialChars);

    // The MD5 digest of the running program's own file as hex text, worked out once at start; a
    // different build gives a different value.
    ProgramFingerprint = md5::HexDigest(md5::HashFile(md5::RunningProgramFile()));

    // Kept in a member because the lock goes with the object: a local one would free the name at
    // the end of this method.
    InstanceMutex = std::make_unique<SingleInstance>(instanceName());
    if (InstanceMutex->alreadyRunning())
        terminationRequested_ = true;
}

void TfrmZazIrod::FormClose()
{
    // The instance lock stays held until the process ends.
}

// Each step updates the screen, so the way there depends on the direction. From page 1 to 4, page
// 1 is hidden first and for a moment none is shown; from 4 to 1, page 1 shows at once, as the
// lowest visible index wins. Hiding a page also takes the focus from its fields, so a caller that
// wants a field focused must do that afterwards.
void TfrmZazIrod::ShowWizardPage(int index)
{
    for (int i = 0; i < PC->PageCount(); ++i)
        PC->setTabVisible(i, i == index);
}

void TfrmZazIrod::OpenWebPage(const QByteArray &address)
{
    const QUrl url(cp1254::toUnicode(address));
    // When no browser can be started, the address is shown in the message, so the user can still
    // open it by hand.
    if (!QDesktopServices::openUrl(url))
        QMessageBox::critical(this, windowTitle(),
                              texts::kBrowserFailed.toQString() + url.toString());
}

void TfrmZazIrod::closeEvent(QCloseEvent *event)
{
    // Sent before the base class handles the event, so that listeners hear of it while the window
    // still exists.
    emit closing();
    FormClose();
    QWidget::closeEvent(event);
}

void TfrmZazIrod::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the first showing centres the window; later ones leave it where the user moved it. The
    // frame size is used, so the title bar counts too: with an area of 1920 by 1040 at the origin,
    // whose centre is (959, 519), and a frame of 880 by 640, the corner goes to (519, 199).
    // Without a valid screen area the window is not moved.
    if (!centred_) {
        centred_ = true;
        const QRect area = screen() ? screen()->availableGeometry() : QRect();
        if (area.isValid())
            move(area.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
    }
}
