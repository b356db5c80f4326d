/*
 * Builds the personal details page and leads the user through it. The constructor lays out the
 * controls and connects them, and from then on the controls themselves hold the entries, which
 * entries() reads anew at each call. The forward button hands them to checkPersonal and changes
 * page when nothing was refused. Key presses in the edits arrive through eventFilter, which passes
 * them to per-field handlers that move the focus. The accepted nick comes from the wizard's shared
 * state, so it has to be there before shown() runs.
 */
#include "registration/PersonalPage.h"

#include "nick/NickBox.h"
#include "shell/Notices.h"
#include "support/Controls.h"
#include "support/MouseEvents.h"
#include "support/Cp1254.h"
#include "support/FixedRowDelegate.h"
#include "support/SharedTexts.h"
#include "support/TMaskEdit.h"
#include "support/TRadioGroup.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QToolButton>

using registration::PersonalRefusal;

namespace {

constexpr int kCityItemHeight = 16;

const QStringList &cities()
{
    // Built once, on the first call. İstanbul stands both at the head and in its alphabetical
    // place; entries() takes the text and not the row, so either row yields the same city. The
    // longest name, Sakarya(Adapazarı), has 18 characters and so stays within kMaxCityLength,
    // which is 20; check a new name against that limit.
    static const QStringList list = {
        QStringLiteral("İstanbul"), QStringLiteral("Almanya"), QStringLiteral("Yurt Dışı"),
        QStringLiteral("Adana"), QStringLiteral("Adıyaman"), QStringLiteral("Afyon"), QStringLiteral("Ağrı"),
        QStringLiteral("Aksaray"), QStringLiteral("Amasya"), QStringLiteral("Ankara"), QStringLiteral("Antalya"),
        QStringLiteral("Ardahan"), QStringLiteral("Artvin"), QStringLiteral("Aydın"), QStringLiteral("Balıkesir"),
        QStringLiteral("Bartın"), QStringLiteral("Batman"), QStringLiteral("Bayburt"), QStringLiteral("Bilecik"),
        QStringLiteral("Bingöl"), QStringLiteral("Bitlis"), QStringLiteral("Bolu"), QStringLiteral("Burdur"),
        QStringLiteral("Bursa"), QStringLiteral("Çanakkale"), QStringLiteral("Çankırı"), QStringLiteral("Çorum"),
        QStringLiteral("Denizli"), QStringLiteral("Diyarbakır"), QStringLiteral("Düzce"), QStringLiteral("Edirne"),
        QStringLiteral("Elazığ"), QStringLiteral("Erzincan"), QStringLiteral("Erzurum"),
        QStringLiteral("Eskişehir"), QStringLiteral("Gaziantep"), QStringLiteral("Giresun"),
        QStringLiteral("Gümüşhane"), QStringLiteral("Hakkari"), QStringLiteral("Hatay"), QStringLiteral("Iğdır"),
        QStringLiteral("Isparta"), QStringLiteral("İçel"), QStringLiteral("İstanbul"), QStringLiteral("İzmir"),
        QStringLiteral("Kahramanmaraş"), QStringLiteral("Karabük"), QStringLiteral("Karaman"),
        QStringLiteral("Kars"), QStringLiteral("Kastamonu"), QStringLiteral("Kayseri"),
        QStringLiteral("Kırklareli"), QStringLiteral("Kırıkkale"), QStringLiteral("Kırşehir"),
        QStringLiteral("Kilis"), QStringLiteral("Kocaeli(izmit)"), QStringLiteral("Konya"),
        QStringLiteral("Kütahya"), QStringLiteral("Malatya"), QStringLiteral("Manisa"), QStringLiteral("Mardin"),
        QStringLiteral("Muğla"), QStringLiteral("Muş"), QStringLiteral("Nevşehir"), QStringLiteral("Niğde"),
        QStringLiteral("Ordu"), QStringLiteral("Osmaniye"), QStringLiteral("Rize"),
        QStringLiteral("Sakarya(Adapazarı)"), QStringLiteral("Samsun"), QStringLiteral("Siirt"),
        QStringLiteral("Sinop"), QStringLiteral("Sivas"), QStringLiteral("Şanlıurfa"), QStringLiteral("Şırnak"),
        QStringLiteral("Tekirdağ"), QStringLiteral("Tokat"), QStringLiteral("Trabzon"), QStringLiteral("Tunceli"),
        QStringLiteral("Uşak"), QStringLiteral("Van"), QStringLiteral("Yalova"), QStringLiteral("Yozgat"),
        QStringLiteral("Zonguldak")
    };
    return list;
}

// Qt reports the main Enter key as Key_Return and the one on the number pad as Key_Enter, so both
// are tested.
bool isEnter(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

PersonalPage::PersonalPage(WizardHost &wizard, QWidget *sheet)
    : WizardPage(wizard, sheet)
{
    QWidget *p = Panel5 = addPanel("Panel5");
    const QColor caption = ui::rgb(ui::kBrown);

    // Both nick labels start empty; shown() gives them their text.
    LSonNick1 = ui::label(p, "LSonNick1", 32, 30, QString(), 16, ui::clWindowText());
    LSonNick2 = ui::label(p, "LSonNick2", 32, 62, QString(), 16, ui::clWindowText());
    LSonNick1->setCursor(Qt::PointingHandCursor);
    LSonNick2->setCursor(Qt::PointingHandCursor);

    Label25 = ui::label(p, "Label25", 59, 134, QStringLiteral("Ad   :"), 19, caption);
    EKad = ui::edit(p, "EKad", 118, 134, 121, 24, registration::kMaxNameLength);
    Label24 = ui::label(p, "Label24", 40, 171, QStringLiteral("Soyad :"), 19, caption);
    EKSoyad = ui::edit(p, "EKSoyad", 118, 171, 121, 24, registration::kMaxNameLength);

    Label26 = ui::label(p, "Label26", 32, 245, QStringLiteral("Cinsiyet :"), 19, caption);
    // The order of the captions fixes the gender numbers: entries() passes ItemIndex() on as it
    // is, and 0 means male and 1 female there. Swapping the two would register the wrong gender.
    RGKCins = new TRadioGroup(p, {QStringLiteral("Erkek"), QStringLiteral("Bayan")}, 2);
    RGKCins->setObjectName(QStringLiteral("RGKCins"));
    RGKCins->setFont(ui::msSansSerif(13));
    ui::setTextColor(RGKCins, caption);
    RGKCins->setGeometry(118, 234, 185, 36);

    Label27 = ui::label(p, "Label27", 32, 283, QStringLiteral("Yaş        :"), 19, caption);
    // Two places are enough for the accepted ages, 10 to 78.
    MeKYas = new TMaskEdit(p, 2);
    MeKYas->setObjectName(QStringLiteral("MeKYas"));
    MeKYas->setFont(ui::msSansSerif(13));
    MeKYas->setGeometry(118, 283, 27, 24);

    Label28 = ui::label(p, "Label28", 32, 321, QStringLiteral("Şehir     :"), 19, caption);
    CBKSehir = new QComboBox(p);
    CBKSehir->setObjectName(QStringLiteral("CBKSehir"));
    CBKSehir->setFont(ui::msSansSerif(13));
    CBKSehir->setEditable(false);
    // A view does not take ownership of its delegate, so the combo box is made its parent and
    // deletes it.
    CBKSehir->setItemDelegate(new FixedRowDelegate(kCityItemHeight, CBKSehir));
    CBKSehir->addItems(cities());
    // Adding items to an empty combo box selects the first one. This must therefore follow
    // addItems, or İstanbul would count as chosen without the user having touched the list.
    CBKSehir->setCurrentIndex(-1);
    CBKSehir->setGeometry(118, 321, 117, 24);

    SbGeri3 = ui::speedButton(p, "SbGeri3", 32, 460, 78, 29, QStringLiteral("<< Geri"), 19, caption);
    Sbileri5 = ui::speedButton(p, "Sbileri5", 157, 460, 78, 29, QStringLiteral("İleri >>"), 19, caption);
    SbCikis5 = ui::speedButton(p, "SbCikis5", 321, 460, 78, 29, QStringLiteral("Çıkış"), 19, caption);

    // Tab order follows the fields from top to bottom.
    QWidget::setTabOrder(EKad, EKSoyad);
    // Each call puts its second widget right after its first, so the chain is built in field
    // order. The two radio buttons are linked one by one.
    QWidget::setTabOrder(EKSoyad, RGKCins->Buttons(0));
    QWidget::setTabOrder(RGKCins->Buttons(0), RGKCins->Buttons(1));
    QWidget::setTabOrder(RGKCins->Buttons(1), MeKYas);
    QWidget::setTabOrder(MeKYas, CBKSehir);

    // These edits get the filter because Enter in them moves the focus; without it the three
    // KeyDown handlers would not be reached.
    for (QWidget *w : {static_cast<QWidget *>(EKad), static_cast<QWidget *>(EKSoyad), static_cast<QWidget *>(MeKYas)})
        w->installEventFilter(this);
    ui::onClick(LSonNick1, this, [this] { LSonNick1Click(); });
    ui::onClick(LSonNick2, this, [this] { LSonNick2Click(); });
    connect(RGKCins, &TRadioGroup::clicked, this, &PersonalPage::RGKCinsClick);
    connect(Sbileri5, &QToolButton::clicked, this, &PersonalPage::Sbileri5Click);
    connect(SbGeri3, &QToolButton::clicked, this, &PersonalPage::SbGeri3Click);
    connect(SbCikis5, &QToolButton::clicked, this, &PersonalPage::SbCikis5Click);
}

// The nick is read again at each call, so one changed after going back appears here. The first
// label takes it as stored; the second takes a lower-cased copy.
void PersonalPage::shown()
{
    const QByteArray &nick = wizard_.shared().acceptedNick;
    ui::setBytes(LSonNick1, nick);
    ui::setBytes(LSonNick2, cp1254::lowerAscii(nick));
}

void PersonalPage::entered()
{
    EKad->setFocus();
}

registration::PersonalEntries PersonalPage::entries() const
{
    registration::PersonalEntries e;
    e.firstName = ui::bytes(EKad);
    e.surname = ui::bytes(EKSoyad);
    e.gender = RGKCins->ItemIndex();
    // With no row selected the current text is empty, which is how PersonalEntries marks a missing
    // city.
    e.city = cp1254::fromUnicodeLossy(CBKSehir->currentText());
    // The text is taken with its blanks, so that checkPersonal can tell a half-filled age from one
    // that is not a number.
    e.ageEditText = cp1254::fromUnicodeLossy(MeKYas->EditText());
    return e;
}

void PersonalPage::Sbileri5Click()
{
    using hidden::bytesOf;
    // Pairs each refusal with its notice. FillIn and AgeNotFilled share a text but keep separate
    // rows, because the second also names the age edit. None needs no row, as it refuses nothing.
    const RefusalRow<PersonalRefusal> refusals[] = {
        {PersonalRefusal::FillIn, bytesOf<texts::kFillIn>},
        {PersonalRefusal::AgeNotFilled, bytesOf<texts::kFillIn>, MeKYas},
        {PersonalRefusal::Quote, bytesOf<texts::kQuote>},
        {PersonalRefusal::NameTooLong, bytesOf<registration::kNameTooLong>},
        {PersonalRefusal::CityTooLong, bytesOf<registration::kCityTooLong>},
        {PersonalRefusal::AgeNotNumber, bytesOf<registration::kAgeInvalid>, MeKYas},
        {PersonalRefusal::AgeOutOfRange, bytesOf<registration::kAgeInvalid>},
    };
    // The first failed check ends the click here, so the user stays on this page with the entries
    // untouched.
    if (ShowRefusal(registration::checkPersonal(entries()), refusals))
        return;
    wizard_.EnterWizardPage(WizardHost::SifreemailPage);
}

// Going back runs no check, so a half-filled page can be left this way.
void PersonalPage::SbGeri3Click()
{
    wizard_.ShowWizardPage(WizardHost::NickPage);
}

void PersonalPage::SbCikis5Click()
{
    wizard_.endWizard();
}

// Each of the two nick handlers passes its own label, so the box is given the spelling that was
// clicked.
void PersonalPage::LSonNick1Click()
{
    nick::ShowNickBox(LSonNick1);
}

void PersonalPage::LSonNick2Click()
{
    nick::ShowNickBox(LSonNick2);
}

// Enter works as a step forward: first name, surname, gender, then age and city. The step from
// gender to age is made by RGKCinsClick and not by a key.
void PersonalPage::EKadKeyDown(int key)
{
    if (isEnter(key))
        EKSoyad->setFocus();
}

void PersonalPage::EKSoyadKeyDown(int key)
{
    if (isEnter(key))
        RGKCins->setFocus();
}

void PersonalPage::MeKYasKeyDown(int key)
{
    if (isEnter(key))
        CBKSehir->setFocus();
}

// Choosing a gender carries the focus on to the age, which closes the gap between the surname's
// and the age's Enter handlers.
void PersonalPage::RGKCinsClick()
{
    MeKYas->setFocus();
}

// Runs before the watched edit sees the event, so the focus has already moved when the edit gets
// its Enter.
bool PersonalPage::eventFilter(QObject *watched, QEvent *event)
{
    // The type test comes first because the cast to QKeyEvent is valid for key events alone.
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (watched == EKad)
            EKadKeyDown(key);
        else if (watched == EKSoyad)
            EKSoyadKeyDown(key);
        else if (watched == MeKYas)
            MeKYasKeyDown(key);
    }
    // The key itself goes on to the edit unchanged.
    return false;
}
