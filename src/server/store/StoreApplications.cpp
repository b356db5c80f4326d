// The store's applications: registration, confirmation, expiry and the operator's list.
#include "server/store/Store.h"

#include "server/store/LookAlike.h"
#include "server/store/StoreSql.h"
#include "support/Cp1254.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <iterator>
#include <vector>

namespace server {

using namespace sql;

// Takes applications from registration through confirmation or expiry and lists them for the
// operator. Applicants are matched by keys derived from nick and address, not by the text as
// typed. A registration stores the application, its outbox mail and its log entry in one
// transaction, so they appear together or not at all. A confirmation first goes through the
// batched read without a write lock and opens a write transaction only when the application is
// still pending. Expiry happens in the sweep or on a late confirmation, and both end the row and
// record it the same way.
Stored<Store::RegisterOutcome> Store::registerApplication(const NewApplication &a, const QByteArray &recipient,
                                                  const QDateTime &now, const std::function<QByteArray(qint64)> &message,
                                                  const MailClaim &claim)
{
    Use use{*this};
    RegisterOutcome out;
    const QByteArray nick = nickKey(a.nick);
    const QByteArray alike = lookAlikeKey(a.nick);
    const QByteArray mail = cp1254::upperAscii(a.mail);
    const QString t = storedTime(now);
    // Only a unique violation on the insert leads to another try; every other path returns. The
    // next try repeats all lookups in a new transaction, so it can find the other server's row and
    // answer NickTaken or MailTaken.
    for (int attempt = 0; attempt < kRegisterTries; ++attempt) {
        if (!beginWrite())
            return failure();
        // A refusal is an answer, returned as a value, while fault() below reports that the store
        // failed. Both roll back first, so no exit leaves the transaction open.
        const auto abandon = [&](RegisterResult r) {
            rollback();
            out.result = r;
            return out;
        };
        const auto fault = [&] {
            rollback();
            return failure();
        };
        // Taken before the first lookup, so that the checks and the write that depends on them run
        // under it.
        if (!lockNickClaims(false))
            return fault();
        // The same nick and address, still unconfirmed: the applicant asking again.
        QSqlQuery &again = prepared("SELECT id FROM applications WHERE nick_key = ? AND email_key = ?"
                                    " AND state = 'pending'%FOR_UPDATE%",
                                    {nick, mail});
        if (!exec(again))
            return fault();
        // 0 stands for "no such application", so a real id must never be 0.
        qint64 applicationId = again.next() ? again.value(0).toLongLong() : 0;
        again.finish();
        if (applicationId) {
            // nick_key and email_key are left alone because the row was found by these very
            // values. Moving created_at to now starts the expiry period afresh, and the new code
            // hash replaces the old one.
            QSqlQuery &renew = prepared(
                "UPDATE applications SET nick = ?, email = ?, password_hash = ?, code_hash = ?, first_name = ?,"
                " surname = ?, gender = ?, age = ?, city = ?, confirmation_code = ?, program_version = ?,"
                " created_at = ?, changed_at = ? WHERE id = ?",
                {a.nick, a.mail, QString::fromLatin1(a.passwordHash), QString::fromLatin1(a.codeHash), a.firstName,
                 a.surname, a.gender, a.age, a.city, QString::fromLatin1(a.confirmationCode), a.version, t, t,
                 applicationId});
            // The old code's mail goes nowhere now, unless it is being sent this moment.
            QSqlQuery &stale = prepared("DELETE FROM outbox WHERE application_id = ? AND delivered_at IS NULL"
                                        " AND (claimed_until IS NULL OR claimed_until < ?)",
                                        {applicationId, t});
            // This has to run before the new outbox row is inserted below: the DELETE goes by
            // application id and would also remove a new mail that carries no claim.
            if (!exec(renew) || !exec(stale))
                return fault();
            out.replaced = true;
        } else {
            // The lock belongs to the transaction, so commit or rollback releases it and no unlock
            // is needed. Registrations with the same lock number wait here for each other, which
            // keeps the check and the insert of two look-alike nicks from interleaving. A renewal
            // skips this, as it already holds its nick.
            if (driver_ == Driver::PostgreSQL &&
                !exec(prepared("SELECT pg_advisory_xact_lock(?, ?)", {kLookAlikeLock, lookAlikeLockKey(alike)})))
                return fault();
            // nick_key too: a row written by a server of the version before has no look-alike key.
            QSqlQuery &taken = prepared(sql::live("SELECT 1 FROM applications WHERE (nick_alike = ? OR nick_key = ?) AND ",
                                                  " UNION ALL SELECT 1 FROM members WHERE nick_alike = ? OR nick_key = ?"),
                                        {alike, nick, alike, nick});
            if (!exec(taken))
                return fault();
            // The nick is checked before the address, so an applicant with both taken is told
            // NickTaken.
            if (taken.next())
                return abandon(RegisterResult::NickTaken);
            QSqlQuery &used = prepared(sql::live("SELECT 1 FROM applications WHERE email_key = ? AND ",
                                                 " UNION ALL SELECT 1 FROM members WHERE email_key = ?"),
                                       {mail, mail});
            if (!exec(used))
                return fault();
            if (used.next())
                return abandon(RegisterResult::MailTaken);

            QSqlQuery &insert = prepared(
                "INSERT INTO applications (nick, nick_key, nick_alike, email, email_key, password_hash, code_hash,"
                " first_name, surname, gender, age, city, confirmation_code, program_version, state, created_at,"
                " changed_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'pending', ?, ?) RETURNING id",
                {a.nick, nick, alike, a.mail, mail, QString::fromLatin1(a.passwordHash), QString::fromLatin1(a.codeHash),
                 a.firstName, a.surname, a.gender, a.age, a.city, QString::fromLatin1(a.confirmationCode), a.version,
                 t, t});
            if (!exec(insert) || !insert.next()) {
                if (isUniqueViolation(insert)) {
                    // The failed insert has spoilt this transaction, so it is given up whole
                    // before the next try begins its own.
                    rollback();
                    // A lost race is an expected outcome here, so it must not count as a store
                    // failure in the next try.
                    failed_ = false;
                    continue; // another server took the nick or the address a moment ago
                }
                return fault();
            }
            applicationId = insert.value(0).toLongLong();
            insert.finish();
        }

        // The message is built only now because it needs the application id. Retries branch off
        // before this point, so message() runs at most once per call. With an empty claim.owner,
        // claim.until is ignored.
        QSqlQuery &mailRow = prepared("INSERT INTO outbox (application_id, recipient, message, created_at,"
                                      " claimed_by, claimed_until) VALUES (?, ?, ?, ?, ?, ?) RETURNING id",
                                      {applicationId, recipient, message(applicationId), t, nullableText(claim.owner),
                                       nullableText(claim.owner.isEmpty() ? QString() : storedTime(claim.until))});
        if (!exec(mailRow) || !mailRow.next())
            return fault();
        out.mailId = mailRow.value(0).toLongLong();
        mailRow.finish();
        if (!record(applicationId, a.nick, QStringLiteral("applicant"),
                    out.replaced ? "registered again" : "registered", QString(), now))
            return fault();
        if (!commit())
            return fault();
        // Set only after the commit, so Registered is never reported for a row that was not kept.
        out.result = RegisterResult::Registered;
        return out;
    }
    return failure(); // the unique violation of the last try
}

// Has three answers: a failure, a final result, or an empty optional, which means the application
// is pending and confirm() has to decide under the write lock. front() is valid because one ask
// gives one answer.
Stored<std::optional<Store::ConfirmResult>> Store::peekConfirm(const QByteArray &nick, const QByteArray &mail)
{
    return peekConfirms({{nick, mail}}).front();
}

// Expects the derived keys, not the raw nick and address. The caller must have ruled out a live
// application first, since a pending one would come back as NotPending.
Stored<Store::ConfirmResult> Store::expiredOrNone(const QByteArray &nk, const QByteArray &mk)
{
    // confirm() calls this while holding a Use of its own, and peekConfirms() calls it without
    // one, so Use has to nest.
    Use use{*this};
    // An ended application is stored under endedMailKey(), so a search by the plain mail key would
    // miss it.
    QSqlQuery &gone =
        prepared("SELECT 1 FROM applications WHERE nick_key = ? AND email_key = ? AND state = 'expired'",
                 {nk, endedMailKey(mk)});
    if (!exec(gone))
        return failure();
    const bool expired = gone.next();
    gone.finish();
    return expired ? ConfirmResult::Expired : ConfirmResult::NotPending;
}

namespace {

// Batches are padded up to one of a few sizes, so that a handful of statements are prepared.
constexpr std::size_t kPeekSizes[] = {1, 4, 16, 64};

// Rounds up to the next size: 1 stays 1, 5 becomes 16, 64 stays 64. Above 64 it returns 0, which
// peekConfirms() avoids by cutting its batches at the largest size.
std::size_t peekBatchSize(std::size_t count)
{
    for (std::size_t n : kPeekSizes)
        if (count <= n)
            return n;
    return 0;
}

// The live applications of `size` nicks (a batch size).
QByteArray livePeekSql(std::size_t size)
{
    // Only placeholders go into the text, so the statement depends on the size alone and can be
    // reused for other nicks. Size 4 gives "?,?,?,?".
    QByteArray marks = "?";
    for (std::size_t i = 1; i < size; ++i)
        marks += ",?";
    return "SELECT nick_key, email_key, state FROM applications WHERE nick_key IN (" + marks + ") AND " +
           sql::kLiveState;
}

} // namespace

// Answers come back in the order of the asks, one each, and a failed batch does not spoil the
// others.
std::vector<Stored<std::optional<Store::ConfirmResult>>> Store::peekConfirms(const std::vector<ConfirmAsk> &asks)
{
    std::vector<Stored<std::optional<ConfirmResult>>> out(asks.size(), std::nullopt);
    std::vector<QByteArray> nicks;
    std::vector<QByteArray> mails;
    nicks.reserve(asks.size());
    mails.reserve(asks.size());
    for (const ConfirmAsk &a : asks) {
        nicks.push_back(nickKey(a.nick));
        mails.push_back(cp1254::upperAscii(a.mail));
    }
    // An empty answer alone is ambiguous: with found set it means pending, without it the ask
    // still needs the lookup for expired rows.
    std::vector<char> found(asks.size(), 0);
    const std::size_t most = kPeekSizes[std::size(kPeekSizes) - 1];
    // 70 asks run as a batch of 64 and one of 6, the latter padded to 16.
    for (std::size_t from = 0; from < asks.size(); from += most) {
        const std::size_t count = std::min(most, asks.size() - from);
        {
            Use use{*this};
            const std::size_t size = peekBatchSize(count);
            QSqlQuery &live = prepared(livePeekSql(size), {});
            // Spare placeholders repeat the last nick: with 6 asks in a batch of 16, places 6 to
            // 15 all get nick 5. Repeats inside IN add no rows.
            for (std::size_t i = 0; i < size; ++i)
                live.bindValue(int(i), nicks[from + std::min(i, count - 1)]);
            if (!exec(live)) {
                std::fill(out.begin() + long(from), out.begin() + long(from + count), failure());
                // Marked as found so that the last loop does not replace the failure with an
                // Expired or NotPending answer.
                std::fill(found.begin() + long(from), found.begin() + long(from + count), 1);
                continue;
            }
            // A nick has one live application at most; the same nick may be asked twice.
            while (live.next()) {
                const QByteArray nk = live.value(0).toByteArray();
                const QByteArray mk = live.value(1).toByteArray();
                const bool pending = live.value(2).toString() == QLatin1String(state::kPending);
                // The query selects by nick only, so the address is compared here. A live
                // application of the same nick under another address leaves the ask unfound.
                for (std::size_t i = from; i < from + count; ++i)
                    if (!found[i] && nicks[i] == nk && mails[i] == mk) {
                        found[i] = 1;
                        if (!pending)
                            out[i] = ConfirmResult::Confirmed;
                    }
            }
        }
    }
    // A live application decides; only a pending one needs the writer. Neither of the other
    // answers can be undone by a writer in between (a confirmed application never goes back to
    // pending; an expired row stays expired). What is not live (rare under load) is told apart
    // one by one.
    for (std::size_t i = 0; i < asks.size(); ++i)
        if (!found[i]) {
            const Stored<ConfirmResult> gone = expiredOrNone(nicks[i], mails[i]);
            out[i] = gone ? Stored<std::optional<ConfirmResult>>(*gone) : StoreFailure{gone.reason()};
        }
    return out;
}

Stored<Store::ConfirmResult> Store::confirm(const QByteArray &nick, const QByteArray &mail, const QDateTime &now,
                                    const QDateTime &cutoff)
{
    // Read first: a confirmation asked again, or one of nothing, changes nothing and takes
    // no write lock.
    const auto known = peekConfirm(nick, mail);
    if (!known)
        return StoreFailure{known.reason()};
    // The outer value is the store's success, the inner one a final answer; only an empty inner
    // value goes on to the write path.
    if (*known)
        return **known;
    Use use{*this};
    const QByteArray nk = nickKey(nick);
    const QByteArray mk = cp1254::upperAscii(mail);

    // A pending one: decided again under the write lock, since it may change meanwhile.
    if (!beginWrite())
        return failure();
    // Each exit after beginWrite() passes through here. A result is committed even if nothing was
    // changed, and a failed commit becomes a failure and is rolled back.
    const auto end = [&](Stored<ConfirmResult> r) {
        if (r && !commit())
            r = failure();
        if (!r)
            rollback();
        return r;
    };
    QSqlQuery &live = prepared(sql::live("SELECT id, state, created_at FROM applications WHERE nick_key = ? AND email_key = ? AND ",
                                         "%FOR_UPDATE%"),
                               {nk, mk});
    if (!exec(live))
        return end(failure());
    if (live.next()) {
        const qint64 id = live.value(0).toLongLong();
        const QString st = live.value(1).toString();
        const QString created = live.value(2).toString();
        live.finish();
        // Confirming again (a reply lost on the way) is still a confirmation.
        if (st != QLatin1String(state::kPending))
            return end(ConfirmResult::Confirmed);
        // Compared as text, so stored times must sort as text in the order of time. An application
        // created exactly at the cutoff can still be confirmed, as expire() also uses a strict
        // comparison.
        if (created < storedTime(cutoff)) {
            // A late confirmation ends the application at once instead of waiting for the sweep.
            // If either step fails, end() rolls both back.
            return end(endApplication(id, state::kExpired, now) &&
                               record(id, nick, QStringLiteral("system"), "expired", QString(), now)
                           ? Stored<ConfirmResult>(ConfirmResult::Expired)
                           : failure());
        }
        QSqlQuery &c = prepared("UPDATE applications SET state = 'confirmed', changed_at = ? WHERE id = ?",
                                {storedTime(now), id});
        return end(exec(c) && record(id, nick, QStringLiteral("applicant"), "confirmed", QString(), now)
                       ? Stored<ConfirmResult>(ConfirmResult::Confirmed)
                       : failure());
    }
    // If the sweep ended the row between the read and the lock, the applicant gets Expired rather
    // than NotPending.
    return end(expiredOrNone(nk, mk)); // gone meanwhile
}

Stored<int> Store::expire(const QDateTime &now, const QDateTime &cutoff)
{
    return endEvery(
        "SELECT id, nick FROM applications WHERE state = 'pending' AND created_at < ? ORDER BY id%FOR_UPDATE%", cutoff,
        [&](qint64 id, const QByteArray &nick) {
            // The log entry is written only once the application has been ended; false tells
            // endEvery() that this row failed.
            return endApplication(id, state::kExpired, now) &&
                   record(id, nick, QStringLiteral("system"), "expired", QString(), now);
        });
}

Stored<std::vector<ApplicationRow>> Store::applications(const QString &stateFilter)
{
    Use use{*this};
    std::vector<ApplicationRow> out;
    // An empty filter lists every state. A state no row has gives an empty list, not a failure.
    // Both statements must select the same columns in the same order, because the loop below reads
    // them by position.
    QSqlQuery &q = stateFilter.isEmpty()
                       ? prepared("SELECT id, nick, email, state, created_at, changed_at FROM applications ORDER BY id",
                                  {})
                       : prepared("SELECT id, nick, email, state, created_at, changed_at FROM applications"
                                  " WHERE state = ? ORDER BY id",
                                  {stateFilter});
    if (!exec(q))
        return failure();
    while (q.next())
        out.push_back({q.value(0).toLongLong(), q.value(1).toByteArray(), q.value(2).toByteArray(),
                       q.value(3).toString(), parsedTime(q.value(4)), parsedTime(q.value(5))});
    return out;
}

} // namespace server
