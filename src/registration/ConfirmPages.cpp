/*
 * Closes the registration in two steps. ConfirmationCodePage compares the typed code with the one
 * that the account page stored in wizard_.shared(), then asks the server to confirm the nick and
 * address, and onConfirmReply turns the answer into the next page, a retry or the end of the
 * wizard. ResultPage takes the same accepted nick and shows it beside its Alt-key codes. The
 * shared values must therefore be set before either page is used.
 */
#include "registration/ConfirmPages.h"

#include "shell/ServerExchange.h"
#include "protocol/Replies.h"
#include "protocol/Requests.h"
#include "registration/AltCode.h"
#include "shell/Notices.h"
#include "support/Controls.h"
#include "support/Cp1254.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>

namespace {

// Notice times in milliseconds: the first for a code that differs from the stored one, the second
// for a refusal by the server.
constexpr int kMismatchNoticeMs = 5000;
constexpr int kRefusedNoticeMs = 7000;

} // namespace

ConfirmationCodePage::ConfirmationCodePage(WizardHost &wizard, QWidget *sheet)
    : WizardPage(wizard, sheet)
{
    const QColor caption = ui::rgb(ui::kBrown);
    QWidget *p7 = Panel1 = addPanel("Panel1");
    // Each row gives a label's object name, its top edge and its text; left edge, size and colour
    // are the same for all. A new line needs only a row, with a top that keeps clear of its
    // neighbours.
    const struct {
        const char *name;
        int top;
        QString text;
    } codeTexts[] = {
        {"LOnay1", 55,
         QStringLiteral("Email adresinize onay kodu gönderilmiştir. 1 dakika içerisinde gönderilen emaili alıcaksınız.")},
        {"LOnay2", 95, QStringLiteral("Eposta kutunuzun gereksiz postalar(spam,junk) bölümünü de kontrol ediniz.")},
        {"LOnay3", 151,
         QStringLiteral(
             "Adresinize email gelmezse adresinizi yanlış girmiş veya sistemimizde bir arıza oluşmuş olabilir")},
        {"LOnay4", 179, QStringLiteral("Bu durumda programı kapatıp 1 saat sonra tekrar kayıt olmayı denemelisiniz.")},
        {"LOnay5", 260, QStringLiteral("Email adresinize gönderilen onay kodunu aşağıdaki bölüme giriniz")},
    };
    for (const auto &t : codeTexts)
        codeLines << ui::label(p7, t.name, 8, t.top, t.text, 19, caption);
    LOnayKodu = ui::label(p7, "LOnayKodu", 8, 308, QStringLiteral("Onay Kodu: "), 19, caption);
    EOnayKodu = ui::edit(p7, "EOnayKodu", 112, 309, 121, 24, 6);
    SbOnayla = ui::speedButton(p7, "SbOnayla", 132, 340, 78, 29, QStringLiteral("Onayla"), 19, caption, false);
    connect(SbOnayla, &QToolButton::clicked, this, &ConfirmationCodePage::SbOnaylaClick);
}

// Lays out the fixed texts and two empty fields; shown() fills the fields, because the nick may
// not be known yet when the page is built.
ResultPage::ResultPage(WizardHost &wizard, QWidget *sheet)
    : WizardPage(wizard, sheet)
{
    const QColor caption = ui::rgb(ui::kBrown);
    QWidget *p8 = Panel6 = addPanel("Panel6");
    const struct {
        const char *name;
        int top;
        QString text;
    } resultTexts[] = {
        {"LKayit1", 55, QStringLiteral("Nickiniz başarıyla kaydedilmiştir.")},
        {"LKayit2", 103,
         QStringLiteral("Nickiniz onay beklemektedir. Onaydan geçerse email adresinize bilgi maili gelecektir.")},
        {"LKayit3", 151,
         QStringLiteral(
             "Onay sonrası gelecek olan email gereksiz postalar( spam,junk mail ) bölümüne de gelebilir.")},
        {"LKayit4", 207,
         QStringLiteral(
             "Nickiniz onaylandıktan sonra ödeme yapıp, ödeme bildirim formuna bu nickle girebilirsiniz.")},
        {"LKayit5", 260,
         QStringLiteral("Onay aldıktan sonra 4 gün içerisinde satın almazsanız nickiniz otomatik olarak silinir.")},
        {"LKayit6", 316, QStringLiteral("Nick onaylaması hafta içi için en geç 1 gün içerisinde yapılmaktadır.")},
        {"LKayit7", 372,
         QStringLiteral("Aşağıdan nickinizin ve Alt tuş kodlarının kopyasını bir dosyaya alabilirsiniz")},
    };
    for (const auto &t : resultTexts)
        resultLines << ui::label(p8, t.name, 8, t.top, t.text, 19, caption);
    // Read-only, out of the tab chain, but selectable so that both texts can be copied.
    const auto copyable = [p8](const char *name, int top, int width) {
        // A QLineEdit also cuts text set by the program, so the limit is generous. The Alt-key
        // text takes up to four digits and a blank for each byte: a nick of 10 bytes can need 49
        // characters.
        QLineEdit *e = ui::edit(p8, name, 8, top, width, 28, 32767);
        e->setFont(ui::msSansSerif(16));
        e->setReadOnly(true);
        e->setFocusPolicy(Qt::ClickFocus);
        e->setCursor(Qt::IBeamCursor); // Qt shows an arrow over read-only text; this text is for selecting
        return e;
    };
    EsonNick = copyable("EsonNick", 405, 169);
    EaltNick = copyable("EaltNick", 445, 737);
    SbCikis7 = ui::speedButton(p8, "SbCikis7", 9, 520, 78, 29, QStringLiteral("Çıkış"), 19, caption);
    connect(SbCikis7, &QToolButton::clicked, this, &ResultPage::SbCikis7Click);
}

// A code that differs ends here with a notice and no exchange; the typed text stays in the field
// for correction.
void ConfirmationCodePage::SbOnaylaClick()
{
    // Byte for byte: case and blanks count, nothing is trimmed.
    if (ui::bytes(EOnayKodu) != wizard_.shared().expectedConfirmationCode) {
        ShowNotice(registration::kCodeMismatch.bytes(), kMismatchNoticeMs);
        return;
    }
    // Cleared only after a match, so a user who is sent back to this page by a refusal finds the
    // field empty.
    EOnayKodu->clear();

    net::ServerRequest request;
    request.ownPage = WizardHost::OnayKodPage;
    request.send([this] {
        protocol::ConfirmationRequest r;
        r.nick = wizard_.shared().acceptedNick;
        r.mail = cp1254::upperAscii(wizard_.shared().mail);
        return r;
    });
    request.onReply = [this](quint8 code) { onConfirmReply(code); };
    net::ServerExchange(&wizard_, request);
}

// Confirmed switches the page at once. The two refusals show a notice first and then go on only if
// the window still exists.
void ConfirmationCodePage::onConfirmReply(quint8 code)
{
    // Taken before any notice; it turns null if the object behind it is destroyed meanwhile.
    const QPointer<WizardLife> window(wizard_.life());
    switch (protocol::confirmMeaning(code)) {
    case protocol::ConfirmMeaning::Confirmed:
        wizard_.ShowWizardPage(WizardHost::KayitBasariliPage);
        return;
    case protocol::ConfirmMeaning::NotPending:
        // The stored code stays: the user may type it again and retry.
        ShowNotice(registration::kConfirmRefused.bytes(), kRefusedNoticeMs);
        if (window)
            wizard_.ShowWizardPage(WizardHost::OnayKodPage);
        return;
    case protocol::ConfirmMeaning::Expired:
        // The notice announces that the program will close, so it has to come before endWizard.
        ShowNoticeDefault(registration::kRegistrationDropped.bytes());
        if (window)
            wizard_.endWizard();
        return;
    case protocol::ConfirmMeaning::Unknown:
        // The waiting page stays with its text.
        return;
    }
}

// Both fields are filled from the same bytes, so the codes match the nick on view. The nick goes
// to AltCodeText unconverted, because the codes are its Windows-1254 byte values.
void ResultPage::shown()
{
    const QByteArray &nick = wizard_.shared().acceptedNick;
    ui::setBytes(EsonNick, nick);
    ui::setBytes(EaltNick, registration::AltCodeText(nick));
}

void ResultPage::SbCikis7Click()
{
    wizard_.endWizard();
}
