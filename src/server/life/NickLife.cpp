/*
 * Moves a nick through approval, key reissue, refusal, lapse, payment notice and purchase. Each
 * NickLife method packs the actor and a mail callback into a LifeStep and passes it to the store,
 * which supplies the application's id, nick and address when it wants the mail; paymentNotice()
 * has no mail and passes failure limits instead. The compose functions write the Turkish texts and
 * parts() fills the headers. The free functions make and hash payment keys, check a notice's
 * fields and load the refusal reasons. The Store is held by reference and must outlive the
 * NickLife.
 */
#include "server/life/NickLife.h"

#include "server/base/Hasher.h"
#include "server/life/Policy.h"
#include "support/Cp1254.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>
#include <QUuid>

#include <algorithm>

#include <sodium.h>

namespace server {

namespace {

// Reasons a site gives most often; the operator edits the file.
const char *const kDefaultRefusalReasons[] = {
    "Nick, sitemizdeki başka bir üyenin nickine çok benziyor.",
    "Nick, genel ahlaka aykırı ya da kırıcı bir söz içeriyor.",
    "Nick, bir marka, kurum ya da tanınmış bir kişinin adını içeriyor.",
    "Başvurudaki bilgiler eksik ya da yanlış.",
    nullptr,
};

} // namespace

// Blank lines and # lines take no number, so the n-th kept line is reason n, and inserting a
// reason shifts the numbers of those after it. A file with comments alone gives an empty list, not
// nullopt.
std::optional<QStringList> refusalReasons(const QString &path, QTextStream &err)
{
    // A missing file is written first and then read back below, so the defaults pass through the
    // same parsing as an edited file.
    if (!QFile::exists(path)) {
        QByteArray text = "# One refusal reason a line (UTF-8), given to refuse by its number. Lines starting with # are"
                          " ignored.\n";
        for (const char *const *r = kDefaultRefusalReasons; *r; ++r)
            text += QByteArray(*r) + '\n';
        QString why;
        if (!createListFile(path, text, &why)) {
            err << "zazirod-server: " << why << "\n";
            return std::nullopt;
        }
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        err << "zazirod-server: cannot read " << path << ": " << f.errorString() << "\n";
        return std::nullopt;
    }
    QStringList reasons;
    while (!f.atEnd()) {
        // A byte order mark is taken out so that it neither hides a leading # nor becomes part of
        // a reason.
        const QString line = QString::fromUtf8(f.readLine()).trimmed().remove(QChar(0xFEFF));
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
            reasons << line;
    }
    return reasons;
}

// The staff window is in milliseconds and is brought to seconds first: 900000 becomes 900. A
// notice window of 600 still gives 900, one of 3600 gives 3600.
qint64 longestFailureWindowSecs(const LifeSettings &settings)
{
    return std::max(settings.noticeWindowSecs, kStaffFailureWindowMs / 1000);
}

QByteArray newPaymentKey()
{
    // sizeof counts the terminating zero of the alphabet, which must not be drawn.
    constexpr auto n = sizeof(kConfirmationAlphabet) - 1;
    QByteArray key;
    for (int i = 0; i < 12; ++i) {
        // Dashes go in before the characters at index 4 and 8, giving XXXX-XXXX-XXXX.
        if (i > 0 && i % 4 == 0)
            key.append('-');
        // libsodium's uniform draw gives each character the same chance, which a plain remainder
        // would not do for every alphabet length.
        key.append(kConfirmationAlphabet[randombytes_uniform(n)]);
    }
    return key;
}

// Drops whatever is not a letter A to Z or a digit once in capitals, so "ab2c-d3ef gh4j" becomes
// "AB2CD3EFGH4J". Input without such characters gives an empty key.
QByteArray normalisedPaymentKey(const QByteArray &typed)
{
    QByteArray key;
    for (char c : cp1254::upperAscii(typed))
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            key.append(c);
    return key;
}

// Normalises by itself, so the dashed key from newPaymentKey() and the member's typing of it give
// the same 64 hex digits. Changing the normalisation or the hash would make keys already mailed
// stop matching what the store holds.
QByteArray paymentKeyHash(const QByteArray &key)
{
    // The key is random and long: a fast hash keeps it from being read off the store.
    return QCryptographicHash::hash(normalisedPaymentKey(key), QCryptographicHash::Sha256).toHex();
}

// With `lineBreaks` a tab still counts as a control character; CR and LF alone are let through.
bool holdsControl(const QString &text, bool lineBreaks)
{
    return std::any_of(text.begin(), text.end(), [lineBreaks](QChar c) {
        if (lineBreaks && (c == QLatin1Char('\n') || c == QLatin1Char('\r')))
            return false;
        return c.category() == QChar::Other_Control;
    });
}

// Returns the first fault in the order of the checks, so a notice with several shows one at a
// time. The note may be empty. `paidOn` is written on success alone and keeps its old value
// otherwise.
NoticeFault checkNoticeFields(const NoticeFields &t, const QDate &today, QDate *paidOn)
{
    if (t.nick.isEmpty() || t.key.isEmpty() || t.reference.isEmpty() || t.amount.isEmpty() || t.date.isEmpty())
        return NoticeFault::Missing;
    // Amount and date need no length limit here, since their formats are checked below. Sizes are
    // counted in UTF-16 units.
    if (t.nick.size() > 40 || t.key.size() > 40 || t.reference.size() > 100 || t.note.size() > 500)
        return NoticeFault::TooLong;
    // Terminal escapes would reach the operator through the audit and the console; a note comes
    // from a text area, where line breaks belong.
    if (holdsControl(t.nick) || holdsControl(t.key) || holdsControl(t.reference) || holdsControl(t.amount) ||
        holdsControl(t.date) || holdsControl(t.note, true))
        return NoticeFault::Control;
    // Takes no thousands separator: "150,50" passes, while "1.500" fails because three digits
    // follow the point.
    static const QRegularExpression amount(QStringLiteral("^\\d{1,7}([.,]\\d{1,2})?$"));
    if (!amount.match(t.amount).hasMatch())
        return NoticeFault::Amount;
    // A date picker sends 2026-12-15; a browser without one, what the member typed.
    QDate paid = QDate::fromString(t.date, Qt::ISODate);
    if (!paid.isValid())
        paid = QDate::fromString(t.date, QStringLiteral("d.M.yyyy"));
    // Both ends are included: from the same day last year up to tomorrow. The day ahead leaves
    // room for a payment dated just past the site's midnight.
    if (!paid.isValid() || paid > today.addDays(1) || paid < today.addYears(-1))
        return NoticeFault::Date;
    if (paidOn)
        *paidOn = paid;
    return NoticeFault::None;
}

namespace {

// The nick is held as Windows-1254 bytes, while the mail bodies are Unicode; without the
// conversion its Turkish letters would come out wrong.
QString shownNick(const MailParts &p)
{
    return cp1254::toUnicode(p.nick);
}

const QString kSpamHint = QStringLiteral(
    "Sitemizden gelen mailler gereksiz (spam) klasörünüze düşmüş olabilir; lütfen oraya da bakınız.\n");

} // namespace

QByteArray composeApprovalMail(const MailParts &p, const QDateTime &deadline, const LifeSettings &s,
                               const QByteArray &paymentKey)
{
    const QTimeZone zone(s.timeZone);
    // Day and hour below must both come from `local`: 21:30 UTC is 00:30 of the next day in
    // Istanbul. A zone name the system does not know leaves the deadline in UTC.
    const QDateTime local = zone.isValid() ? deadline.toTimeZone(zone) : deadline.toUTC();
    const QString where = s.timeZone == "Europe/Istanbul" ? QStringLiteral("Türkiye saati")
                                                          : QString::fromLatin1(zone.isValid() ? s.timeZone : "UTC");
    // All values go into one arg() call, which replaces the markers in a single pass, so a "%2"
    // inside a nick or the form's address stays as it is.
    const QString body =
        QStringLiteral("Merhaba,\n\n"
                       "%1 nicki için yaptığınız başvuru onaylandı.\n\n"
                       "Nickinizi %2 saat %3 (%4) tarihine kadar satın almanız gerekir. Bu süre içinde "
                       "satın alınmayan nick otomatik olarak silinir.\n\n"
                       "Ödemenizi yaptıktan sonra ödeme bildirim formunu doldurunuz:\n\n"
                       "    %5\n\n"
                       "Formda nickinizi ve aşağıdaki ödeme anahtarını yazınız:\n\n"
                       "    %6\n\n"
                       "Bu anahtar yalnızca bu nick içindir; kimseyle paylaşmayınız.\n\n")
            .arg(shownNick(p), local.toString(QStringLiteral("dd.MM.yyyy")), local.toString(QStringLiteral("HH:mm")),
                 where, s.paymentFormUrl, QString::fromLatin1(paymentKey)) +
        kSpamHint;
    return composeMessage(p, QStringLiteral("Süslü nick başvurunuz onaylandı"), body);
}

// `reason` is free text and goes in by the same single pass as the nick, so percent signs in it
// are kept.
QByteArray composeRefusalMail(const MailParts &p, const QString &reason)
{
    const QString body = QStringLiteral("Merhaba,\n\n"
                                        "%1 nicki için yaptığınız başvuru onaylanmadı.\n\n"
                                        "Sebebi: %2\n\n"
                                        "Nick ve mail adresiniz yeniden başvuruya açıktır; dilerseniz başka bir "
                                        "nickle yeniden başvurabilirsiniz.\n")
                             .arg(shownNick(p), reason);
    return composeMessage(p, QStringLiteral("Süslü nick başvurunuz onaylanmadı"), body);
}

QByteArray composeLapseMail(const MailParts &p, int purchaseDays)
{
    const QString body = QStringLiteral("Merhaba,\n\n"
                                        "%1 nicki onaylandıktan sonra %2 gün içinde satın alınmadığı için "
                                        "silindi.\n\n"
                                        "Nick ve mail adresiniz yeniden başvuruya açıktır.\n")
                             .arg(shownNick(p))
                             .arg(purchaseDays);
    return composeMessage(p, QStringLiteral("Süslü nick başvurunuz silindi"), body);
}

QByteArray composeWelcomeMail(const MailParts &p)
{
    const QString body = QStringLiteral("Merhaba,\n\n"
                                        "Ödemeniz alındı: %1 nickiniz kullanıma açıldı.\n\n"
                                        "Bu nickle giriş yapabilir, normal nickinizin oyun puanlarını programın "
                                        "puan aktarma sayfasından bu nicke aktarabilirsiniz.\n\n"
                                        "İyi oyunlar dileriz.\n")
                             .arg(shownNick(p));
    return composeMessage(p, QStringLiteral("Süslü nickiniz kullanıma açıldı"), body);
}

// The Message-ID joins the application's id, a dot and 32 random hex digits. The random part
// matters because one application gets several mails, for example an approval and later a reissued
// key, and each needs its own ID.
MailParts NickLife::parts(qint64 applicationId, const QByteArray &nick, const QByteArray &mail,
                          const QDateTime &now) const
{
    MailParts m;
    m.from = settings_.mailFrom;
    m.to = mail;
    m.nick = nick;
    m.date = now;
    m.messageId = QByteArray::number(applicationId) + '.' + QUuid::createUuid().toByteArray(QUuid::Id128) +
                  "@zazirod-server";
    return m;
}

// The key travels in three forms: its hash as the value to store, the clear key in step.secret,
// and a placeholder in the composed mail where the key belongs. Keep the clear key out of the
// callback, or the mail text would carry it from the moment it is composed.
Stored<Store::StepResult> NickLife::approve(const QByteArray &nick, const QDateTime &now, const QString &actor)
{
    const QByteArray key = newPaymentKey();
    const QDateTime deadline = now.addDays(settings_.purchaseDays);
    LifeStep step;
    step.actor = actor;
    // Captures locals by reference, so the callback is valid during the store call and must not be
    // kept beyond it. The same holds for the callbacks in the methods below.
    step.mail = [&](qint64 id, const QByteArray &n, const QByteArray &address) {
        return composeApprovalMail(parts(id, n, address, now), deadline, settings_, kSecretPlaceholder);
    };
    step.secret = key;
    return store_.approve(nick, now, deadline, paymentKeyHash(key), step);
}

Stored<Store::StepResult> NickLife::reissueKey(const QByteArray &nick, const QDateTime &now, const QString &actor)
{
    const QByteArray key = newPaymentKey();
    // Still invalid when the callback is made. The store fills it through the pointer passed last,
    // and the callback, which holds a reference, then reads the deadline to show. Capturing by
    // value would mail an invalid date.
    QDateTime deadline;
    LifeStep step;
    step.actor = actor;
    // The store gives the deadline before it asks for the mail.
    step.mail = [&](qint64 id, const QByteArray &n, const QByteArray &address) {
        return composeApprovalMail(parts(id, n, address, now), deadline, settings_, kSecretPlaceholder);
    };
    step.secret = key;
    // The date computed here is an input for the store; the mail shows what comes back in
    // `deadline`.
    return store_.reissueKey(nick, now, now.addDays(settings_.purchaseDays), paymentKeyHash(key), step, &deadline);
}

// The same `reason` goes to the store and into the mail, so the record and what the member reads
// agree. No payment key is involved, so step.secret stays unset.
Stored<Store::StepResult> NickLife::refuse(const QByteArray &nick, const QString &reason, const QDateTime &now,
                                           const QString &actor)
{
    LifeStep step;
    step.actor = actor;
    step.mail = [&](qint64 id, const QByteArray &n, const QByteArray &address) {
        return composeRefusalMail(parts(id, n, address, now), reason);
    };
    return store_.refuse(nick, reason, now, step);
}

// Takes no nick: the store picks those that lapse at `now`, and the callback builds each mail from
// the id, nick and address it is given. With no staff member behind it, the actor is "system".
Stored<int> NickLife::lapse(const QDateTime &now)
{
    LifeStep step;
    step.actor = QStringLiteral("system");
    step.mail = [&](qint64 id, const QByteArray &n, const QByteArray &address) {
        return composeLapseMail(parts(id, n, address, now), settings_.purchaseDays);
    };
    return store_.lapse(now, step);
}

// Hands over the hash of the typed key, never the key itself. With the default settings the limits
// are 5 failures in 900 seconds. The notice's fields are not checked here; checkNoticeFields() has
// to run before.
Stored<Store::NoticeResult> NickLife::paymentNotice(const QByteArray &nick, const QByteArray &typedKey,
                                                    const PaymentNotice &notice, const QDateTime &now, const QString &actor)
{
    return store_.paymentNotice(nick, paymentKeyHash(typedKey), notice, now,
                                {settings_.noticeFailures, settings_.noticeWindowSecs}, actor);
}

// `again` is passed straight to the store and may be null when the caller does not need to tell a
// repeat from a first purchase.
Stored<Store::StepResult> NickLife::markBought(const QByteArray &nick, const QString &reference,
                                               const QDateTime &now, const QString &actor, bool *again)
{
    LifeStep step;
    step.actor = actor;
    step.mail = [&](qint64 id, const QByteArray &n, const QByteArray &address) {
        return composeWelcomeMail(parts(id, n, address, now));
    };
    return store_.markBought(nick, now, reference, step, again);
}

} // namespace server
