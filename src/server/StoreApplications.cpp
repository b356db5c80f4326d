/*
 * Moves applications through their states in the database: pending when registered, then
 * confirmed, approved and bought, or expired when left pending too long. registerApplication()
 * stores the row together with its mail, confirm() answers from a plain read where it can and
 * takes the write lock only for a pending row, and approve() and markBought() share the
 * transaction in stepApplication(). Rows are found by folded nick and address keys, and an expired
 * row no longer holds either. What starts with beginWrite() ends in commit() or rollback().
 */
#include "server/Store.h"
#include "server/StoreSql.h"

#include "support/Cp1254.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace server {

namespace {

// Expiry wipes what the application held besides its nick and address; the caller adds which
// rows. (A literal, so that each statement is prepared once under its own text.)
#define EXPIRE_APPLICATIONS                                                                                         \
    "UPDATE applications SET state = 'expired', password_hash = NULL, code_hash = NULL, first_name = NULL,"      \
    " surname = NULL, gender = NULL, age = NULL, city = NULL, confirmation_code = NULL, changed_at = ?"

// A registration that loses a race on the unique indexes is tried again: the second try sees
// the winner's committed row and answers "taken".
constexpr int kRegisterTries = 3;

} // namespace

// Each try is one transaction: renew the applicant's own pending row or insert a new one, queue
// the mail, commit. Renewal needs both keys to match; a nick pending under another address is
// answered with NickTaken. Callers go by result, since replaced and mailId may already be set when
// a later step ends in Fault.
Store::RegisterOutcome Store::registerApplication(const NewApplication &a, const QByteArray &recipient,
                                                  const QDateTime &now, const std::function<QByteArray(qint64)> &message,
                                                  const MailClaim &claim)
{
    Use use{*this};
    RegisterOutcome out;
    const QByteArray nick = nickKey(a.nick);
    const QByteArray mail = cp1254::upperAscii(a.mail);
    const QString t = storedTime(now);
    for (int attempt = 0; attempt < kRegisterTries; ++attempt) {
        if (!beginWrite())
            return out;
        const auto abandon = [&](RegisterResult r) {
            rollback();
            out.result = r;
            return out;
        };
        if (!lockNickClaims(false))
            return abandon(RegisterResult::Fault);
        // The same nick and address, still unconfirmed: the applicant asking again.
        QSqlQuery &again = prepared("SELECT id FROM applications WHERE nick_key = ? AND email_key = ?"
                                    " AND state = 'pending'%FOR_UPDATE%",
                                    {nick, mail});
        if (!exec(again))
            return abandon(RegisterResult::Fault);
        qint64 applicationId = again.next() ? again.value(0).toLongLong() : 0;
        again.finish();
        if (applicationId) {
            // The row keeps its id, keys and state but takes the new details, created_at included,
            // so the time allowed for confirming starts again: a row from 10:00 renewed at 15:00
            // is measured against the cutoff as one from 15:00.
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
            // At 12:00 a mail claimed until 12:05 stays, while one whose claim ended at 11:59 is
            // deleted. If either statement fails, both are undone.
            if (!exec(renew) || !exec(stale))
                return abandon(RegisterResult::Fault);
            out.replaced = true;
        } else {
            // Live applications and members both hold a nick, and one row from either half is
            // enough. The nick is tested before the address, so when both are in use the answer is
            // NickTaken.
            QSqlQuery &taken = prepared("SELECT 1 FROM applications WHERE nick_key = ? AND state <> 'expired'"
                                        " UNION ALL SELECT 1 FROM members WHERE nick_key = ?",
                                        {nick, nick});
            if (!exec(taken))
                return abandon(RegisterResult::Fault);
            if (taken.next())
                return abandon(RegisterResult::NickTaken);
            QSqlQuery &used = prepared("SELECT 1 FROM applications WHERE email_key = ? AND state <> 'expired'"
                                       " UNION ALL SELECT 1 FROM members WHERE email_key = ?",
                                       {mail, mail});
            if (!exec(used))
                return abandon(RegisterResult::Fault);
            if (used.next())
                return abandon(RegisterResult::MailTaken);

            QSqlQuery &insert = prepared(
                "INSERT INTO applications (nick, nick_key, email, email_key, password_hash, code_hash, first_name,"
                " surname, gender, age, city, confirmation_code, program_version, state, created_at, changed_at)"
                " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'pending', ?, ?) RETURNING id",
                {a.nick, nick, a.mail, mail, QString::fromLatin1(a.passwordHash), QString::fromLatin1(a.codeHash),
                 a.firstName, a.surname, a.gender, a.age, a.city, QString::fromLatin1(a.confirmationCode), a.version,
                 t, t});
            if (!exec(insert) || !insert.next()) {
                // Only a clash on a unique index is tried again. The transaction must be rolled
                // back before the next beginWrite(), and failed_ is cleared because losing this
                // race is an expected outcome, not a fault of the store.
                if (isUniqueViolation(insert)) {
                    rollback();
                    failed_ = false;
                    continue; // another server took the nick or the address a moment ago
                }
                return abandon(RegisterResult::Fault);
            }
            applicationId = insert.value(0).toLongLong();
            insert.finish();
        }

        // The mail joins the application's transaction, so both are stored or neither. With an
        // owner in claim the mail starts out claimed until claim.until; with an empty owner both
        // claim columns are NULL and it counts as unclaimed.
        QSqlQuery &mailRow = prepared("INSERT INTO outbox (application_id, recipient, message, created_at,"
                                      " claimed_by, claimed_until) VALUES (?, ?, ?, ?, ?, ?) RETURNING id",
                                      {applicationId, recipient, message(applicationId), t, nullableText(claim.owner),
                                       nullableText(claim.owner.isEmpty() ? QString() : storedTime(claim.until))});
        if (!exec(mailRow) || !mailRow.next())
            return abandon(RegisterResult::Fault);
        out.mailId = mailRow.value(0).toLongLong();
        mailRow.finish();
        if (!commit())
            return abandon(RegisterResult::Fault);
        out.result = RegisterResult::Registered;
        return out;
    }
    // Reached only when each try lost to a unique index: violations on attempts 0, 1 and 2 end
    // here, already rolled back.
    out.result = RegisterResult::Fault;
    return out;
}

// Answers without writing where the matter is settled. An empty optional means that a pending row
// was found, which confirm() must decide under the write lock; Fault means that a read failed.
std::optional<Store::ConfirmResult> Store::peekConfirm(const QByteArray &nick, const QByteArray &mail)
{
    Use use{*this};
    const QByteArray nk = nickKey(nick);
    const QByteArray mk = cp1254::upperAscii(mail);
    // A live application decides; only a pending one needs the writer. Neither of the other
    // answers can be undone by a writer in between (a confirmed application never goes back to
    // pending; an expired row stays expired).
    QSqlQuery &look = prepared("SELECT state FROM applications WHERE nick_key = ? AND email_key = ? AND state <> 'expired'",
                               {nk, mk});
    if (!exec(look))
        return ConfirmResult::Fault;
    if (look.next()) {
        if (look.value(0).toString() == QLatin1String(state::kPending))
            return std::nullopt;
        return ConfirmResult::Confirmed;
    }
    look.finish();
    // Asked only when there is no live row, so an old expired row cannot hide a newer application
    // for the same nick and address.
    QSqlQuery &gone =
        prepared("SELECT 1 FROM applications WHERE nick_key = ? AND email_key = ? AND state = 'expired'", {nk, mk});
    if (!exec(gone))
        return ConfirmResult::Fault;
    return gone.next() ? ConfirmResult::Expired : ConfirmResult::NotPending;
}

// A pending application older than cutoff is expired here on the spot, so the answer does not
// depend on expire() having run first. now only stamps changed_at.
Store::ConfirmResult Store::confirm(const QByteArray &nick, const QByteArray &mail, const QDateTime &now,
                                    const QDateTime &cutoff)
{
    // Read first: a confirmation asked again, or one of nothing, changes nothing and takes
    // no write lock.
    if (const auto known = peekConfirm(nick, mail))
        return *known;
    Use use{*this};
    const QByteArray nk = nickKey(nick);
    const QByteArray mk = cp1254::upperAscii(mail);
    // No live application: one that expired is told apart from none at all.
    const auto expiredOrNone = [&] {
        // Asked again under the lock: expire() may have run since peekConfirm() saw the row
        // pending, and then the answer is Expired.
        QSqlQuery &gone = prepared(
            "SELECT 1 FROM applications WHERE nick_key = ? AND email_key = ? AND state = 'expired'", {nk, mk});
        if (!exec(gone))
            return ConfirmResult::Fault;
        const bool expired = gone.next();
        gone.finish();
        return expired ? ConfirmResult::Expired : ConfirmResult::NotPending;
    };

    // A pending one: decided again under the write lock, since it may change meanwhile.
    if (!beginWrite())
        return ConfirmResult::Fault;
    // Commits on each answer but Fault, Expired included, because that branch may have written the
    // wipe. A failed commit turns the answer into Fault, so the caller never hears Confirmed for a
    // change that was not kept.
    const auto end = [&](ConfirmResult r) {
        if (r == ConfirmResult::Fault || !commit()) {
            rollback();
            return ConfirmResult::Fault;
        }
        return r;
    };
    QSqlQuery &live = prepared("SELECT id, state, created_at FROM applications"
                               " WHERE nick_key = ? AND email_key = ? AND state <> 'expired'%FOR_UPDATE%",
                               {nk, mk});
    if (!exec(live))
        return end(ConfirmResult::Fault);
    if (live.next()) {
        const qint64 id = live.value(0).toLongLong();
        const QString st = live.value(1).toString();
        const QString created = live.value(2).toString();
        live.finish();
        // Confirming again (a reply lost on the way) is still a confirmation.
        if (st != QLatin1String(state::kPending))
            return end(ConfirmResult::Confirmed);
        // Both sides are text from storedTime(), compared character by character, so its format
        // must sort in time order. The test is strict, as in expire(): with a cutoff of
        // 12:00:00.000 a row created at that very moment is still confirmed, one from 11:59:59.999
        // expires.
        if (created < storedTime(cutoff)) {
            QSqlQuery &x = prepared(EXPIRE_APPLICATIONS " WHERE id = ?", {storedTime(now), id});
            return end(exec(x) ? ConfirmResult::Expired : ConfirmResult::Fault);
        }
        QSqlQuery &c = prepared("UPDATE applications SET state = 'confirmed', changed_at = ? WHERE id = ?",
                                {storedTime(now), id});
        return end(exec(c) ? ConfirmResult::Confirmed : ConfirmResult::Fault);
    }
    return end(expiredOrNone());
}

// Expires old pending applications with a single UPDATE, so no transaction is opened around it.
// Returns the number of rows changed, 0 when none was old enough, or -1 on failure.
int Store::expire(const QDateTime &now, const QDateTime &cutoff)
{
    Use use{*this};
    QSqlQuery &x = prepared(EXPIRE_APPLICATIONS " WHERE state = 'pending' AND created_at < ?",
                            {storedTime(now), storedTime(cutoff)});
    if (!exec(x)) {
        fail(x.lastError().text());
        return -1;
    }
    return x.numRowsAffected();
}

// An empty stateFilter lists all states. ok must point to a bool, as it is written without a test;
// it tells a failed query from one that found nothing, since both return an empty list.
std::vector<ApplicationRow> Store::applications(const QString &stateFilter, bool *ok)
{
    Use use{*this};
    std::vector<ApplicationRow> out;
    QSqlQuery &q = stateFilter.isEmpty()
                       ? prepared("SELECT id, nick, email, state, created_at, changed_at FROM applications ORDER BY id",
                                  {})
                       : prepared("SELECT id, nick, email, state, created_at, changed_at FROM applications"
                                  " WHERE state = ? ORDER BY id",
                                  {stateFilter});
    *ok = exec(q);
    // Values go in by position, so the columns of both SELECTs and the fields of ApplicationRow
    // must keep the same order.
    while (*ok && q.next())
        out.push_back({q.value(0).toLongLong(), q.value(1).toByteArray(), q.value(2).toByteArray(),
                       q.value(3).toString(), parsedTime(q.value(4)), parsedTime(q.value(5))});
    return out;
}

// Finds the live application of a nick, checks that it is in state from, and runs change with its
// id, all in one transaction. change returns false to have everything undone.
Store::StepResult Store::stepApplication(const QByteArray &nick, const char *from,
                                         const std::function<bool(qint64)> &change)
{
    Use use{*this};
    if (!beginWrite())
        return StepResult::Fault;
    const auto end = [&](StepResult r) {
        // Only Done is committed; UnknownNick and WrongState have changed nothing and roll back.
        // Done with a failed commit is reported as Fault.
        if (r != StepResult::Done || !commit()) {
            rollback();
            return r == StepResult::Done ? StepResult::Fault : r;
        }
        return r;
    };
    QSqlQuery &q = prepared("SELECT id, state FROM applications WHERE nick_key = ? AND state <> 'expired'%FOR_UPDATE%",
                            {nickKey(nick)});
    if (!exec(q))
        return end(StepResult::Fault);
    if (!q.next())
        return end(StepResult::UnknownNick);
    // Skipped and repeated steps stop here: approving a pending application, or one already
    // approved, gives WrongState.
    if (q.value(1).toString() != QLatin1String(from))
        return end(StepResult::WrongState);
    const qint64 id = q.value(0).toLongLong();
    q.finish();
    return end(change(id) ? StepResult::Done : StepResult::Fault);
}

Store::StepResult Store::approve(const QByteArray &nick, const QDateTime &now)
{
    return stepApplication(nick, state::kConfirmed, [&](qint64 id) {
        return exec(prepared("UPDATE applications SET state = 'approved', changed_at = ? WHERE id = ?",
                             {storedTime(now), id}));
    });
}

// Copies nick, keys and hashes into members, then marks the application bought. When the INSERT
// fails, && leaves out the UPDATE and the false result makes stepApplication() roll back, so a
// member and a bought application come about together or not at all.
Store::StepResult Store::markBought(const QByteArray &nick, const QDateTime &now)
{
    return stepApplication(nick, state::kApproved, [&](qint64 id) {
        const QString t = storedTime(now);
        return exec(prepared("INSERT INTO members (nick, nick_key, kind, email_key, password_hash, code_hash,"
                             " application_id, created_at)"
                             " SELECT nick, nick_key, 'decorated', email_key, password_hash, code_hash, id, ?"
                             " FROM applications WHERE id = ?",
                             {t, id})) &&
               exec(prepared("UPDATE applications SET state = 'bought', changed_at = ? WHERE id = ?", {t, id}));
    });
}

} // namespace server
