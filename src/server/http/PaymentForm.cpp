/*
 * Serves a public form that takes a payment notice, checks it in rising order of cost and gives it
 * to the store. A post is first measured against the sender's failures held in this process, then
 * its fields are checked, then the key is checked on the store's reading lane, and only a key that
 * fits leads to a job on the writing lane. Each refusal of the input shows the form again with
 * what was typed and a notice in Turkish. The limit, the window and the time zone come from the
 * services' life settings, and the services must outlive the router because the handler keeps a
 * reference to them.
 */
#include "server/http/PaymentForm.h"

#include "server/base/RateLimiter.h"
#include "server/http/Templates.h"
#include "server/life/NickLife.h"
#include "server/store/FailureLedger.h"
#include "support/Cp1254.h"

#include <QDate>

namespace server::http {

namespace {

const QString kTitle = QStringLiteral("Ödeme bildirimi");

QString notice(bool good, const QString &text)
{
    // Both values go in with one arg() call, so a "%1" inside the text is not taken for a place to
    // fill. The text is escaped here because form() passes the result on as html.
    return QStringLiteral("<p class=\"notice %1\" role=\"status\">%2</p>")
        .arg(good ? QStringLiteral("good") : QStringLiteral("bad"), htmlEscape(text));
}

using Typed = NoticeFields;

Response form(const Typed &t, const QString &noticeHtml, int status = 200)
{
    // The typed key is not among the values given to the template, so the member enters it again
    // after a refusal.
    return page(kTitle, QStringLiteral("payment"),
                TemplateValues()
                    .html(QStringLiteral("notice"), noticeHtml)
                    .text(QStringLiteral("nick"), t.nick)
                    .text(QStringLiteral("reference"), t.reference)
                    .text(QStringLiteral("amount"), t.amount)
                    .text(QStringLiteral("date"), t.date)
                    .text(QStringLiteral("note"), t.note),
                status);
}

// What is wrong with the fields, in Turkish; empty when nothing.
QString check(const Typed &t, const QDate &today, QDate *paid)
{
    switch (checkNoticeFields(t, today, paid)) {
    case NoticeFault::None:
        return {};
    case NoticeFault::Missing:
        return QStringLiteral("Nick, ödeme anahtarı, referans, tutar ve tarih alanlarının hepsi doldurulmalı.");
    case NoticeFault::TooLong:
        return QStringLiteral("Alanlardan biri çok uzun.");
    case NoticeFault::Amount:
        return QStringLiteral("Tutarı rakamla yazın, ör. 150 ya da 150,50.");
    case NoticeFault::Control:
        return QStringLiteral("Alanlarda denetim karakteri olamaz; referansı ve notu düz metin olarak yazın.");
    case NoticeFault::Date:
        // The date's message stands after the switch, so that the function also returns a text for
        // a value outside the listed cases.
        break;
    }
    return QStringLiteral("Ödeme tarihini GG.AA.YYYY biçiminde, son bir yıl içinden girin.");
}

} // namespace

void addPaymentRoutes(Router &router, const Services &services)
{
    const QString path = QString::fromLatin1(kPaymentFormPath);

    router.get(path, [](const Request &) { return form({}, {}); });

    router.post(path, [&services](const Request &r) {
        // The values fill NoticeFields by position: nick, key, reference, amount, date, note. A
        // change in the order of its members must be followed here. Trimming comes first, so a
        // field of blanks counts as empty in the checks.
        Typed t{r.field(QStringLiteral("nick")).trimmed(),    r.field(QStringLiteral("anahtar")).trimmed(),
                r.field(QStringLiteral("referans")).trimmed(), r.field(QStringLiteral("tutar")).trimmed(),
                r.field(QStringLiteral("tarih")).trimmed(),    r.field(QStringLiteral("not")).trimmed()};
        const QString sender = clientKey(r.peer);
        // Wrong keys and unknown nicks count per sender and per nick in every server's failures
        // (the store's paymentNotice counts the same subjects); the key is checked on a reader,
        // so that a flood of wrong ones never waits for the store's one writer.
        FailureLedger &failures = *services.failures;
        const int limit = services.life.noticeFailures;
        // One reading of the clock serves the whole request. With a window of 3600 seconds, a post
        // at 12:00 looks at failures since 11:00.
        const QDateTime now = services.clock();
        const QDateTime since = now.addSecs(-services.life.noticeWindowSecs);
        const QString bySender = Store::noticeSubjects({}, sender)[0];
        const auto throttled = [&] {
            return form(t, notice(false, QStringLiteral("Çok fazla hatalı deneme yapıldı. Lütfen biraz sonra yeniden deneyin.")), 429);
        };
        // With a limit of 5, the fifth failure within the window makes the next post a 429. A
        // limit of 0 or less turns off the counting and the throttling in this handler.
        if (limit > 0 && failures.own({bySender}, since) >= limit)
            return throttled();
        QDate paid;
        // "Today" is the date in the configured zone, not in UTC: at 22:30 UTC on 31 May it is
        // already 1 June three hours to the east, and a payment made that day must not look like
        // one in the future.
        const QString wrong = check(t, now.toTimeZone(QTimeZone(services.life.timeZone)).date(), &paid);
        if (!wrong.isEmpty())
            return form(t, notice(false, wrong), 400);
        const QString unknown = QStringLiteral("Bu nickle bir başvuru bulunamadı. Nicki onay e-postasında yazdığı gibi girin.");
        const auto nick = cp1254::fromUnicode(t.nick);
        if (!nick) {
            // There is no encoded nick to count against, so only the sender's subject gets the
            // failure, and the store is not asked.
            if (limit > 0)
                failures.failed(bySender, now);
            return form(t, notice(false, unknown));
        }
        const QStringList subjects = Store::noticeSubjects(*nick, sender);
        // Hashed before the job is handed over, so the work is done on the listener's thread and
        // not on the store's lane.
        const QByteArray keyHash = paymentKeyHash(t.key.toUtf8());
        auto result = services.read([&](Store &s) {
            // The earlier look covered the sender alone. This one takes in the nick's subject too,
            // so many senders trying keys on one nick are also held back.
            if (limit > 0 && failures.most(s, subjects, since) >= limit)
                return Stored<Store::NoticeResult>(Store::NoticeResult::Throttled);
            return s.paymentKeyCheck(*nick, keyHash);
        });
        // What the store answered, when it did.
        const auto answered = [&]() -> std::optional<Store::NoticeResult> {
            // Reads `result` by reference, so a call after the write reports the write's answer.
            // The outer level is empty when the store did not answer in time, the inner one when
            // it answered with a failure; both give nullopt.
            if (result && *result)
                return **result;
            return std::nullopt;
        };
        if (const auto a = answered();
            a && (*a == Store::NoticeResult::WrongKey || *a == Store::NoticeResult::UnknownNick) && limit > 0) {
            // A wrong key counts against sender and nick, an unknown nick against the sender
            // alone.
            failures.failed(subjects[0], now);
            if (*a == Store::NoticeResult::WrongKey)
                failures.failed(subjects[1], now);
        }
        // From the reading job, Stored means only that the key fits; nothing has been written yet.
        // The write's answer then replaces it, and the switch below reports that one.
        if (answered() == Store::NoticeResult::Stored) {
            // The date is passed on in ISO form: 5 March 2024 becomes 2024-03-05.
            const PaymentNotice n{t.reference, t.amount, paid.toString(Qt::ISODate), t.note, sender};
            result = services.write([&](Store &s) {
                return NickLife(s, services.life).paymentNotice(*nick, t.key.toUtf8(), n, now, QStringLiteral("member"));
            });
        }
        const auto got = answered();
        if (!got)
            return Response::error(503, QStringLiteral("Bildiriminiz şu anda kaydedilemedi. Lütfen biraz sonra yeniden deneyin."));
        switch (*got) {
        case Store::NoticeResult::Stored:
        case Store::NoticeResult::Amended:
            return page(kTitle, QStringLiteral("payment-done"),
                        TemplateValues()
                            .html(QStringLiteral("notice"),
                                  notice(true, *got == Store::NoticeResult::Stored
                                                   ? QStringLiteral("Ödeme bildiriminiz alındı. Teşekkür ederiz.")
                                                   : QStringLiteral("Ödeme bildiriminiz güncellendi.")))
                            .text(QStringLiteral("nick"), t.nick));
        case Store::NoticeResult::WrongKey:
            return form(t, notice(false, QStringLiteral("Ödeme anahtarı yanlış. Anahtarı onay e-postasında yazdığı gibi girin.")));
        case Store::NoticeResult::UnknownNick:
            return form(t, notice(false, unknown));
        case Store::NoticeResult::NotApproved:
            return form(t, notice(false, QStringLiteral("Bu nick henüz onaylanmadı. Onay e-postası geldikten sonra "
                                                        "ödeme bildirimini gönderebilirsiniz.")));
        case Store::NoticeResult::Lapsed:
            return form(t, notice(false, QStringLiteral("Bu nickin satın alma süresi doldu; nick artık sizin adınıza "
                                                        "ayrılmış değil. Yeniden başvurabilirsiniz.")));
        case Store::NoticeResult::Bought:
            return form(t, notice(false, QStringLiteral("Bu nick satın alınmış; ödeme bildirimi gerekmiyor.")));
        case Store::NoticeResult::Throttled:
            // Leaves the switch for the same 429 that the first look gives.
            break;
        }
        return throttled();
    });
}

} // namespace server::http
