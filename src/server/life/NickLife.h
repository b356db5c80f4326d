// The site's side of a nick's life after its confirmation: staff approve it (a mail with the
// purchase deadline and a one-time payment key) or refuse it (a mail with the reason); the
// member sends a payment notice with that key; the purchase makes the nick a member (a
// welcome mail); an approved nick not bought in time lapses (a mail). Each step, its audit
// row and its mail are one transaction in the store; this file holds what the steps say.
#pragma once

#include "server/life/LifeSettings.h"
#include "server/mail/Mail.h"
#include "server/store/Store.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <optional>

class QTextStream;

namespace server {

// The longest window of the throttles on wrong payment keys and wrong staff passwords (with the
// transfers': longestFailureWindowSecs(HandlerSettings)).
qint64 longestFailureWindowSecs(const LifeSettings &settings);

// The refusal reasons of the file `path` (--refusal-reasons; written with the defaults when it is
// missing), numbered from 1 in this order; nullopt, said on `err`, when it cannot be read.
std::optional<QStringList> refusalReasons(const QString &path, QTextStream &err);

// A new payment key: twelve characters without look-alikes, shown in groups of four.
QByteArray newPaymentKey();
// A key as a member may type it (small letters, blanks, dashes), as it is compared.
QByteArray normalisedPaymentKey(const QByteArray &typed);
// What the store keeps of a key.
QByteArray paymentKeyHash(const QByteArray &key);

// Whether `text` holds a control character (C0, DEL or C1); `lineBreaks` lets CR and LF pass.
bool holdsControl(const QString &text, bool lineBreaks = false);

// A payment notice's fields as the member typed them (in the form) or the operator gave them
// (payment-notice), blanks at their ends already gone.
struct NoticeFields {
    QString nick, key, reference, amount, date, note;
};
enum class NoticeFault {
    None,
    Missing, // nick, key, reference, amount or date is empty
    TooLong,
    Amount,  // not digits with at most two decimals ("150", "150,50")
    Date,    // not a day (2026-12-15 or 15.12.2026), or not within the last year
    Control, // a control character (in the note only line breaks may stand)
};
// What is wrong with the fields, `today` being the site's day; the one check of the form and
// of the command. `paidOn` gets the payment's day when it is right.
NoticeFault checkNoticeFields(const NoticeFields &fields, const QDate &today, QDate *paidOn = nullptr);

// The mails of the steps; `parts` gives From, To, the nick, Date and Message-ID.
QByteArray composeApprovalMail(const MailParts &parts, const QDateTime &deadline, const LifeSettings &s,
                               const QByteArray &paymentKey);
QByteArray composeRefusalMail(const MailParts &parts, const QString &reason);
QByteArray composeLapseMail(const MailParts &parts, int purchaseDays);
QByteArray composeWelcomeMail(const MailParts &parts);

// The steps, with their mails. `actor` is a staff account's name, "operator" or "shop".
class NickLife {
public:
    NickLife(Store &store, LifeSettings settings)
        : store_(store)
        , settings_(std::move(settings))
    {
    }
    Stored<Store::StepResult> approve(const QByteArray &nick, const QDateTime &now, const QString &actor);
    // A new payment key and approval mail for an approved nick whose key was lost (or that was
    // approved before there were keys); the deadline stays as it was.
    Stored<Store::StepResult> reissueKey(const QByteArray &nick, const QDateTime &now, const QString &actor);
    Stored<Store::StepResult> refuse(const QByteArray &nick, const QString &reason, const QDateTime &now,
                                     const QString &actor);
    // The number lapsed.
    Stored<int> lapse(const QDateTime &now);
    Stored<Store::NoticeResult> paymentNotice(const QByteArray &nick, const QByteArray &typedKey,
                                              const PaymentNotice &notice, const QDateTime &now, const QString &actor);
    // `again` is set when this reference bought the nick before (nothing changes then).
    Stored<Store::StepResult> markBought(const QByteArray &nick, const QString &reference, const QDateTime &now,
                                         const QString &actor, bool *again = nullptr);
    const LifeSettings &settings() const { return settings_; }

private:
    MailParts parts(qint64 applicationId, const QByteArray &nick, const QByteArray &mail, const QDateTime &now) const;

    Store &store_;
    LifeSettings settings_;
};

} // namespace server
