// Every page and dialog against the table of its controls: place, size, caption, font
// height and weight, colour, cursor and tab stop.
#include "common/LayoutTable.h"
#include "security/TfrSanalKlavye.h"
#include "security/TfrmGuvenlikKayitOnay.h"
#include "security/TfrmGuvenlikKodu.h"
#include "shell/TPageControl.h"
#include "shell/TfrmMessageDlg.h"
#include "shell/TfrmShowmessage.h"
#include "wizard/TfrmZazIrod.h"

#include <QApplication>
#include <QTest>

#include <memory>

using namespace layout;

namespace {

// Colours of the pages.
constexpr int G = 0x123817, D = 0x2E2E2E, R = 0x691D18, B = 0x913500, Navy = 0x000080, White = 0xFFFFFF;
constexpr auto Hand = Qt::PointingHandCursor;
constexpr auto IBeam = Qt::IBeamCursor;
constexpr auto Arrow = Qt::ArrowCursor;

// A label that sizes itself to its text.
Control text(const char *name, int x, int y, const char *caption, int font, int colour,
             Weight weight = Weight::Any, Qt::CursorShape cursor = Arrow)
{
    // The place is given by its corner only and the size stays 0, because the size follows from
    // the text and the font. The caption is kept as a pointer, so it must outlive the row, as a
    // string literal does.
    return {name, QRect(x, y, 0, 0), caption, font, weight, colour, cursor, Tab::None};
}

// A flat speed button: never a tab stop.
Control button(const char *name, int x, int y, int w, int h, const char *caption, int font, int colour,
               Weight weight = Weight::Bold, Qt::CursorShape cursor = Hand)
{
    // Bold and the hand cursor are the defaults because the wizard's pages mostly use them. The
    // dialogs pass the arrow, and a few buttons pass their own weight.
    return {name, QRect(x, y, w, h), caption, font, weight, colour, cursor, Tab::None};
}

// A one-line edit in the tab order.
Control edit(const char *name, int x, int y, int w, int h, int font = 13, Tab tab = Tab::Stop,
             Qt::CursorShape cursor = IBeam)
{
    // Has no caption to compare and leaves weight and colour open. The tab argument is there for
    // edits that the Tab key passes over, such as the two on the result page.
    return {name, QRect(x, y, w, h), nullptr, font, Weight::Any, kAnyColour, cursor, tab};
}

Control panel(const char *name, QRect place, int colour)
{
    // For panels without a caption. One whose text matters, such as PMesajPanel, is written out in
    // full in its table.
    return {name, place, nullptr, 0, Weight::Any, colour, Arrow, Tab::None};
}

// The boxes of the rule pages and of the transfer warnings.
Control readBox(const char *name)
{
    // The four boxes share place, caption and look, so only the name differs. The contract box on
    // the account page is not one of them: it has another place and font and is a tab stop.
    return {name, QRect(32, 397, 233, 17), "Okudum ve Anladım", 16, Weight::Bold, R, Hand, Tab::None};
}

// The outer panel of each of the eleven pages has this place, so a change here moves the
// expectation for all of them.
const QRect kPagePanel(0, 0, 854, 575);

} // namespace

// Each x_data slot fills a table with one row per control and x checks a single control, so a
// failure names the control and the others are still checked. The wizard and the security form are
// made once and shared; no test may type into them or change a caption, since the tables hold the
// designed state.
class TestLayout : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void frame_data();
    void frame();
    void waitingPage_data();
    void waitingPage();
    void rulePage1_data();
    void rulePage1();
    void rulePage2_data();
    void rulePage2();
    void rulePage3_data();
    void rulePage3();
    void nickPage_data();
    void nickPage();
    void personalPage_data();
    void personalPage();
    void accountPage_data();
    void accountPage();
    void confirmationCodePage_data();
    void confirmationCodePage();
    void resultPage_data();
    void resultPage();
    void transferWarningsPage_data();
    void transferWarningsPage();
    void transferPage_data();
    void transferPage();
    void notice_data();
    void notice();
    void confirmation_data();
    void confirmation();
    void securityForm_data();
    void securityForm();
    void keyboard_data();
    void keyboard();
    void reviewDialog_data();
    void reviewDialog();
    // Does not show page 1 itself but reads it as rulePage1 left it. Qt Test runs the slots in the
    // order of their declaration, so this one has to stand after that.
    void pagePanelIsPaintedWhite();

private:
    void checkPage(int index);

    // Shared by the frame, the page tests and the painting test. The page shown changes from row
    // to row, but checkPage brings up its own page each time, so page rows do not depend on each
    // other.
    std::unique_ptr<TfrmZazIrod> wizard_;
    std::unique_ptr<TfrmGuvenlikKodu> form_;
};

// Runs once before the tests. If the check at its end fails, Qt Test runs none of them, so
// keyboard() can rely on the pointer being there.
void TestLayout::initTestCase()
{
    wizard_ = std::make_unique<TfrmZazIrod>(Settings::compiled());
    // The table in securityForm_data is written for the form in CreateMode; another mode would
    // need a table of its own.
    form_ = std::make_unique<TfrmGuvenlikKodu>(nullptr, TfrmGuvenlikKodu::CreateMode, false);
    form_->show(); // its keyboard is made when it is shown
    QVERIFY(form_->keyboard());
}

void TestLayout::cleanupTestCase()
{
    // In the reverse order of their making. The keyboard belongs to the form and is not to be used
    // after this.
    form_.reset();
    wizard_.reset();
}

void TestLayout::checkPage(int index)
{
    // QFETCH reads the row now running, so it works in a helper as well as in the test itself. The
    // column has to be called "control", as in keyboard_data.
    QFETCH(Control, control);
    wizard_->ShowWizardPage(index); // a page is built when it is first shown
    // Looks only inside the one page. Names come back elsewhere, Panel1 for instance on the
    // confirmation page, the security form, its keyboard and the message dialog, so the root
    // handed to check decides which control is meant.
    check(wizard_->PC->Pages(index), control);
}

// The first row is the window itself. The page control has the same 862 by 606, so the pages take
// up the whole client area.
void TestLayout::frame_data()
{
    addRows({
        {"frmZazIrod", QRect(0, 0, 862, 606), nullptr, 11, Weight::Any, kAnyColour, Arrow, Tab::None},
        {"PC", QRect(0, 0, 862, 606), nullptr, 13, Weight::Any, kAnyColour, Arrow, Tab::None},
        panel("TepePanel", QRect(3, 0, 858, 27), White),
    });
}

void TestLayout::frame()
{
    QFETCH(Control, control);
    check(wizard_.get(), control);
}

// The caption is the one the page starts with. Replies are written into this same panel, so the
// row holds only because this wizard never sends anything.
void TestLayout::waitingPage_data()
{
    addRows({
        {"PMesajPanel", kPagePanel, "İşleminiz yapılıyor. Lütfen bekleyiniz...", 24, Weight::Any, B, Arrow,
         Tab::None},
    });
}

void TestLayout::waitingPage()
{
    // The page tests use the page's index in PC, 0 for the waiting page up to 10 for the transfer.
    // A page put in between shifts the number of each one after it.
    checkPage(0);
}

// The numbered steps stand 44 pixels apart, from 104 to 324. Label8 continues step 6, so it comes
// only 29 pixels lower, at 353, and is set in by 20. Steps 1 to 5 are in one colour, step 6
// onwards in another.
void TestLayout::rulePage1_data()
{
    addRows({
        panel("Panel2", kPagePanel, White),
        text("Label1", 32, 56, "Bu Programda İzlenecek Adımlar:", 24, G),
        text("Label2", 32, 104, "1- Satın almak istediğiniz nicki oluşturursunuz", 19, G),
        text("Label3", 32, 148, "2- Email adresi, şifre vs. girdikten sonra güvenlik kodunu oluşturursunuz", 19, G),
        text("Label4", 32, 192, "3- Oluşturduğunuz güvenlik kodunu tekrar girersiniz", 19, G),
        text("Label5", 32, 236, "4- Email adresinize gelen onay kodunu ekrana yazıp gönderirsiniz", 19, G),
        text("Label6", 32, 280, "5- Nickiniz onayda bekler. Onaylandığı anda email adresinize bilgi gelir.", 19, D),
        text("Label7", 32, 324,
             "6- Nickiniz onaylandıktan sonra web sayfamızdan satın alma işlemi yapabilirsiniz", 19, D),
        text("Label8", 52, 353, "Satın alma yapmadan, onaylanan nick ile sisteme giriş yapamazsınız!", 19, D),
        readBox("CbOkudum1"),
        button("Sbileri1", 32, 460, 78, 29, "İleri >>", 19, G),
        button("Sbcikis1", 280, 460, 78, 29, "Çıkış", 19, G),
        button("SbPuanaktarim", 271, 524, 273, 29, "Süslü Nicke Puan Aktar", 19, R),
    });
}

void TestLayout::rulePage1()
{
    checkPage(1);
}

void TestLayout::pagePanelIsPaintedWhite()
{
    // The table holds the panel's palette; this is what is drawn. The sheet under the panel
    // has the window's own colour, so a panel that does not fill itself shows that instead.
    TTabSheet *sheet = wizard_->PC->Pages(1);
    QWidget *panel = sheet->findChild<QWidget *>(QStringLiteral("Panel2"));
    QVERIFY(panel);
    // Draws the sheet into a pixmap, so the wizard need not be on the screen.
    const QImage drawn = sheet->grab().toImage();
    // A corner of the panel that no control covers.
    const QPoint corner = panel->mapTo(sheet, QPoint(panel->width() - 4, panel->height() - 4));
    // childrenRect is the one rectangle around all the children, so this asks for more than a free
    // pixel. With the panel at 854 by 575 the point is (850, 571); the lowest button ends at 524 +
    // 29 = 553, well above it. A control added in that corner would fail here rather than give a
    // wrong colour below.
    QVERIFY(!panel->childrenRect().contains(panel->mapFrom(sheet, corner)));
    QCOMPARE(drawn.pixelColor(corner).name(), QStringLiteral("#ffffff"));
}

// The numbers in the names do not follow the order on the page: warning 3 is Label13 at 196 and
// warning 4 is Label12 at 240. Rows are matched by name, so take care not to put them in order by
// number.
void TestLayout::rulePage2_data()
{
    addRows({
        panel("Panel3", kPagePanel, White),
        text("Label9", 32, 56, "Uyarılar:", 24, G),
        text("Label10", 32, 104, "1- Nick kaydetme işlemini başkasına yaptırmayınız.", 19, G),
        text("Label11", 32, 148, "2- Nick oluştururken bilgisayar başında sizden başka kimse bulunmamalı", 19, G),
        text("Label13", 32, 196,
             "3- Güvenlik kodunu oluştururken dikkatli olun. Daha sonra unutma ihtimaliniz olmamalı", 19, G),
        text("Label12", 32, 240, "4- Yazacağınız email adresi yeni olmalı. Başka nicke ait olmamalı", 19, G),
        text("Label14", 32, 288,
             "5- Yeni email adresiniz yoksa devam etmeden önce nasıl oluşturacağınızı şuradan öğrenin!", 19, G),
        button("SbYeniemail", 473, 329, 319, 29, "Yeni Email Adresi Nasıl Alınır?", 19, R),
        readBox("CbOkudum2"),
        button("SbGeri1", 32, 460, 78, 29, "<< Geri", 19, G),
        button("Sbileri2", 157, 460, 78, 29, "İleri >>", 19, G),
        button("SbCikis2", 321, 460, 78, 29, "Çıkış", 19, G),
    });
}

void TestLayout::rulePage2()
{
    checkPage(2);
}

// Here the heading has the warning colour too. The names are out of order again: Label19 is
// warning 3, Label18 warning 4, and Label33 the last one.
void TestLayout::rulePage3_data()
{
    addRows({
        panel("Panel4", kPagePanel, White),
        text("Label15", 32, 56, "Önemli Uyarılar:", 24, R),
        text("Label16", 32, 104, "1- Email adresinizin güvenliğinden siz sorumlusunuz", 19, G),
        text("Label17", 32, 148, "2- Nick şifrenizi çaldırmanız durumunda email adresinizle kurtarabilirsiniz.", 19,
             G),
        text("Label19", 32, 192,
             "3- Email adresinizi çaldırmanız durumunda güvenlik kodu ile nicki kurtarabilirsiniz", 19, G),
        text("Label18", 32, 236,
             "4- Güvenlik kodu bilgilerini bir başkası ile paylaşırsanız nickinizi kurtaramazsınız", 19, G),
        text("Label20", 32, 280,
             "5- Email adresinizi çaldırıp güvenlik kodunuzu da hatırlayamazsanız nickinizi kurtaramazsınız!", 19,
             G),
        text("Label33", 32, 324, "6- Nickinizi satın aldıktan sonra değiştiremezsiniz.", 19, G),
        readBox("CbOkudum3"),
        button("SbGeri2", 32, 460, 78, 29, "<< Geri", 19, G),
        button("Sbileri3", 157, 460, 78, 29, "İleri >>", 19, G),
        button("SbCikis3", 321, 460, 78, 29, "Çıkış", 19, G),
    });
}

void TestLayout::rulePage3()
{
    checkPage(3);
}

// The six LNick labels show the nick being made, in pairs of font height 11, 13 and 16, and LHarf
// a single large character. All are empty in the table because nothing has been entered in this
// wizard; a test that clicks a character would break these rows.
void TestLayout::nickPage_data()
{
    addRows({
        panel("PNickPanel", kPagePanel, White),
        text("Label21", 16, 33, "Nick Görünümü:", 16, kWindowText),
        text("LNick1", 16, 67, "", 11, kWindowText, Weight::Any, Hand),
        text("LNick2", 16, 88, "", 11, kWindowText, Weight::Any, Hand),
        text("LNick3", 16, 118, "", 13, kWindowText, Weight::Any, Hand),
        text("LNick4", 16, 142, "", 13, kWindowText, Weight::Any, Hand),
        text("LNick5", 16, 198, "", 16, kWindowText, Weight::Any, Hand),
        text("LNick6", 16, 224, "", 16, kWindowText, Weight::Any, Hand),
        text("LHarf", 16, 496, "", 32, kWindowText),
        text("Label22", 320, 1, "Standart Karakterler:", 19, kWindowText),
        text("Label23", 320, 225, "°¤«| õzÊ£  Kª®ãkté®£ê® |»¤°", 19, kWindowText),
        button("Sbsil", 196, 292, 64, 23, "<< Sil", 16, G),
        button("Sbileri4", 320, 540, 78, 29, "İleri >>", 19, G),
        button("SbCikis4", 484, 540, 78, 29, "Çıkış", 19, G),
    });
}

void TestLayout::nickPage()
{
    checkPage(4);
}

// The LSonNick labels are empty for the same reason as on the nick page. Their colour is left
// open, unlike that of the captions beside the fields. RGKCins and CBKSehir are neither edits nor
// buttons, so their rows are written out.
void TestLayout::personalPage_data()
{
    addRows({
        panel("Panel5", kPagePanel, White),
        text("LSonNick1", 32, 30, "", 16, kAnyColour, Weight::Any, Hand),
        text("LSonNick2", 32, 62, "", 16, kAnyColour, Weight::Any, Hand),
        text("Label25", 59, 134, "Ad   :", 19, B),
        edit("EKad", 118, 134, 121, 24),
        text("Label24", 40, 171, "Soyad :", 19, B),
        edit("EKSoyad", 118, 171, 121, 24),
        text("Label26", 32, 245, "Cinsiyet :", 19, B),
        {"RGKCins", QRect(118, 234, 185, 36), nullptr, 13, Weight::Any, kAnyColour, Arrow, Tab::Any},
        text("Label27", 32, 283, "Yaş        :", 19, B),
        edit("MeKYas", 118, 283, 27, 24, 0),
        text("Label28", 32, 321, "Şehir     :", 19, B),
        {"CBKSehir", QRect(118, 321, 117, 24), nullptr, 0, Weight::Any, kAnyColour, Arrow, Tab::Stop},
        button("SbGeri3", 32, 460, 78, 29, "<< Geri", 19, B),
        button("Sbileri5", 157, 460, 78, 29, "İleri >>", 19, B),
        button("SbCikis5", 321, 460, 78, 29, "Çıkış", 19, B),
    });
}

void TestLayout::personalPage()
{
    checkPage(5);
}

// Do not work out one place from its neighbour: EKMail and its label both stand at 247, but
// EKMail2 stands at 285 and its label at 286. Lsozlesme is a label that acts as a link, hence the
// hand cursor and its own blue.
void TestLayout::accountPage_data()
{
    addRows({
        panel("PSifreMail", kPagePanel, White),
        text("LSonNick3", 32, 30, "", 16, kAnyColour, Weight::Any, Hand),
        text("LSonNick4", 32, 62, "", 16, kAnyColour, Weight::Any, Hand),
        text("LKSifre", 143, 128, "Şifre :", 19, B),
        edit("EKSifre", 202, 128, 121, 24),
        text("Label31", 87, 167, "Tekrar Şifre :", 19, B),
        edit("EKSifre2", 202, 167, 121, 0, 0),
        text("Label32", 332, 173, "( Şifrenizi tekrar girin )", 11, Navy),
        text("Label29", 88, 247, "Mail Adresi :", 19, B),
        edit("EKMail", 202, 247, 247, 24),
        text("LMailuyari1", 458, 255, "( E-Mail Adresinizi Yanlış Yazarsanız Nickinizi Alamazsınız! )", 11, 0xA60000),
        text("Label30", 32, 286, "Tekrar Mail Adresi :", 19, B),
        edit("EKMail2", 202, 285, 247, 0, 0),
        text("LMailuyari2", 458, 293, "( Bir üsttekinin aynısını tekrar girin )", 11, Navy),
        button("SbguvenlikKodu", 32, 335, 243, 29, "Güvenlik Kodu Oluşturun", 19, B),
        {"cbsozlesme", QRect(32, 398, 295, 17), "Sözleşmeyi Okudum ve Kabul ediyorum", 13, Weight::Bold, B, Hand,
         Tab::Stop},
        text("Lsozlesme", 332, 398, "Sözleşme", 13, 0x0000FF, Weight::Any, Hand),
        button("SbGeri4", 32, 460, 78, 29, "<< Geri", 19, B),
        button("Sbileri6", 157, 460, 78, 29, "İleri >>", 19, B),
        button("SbCikis6", 321, 460, 78, 29, "Çıkış", 19, B),
    });
}

void TestLayout::accountPage()
{
    checkPage(6);
}

// SbOnayla passes Weight::Any, so this button, unlike the others on the pages, is not held to
// bold.
void TestLayout::confirmationCodePage_data()
{
    addRows({
        panel("Panel1", kPagePanel, White),
        text("LOnay1", 8, 55,
             "Email adresinize onay kodu gönderilmiştir. 1 dakika içerisinde gönderilen emaili alıcaksınız.", 19, B),
        text("LOnay2", 8, 95, "Eposta kutunuzun gereksiz postalar(spam,junk) bölümünü de kontrol ediniz.", 19, B),
        text("LOnay3", 8, 151,
             "Adresinize email gelmezse adresinizi yanlış girmiş veya sistemimizde bir arıza oluşmuş olabilir", 19, B),
        text("LOnay4", 8, 179, "Bu durumda programı kapatıp 1 saat sonra tekrar kayıt olmayı denemelisiniz.", 19, B),
        text("LOnay5", 8, 260, "Email adresinize gönderilen onay kodunu aşağıdaki bölüme giriniz", 19, B),
        text("LOnayKodu", 8, 308, "Onay Kodu: ", 19, B),
        edit("EOnayKodu", 112, 309, 121, 24, 13),
        button("SbOnayla", 132, 340, 78, 29, "Onayla", 19, B, Weight::Any),
    });
}

void TestLayout::confirmationCodePage()
{
    checkPage(7);
}

// The two edits only show the finished nick and its key codes for copying, so they are expected
// outside the tab order and in the larger font. There is no way back from this page: the only
// button is the exit.
void TestLayout::resultPage_data()
{
    addRows({
        panel("Panel6", kPagePanel, White),
        text("LKayit1", 8, 55, "Nickiniz başarıyla kaydedilmiştir.", 19, B),
        text("LKayit2", 8, 103,
             "Nickiniz onay beklemektedir. Onaydan geçerse email adresinize bilgi maili gelecektir.", 19, B),
        text("LKayit3", 8, 151,
             "Onay sonrası gelecek olan email gereksiz postalar( spam,junk mail ) bölümüne de gelebilir.", 19, B),
        text("LKayit4", 8, 207,
             "Nickiniz onaylandıktan sonra ödeme yapıp, ödeme bildirim formuna bu nickle girebilirsiniz.", 19, B),
        text("LKayit5", 8, 260,
             "Onay aldıktan sonra 4 gün içerisinde satın almazsanız nickiniz otomatik olarak silinir.", 19, B),
        text("LKayit6", 8, 316, "Nick onaylaması hafta içi için en geç 1 gün içerisinde yapılmaktadır.", 19, B),
        text("LKayit7", 8, 372,
             "Aşağıdan nickinizin ve Alt tuş kodlarının kopyasını bir dosyaya alabilirsiniz", 19, B),
        edit("EsonNick", 8, 405, 169, 28, 16, Tab::None),
        edit("EaltNick", 8, 445, 737, 28, 16, Tab::None),
        button("SbCikis7", 9, 520, 78, 29, "Çıkış", 19, B),
    });
}

void TestLayout::resultPage()
{
    checkPage(8);
}

// Label38 promises 1000 points in every game after the transfer, which is the value that the
// transfer test against the server expects for the normal nick.
void TestLayout::transferWarningsPage_data()
{
    addRows({
        panel("Panel7", kPagePanel, White),
        text("Label34", 32, 56, "Puan Aktarımı Uyarılar:", 24, G),
        text("Label35", 32, 104,
             "1- Hata oluşmaması için sonraki adıma geçmeden önce, açık olan tüm oyunları kapatınız", 19, G),
        text("Label36", 32, 148, "2- Aktarım yapabilmek için süslü nicki satın almış olmalısınız", 19, G),
        text("Label37", 32, 196,
             "3- Normal nickiniz ve süslü nickin ikisinin de şifre ve güvenlik kodunu biliyor olmalısınız", 19, G),
        text("Label38", 32, 240,
             "4- Aktarım sonrası normal nickteki puanlar tüm oyunlar için sıfırlanır( 1000 puan )", 19, G),
        text("Label39", 32, 288,
             "5- Normal nickinizdeki tüm oyun puanlarınızın tamamı süslü nickinize aktarılır", 19, G),
        text("Label40", 32, 336, "6- Aktarım sonrası bu işlemi hiç bir şekilde geri alamazsınız!!!!!", 19, G),
        readBox("CbOkudum4"),
        button("SbGeri5", 32, 460, 78, 29, "<< Geri", 0, G),
        button("Sbileri7", 157, 460, 78, 29, "İleri >>", 0, G),
        button("SbCikis8", 321, 460, 78, 29, "Çıkış", 0, G),
    });
}

void TestLayout::transferWarningsPage()
{
    checkPage(9);
}

// The page is one block used twice, with the normal nick 165 pixels below the decorated one: the
// labels at 55 and 220, the edits at 56 and 221, the passwords at 95 and 260, the code buttons at
// 148 and 313. Whoever moves a control in one half should move its partner too. The two code
// buttons are of regular weight, the others bold.
void TestLayout::transferPage_data()
{
    addRows({
        panel("Panel8", kPagePanel, White),
        text("Label41", 32, 55, "Süslü Nick :", 19, B),
        edit("ESusluNick", 139, 56, 182, 24),
        text("Label42", 332, 61, "( Satın aldığınız süslü nickiniz )", 11, Navy),
        text("Label43", 85, 95, "Şifre :", 19, B),
        edit("ESusluSifre", 139, 95, 182, 24),
        button("SbguvenlikKodu2", 55, 148, 243, 29, "Güvenlik Kodunu Girin", 19, B, Weight::Regular),
        text("Label44", 19, 220, "Normal Nick :", 19, B),
        edit("ENormalNick", 139, 221, 182, 24),
        text("Label45", 330, 226,
             "( Mevcut puanları süslü nicke aktarıldıktan sonra tüm puanları sıfırlanacak nick )", 11, Navy),
        text("Label46", 85, 260, "Şifre :", 19, B),
        edit("ENormalSifre", 139, 260, 182, 24),
        button("SbguvenlikKodu3", 55, 313, 243, 29, "Güvenlik Kodunu Girin", 19, B, Weight::Regular),
        button("SbGeri6", 32, 460, 78, 29, "<< Geri", 19, B),
        button("Sbileri8", 157, 460, 78, 29, "İleri >>", 19, B),
        button("SbCikis9", 321, 460, 78, 29, "Çıkış", 19, B),
    });
}

void TestLayout::transferPage()
{
    checkPage(10);
}

// With a text as short as "Ok" the button decides the size of the window: 1 + 75 gives the width
// of 76 and 42 + 25 the height of 67. A longer text would need other numbers.
void TestLayout::notice_data()
{
    addRows({
        {"TfrmShowmessage", QRect(0, 0, 76, 67), "Mesaj", 11, Weight::Any, 0xFFF8E4, Arrow, Tab::None},
        text("LMEsaj", 0, 0, "Ok", 11, B, Weight::Bold),
        {"BTamam", QRect(1, 42, 75, 25), "Tamam", 0, Weight::Bold, kAnyColour, Arrow, Tab::None},
    });
}

void TestLayout::notice()
{
    QFETCH(Control, control);
    // Made anew for each row and never shown, so its size and places have to be ready when the
    // constructor returns.
    TfrmShowmessage notice(nullptr, "Ok", 4000);
    check(&notice, control);
}

// Here too the buttons set the size: Biptal ends at 104 + 75 = 179 and 32 + 25 = 57, which are the
// width and height of the window. The texts come from the constructor call in confirmation(), so
// the two have to be changed together.
void TestLayout::confirmation_data()
{
    addRows({
        {"TfrmMessageDlg", QRect(0, 0, 179, 57), "Mesaj Onay", 11, Weight::Any, 0x609F70, Arrow, Tab::None},
        text("LMesaj", 0, 4, "Ok?", 13, White, Weight::Bold),
        {"BTamam", QRect(0, 32, 81, 25), "Evet", 0, Weight::Bold, kAnyColour, Arrow, Tab::None},
        {"Biptal", QRect(104, 32, 75, 25), "Hayır", 0, Weight::Bold, kAnyColour, Arrow, Tab::None},
        panel("Panel1", QRect(2, 0, 43, 4), 0x609F70),
    });
}

void TestLayout::confirmation()
{
    QFETCH(Control, control);
    // The dialog takes its captions in a single-byte encoding, while the table has the same
    // "Hayır" in UTF-8. The escape needs no split, since the r after it is not a hex digit.
    TfrmMessageDlg dlg(nullptr, "Ok?", "Evet", "Hay\xFDr", true);
    check(&dlg, control);
}

void TestLayout::securityForm_data()
{
    // The questions share font, colour and bold weight. The example and the hints for day, month
    // and year pass Regular.
    const auto question = [](const char *name, int x, int y, const char *caption, Weight weight = Weight::Bold) {
        return text(name, x, y, caption, 11, White, weight);
    };
    // The answers are edits but are expected outside the tab order and with the hand cursor,
    // against the defaults of edit.
    const auto answer = [](const char *name, int x, int y, int w) {
        return edit(name, x, y, w, 24, 13, Tab::None, Hand);
    };
    // A control's place is counted from its own parent. The questions and answers therefore start
    // again near 0 although Panel1 itself stands at (9, 327), and the lowest answer ends at 151 +
    // 24 = 175, inside the panel's 184.
    addRows({
        {"TfrmGuvenlikKodu", QRect(0, 0, 609, 566), "Güvenlik Kodunuzu Oluşturun Nickinizi Çaldırmayın", 11,
         Weight::Any, 0x53A9FF, Arrow, Tab::None},
        button("SbTamam", 9, 534, 113, 26, "Kaydet", 13, 0x000000, Weight::Bold, Arrow),
        button("Sbiptal", 144, 534, 113, 26, "İptal", 13, 0x000000, Weight::Bold, Arrow),
        {"Label16", QRect(9, 310, 585, 16),
         "Bu bilgileri bilgisayar başında yalnız iken giriniz! Yanınızda bir kişi varken girmeyiniz!", 13,
         Weight::Bold, White, Arrow, Tab::None, true},
        {"Label17", QRect(9, 511, 413, 13),
         "Yukarıdaki bilgileri ilk harfler yerine son harflere göre de doldurabilirsiniz.", 11, Weight::Bold, White,
         Arrow, Tab::None, true},
        panel("Panel1", QRect(9, 327, 235, 184), 0x007CF9),
        {"M1", QRect(8, 1, 465, 308), nullptr, 13, Weight::Any, kAnyColour, Arrow, Tab::None},
        question("Label6", 9, 10, "Soyadınızın ilk 2 harfi         :"),
        question("Label1", 8, 40, "Dede adı ilk 2 harf             :"),
        question("Label2", 9, 71, "Baba adı ilk 3 harf             :"),
        question("Label3", 11, 105, "Doğum Tarihiniz :"),
        question("Label8", 11, 118, "(Örnek: 01 12 1980)", Weight::Regular),
        question("Label4", 115, 124, "(Gün)", Weight::Regular),
        question("Label5", 152, 124, "(Ay)", Weight::Regular),
        question("Label7", 191, 124, "(Yıl)", Weight::Regular),
        question("Label9", 12, 157, "En Sevdiğiniz Şehir ilk 3 harf:"),
        answer("E1", 176, 3, 33),
        answer("E2", 176, 33, 33),
        answer("E3", 175, 64, 47),
        answer("E4", 114, 99, 29),
        answer("E5", 147, 99, 29),
        answer("E6", 182, 99, 39),
        answer("E7", 182, 151, 47),
    });
}

void TestLayout::securityForm()
{
    QFETCH(Control, control);
    check(form_.get(), control);
}

void TestLayout::keyboard_data()
{
    // The rows are added one by one and not through addRows, because the keys are worked out in a
    // loop, so the column has to be declared here.
    QTest::addColumn<Control>("control");
    QTest::newRow("frame") << panel("Keyboard", QRect(0, 0, 348, 86), 0x9B2C17);
    QTest::newRow("Panel2") << panel("Panel2", QRect(1, 1, 261, 84), 0x006AD5);
    QTest::newRow("Panel1") << panel("Panel1", QRect(263, 1, 84, 83), 0x274F0D);
    // The keys: rows of the letters panel, then of the digits panel.
    struct Row {
        // The keys of a row are numbered on from its first button: twelve letters from 11 take 11
        // to 22, so the next row begins at 23, and its eleven end at 33. The digits have 1 to 10,
        // which leaves 43 for the delete key.
        int firstButton, top;
        const char *keys; // UTF-8, one key per character
        std::initializer_list<int> lefts;
        int width;
    };
    // Places are counted from the panel the keys lie on, so the digits start at 1 again: the last
    // one ends at 64 + 18 = 82, inside the 84 of Panel1.
    const Row rows[] = {
        {11, 5, "QWERTYUIOPĞÜ", {4, 25, 46, 67, 88, 109, 130, 151, 173, 195, 217, 240}, 19},
        {23, 32, "ASDFGHJKLŞİ", {4, 25, 46, 67, 88, 109, 130, 151, 173, 195, 217}, 19},
        {34, 59, "ZXCVBNMÖÇ", {4, 25, 46, 67, 88, 109, 130, 151, 173}, 19},
        {1, 5, "0123", {1, 22, 43, 64}, 18},
        {5, 31, "4567", {1, 22, 43, 64}, 18},
        {9, 56, "89", {1, 22}, 18},
    };
    // Static because the rows are read after this function has returned. Growing the lists moves
    // the QByteArray objects but not their characters, so pointers taken earlier stay good as long
    // as no entry is changed or removed.
    static QList<QByteArray> names, captions; // the rows keep pointers into these
    for (const Row &r : rows) {
        // Decoded before it is cut up: a letter such as Ğ takes two bytes in UTF-8 but is one unit
        // of a QString, so mid(i, 1) gives a whole key.
        const QString keys = QString::fromUtf8(r.keys);
        int i = 0;
        // The loop runs over the places, not the keys, so each row needs as many lefts as
        // characters. One left too few would drop the last key without a word; one too many would
        // give a key with no caption.
        for (int left : r.lefts) {
            const QString key = keys.mid(i, 1);
            // Ğ and Ü stand one pixel lower, and so does İ.
            const int top = r.top + ((key == u"Ğ" || key == u"Ü" || key == u"İ") ? 1 : 0);
            // For example, i = 10 in the first row is Ğ: SpeedButton21 at left 217 and top 5 + 1 =
            // 6. In the second row i = 2 is D: SpeedButton25 at left 46 and top 32.
            names << "SpeedButton" + QByteArray::number(r.firstButton + i);
            captions << key.toUtf8();
            QTest::newRow(names.last().constData())
                << button(names.last().constData(), left, top, r.width, 22, captions.last().constData(), 11, White,
                          Weight::Bold, Arrow);
            ++i;
        }
    }
    // Stands apart from the loop because it is wider and has a caption of several characters. Its
    // right edge, 202 + 57 = 259, is also that of the Ü key, 240 + 19.
    QTest::newRow("SpeedButton43") << button("SpeedButton43", 202, 60, 57, 22, "<<<Sil", 11, White, Weight::Bold,
                                             Arrow);
}

void TestLayout::keyboard()
{
    QFETCH(Control, control);
    // Searched from the keyboard and not from the form, since the form has a Panel1 of its own.
    check(form_->keyboard(), control);
}

// The repeated "Label1" is no slip in the table: these are the captions the labels are designed
// with, and they last only until the dialog is shown with the user's answers.
void TestLayout::reviewDialog_data()
{
    addRows({
        {"TfrmGuvenlikKayitOnay", QRect(0, 0, 286, 147), "Kayıt Onay", 11, Weight::Any, 0x007CF9, Arrow,
         Tab::None},
        text("L1", 7, 8, "L1", 11, White, Weight::Bold),
        text("L2", 7, 27, "Label1", 11, White, Weight::Bold),
        text("L3", 7, 46, "Label1", 11, White, Weight::Bold),
        text("L4", 7, 66, "Label1", 11, White, Weight::Bold),
        text("L5", 7, 87, "Label1", 11, White, Weight::Bold),
        button("Sbiptal", 6, 119, 95, 22, "İptal", 13, White, Weight::Bold, Arrow),
        button("SbKaydet", 118, 119, 163, 22, "Bilgiler Doğru Kaydet", 13, White, Weight::Bold, Arrow),
    });
}

void TestLayout::reviewDialog()
{
    QFETCH(Control, control);
    // On the stack although it has a parent: it is gone at the end of the row, long before form_,
    // so the parent never gets to delete it.
    TfrmGuvenlikKayitOnay dlg(form_.get()); // not shown: the designed captions stand
    check(&dlg, control);
}

// Makes the QApplication before the test object, which the widgets built in initTestCase need.
QTEST_MAIN(TestLayout)
#include "test_layout.moc"
