// The store's side of a nick's life after its confirmation: the steps, their audit and their mail rows.
#include "server/store/Store.h"

#include "server/store/StoreSql.h"
#include "support/Cp1254.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace server {

namespace {

// A null string is bound as a typed null variant, so the column gets SQL NULL; an empty string
// that is not null stays an ordinary value.
QVariant text(const QString &s)
{
    return s.isNull() ? QVariant(QMetaType::fromType<QString>()) : QVariant(s);
}

} // namespace

// Opens no transaction of its own: the row is written inside the caller's, so a failed audit row
// makes the caller roll back the whole change it tells of.
bool Store::record(qint64 applicationId, const QByteArray &nick, const QString &actor, const char *action,
                   const QString &detail, const QDateTime &now)
{
    return exec(prepared("INSERT INTO audit (application_id, nick, actor, action, detail, at) VALUES (?, ?, ?, ?, ?, ?)",
                         {applicationId, nick, actor, QString::fromLatin1(action), detail, storedTime(now)}));
}

// Call this only after the application's new state is written, since that state decides what is
// kept. It also nulls the detail of all audit rows written so far for the application, so an
// ending that wants its own detail kept must call record() after it, as refuse() and lapse() do.
bool Store::wipeEnded(qint64 id)
{
    QSqlQuery &was = prepared("SELECT state, email_key FROM applications WHERE id = ?", {id});
    // A missing application counts as a failure here, so the caller undoes its transaction.
    if (!exec(was) || !was.next())
        return false;
    const bool expired = was.value(0).toString() == QLatin1String(state::kExpired);
    const QByteArray mailKey = was.value(1).toByteArray();
    was.finish();
    // An expired application keeps a key made by sql::endedMailKey from its old mail key; any
    // other ending leaves the key empty. Both drop the address and the program version.
    const bool wiped =
        expired ? exec(prepared("UPDATE applications SET email = '', email_key = ?, program_version = NULL WHERE id = ?",
                                {sql::endedMailKey(mailKey), id}))
                : exec(prepared("UPDATE applications SET email = '', email_key = '', program_version = NULL WHERE id = ?",
                                {id}));
    // The notice's reference, note and sender, and what the audit told of them.
    return wiped && exec(prepared("DELETE FROM payment_notices WHERE application_id = ?", {id})) &&
           exec(prepared("UPDATE audit SET detail = NULL WHERE application_id = ?", {id}));
}

// Puts the step's mail in the outbox within the caller's transaction, so the mail is queued only
// if the step itself is committed. The nick and address are read from the application's row, which
// must still hold them.
bool Store::queueMail(qint64 applicationId, const LifeStep &step, const QDateTime &now)
{
    // A step with no mail builder has nothing to send, and that is success: returning false would
    // undo the step.
    if (!step.mail)
        return true;
    QSqlQuery &who = prepared("SELECT nick, email FROM applications WHERE id = ?", {applicationId});
    if (!exec(who) || !who.next())
        return false;
    const QByteArray nick = who.value(0).toByteArray();
    const QByteArray mail = who.value(1).toByteArray();
    who.finish();
    // The secret is kept in its own column, apart from the message text. withSecret() puts it into
    // the message when the mail is read for sending, and markDelivered() clears the column.
    return exec(prepared("INSERT INTO outbox (application_id, recipient, message, secret, created_at) VALUES (?, ?, ?, ?, ?)",
                         {applicationId, mail, step.mail(applicationId, nick, mail),
                          text(QString::fromLatin1(step.secret)), storedTime(now)}));
}

// The frame that approve, reissueKey, refuse and markBought share: begin, find the nick's live
// application, check that its state is one of `from`, then run `change` in the same transaction.
// `change` must not commit or roll back itself; it tells the outcome by what it returns.
Stored<Store::StepResult> Store::stepLife(const QByteArray &nick, std::initializer_list<const char *> from,
                                  const std::function<Stored<StepResult>(qint64, const QString &)> &change)
{
    Use use{*this};
    if (!beginWrite())
        return failure();
    // Every way out after beginWrite() goes through here. Only Done is committed; a failure,
    // UnknownNick or WrongState is rolled back, so `change` may give up after a partial write.
    const auto end = [&](Stored<StepResult> r) {
        // A commit that fails turns Done into a failure first, so the next test sees it and rolls
        // back.
        if (r && *r == StepResult::Done && !commit())
            r = failure();
        if (!r || *r != StepResult::Done)
            rollback();
        return r;
    };
    // The text ends in AND because sql::live supplies the rest of the condition. Matching is by
    // nickKey(), not by the nick as typed.
    QSqlQuery &q = prepared(sql::live("SELECT id, state FROM applications WHERE nick_key = ? AND ", "%FOR_UPDATE%"),
                            {nickKey(nick)});
    if (!exec(q))
        return end(failure());
    // An application that the live condition leaves out ends here too, just like a nick that never
    // applied.
    if (!q.next())
        return end(StepResult::UnknownNick);
    const qint64 id = q.value(0).toLongLong();
    const QString st = q.value(1).toString();
    // The id and state are copied out before finish() gives up the result, and `change` is then
    // free to run statements of its own.
    q.finish();
    // With refuse(), for example, `from` holds confirmed and approved, so a bought application
    // stops here with WrongState and `change` is not run.
    if (std::none_of(from.begin(), from.end(), [&](const char *s) { return st == QLatin1String(s); }))
        return end(StepResult::WrongState);
    return end(change(id, st));
}

// Moves a confirmed application to approved, storing the deadline that lapse() later compares and
// the key hash that noticeLookup() checks a payment notice against.
Stored<Store::StepResult> Store::approve(const QByteArray &nick, const QDateTime &now, const QDateTime &deadline,
                                 const QByteArray &paymentKeyHash, const LifeStep &step)
{
    return stepLife(nick, {state::kConfirmed}, [&](qint64 id, const QString &) -> Stored<StepResult> {
        const QString t = storedTime(now);
        // The update, the audit row and the mail are chained with &&: the first to fail skips the
        // rest, and the failure returned below makes stepLife() undo what was already written.
        const bool ok = exec(prepared("UPDATE applications SET state = 'approved', approved_at = ?,"
                                      " purchase_deadline = ?, payment_key_hash = ?, changed_at = ? WHERE id = ?",
                                      {t, storedTime(deadline), text(QString::fromLatin1(paymentKeyHash)), t, id})) &&
                        record(id, nick, step.actor, "approved",
                               QStringLiteral("to be bought by %1").arg(storedTime(deadline)), now) &&
                        queueMail(id, step, now);
        return ok ? Stored<StepResult>(StepResult::Done) : failure();
    });
}

// Replaces the payment key of an approved application without giving more time: a deadline already
// stored is kept, and deadlineIfNone serves only where there is none. `deadline` must not be null;
// it is filled in even when the answer is then WrongState.
Stored<Store::StepResult> Store::reissueKey(const QByteArray &nick, const QDateTime &now, const QDateTime &deadlineIfNone,
                                    const QByteArray &paymentKeyHash, const LifeStep &step, QDateTime *deadline)
{
    return stepLife(nick, {state::kApproved}, [&](qint64 id, const QString &) -> Stored<StepResult> {
        QSqlQuery &q = prepared("SELECT purchase_deadline FROM applications WHERE id = ?", {id});
        if (!exec(q) || !q.next())
            return failure();
        // Both NULL and an empty text count as having no deadline.
        const bool had = !q.value(0).isNull() && !q.value(0).toString().isEmpty();
        *deadline = had ? sql::parsedTime(q.value(0)) : deadlineIfNone;
        q.finish();
        // A deadline equal to now is already too late here, while lapse() takes only those
        // strictly before now. At exactly 12:00 with a deadline of 12:00, no key is reissued but
        // the application has not lapsed yet.
        if (!deadline->isValid() || *deadline <= now)
            return StepResult::WrongState;
        const QString t = storedTime(now);
        // Overwriting the hash is what ends the old key, as only one is stored. The deadline is
        // written back as well, which fills the column if it was empty.
        const bool ok = exec(prepared("UPDATE applications SET payment_key_hash = ?, purchase_deadline = ?,"
                                      " changed_at = ? WHERE id = ?",
                                      {text(QString::fromLatin1(paymentKeyHash)), storedTime(*deadline), t, id})) &&
                        record(id, nick, step.actor, "payment key reissued",
                               QStringLiteral("to be bought by %1").arg(storedTime(*deadline)), now) &&
                        queueMail(id, step, now);
        return ok ? Stored<StepResult>(StepResult::Done) : failure();
    });
}

// Ends a confirmed or approved application for a given reason; a bought one can't be refused.
Stored<Store::StepResult> Store::refuse(const QByteArray &nick, const QString &reason, const QDateTime &now,
                                const LifeStep &step)
{
    // The order matters: mail, state, wipe, audit. The wipe reads the new state and clears earlier
    // audit details, so the row with the reason has to come last to keep it.
    return stepLife(nick, {state::kConfirmed, state::kApproved}, [&](qint64 id, const QString &) -> Stored<StepResult> {
        // The mail is built before the wipe, while the application still has its address.
        const bool ok =
            queueMail(id, step, now) &&
            exec(prepared(sql::endApplication(state::kRefused, "refusal_reason = ?, "), {reason, storedTime(now), id})) &&
            wipeEnded(id) && record(id, nick, step.actor, "refused", reason, now);
        return ok ? Stored<StepResult>(StepResult::Done) : failure();
    });
}

// Ends the approved applications whose deadline has passed and returns how many. Each gets its
// mail first and its audit row last, after the wipe, so that the detail of the lapse survives.
Stored<int> Store::lapse(const QDateTime &now, const LifeStep &step)
{
    // A NULL deadline never satisfies the comparison, so such an application does not lapse.
    return endEvery(
        "SELECT id, nick FROM applications WHERE state = 'approved' AND purchase_deadline < ? ORDER BY id%FOR_UPDATE%",
        now, [&](qint64 id, const QByteArray &nick) {
            // The mail is built before the wipe, while the application still has its address.
            return queueMail(id, step, now) && endApplication(id, state::kLapsed, now) &&
                   record(id, nick, step.actor, "lapsed", QStringLiteral("not bought in time"), now);
        });
}

// Runs `end` on each row that `due` selects, all in one transaction: either all of them end or
// none does. `due` must select id and nick in that order and take one placeholder, the time.
Stored<int> Store::endEvery(const char *due, const QDateTime &before, const std::function<bool(qint64, const QByteArray &)> &end)
{
    Use use{*this};
    if (!beginWrite())
        return failure();
    QSqlQuery &q = prepared(due, {storedTime(before)});
    if (!exec(q)) {
        rollback();
        return failure();
    }
    // The whole list is read before the first `end` call, because `end` runs its own statements
    // and changes the very rows being selected.
    std::vector<std::pair<qint64, QByteArray>> ids;
    while (q.next())
        ids.emplace_back(q.value(0).toLongLong(), q.value(1).toByteArray());
    q.finish();
    // One failure undoes the earlier ones too: if the third of five fails, the first two are
    // rolled back and the caller gets a failure, not a count of 2.
    for (const auto &[id, nick] : ids)
        if (!end(id, nick)) {
            rollback();
            return failure();
        }
    if (!commit()) {
        rollback();
        return failure();
    }
    // With nothing due this is 0, which is a success.
    return int(ids.size());
}

// The state has to be written before wipeEnded(), which reads it back to choose what to keep. Runs
// in the caller's transaction; refuse() does the same in its own chain because it also stores a
// reason.
bool Store::endApplication(qint64 id, const char *state, const QDateTime &now)
{
    return exec(prepared(sql::endApplication(state), {storedTime(now), id})) && wipeEnded(id);
}

// Returns the number of rows deleted. `before` should lie no later than the start of the throttle
// window, or failures that still count in paymentNotice() would be forgotten.
Stored<int> Store::pruneFailures(const QDateTime &before)
{
    Use use{*this};
    QSqlQuery &q = prepared("DELETE FROM failures WHERE at < ?", {storedTime(before)});
    if (!exec(q))
        return failure();
    return q.numRowsAffected();
}

// Counts the failures of each subject strictly after `since`. A subject with none is left out of
// the result, so a missing key means zero.
Stored<QHash<QString, int>> Store::failureCounts(const QStringList &subjects, const QDateTime &since)
{
    Use use{*this};
    QHash<QString, int> out;
    for (const QString &subject : subjects) {
        // The bound is exclusive, as in the throttle of paymentNotice(): a failure at exactly
        // `since` is not counted.
        QSqlQuery &q = prepared("SELECT COUNT(*) FROM failures WHERE subject = ? AND at > ?", {subject, storedTime(since)});
        if (!exec(q) || !q.next())
            return failure();
        if (const int n = q.value(0).toInt(); n > 0)
            out.insert(subject, n);
        q.finish();
    }
    return out;
}

// Applies both lists in one transaction, so a failure anywhere leaves the table as it was.
// Additions go first: an entry in both lists is inserted and then one matching row is removed.
Stored<void> Store::writeFailures(const std::vector<std::pair<QString, QDateTime>> &add,
                                  const std::vector<std::pair<QString, QDateTime>> &remove)
{
    Use use{*this};
    if (!beginWrite())
        return failure();
    const auto abandon = [&] {
        rollback();
        return failure();
    };
    for (const auto &[subject, at] : add)
        if (!exec(prepared("INSERT INTO failures (subject, at) VALUES (?, ?)", {subject, storedTime(at)})))
            return abandon();
    // Each entry removes at most one row, so a failure listed twice takes away two.
    for (const auto &[subject, at] : remove)
        if (!forgetFailure(subject, at))
            return abandon();
    if (!commit())
        return abandon();
    return {};
}

// Deletes a single row even when several share the subject and time: of two failures at the same
// instant, one stays. If none matches, that is still a success.
Stored<void> Store::forgetFailure(const QString &subject, const QDateTime &at)
{
    Use use{*this};
    // The table is addressed by the physical row id, ctid in PostgreSQL and rowid otherwise, since
    // subject and time alone can't tell equal rows apart.
    return wrote(exec(prepared(
        driver_ == Driver::PostgreSQL
            ? "DELETE FROM failures WHERE ctid = (SELECT ctid FROM failures WHERE subject = ? AND at = ? LIMIT 1)"
            : "DELETE FROM failures WHERE rowid = (SELECT rowid FROM failures WHERE subject = ? AND at = ? LIMIT 1)",
        {subject, storedTime(at)})));
}

// paymentNotice() relies on this order: sender first, nick second. The prefixes keep a sender and
// a nick with the same text apart, and the hex of nickKey() gives all spellings with the same key
// one count.
QStringList Store::noticeSubjects(const QByteArray &nick, const QString &sender)
{
    return {QStringLiteral("sender:") + sender, QStringLiteral("nick:") + QString::fromLatin1(nickKey(nick).toHex())};
}

// Judges a nick and key without writing anything. NoticeResult::Stored means here only that the
// application is approved and the key fits; storing is left to paymentNotice(). `id` is set only
// when a live application is found.
Stored<Store::NoticeResult> Store::noticeLookup(const QByteArray &nick, const QByteArray &keyHash, bool forUpdate, qint64 *id)
{
    const QByteArray nk = nickKey(nick);
    // The two texts differ only in the %FOR_UPDATE% marker. paymentNotice() asks for it inside its
    // write transaction; paymentKeyCheck() only reads.
    QSqlQuery &live = forUpdate ? prepared(sql::live("SELECT id, state, payment_key_hash FROM applications WHERE nick_key = ? AND ",
                                                     "%FOR_UPDATE%"),
                                           {nk})
                                : prepared(sql::live("SELECT id, state, payment_key_hash FROM applications WHERE nick_key = ? AND "),
                                           {nk});
    if (!exec(live))
        return failure();
    if (!live.next()) {
        live.finish();
        // One that lapsed is told so; anything else is unknown (and counts against the sender).
        QSqlQuery &ended = prepared("SELECT state FROM applications WHERE nick_key = ? ORDER BY id DESC LIMIT 1", {nk});
        if (!exec(ended))
            return failure();
        // Only the newest application decides: a nick that lapsed once and was refused later is
        // unknown, not lapsed.
        if (ended.next() && ended.value(0).toString() == QLatin1String(state::kLapsed))
            return NoticeResult::Lapsed;
        ended.finish();
        return NoticeResult::UnknownNick;
    }
    *id = live.value(0).toLongLong();
    const QString st = live.value(1).toString();
    // A NULL hash reads as empty and is turned down below.
    const QByteArray stored = live.value(2).toString().toLatin1();
    live.finish();
    // The state is judged before the key, so a bought application answers Bought whatever key was
    // given.
    if (st == QLatin1String(state::kBought))
        return NoticeResult::Bought;
    if (st != QLatin1String(state::kApproved))
        return NoticeResult::NotApproved;
    // Without the test for empty, a missing hash would match an empty key. The sizes must agree
    // before std::equal runs, because it is given no end for keyHash and would read past it.
    if (stored.isEmpty() || stored.size() != keyHash.size() ||
        !std::equal(stored.begin(), stored.end(), keyHash.begin(), [](char a, char b) { return a == b; }))
        return NoticeResult::WrongKey;
    return NoticeResult::Stored;
}

// Gives the same answers as the lookup in paymentNotice(), but records no failure and applies no
// throttle.
Stored<Store::NoticeResult> Store::paymentKeyCheck(const QByteArray &nick, const QByteArray &keyHash)
{
    Use use{*this};
    qint64 id = 0;
    return noticeLookup(nick, keyHash, false, &id);
}

// Takes a payment notice in one transaction: throttle, lookup, then the notice and its audit row.
// A throttled try returns before the lookup, so even a right key is not looked at and no further
// failure is added.
Stored<Store::NoticeResult> Store::paymentNotice(const QByteArray &nick, const QByteArray &keyHash, const PaymentNotice &notice,
                                         const QDateTime &now, const Throttle &throttle, const QString &actor)
{
    Use use{*this};
    // With a window of 3600 seconds and now at 12:00, this is 11:00, and a failure at exactly
    // 11:00 no longer counts.
    const QString since = storedTime(now.addSecs(-throttle.windowSecs));
    const QStringList subjects = noticeSubjects(nick, notice.sender);
    const QString &bySender = subjects[0];
    const QString &byNick = subjects[1];
    if (!beginWrite())
        return failure();
    // The one way out once the transaction is open. Other answers, such as Throttled, Bought or
    // Lapsed, are rolled back.
    const auto end = [&](Stored<NoticeResult> r) {
        // A wrong key is counted even though the notice is not taken.
        const bool keep = r && (*r == NoticeResult::Stored || *r == NoticeResult::Amended ||
                                *r == NoticeResult::WrongKey || *r == NoticeResult::UnknownNick);
        // If the commit fails, the result becomes a failure and control falls through to the
        // rollback below.
        if (keep && !commit())
            r = failure();
        else if (keep)
            return r;
        rollback();
        return r;
    };
    // A limit of zero or less turns the throttle off.
    if (throttle.limit > 0) {
        // Grouping and sorting put the higher of the two counts in the first row, which is the
        // only one read. With a limit of 5, a sender at 2 and a nick at 5, that row says 5 and the
        // try is throttled; with no failures there is no row.
        QSqlQuery &failures = prepared("SELECT COUNT(*) FROM failures WHERE subject IN (?, ?) AND at > ?"
                                       " GROUP BY subject ORDER BY COUNT(*) DESC",
                                       {bySender, byNick, since});
        if (!exec(failures))
            return end(failure());
        if (failures.next() && failures.value(0).toInt() >= throttle.limit)
            return end(NoticeResult::Throttled);
        failures.finish();
    }
    // Records one failure for each subject and ends with `r`. It serves only UnknownNick and
    // WrongKey, both of which end() commits; a result that end() rolls back would lose the rows
    // just added.
    const auto failed = [&](std::initializer_list<QString> subjects, NoticeResult r) {
        for (const QString &subject : subjects)
            if (!exec(prepared("INSERT INTO failures (subject, at) VALUES (?, ?)", {subject, storedTime(now)})))
                return end(failure());
        return end(r);
    };
    qint64 id = 0;
    const Stored<NoticeResult> found = noticeLookup(nick, keyHash, true, &id);
    if (!found)
        return end(found);
    // An unknown nick counts against the sender alone. A wrong key counts against the nick as
    // well, so tries on one nick from several senders add up.
    switch (*found) {
    case NoticeResult::UnknownNick:
        return failed({bySender}, *found);
    case NoticeResult::WrongKey:
        return failed({bySender, byNick}, *found);
    case NoticeResult::Stored:
        break;
    // Lapsed, Bought and NotApproved are plain answers, not failures, and nothing is counted for
    // them.
    default:
        return end(found);
    }

    // An application has one notice at most: a second one overwrites the first and is reported as
    // Amended.
    QSqlQuery &had = prepared("SELECT 1 FROM payment_notices WHERE application_id = ?", {id});
    if (!exec(had))
        return end(failure());
    const bool amend = had.next();
    had.finish();
    const QString t = storedTime(now);
    // An amendment leaves created_at alone and moves only changed_at; a new notice gets the same
    // time in both.
    const bool ok =
        amend ? exec(prepared("UPDATE payment_notices SET reference = ?, amount = ?, paid_on = ?, note = ?, sender = ?,"
                              " changed_at = ? WHERE application_id = ?",
                              {notice.reference, notice.amount, notice.paidOn, notice.note, notice.sender, t, id}))
              : exec(prepared("INSERT INTO payment_notices (application_id, reference, amount, paid_on, note, sender,"
                              " created_at, changed_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                              {id, notice.reference, notice.amount, notice.paidOn, notice.note, notice.sender, t, t}));
    // The four values go in with one arg() call, so a "%2" typed into the reference is not taken
    // for a placeholder. The note is not copied to the audit.
    if (!ok || !record(id, nick, actor, amend ? "payment notice amended" : "payment notice",
                       QStringLiteral("reference %1, amount %2, paid on %3, from %4")
                           .arg(notice.reference, notice.amount, notice.paidOn, notice.sender),
                       now))
        return end(failure());
    return end(amend ? NoticeResult::Amended : NoticeResult::Stored);
}

// Returns the notice of the nick's newest application that has one. An empty optional means there
// is none; a failure means the query did not run.
Stored<std::optional<PaymentNotice>> Store::paymentNoticeOf(const QByteArray &nick)
{
    Use use{*this};
    QSqlQuery &q = prepared("SELECT n.reference, n.amount, n.paid_on, n.note, n.sender FROM payment_notices n"
                            " JOIN applications a ON a.id = n.application_id WHERE a.nick_key = ?"
                            " ORDER BY a.id DESC LIMIT 1",
                            {nickKey(nick)});
    if (!exec(q))
        return failure();
    if (!q.next())
        return std::nullopt;
    return PaymentNotice{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString(),
                         q.value(4).toString()};
}

// Turns an approved application into a member. It may be told the same purchase repeatedly: only
// the first time creates the member, the audit row and the mail.
Stored<Store::StepResult> Store::markBought(const QByteArray &nick, const QDateTime &now, const QString &reference,
                                    const LifeStep &step, bool *again)
{
    // Cleared at the start, so the caller reads a definite value on every way out, failures
    // included.
    if (again)
        *again = false;
    // The bought state is let through so that a repeat reaches the comparison below instead of
    // stopping at WrongState.
    return stepLife(nick, {state::kApproved, state::kBought}, [&](qint64 id, const QString &st) -> Stored<StepResult> {
        if (st == QLatin1String(state::kBought)) {
            // Bought already: the same purchase told again is no new purchase.
            QSqlQuery &before = prepared("SELECT bought_reference FROM applications WHERE id = ?", {id});
            if (!exec(before) || !before.next())
                return failure();
            const QString had = before.value(0).toString();
            before.finish();
            // Bought with "A1" and told "A1" again gives Done with `again` set; "B2" gives
            // WrongState. An empty reference can't prove it is the same purchase, so it is refused
            // too.
            if (reference.isEmpty() || had != reference)
                return StepResult::WrongState;
            if (again)
                *again = true;
            return StepResult::Done;
        }
        const QString t = storedTime(now);
        // The member is copied from the application's row inside the database and keeps its id as
        // application_id. The key hash is then dropped, as a bought application takes no more
        // payment notices.
        const bool ok =
            exec(prepared("INSERT INTO members (nick, nick_key, nick_alike, kind, email_key, password_hash, code_hash,"
                          " application_id, created_at)"
                          " SELECT nick, nick_key, nick_alike, 'decorated', email_key, password_hash, code_hash, id, ?"
                          " FROM applications WHERE id = ?",
                          {t, id})) &&
            exec(prepared("UPDATE applications SET state = 'bought', bought_reference = ?, payment_key_hash = NULL,"
                          " changed_at = ? WHERE id = ?",
                          {text(reference), t, id})) &&
            record(id, nick, step.actor, "bought", reference.isEmpty() ? QString() : QStringLiteral("reference ") + reference,
                   now) &&
            queueMail(id, step, now);
        return ok ? Stored<StepResult>(StepResult::Done) : failure();
    });
}

// An empty nick lists the whole audit, oldest first. Otherwise the rows of all applications with
// that nick key are listed, ended ones included, and rows without an application are left out.
Stored<std::vector<AuditRow>> Store::audit(const QByteArray &nick)
{
    Use use{*this};
    QSqlQuery &q = nick.isEmpty()
                       ? prepared("SELECT at, nick, actor, action, detail FROM audit ORDER BY id", {})
                       : prepared("SELECT u.at, u.nick, u.actor, u.action, u.detail FROM audit u"
                                  " JOIN applications a ON a.id = u.application_id WHERE a.nick_key = ? ORDER BY u.id",
                                  {nickKey(nick)});
    if (!exec(q))
        return failure();
    std::vector<AuditRow> rows;
    while (q.next())
        rows.push_back({sql::parsedTime(q.value(0)), q.value(1).toByteArray(), q.value(2).toString(), q.value(3).toString(),
                        q.value(4).toString()});
    return rows;
}

} // namespace server
