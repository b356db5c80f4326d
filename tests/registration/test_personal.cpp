// The personal details page: its controls, the focus chain, the checks of "İleri >>" and
// the move to the account page.
#include "common/ModalDriver.h"
#include "common/Typing.h"
#include "nick/NickComposer.h"
#include "nick/TMySpeedButton.h"
#include "registration/AccountPage.h"
#include "registration/PersonalChecks.h"
#include "registration/PersonalPage.h"
#include "shell/TPageControl.h"
#include "wizard/TfrmZazIrod.h"
#include "support/Controls.h"
#include "support/Cp1254.h"
#include "support/SharedTexts.h"
#include "support/TMaskEdit.h"
#include "support/TRadioGroup.h"

#include <QApplication>
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using registration::PersonalRefusal;

namespace {

// Starts from the compiled settings and replaces only the site address, so the tests do not depend
// on the compiled one.
Settings testSettings()
{
    Settings s = Settings::compiled();
    s.siteAddress = "www.ornek.test";
    return s;
}

// Composes the nick on page 4 and confirms it, which opens page 5.
void acceptNick(TfrmZazIrod &w, const QByteArray &nick)
{
    // The clicks add to the nick already composed, so a second call extends it: "AB@" and then "C"
    // gives "AB@C".
    w.ShowWizardPage(TfrmZazIrod::NickPage);
    const auto buttons = w.page<NickComposer>()->PNickPanel->findChildren<TMySpeedButton *>();
    for (char c : nick)
        for (TMySpeedButton *b : buttons)
            if (b->CharCode == quint8(c))
                QTest::mouseClick(b, Qt::LeftButton);
    ModalDriver driver;
    // The click on Sbileri4 opens one window that has to be accepted before page 5 comes up, so
    // the answer is queued first.
    driver.ok();
    QTest::mouseClick(w.page<NickComposer>()->Sbileri4, Qt::LeftButton);
    // A failed check in a helper leaves only the helper; the calling test is marked as failed but
    // goes on.
    QCOMPARE(w.PC->ActivePageIndex(), int(TfrmZazIrod::AdSoyadPage));
}

// Types the age as the user would: from the first place on; "_" leaves a place empty.
void typeAge(TMaskEdit *e, const QString &age)
{
    e->setFocus();
    // The age starts from the first place whatever was done to the edit before.
    e->setCursorPosition(0);
    for (QChar c : age) {
        // The right arrow steps over a place without filling it, so "_5" leaves the first place
        // empty and puts 5 in the second.
        if (c == QLatin1Char('_'))
            QTest::keyClick(e, Qt::Key_Right);
        else
            typeText(e, QString(c));
    }
}

// The input for fill(). For gender and city -1 means that nothing is chosen; otherwise they are
// the index of the radio button and of the row in the city list. The age is written in the form
// typeAge() takes.
struct Entries {
    QString first, surname;
    int gender;
    int city;
    QString age;
};

void fill(PersonalPage *p, const Entries &e)
{
    p->EKad->setText(e.first);
    p->EKSoyad->setText(e.surname);
    // A negative gender makes no click and leaves the group as it is. The click goes near the top
    // left corner because a radio button reacts only on its mark and text, and the default point,
    // the middle of a wide button, may miss both.
    if (e.gender >= 0)
        QTest::mouseClick(p->RGKCins->Buttons(e.gender), Qt::LeftButton, {}, QPoint(5, 5));
    p->CBKSehir->setCurrentIndex(e.city);
    // The age comes last and takes the focus with it; a test that looks at the focus must set it
    // again after fill().
    typeAge(p->MeKYas, e.age);
}

} // namespace

// Covers the page at three levels: checkPersonal() alone on bytes, single controls driven by key
// and mouse, and the whole step from the nick page to the account page. The tests that use the
// page build their own window, so no entry passes from one test to the next.
class TestPersonal : public QObject {
    Q_OBJECT
private slots:
    void cleanup();

    void checks_data();
    void checks();

    void controlsAtStart();
    void ageEditShowsEmptyPlaces_data();
    void ageEditShowsEmptyPlaces();
    void ageEditClicked_data();
    void ageEditClicked();
    void focusChain();
    void genderChosenByKeyboard_data();
    void genderChosenByKeyboard();
    void cityList();
    void nextButton_data();
    void nextButton();
    void successCarriesNickToAccountPage();
    void entriesSurviveGoingBack();
    void nickBoxesChangeNothing_data();
    void nickBoxesChangeNothing();
    void exitClosesTheWindow();
};

// Qt Test calls this after each row as well as after each plain test, also when a failed check
// returned early.
void TestPersonal::cleanup()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        w->close();
}

// Rows that break two rules fix which one is reported: missing entries come before the age, a
// half-filled age before a quote, and a quote before the length of a name.
void TestPersonal::checks_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("surname");
    QTest::addColumn<int>("gender");
    QTest::addColumn<QByteArray>("city");
    QTest::addColumn<QByteArray>("age");
    QTest::addColumn<int>("refusal");
    const QByteArray name30(30, 'a');
    const QByteArray name31(31, 'a');
    QTest::newRow("all right") << QByteArray("Ali") << QByteArray("Veli") << 0 << QByteArray("Van")
                               << QByteArray("25") << int(PersonalRefusal::None);
    // Blanks and tabs alone count as an empty name.
    QTest::newRow("blank first name") << QByteArray(" \t ") << QByteArray("Veli") << 0 << QByteArray("Van")
                                      << QByteArray("25") << int(PersonalRefusal::FillIn);
    QTest::newRow("no gender") << QByteArray("Ali") << QByteArray("Veli") << -1 << QByteArray("Van")
                               << QByteArray("25") << int(PersonalRefusal::FillIn);
    // The age 99 is out of range too, but the missing city is reported first.
    QTest::newRow("no city before age range") << QByteArray("Ali") << QByteArray("Veli") << 1 << QByteArray()
                                              << QByteArray("99") << int(PersonalRefusal::FillIn);
    // The underscore marks a place left empty, so "5_" is an age not filled in, reported ahead of
    // the quote in the first name.
    QTest::newRow("half age before quote") << QByteArray("A\"li") << QByteArray("Veli") << 1 << QByteArray("Van")
                                           << QByteArray("5_") << int(PersonalRefusal::AgeNotFilled);
    // With the quote the surname has 32 bytes and would also be too long.
    QTest::newRow("quote before length") << QByteArray("Ali") << name31 + '"' << 1 << QByteArray("Van")
                                         << QByteArray("25") << int(PersonalRefusal::Quote);
    QTest::newRow("thirty") << name30 << name30 << 1 << QByteArray("Van") << QByteArray("25")
                            << int(PersonalRefusal::None);
    // The blank in front counts: 1 + 30 = 31 bytes is over the limit of 30, so the name is not
    // trimmed before it is measured.
    QTest::newRow("thirty-one with blanks") << QByteArray(" ") + name30 << QByteArray("Veli") << 1
                                            << QByteArray("Van") << QByteArray("25")
                                            << int(PersonalRefusal::NameTooLong);
    // Twenty bytes is the longest city accepted; the next row is one over.
    QTest::newRow("city of 20") << QByteArray("Ali") << QByteArray("Veli") << 1 << QByteArray(20, 'k')
                                << QByteArray("25") << int(PersonalRefusal::None);
    QTest::newRow("city of 21") << QByteArray("Ali") << QByteArray("Veli") << 1 << QByteArray(21, 'k')
                                << QByteArray("25") << int(PersonalRefusal::CityTooLong);
    QTest::newRow("age not a number") << QByteArray("Ali") << QByteArray("Veli") << 1 << QByteArray("Van")
                                      << QByteArray("1x") << int(PersonalRefusal::AgeNotNumber);
    // A complete number, so it is the range that refuses it: 9 lies below the lowest age, and 79
    // in the next row above the highest.
    QTest::newRow("age 09") << QByteArray("Ali") << QByteArray("Veli") << 1 << QByteArray("Van") << QByteArray("09")
                            << int(PersonalRefusal::AgeOutOfRange);
    QTest::newRow("age 79") << QByteArray("Ali") << QByteArray("Veli") << 1 << QByteArray("Van") << QByteArray("79")
                            << int(PersonalRefusal::AgeOutOfRange);
}

void TestPersonal::checks()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, surname);
    QFETCH(int, gender);
    QFETCH(QByteArray, city);
    QFETCH(QByteArray, age);
    QFETCH(int, refusal);
    // The values are matched to the fields by position, so their order here must follow
    // PersonalEntries.
    registration::PersonalEntries e{first, surname, gender, city, age};
    QCOMPARE(int(registration::checkPersonal(e)), refusal);
}

void TestPersonal::controlsAtStart()
{
    TfrmZazIrod w(testSettings());
    PersonalPage *p = w.page<PersonalPage>();
    // No gender is chosen at first, which is why checkPersonal() has a case for -1.
    QCOMPARE(p->RGKCins->ItemIndex(), -1);
    QCOMPARE(p->RGKCins->Buttons(0)->text(), QStringLiteral("Erkek"));
    QCOMPARE(p->RGKCins->Buttons(1)->text(), QStringLiteral("Bayan"));
    // EditText() shows each empty place as an underscore, so an untouched age reads "__" and not
    // as an empty text.
    QCOMPARE(p->MeKYas->EditText(), QStringLiteral("__"));
    QCOMPARE(p->CBKSehir->currentIndex(), -1);
    QVERIFY(p->CBKSehir->currentText().isEmpty());
    // A list that cannot be edited limits the city to the rows checked below.
    QVERIFY(!p->CBKSehir->isEditable());
    // Every city fits the code page and the city check.
    for (int i = 0; i < p->CBKSehir->count(); ++i) {
        const auto city = cp1254::fromUnicode(p->CBKSehir->itemText(i));
        // The conversion yields nothing for text outside the code page, so that is tested before
        // the size is read.
        QVERIFY(city && city->size() <= registration::kMaxCityLength);
    }
    // The edits stop at the same length that checkPersonal() accepts for a name.
    QCOMPARE(p->EKad->maxLength(), 30);
    QCOMPARE(p->EKSoyad->maxLength(), 30);
}

// Here an underscore in the keys stands for a step to the right, not for a typed character,
// because the keys go through typeAge().
void TestPersonal::ageEditShowsEmptyPlaces_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("editText");
    QTest::newRow("one digit") << QStringLiteral("5") << QStringLiteral("5_");
    QTest::newRow("second place only") << QStringLiteral("_7") << QStringLiteral("_7");
    // A refused key does not use up a place: of the four keys only 4 is taken, and it lands in the
    // first place.
    QTest::newRow("letters and signs refused") << QStringLiteral("a-\"4") << QStringLiteral("4_");
    // The third digit is dropped; it neither replaces the second nor pushes the first one out.
    QTest::newRow("third digit has no place") << QStringLiteral("123") << QStringLiteral("12");
    // Digits of other scripts have no place in the code page.
    QTest::newRow("Arabic-Indic digits") << QStringLiteral("٣٤") << QStringLiteral("__");
    QTest::newRow("full-width digits") << QStringLiteral("２５") << QStringLiteral("__");
    QTest::newRow("Devanagari digit after a digit") << QStringLiteral("3५") << QStringLiteral("3_");
}

void TestPersonal::ageEditShowsEmptyPlaces()
{
    QFETCH(QString, keys);
    QFETCH(QString, editText);
    TfrmZazIrod w(testSettings());
    w.show();
    w.ShowWizardPage(TfrmZazIrod::AdSoyadPage);
    // The age is entered as key presses because the refusal of single keys is what the rows are
    // about.
    typeAge(w.page<PersonalPage>()->MeKYas, keys);
    QCOMPARE(w.page<PersonalPage>()->MeKYas->EditText(), editText);
}

void TestPersonal::ageEditClicked_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<double>("at"); // where the click lands, as a share of the field's width
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("editText");
    // Behind the last place, or anywhere in a field with every place empty: typing must
    // land from the first empty place on.
    QTest::newRow("empty, behind the last place") << QString() << 0.95 << QStringLiteral("25") << QStringLiteral("25");
    // One place is filled, so the first empty one is the second: 5 goes behind the 2 and gives
    // "25".
    QTest::newRow("first place filled, behind the last place")
        << QStringLiteral("2") << 0.95 << QStringLiteral("5") << QStringLiteral("25");
    QTest::newRow("empty, in its middle") << QString() << 0.5 << QStringLiteral("25") << QStringLiteral("25");
    // The click aims at the second place, but the digit still has to land in the first: "3_" and
    // not "_3".
    QTest::newRow("empty, on the second place") << QString() << 0.6 << QStringLiteral("3") << QStringLiteral("3_");
}

void TestPersonal::ageEditClicked()
{
    QFETCH(QString, before);
    QFETCH(double, at);
    QFETCH(QString, keys);
    QFETCH(QString, editText);
    TfrmZazIrod w(testSettings());
    w.show();
    w.ShowWizardPage(TfrmZazIrod::AdSoyadPage);
    TMaskEdit *e = w.page<PersonalPage>()->MeKYas;
    // An empty text types nothing and only puts the cursor in the first place.
    typeAge(e, before);
    // The share is turned into pixels: in a field 100 wide, 0.95 means a click at 95, half-way
    // down.
    QTest::mouseClick(e, Qt::LeftButton, {}, QPoint(int(e->width() * at), e->height() / 2));
    // The keys are sent without typeAge(), which would move the cursor to the start and hide where
    // the click had put it.
    QTest::keyClicks(e, keys);
    QCOMPARE(e->EditText(), editText);
}

void TestPersonal::focusChain()
{
    TfrmZazIrod w(testSettings());
    w.show();
    // QApplication::focusWidget() is null while no window of the program is active, so the checks
    // below need an active window.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // The page is opened through EnterWizardPage() here, and the first name must have the focus
    // straight afterwards.
    w.EnterWizardPage(TfrmZazIrod::AdSoyadPage);
    PersonalPage *p = w.page<PersonalPage>();
    QCOMPARE(QApplication::focusWidget(), p->EKad);

    // Other keys do not move on; Enter moves on and still reaches the edit.
    QSignalSpy returned(p->EKad, &QLineEdit::returnPressed);
    QTest::keyClick(p->EKad, Qt::Key_A);
    QCOMPARE(QApplication::focusWidget(), p->EKad);
    QTest::keyClick(p->EKad, Qt::Key_Return);
    QCOMPARE(returned.count(), 1);
    QCOMPARE(QApplication::focusWidget(), p->EKSoyad);
    // This is the Enter key of the number pad; the main one was used in the line for the first
    // name, and both must move on.
    QTest::keyClick(p->EKSoyad, Qt::Key_Enter);
    // The focus lies on something inside the group, not on the group itself, so the test asks for
    // an ancestor.
    QVERIFY(p->RGKCins->isAncestorOf(QApplication::focusWidget()));
    QTest::mouseClick(p->RGKCins->Buttons(1), Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(p->RGKCins->ItemIndex(), 1);
    // The focus may move only after the click has returned, so the comparison is repeated while
    // events are handled.
    QTRY_COMPARE(QApplication::focusWidget(), p->MeKYas);
    // Typing starts in the first place of the age.
    typeText(p->MeKYas, QStringLiteral("7"));
    QCOMPARE(p->MeKYas->EditText(), QStringLiteral("7_"));
    QTest::keyClick(p->MeKYas, Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), p->CBKSehir);
    // Only the letter typed at the start is in the edit; the Enter key left no character behind.
    QCOMPARE(p->EKad->text(), QStringLiteral("a"));
}

// The space bar chooses the button that has the focus, while an arrow key chooses its neighbour.
// Both must be followed by the move to the age, just as a mouse click is.
void TestPersonal::genderChosenByKeyboard_data()
{
    QTest::addColumn<int>("before"); // the item chosen before, -1 for none
    QTest::addColumn<int>("focused");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("after");
    QTest::newRow("space on Erkek") << -1 << 0 << int(Qt::Key_Space) << 0;
    QTest::newRow("space on Bayan") << -1 << 1 << int(Qt::Key_Space) << 1;
    QTest::newRow("arrow right from Erkek") << 0 << 0 << int(Qt::Key_Right) << 1;
    QTest::newRow("arrow left from Bayan") << 1 << 1 << int(Qt::Key_Left) << 0;
}

void TestPersonal::genderChosenByKeyboard()
{
    QFETCH(int, before);
    QFETCH(int, focused);
    QFETCH(int, key);
    QFETCH(int, after);
    TfrmZazIrod w(testSettings());
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.ShowWizardPage(TfrmZazIrod::AdSoyadPage);
    PersonalPage *p = w.page<PersonalPage>();
    // The earlier choice is set before the focus, so whatever it does to the focus is overridden
    // by the next step.
    p->RGKCins->setItemIndex(before);
    QRadioButton *b = p->RGKCins->Buttons(focused);
    b->setFocus(Qt::TabFocusReason);
    // Confirms the starting point; with the focus elsewhere the last check could pass without the
    // key having done anything.
    QCOMPARE(QApplication::focusWidget(), b);
    QTest::keyClick(b, Qt::Key(key));
    QCOMPARE(p->RGKCins->ItemIndex(), after);
    QTRY_COMPARE(QApplication::focusWidget(), p->MeKYas);
}

// Compares the whole list in order. İstanbul stands in it twice, at index 0 for quick choice and
// at index 43 among the cities with İ. Other tests pick cities by index, so a row put in or taken
// out moves their choices too.
void TestPersonal::cityList()
{
    const QStringList expected = {
        "İstanbul", "Almanya", "Yurt Dışı", "Adana", "Adıyaman", "Afyon", "Ağrı", "Aksaray", "Amasya",
        "Ankara", "Antalya", "Ardahan", "Artvin", "Aydın", "Balıkesir", "Bartın", "Batman", "Bayburt",
        "Bilecik", "Bingöl", "Bitlis", "Bolu", "Burdur", "Bursa", "Çanakkale", "Çankırı", "Çorum",
        "Denizli", "Diyarbakır", "Düzce", "Edirne", "Elazığ", "Erzincan", "Erzurum", "Eskişehir",
        "Gaziantep", "Giresun", "Gümüşhane", "Hakkari", "Hatay", "Iğdır", "Isparta", "İçel", "İstanbul",
        "İzmir", "Kahramanmaraş", "Karabük", "Karaman", "Kars", "Kastamonu", "Kayseri", "Kırklareli",
        "Kırıkkale", "Kırşehir", "Kilis", "Kocaeli(izmit)", "Konya", "Kütahya", "Malatya", "Manisa",
        "Mardin", "Muğla", "Muş", "Nevşehir", "Niğde", "Ordu", "Osmaniye", "Rize", "Sakarya(Adapazarı)",
        "Samsun", "Siirt", "Sinop", "Sivas", "Şanlıurfa", "Şırnak", "Tekirdağ", "Tokat", "Trabzon",
        "Tunceli", "Uşak", "Van", "Yalova", "Yozgat", "Zonguldak"};
    // Guards the list in this test itself against a lost or doubled line.
    QCOMPARE(expected.size(), 84);
    TfrmZazIrod w(testSettings());
    QStringList shown;
    for (int i = 0; i < w.page<PersonalPage>()->CBKSehir->count(); ++i)
        shown << w.page<PersonalPage>()->CBKSehir->itemText(i);
    QCOMPARE(shown, expected);
}

// Takes the rules of checks_data() through the real controls and adds what the user sees: the
// notice and where the focus ends up.
void TestPersonal::nextButton_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("surname");
    QTest::addColumn<int>("gender");
    QTest::addColumn<int>("city");
    QTest::addColumn<QString>("age");
    QTest::addColumn<QString>("notice"); // empty: page 6 opens
    QTest::addColumn<bool>("focusToAge");

    const QString fill = texts::kFillIn.toQString();
    const QString age = registration::kAgeInvalid.toQString();
    QTest::newRow("all right") << "Ali" << "Veli" << 0 << 5 << "25" << QString() << false;
    // This row and the next accept both İstanbul entries and, with 10 and 78, the lowest and the
    // highest age.
    QTest::newRow("İstanbul first") << "Ali" << "Veli" << 1 << 0 << "10" << QString() << false;
    QTest::newRow("İstanbul in its row") << "Ali" << "Veli" << 1 << 43 << "78" << QString() << false;
    // Blanks around a name are no reason to refuse it.
    QTest::newRow("names with blanks around") << "  Ali " << " Veli  " << 0 << 5 << "25" << QString() << false;
    QTest::newRow("blank first name") << "   " << "Veli" << 0 << 5 << "25" << fill << false;
    QTest::newRow("blank surname") << "Ali" << "    " << 0 << 5 << "25" << fill << false;
    QTest::newRow("no gender") << "Ali" << "Veli" << -1 << 5 << "25" << fill << false;
    // The age would be refused too, but the missing city decides the notice.
    QTest::newRow("no city, age 79") << "Ali" << "Veli" << 0 << -1 << "79" << fill << false;
    // A half-filled age shows the same notice as a missing entry. What tells them apart is the
    // focus, which goes to the age here and stays put in the rows above.
    QTest::newRow("age 5_ before quote") << "A\"li" << "Veli" << 0 << 5 << "5" << fill << true;
    QTest::newRow("age left empty") << "Ali" << "Veli" << 0 << 5 << "" << fill << true;
    // The second place alone is not enough either: "_5" is half filled, not the age 5.
    QTest::newRow("age _5") << "Ali" << "Veli" << 0 << 5 << "_5" << fill << true;
    QTest::newRow("quote in first name") << "Al\"i" << "Veli" << 0 << 5 << "25" << texts::kQuote.toQString()
                                         << false;
    QTest::newRow("quote in surname") << "Ali" << "\"" << 0 << 5 << "25" << texts::kQuote.toQString() << false;
    // Both places are filled, so the notice is the one for an invalid age, and the focus is not
    // moved.
    QTest::newRow("age 09") << "Ali" << "Veli" << 0 << 5 << "09" << age << false;
    QTest::newRow("age 79") << "Ali" << "Veli" << 0 << 5 << "79" << age << false;
}

void TestPersonal::nextButton()
{
    QFETCH(QString, first);
    QFETCH(QString, surname);
    QFETCH(int, gender);
    QFETCH(int, city);
    QFETCH(QString, age);
    QFETCH(QString, notice);
    QFETCH(bool, focusToAge);

    TfrmZazIrod w(testSettings());
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.ShowWizardPage(TfrmZazIrod::AdSoyadPage);
    PersonalPage *p = w.page<PersonalPage>();
    fill(p, {first, surname, gender, city, age});
    // fill() ends in the age edit. The focus is taken away from it so that a move to the age can
    // be seen, and so that staying put can be told from moving.
    p->EKSoyad->setFocus();

    ModalDriver driver;
    // An answer is queued only for rows that expect a notice.
    if (!notice.isEmpty())
        driver.ok();
    QTest::mouseClick(p->Sbileri5, Qt::LeftButton);

    if (notice.isEmpty()) {
        QVERIFY(driver.records().isEmpty());
        QCOMPARE(w.PC->ActivePageIndex(), int(TfrmZazIrod::SifreemailPage));
        // Success leaves the name in the edit as it was entered, including the blanks around it.
        QCOMPARE(p->EKad->text(), first);
        // The entries hold the city as code page bytes, taken from the chosen row.
        QCOMPARE(p->entries().city, cp1254::fromUnicode(p->CBKSehir->itemText(city)).value());
        return;
    }
    QCOMPARE(driver.records().size(), 1);
    QCOMPARE(driver.records()[0].text, notice);
    QCOMPARE(driver.records()[0].timerMs, 4000);
    QCOMPARE(w.PC->ActivePageIndex(), int(TfrmZazIrod::AdSoyadPage));
    // The window's own focus widget is asked, which is remembered even while the window is not
    // active.
    QCOMPARE(w.focusWidget(), focusToAge ? static_cast<QWidget *>(p->MeKYas)
                                                         : static_cast<QWidget *>(p->EKSoyad));
    // A refusal clears nothing.
    QCOMPARE(p->EKad->text(), first);
    QCOMPARE(p->EKSoyad->text(), surname);
    QCOMPARE(p->RGKCins->ItemIndex(), gender);
    QCOMPARE(p->CBKSehir->currentIndex(), city);
}

void TestPersonal::successCarriesNickToAccountPage()
{
    TfrmZazIrod w(testSettings());
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // The ß is a byte above 7F and the | is no letter, so the nick tests more than plain capitals.
    acceptNick(w, cp1254::fromUnicode(QStringLiteral("Qß|")).value());
    fill(w.page<PersonalPage>(), {QStringLiteral("Ayşe"), QStringLiteral("Çelik"), 1, 43, QStringLiteral("30")});

    ModalDriver driver;
    QTest::mouseClick(w.page<PersonalPage>()->Sbileri5, Qt::LeftButton);
    QVERIFY(driver.records().isEmpty());
    QCOMPARE(w.PC->ActivePageIndex(), int(TfrmZazIrod::SifreemailPage));
    QCOMPARE(w.page<AccountPage>()->LSonNick3->text(), QStringLiteral("Qß|"));
    // Only the Q changes in the lower-case form; ß and | stay the same.
    QCOMPARE(w.page<AccountPage>()->LSonNick4->text(), QStringLiteral("qß|"));
    // The account page must be ready for typing, with the focus in EKSifre.
    QCOMPARE(w.focusWidget(), w.page<AccountPage>()->EKSifre);
}

void TestPersonal::entriesSurviveGoingBack()
{
    TfrmZazIrod w(testSettings());
    w.show();
    acceptNick(w, "AB@");
    PersonalPage *p = w.page<PersonalPage>();
    // The age is left half filled on purpose; going back must not require complete entries.
    fill(p, {QStringLiteral("Ali"), QStringLiteral("Veli"), 0, 7, QStringLiteral("4")});

    QTest::mouseClick(p->SbGeri3, Qt::LeftButton);
    QCOMPARE(w.PC->ActivePageIndex(), int(TfrmZazIrod::NickPage));
    // A longer nick accepted on the way back.
    acceptNick(w, "C");
    QCOMPARE(p->LSonNick1->text(), QStringLiteral("AB@C"));
    // Both labels must follow the new nick, the second with its letters in lower case.
    QCOMPARE(p->LSonNick2->text(), QStringLiteral("ab@c"));
    QCOMPARE(p->EKad->text(), QStringLiteral("Ali"));
    QCOMPARE(p->EKSoyad->text(), QStringLiteral("Veli"));
    QCOMPARE(p->RGKCins->ItemIndex(), 0);
    QCOMPARE(p->CBKSehir->currentIndex(), 7);
    // Even the empty place survives: the age is neither cleared nor completed on the way.
    QCOMPARE(p->MeKYas->EditText(), QStringLiteral("4_"));
}

// The four labels belong to two pages but must behave alike, so they share one test and are looked
// up by object name.
void TestPersonal::nickBoxesChangeNothing_data()
{
    QTest::addColumn<QString>("label");
    for (const char *name : {"LSonNick1", "LSonNick2", "LSonNick3", "LSonNick4"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestPersonal::nickBoxesChangeNothing()
{
    QFETCH(QString, label);
    TfrmZazIrod w(testSettings());
    w.show();
    w.shared().acceptedNick = "AB@";
    // Both pages are asked for before the search, so that a label of either one can be found.
    w.page<PersonalPage>();
    w.page<AccountPage>();
    auto *l = w.findChild<QLabel *>(label);
    QVERIFY(l);
    // A label can be clicked only on the page that is showing. Labels inside Panel5 belong to page
    // 5 and the others to page 6.
    w.ShowWizardPage(l->parentWidget() == w.page<PersonalPage>()->Panel5 ? TfrmZazIrod::AdSoyadPage
                                                                        : TfrmZazIrod::SifreemailPage);
    // The text is read after the page has been shown, so it is what the user would click on.
    const QString before = l->text();

    QString shown;
    ModalDriver driver;
    driver.then([&](QWidget *modal) {
        auto *box = qobject_cast<QInputDialog *>(modal);
        // A failed check here ends only the step, not the test around it.
        QVERIFY(box);
        shown = box->textValue();
        // The text is changed and then accepted, not cancelled; otherwise an unchanged label would
        // prove nothing.
        box->setTextValue(QStringLiteral("XYZ"));
        // The queued call runs once the event loop takes over again, so the step has returned
        // before the box closes.
        QMetaObject::invokeMethod(box, "accept", Qt::QueuedConnection);
    });
    QTest::mouseClick(l, Qt::LeftButton, {}, QPoint(2, 2));
    QCOMPARE(driver.records().size(), 1);
    QCOMPARE(driver.records()[0].text, texts::kNickBoxTitle.toQString());
    // The box must offer the text of the clicked label, in capitals or lower case as the label
    // shows it.
    QCOMPARE(shown, before);
    QCOMPARE(l->text(), before);
}

void TestPersonal::exitClosesTheWindow()
{
    TfrmZazIrod w(testSettings());
    w.show();
    w.ShowWizardPage(TfrmZazIrod::AdSoyadPage);
    // The spy is made before the click because it misses earlier signals; the count of one also
    // rules out a second closing signal.
    QSignalSpy closing(w.life(), &WizardLife::closing);
    QTest::mouseClick(w.page<PersonalPage>()->SbCikis5, Qt::LeftButton);
    QVERIFY(!w.isVisible());
    QCOMPARE(closing.count(), 1);
}

QTEST_MAIN(TestPersonal)
#include "test_personal.moc"
