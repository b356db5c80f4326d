/*
 * Builds three text pages of the wizard and handles their buttons. Each constructor adds one
 * panel, fills it at fixed pixel positions through the small helpers below, and connects the
 * buttons last, once they exist. A forward button goes through forwardIfTicked, so the page's own
 * box must be ticked first; the other buttons leave without looking at it. The pages hold no order
 * of their own: each handler names its target, and the WizardHost does the switching, ends the
 * wizard or opens a web page.
 */
#include "shell/RulePages.h"

#include "shell/Notices.h"
#include "support/Controls.h"
#include "support/SharedTexts.h"

#include <QCheckBox>
#include <QLabel>
#include <QToolButton>

namespace {

// The colours the rule pages name G, D and R.
constexpr int kG = ui::kDarkGreen;
// Red, green and blue are equal, so this is a dark grey in whichever order the bytes are read.
constexpr int kD = 0x2E2E2E;
constexpr int kR = ui::kDarkRed;
constexpr int kHeading = 24;
constexpr int kLine = 19;

// The position is fixed here so that the headings of the pages stand in the same place.
QLabel *heading(QWidget *p, const char *name, const QString &text, int color)
{
    return ui::label(p, name, 32, 56, text, kHeading, ui::rgb(color));
}

QLabel *line(QWidget *p, const char *name, int x, int y, const QString &text, int color)
{
    return ui::label(p, name, x, y, text, kLine, ui::rgb(color));
}

// The default width suits the short navigation texts: a button at 157 ends at 235, clear of the
// exit button at 321. Longer texts must pass their own `w`, as nothing here measures the text.
QToolButton *button(QWidget *p, const char *name, int x, int y, const QString &text, int color, int w = 78)
{
    return ui::speedButton(p, name, x, y, w, 29, text, kLine, ui::rgb(color));
}

// Moves on to the next page once the page's box is ticked.
void forwardIfTicked(WizardHost &wizard, const QCheckBox *box, int nextPage)
{
    // The box is read at the moment of the click; the forward button itself is never disabled.
    // Without a tick the page stays, and the notice closes by itself after 4000 ms at the latest.
    if (box->isChecked())
        wizard.ShowWizardPage(nextPage);
    else
        ShowNotice(texts::kNotTicked.bytes(), kInputNoticeMs);
}

} // namespace

// The first four steps, done by the user in the wizard, are green; what follows afterwards, the
// wait for approval and the purchase on the web site, is in kD. Rows stand 44 pixels apart, from
// 104 to 324.
StepsPage::StepsPage(WizardHost &wizard, QWidget *sheet)
    : WizardPage(wizard, sheet)
{
    QWidget *p1 = Panel2 = addPanel("Panel2");
    Label1 = heading(p1, "Label1", QStringLiteral("Bu Programda İzlenecek Adımlar:"), kG);
    Label2 = line(p1, "Label2", 32, 104, QStringLiteral("1- Satın almak istediğiniz nicki oluşturursunuz"), kG);
    Label3 = line(p1, "Label3", 32, 148,
                  QStringLiteral("2- Email adresi, şifre vs. girdikten sonra güvenlik kodunu oluşturursunuz"), kG);
    Label4 = line(p1, "Label4", 32, 192, QStringLiteral("3- Oluşturduğunuz güvenlik kodunu tekrar girersiniz"), kG);
    Label5 = line(p1, "Label5", 32, 236,
                  QStringLiteral("4- Email adresinize gelen onay kodunu ekrana yazıp gönderirsiniz"), kG);
    Label6 = line(p1, "Label6", 32, 280,
                  QStringLiteral("5- Nickiniz onayda bekler. Onaylandığı anda email adresinize bilgi gelir."), kD);
    Label7 = line(p1, "Label7", 32, 324,
                  QStringLiteral("6- Nickiniz onaylandıktan sonra web sayfamızdan satın alma işlemi yapabilirsiniz"),
                  kD);
    // Belongs to step 6 and has no number: it is indented by 20 pixels and stands only 29 below it
    // instead of 44.
    Label8 = line(p1, "Label8", 52, 353,
                  QStringLiteral("Satın alma yapmadan, onaylanan nick ile sisteme giriş yapamazsınız!"), kD);
    CbOkudum1 = acknowledgeBox(p1, "CbOkudum1");
    Sbileri1 = button(p1, "Sbileri1", 32, 460, QStringLiteral("İleri >>"), kG);
    Sbcikis1 = button(p1, "Sbcikis1", 280, 460, QStringLiteral("Çıkış"), kG);
    // Leaves the rule pages for another branch of the wizard, hence the red text and a place below
    // the navigation row. Its text needs 273 pixels instead of the default 78.
    SbPuanaktarim = button(p1, "SbPuanaktarim", 271, 524, QStringLiteral("Süslü Nicke Puan Aktar"), kR, 273);

    // `this` is the receiver, so Qt drops these connections when the page is destroyed.
    connect(Sbileri1, &QToolButton::clicked, this, &StepsPage::Sbileri1Click);
    connect(SbPuanaktarim, &QToolButton::clicked, this, &StepsPage::SbPuanaktarimClick);
    connect(Sbcikis1, &QToolButton::clicked, this, &StepsPage::Sbcikis1Click);
}

void StepsPage::Sbileri1Click()
{
    forwardIfTicked(wizard_, CbOkudum1, WizardHost::UyariPage2);
}

// Needs no tick: the box guards only the way forward through the rules.
void StepsPage::SbPuanaktarimClick()
{
    wizard_.ShowWizardPage(WizardHost::PuanPage1);
}

void StepsPage::Sbcikis1Click()
{
    wizard_.endWizard();
}

// Same layout as the steps page, with a back button between the panel's left edge and the forward
// button; the exit button moves from 280 to 321 to make room.
WarningsPage::WarningsPage(WizardHost &wizard, QWidget *sheet)
    : WizardPage(wizard, sheet)
{
    QWidget *p2 = Panel3 = addPanel("Panel3");
    Label9 = heading(p2, "Label9", QStringLiteral("Uyarılar:"), kG);
    Label10 = line(p2, "Label10", 32, 104, QStringLiteral("1- Nick kaydetme işlemini başkasına yaptırmayınız."), kG);
    Label11 = line(p2, "Label11", 32, 148,
                   QStringLiteral("2- Nick oluştururken bilgisayar başında sizden başka kimse bulunmamalı"), kG);
    // The label names do not follow the reading order: Label13 carries warning 3 and Label12
    // warning 4. Go by the number in the text and the y position when changing one.
    Label13 = line(
        p2, "Label13", 32, 196,
        QStringLiteral("3- Güvenlik kodunu oluştururken dikkatli olun. Daha sonra unutma ihtimaliniz olmamalı"), kG);
    Label12 = line(p2, "Label12", 32, 240,
                   QStringLiteral("4- Yazacağınız email adresi yeni olmalı. Başka nicke ait olmamalı"), kG);
    Label14 = line(
        p2, "Label14", 32, 288,
        QStringLiteral("5- Yeni email adresiniz yoksa devam etmeden önce nasıl oluşturacağınızı şuradan öğrenin!"),
        kG);
    // Stands below warning 5, whose text points the reader to it. It starts at 473 and is 319
    // wide, so it ends at 792; a longer text or a narrower panel has to keep that edge in mind.
    SbYeniemail = button(p2, "SbYeniemail", 473, 329, QStringLiteral("Yeni Email Adresi Nasıl Alınır?"), kR, 319);
    CbOkudum2 = acknowledgeBox(p2, "CbOkudum2");
    SbGeri1 = button(p2, "SbGeri1", 32, 460, QStringLiteral("<< Geri"), kG);
    Sbileri2 = button(p2, "Sbileri2", 157, 460, QStringLiteral("İleri >>"), kG);
    SbCikis2 = button(p2, "SbCikis2", 321, 460, QStringLiteral("Çıkış"), kG);

    connect(Sbileri2, &QToolButton::clicked, this, &WarningsPage::Sbileri2Click);
    connect(SbGeri1, &QToolButton::clicked, this, &WarningsPage::SbGeri1Click);
    connect(SbCikis2, &QToolButton::clicked, this, &WarningsPage::SbCikis2Click);
    connect(SbYeniemail, &QToolButton::clicked, this, &WarningsPage::SbYeniemailClick);
}

// The tick asked for is this page's own; one given on the steps page does not count here.
void WarningsPage::Sbileri2Click()
{
    forwardIfTicked(wizard_, CbOkudum2, WizardHost::UyariPage3);
}

// Going back asks for no tick.
void WarningsPage::SbGeri1Click()
{
    wizard_.ShowWizardPage(WizardHost::UyariPage1);
}

void WarningsPage::SbCikis2Click()
{
    wizard_.endWizard();
}

// The address comes from the wizard's settings at each click, and the wizard stays on this page.
void WarningsPage::SbYeniemailClick()
{
    wizard_.OpenWebPage(wizard_.settings().helpPageUrl);
}

// The last of the rule pages before the nick is chosen. Only the heading is red; the warnings
// themselves stay green.
ImportantWarningsPage::ImportantWarningsPage(WizardHost &wizard, QWidget *sheet)
    : WizardPage(wizard, sheet)
{
    QWidget *p3 = Panel4 = addPanel("Panel4");
    Label15 = heading(p3, "Label15", QStringLiteral("Önemli Uyarılar:"), kR);
    Label16 = line(p3, "Label16", 32, 104, QStringLiteral("1- Email adresinizin güvenliğinden siz sorumlusunuz"), kG);
    Label17 = line(p3, "Label17", 32, 148,
                   QStringLiteral("2- Nick şifrenizi çaldırmanız durumunda email adresinizle kurtarabilirsiniz."), kG);
    // Here too names and order differ: Label19 is warning 3 and Label18 warning 4.
    Label19 = line(
        p3, "Label19", 32, 192,
        QStringLiteral("3- Email adresinizi çaldırmanız durumunda güvenlik kodu ile nicki kurtarabilirsiniz"), kG);
    Label18 = line(
        p3, "Label18", 32, 236,
        QStringLiteral("4- Güvenlik kodu bilgilerini bir başkası ile paylaşırsanız nickinizi kurtaramazsınız"), kG);
    // The two adjacent literals form one string; the space before the closing quote of the first
    // keeps the words apart.
    Label20 = line(p3, "Label20", 32, 280,
                   QStringLiteral("5- Email adresinizi çaldırıp güvenlik kodunuzu da hatırlayamazsanız nickinizi "
                                  "kurtaramazsınız!"),
                   kG);
    Label33 = line(p3, "Label33", 32, 324, QStringLiteral("6- Nickinizi satın aldıktan sonra değiştiremezsiniz."), kG);
    CbOkudum3 = acknowledgeBox(p3, "CbOkudum3");
    SbGeri2 = button(p3, "SbGeri2", 32, 460, QStringLiteral("<< Geri"), kG);
    Sbileri3 = button(p3, "Sbileri3", 157, 460, QStringLiteral("İleri >>"), kG);
    SbCikis3 = button(p3, "SbCikis3", 321, 460, QStringLiteral("Çıkış"), kG);

    connect(Sbileri3, &QToolButton::clicked, this, &ImportantWarningsPage::Sbileri3Click);
    connect(SbGeri2, &QToolButton::clicked, this, &ImportantWarningsPage::SbGeri2Click);
    connect(SbCikis3, &QToolButton::clicked, this, &ImportantWarningsPage::SbCikis3Click);
}

// The way out of the rules: with the box ticked, the wizard goes on to the nick page.
void ImportantWarningsPage::Sbileri3Click()
{
    forwardIfTicked(wizard_, CbOkudum3, WizardHost::NickPage);
}

// Returns to the page whose forward button leads here, so back and forward stay a pair; change
// both targets together if a page is put between them.
void ImportantWarningsPage::SbGeri2Click()
{
    wizard_.ShowWizardPage(WizardHost::UyariPage2);
}

void ImportantWarningsPage::SbCikis3Click()
{
    wizard_.endWizard();
}
