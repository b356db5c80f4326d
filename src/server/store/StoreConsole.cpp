// The store's side of the staff console: staff accounts and their sessions, and what the
// console's pages read (the approval queue, search, a nick's applications and mails, members,
// the outbox).
#include "server/store/Store.h"

#include "server/store/LookAlike.h"
#include "server/store/StoreSql.h"
#include "support/Cp1254.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

namespace server {

using namespace sql;

namespace {

// A time column that may be NULL.
QDateTime optionalTime(const QVariant &v)
{
    // NULL becomes an invalid QDateTime, so a caller tests isValid() to learn whether the event
    // has happened. The time columns read with plain parsedTime() in this code are the ones
    // expected to hold a value.
    return v.isNull() ? QDateTime() : parsedTime(v);
}

// The Subject header of a stored message, its encoded words (as composeMessage writes them) decoded.
QString subjectOf(const QByteArray &message)
{
    // The search covers the header block only, so a body line that starts with "Subject:" is not
    // taken for the header. A message with no blank line counts as all header.
    const qsizetype headerEnd = message.indexOf("\r\n\r\n");
    const QByteArray head = message.left(headerEnd < 0 ? message.size() : headerEnd);
    QByteArray value;
    bool in = false;
    for (const QByteArray &line : head.split('\n')) {
        // Splitting at '\n' leaves the '\r' of a CRLF ending on the line. It is cut here so that
        // it does not end up in the value.
        const QByteArray l = line.endsWith('\r') ? line.chopped(1) : line;
        // Only lines that continue the Subject count. A folded line of another header falls
        // through, since in is still false then.
        if (in && (l.startsWith(' ') || l.startsWith('\t'))) {
            // Unfolded, the line break goes and the blank stays: words stay apart.
            value += ' ' + l.trimmed();
            continue;
        }
        // The first line that does not continue the Subject ends it, so only the first Subject
        // header is read.
        if (in)
            break;
        // Header names are matched in any case. Eight is the length of "Subject:", the same number
        // that mid() skips below.
        if (l.size() >= 8 && qstrnicmp(l.constData(), "Subject:", 8) == 0) {
            value = l.mid(8).trimmed();
            in = true;
        }
    }
    // Adjacent encoded words are joined with nothing between them, because the blank separating
    // them belongs to the encoding and not to the text. A plain word gets back the blank that
    // split() removed, unless it comes first.
    QString out;
    for (const QByteArray &word : value.split(' ')) {
        const QByteArray w = word.trimmed();
        // The prefix takes 10 characters and the closing "?=" takes 2, hence the 12. For
        // "=?UTF-8?B?QWxp?=", 16 long, mid(10, 4) gives "QWxp", which decodes to "Ali". A word in
        // another charset or encoding is shown as it stands.
        if (w.size() > 12 && w.startsWith("=?") && w.endsWith("?=") && w.toUpper().startsWith("=?UTF-8?B?"))
            out += QString::fromUtf8(QByteArray::fromBase64(w.mid(10, w.size() - 12)));
        else
            out += (out.isEmpty() ? QString() : QStringLiteral(" ")) + QString::fromUtf8(w);
    }
    return out;
}

} // namespace

// Adds the account with a single INSERT and lets the unique constraint find a taken name. There is
// no SELECT first, so two servers adding the same name at once cannot both succeed: one gets Done,
// the other Exists.
Stored<Store::StaffResult> Store::addStaff(const QString &name, const QByteArray &passwordHash, const QDateTime &now)
{
    Use use{*this};
    QSqlQuery &q = prepared("INSERT INTO staff (name, password_hash, created_at) VALUES (?, ?, ?)",
                            {name, QString::fromLatin1(passwordHash), storedTime(now)});
    if (exec(q))
        return StaffResult::Done;
    // A taken name is an ordinary answer for the caller. Any other database error is a failure.
    if (isUniqueViolation(q))
        return StaffResult::Exists;
    return failure();
}

// Deletes the account and its sessions in one transaction, so neither goes without the other.
// sessionsEnded may be null. It is set before the commit, so its value counts only when the result
// is Done.
Stored<Store::StaffResult> Store::removeStaff(const QString &name, int *sessionsEnded)
{
    Use use{*this};
    if (!beginWrite())
        return failure();
    // Every way out after beginWrite() goes through here, so that no transaction stays open. Done
    // commits; Unknown, a failed statement or a failed commit rolls back.
    const auto end = [&](Stored<StaffResult> r) {
        if (r && *r == StaffResult::Done && !commit())
            r = failure();
        if (!r || *r != StaffResult::Done)
            rollback();
        return r;
    };
    QSqlQuery &who = prepared("SELECT id FROM staff WHERE name = ?%FOR_UPDATE%", {name});
    if (!exec(who))
        return end(failure());
    if (!who.next())
        return end(StaffResult::Unknown);
    const qint64 id = who.value(0).toLongLong();
    // The id has been copied out, so the SELECT is closed before the deletes run in the same
    // transaction.
    who.finish();
    // Sessions go first because their staff_id refers to the staff row that is deleted next.
    QSqlQuery &sessions = prepared("DELETE FROM staff_sessions WHERE staff_id = ?", {id});
    if (!exec(sessions))
        return end(failure());
    if (sessionsEnded)
        *sessionsEnded = sessions.numRowsAffected();
    return end(exec(prepared("DELETE FROM staff WHERE id = ?", {id})) ? Stored<StaffResult>(StaffResult::Done) : failure());
}

// An unknown name gives an empty optional, which is not a failure: the caller has to check both
// layers. This read carries the password hash, while staffAccounts() leaves it out.
Stored<std::optional<StaffAccount>> Store::staff(const QString &name)
{
    Use use{*this};
    QSqlQuery &q = prepared("SELECT id, name, password_hash, created_at FROM staff WHERE name = ?", {name});
    if (!exec(q))
        return failure();
    if (!q.next())
        return std::nullopt;
    return StaffAccount{q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString().toLatin1(),
                        parsedTime(q.value(3))};
}

Stored<std::vector<StaffAccount>> Store::staffAccounts()
{
    Use use{*this};
    QSqlQuery &q = prepared("SELECT id, name, created_at FROM staff ORDER BY name", {});
    if (!exec(q))
        return failure();
    std::vector<StaffAccount> out;
    // The password hash is left empty on purpose of the query, which does not select it. An
    // account from this list cannot be used to check a password; staff() reads one that can.
    while (q.next())
        out.push_back({q.value(0).toLongLong(), q.value(1).toString(), {}, parsedTime(q.value(2))});
    return out;
}

namespace {

// The prefix marks these rows of the failures table as staff sign-ins, so that name "desk" is
// counted under "staff:desk". Every method that counts, adds or removes such rows has to build the
// subject here, or they would miss each other's rows.
QString signInSubject(const QString &name)
{
    return QStringLiteral("staff:") + name;
}

} // namespace

// Counts the tries later than since. A row exactly at since is already outside the window, which
// matches the "at <= ?" that the writing methods delete by.
Stored<int> Store::signInFailures(const QString &name, const QDateTime &since)
{
    Use use{*this};
    QSqlQuery &q = prepared("SELECT COUNT(*) FROM failures WHERE subject = ? AND at > ?",
                            {signInSubject(name), storedTime(since)});
    if (!exec(q) || !q.next())
        return failure();
    return q.value(0).toInt();
}

Stored<void> Store::signInFailed(const QString &name, const QDateTime &now, const QDateTime &since)
{
    Use use{*this};
    if (!beginWrite())
        return failure();
    const QString subject = signInSubject(name);
    // Rows that have left the window are dropped as the new one is added, so an account's rows do
    // not pile up. Both changes are committed together or not at all.
    if (!exec(prepared("DELETE FROM failures WHERE subject = ? AND at <= ?", {subject, storedTime(since)})) ||
        !exec(prepared("INSERT INTO failures (subject, at) VALUES (?, ?)", {subject, storedTime(now)})) || !commit()) {
        rollback();
        return failure();
    }
    return {};
}

// Counts a try and records it in one step, before its outcome is known, so that tries running side
// by side cannot all pass on the same old count. True means the try may go on and is already
// recorded; false means the limit is reached. releaseSignIn() is there to take a recorded try
// back.
Stored<bool> Store::reserveSignIn(const QString &name, const QDateTime &now, const QDateTime &since, int limit)
{
    Use use{*this};
    if (!beginWrite())
        return failure();
    const QString subject = signInSubject(name);
    // Servers on one PostgreSQL store count one account's tries one at a time.
    if (driver_ == Driver::PostgreSQL &&
        !exec(prepared("SELECT pg_advisory_xact_lock(hashtext(?))", {subject}))) {
        rollback();
        return failure();
    }
    QSqlQuery &count = prepared("SELECT COUNT(*) FROM failures WHERE subject = ? AND at > ?", {subject, storedTime(since)});
    if (!exec(count) || !count.next()) {
        rollback();
        return failure();
    }
    // A limit of zero or less means no limit. With a limit of 5, four rows in the window let the
    // try through and it becomes the fifth; the next one finds 5 < 5 false.
    const bool free = limit <= 0 || count.value(0).toInt() < limit;
    count.finish();
    // A refused try adds no row, so repeated tries during a block do not prolong it. Old rows are
    // deleted either way, and the transaction is committed even when the answer is false.
    if (!exec(prepared("DELETE FROM failures WHERE subject = ? AND at <= ?", {subject, storedTime(since)})) ||
        (free && !exec(prepared("INSERT INTO failures (subject, at) VALUES (?, ?)", {subject, storedTime(now)}))) ||
        !commit()) {
        rollback();
        return failure();
    }
    return free;
}

// The time goes with the subject to pick out the try to forget, so pass the time that was given to
// reserveSignIn() as now.
Stored<void> Store::releaseSignIn(const QString &name, const QDateTime &at)
{
    return forgetFailure(signInSubject(name), at);
}

// Removes the account's rows whatever their age and returns how many there were. Zero is a normal
// result.
Stored<int> Store::clearSignInFailures(const QString &name)
{
    Use use{*this};
    QSqlQuery &q = prepared("DELETE FROM failures WHERE subject = ?", {signInSubject(name)});
    if (!exec(q))
        return failure();
    return q.numRowsAffected();
}

Stored<void> Store::openSession(const QByteArray &tokenHash, qint64 staffId, const QByteArray &csrfToken,
                                const QString &address, const QDateTime &now)
{
    Use use{*this};
    // Both times start out equal, so a new session's idle time and its total age are measured from
    // the same moment.
    const QString t = storedTime(now);
    return wrote(exec(prepared("INSERT INTO staff_sessions (token_hash, staff_id, csrf_token, address, created_at,"
                               " last_used_at) VALUES (?, ?, ?, ?, ?, ?)",
                               {QString::fromLatin1(tokenHash), staffId, QString::fromLatin1(csrfToken),
                                nullableText(address), t, t})));
}

// Looks up a session, ends it if it has timed out, and otherwise marks it as used now. An unknown
// token and a timed-out one both give an empty optional, so the caller cannot tell them apart. The
// join supplies the account's name with each use.
Stored<std::optional<StaffSession>> Store::useSession(const QByteArray &tokenHash, const QDateTime &now,
                                                      const QDateTime &idleSince, const QDateTime &openedSince)
{
    Use use{*this};
    const QString token = QString::fromLatin1(tokenHash);
    QSqlQuery &q = prepared("SELECT s.staff_id, f.name, s.csrf_token, s.address, s.created_at, s.last_used_at"
                            " FROM staff_sessions s JOIN staff f ON f.id = s.staff_id WHERE s.token_hash = ?",
                            {token});
    if (!exec(q))
        return failure();
    if (!q.next())
        return std::nullopt;
    StaffSession s{q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString().toLatin1(),
                   q.value(3).toString(),   parsedTime(q.value(4)), parsedTime(q.value(5))};
    q.finish();
    // Two separate limits: use moves lastUsedAt forward, but nothing moves createdAt, so even a
    // busy session ends. With idleSince at 11:30, a session last used at 11:29 is deleted and one
    // last used at exactly 11:30 lives on.
    if (s.lastUsedAt < idleSince || s.createdAt < openedSince) {
        // Timed out: it is gone, whoever asks next.
        if (!exec(prepared("DELETE FROM staff_sessions WHERE token_hash = ?", {token})))
            return failure();
        return std::nullopt;
    }
    // Only forward: of two servers touching it at once, the later time stays.
    if (!exec(prepared("UPDATE staff_sessions SET last_used_at = ? WHERE token_hash = ? AND last_used_at < ?",
                       {storedTime(now), token, storedTime(now)})))
        return failure();
    // The returned session follows the same rule as the row: if the time read was already later
    // than now, it is kept.
    s.lastUsedAt = std::max(s.lastUsedAt, now);
    return s;
}

Stored<void> Store::closeSession(const QByteArray &tokenHash)
{
    Use use{*this};
    // Deleting a token that has no row is still a successful statement, so closing a session twice
    // is no error.
    return wrote(exec(prepared("DELETE FROM staff_sessions WHERE token_hash = ?", {QString::fromLatin1(tokenHash)})));
}

// Applies the same two limits as useSession(), with the same strict comparison, to sessions nobody
// asks for any more. Returns the number removed.
Stored<int> Store::pruneSessions(const QDateTime &idleSince, const QDateTime &openedSince)
{
    Use use{*this};
    QSqlQuery &q = prepared("DELETE FROM staff_sessions WHERE last_used_at < ? OR created_at < ?",
                            {storedTime(idleSince), storedTime(openedSince)});
    if (!exec(q))
        return failure();
    return q.numRowsAffected();
}

// Lists confirmed applications, the longest waiting first, then looks up for each one the other
// nicks that share its look-alike key. That is one more query per entry, so limit bounds the
// number of queries too.
Stored<std::vector<QueueEntry>> Store::approvalQueue(int limit)
{
    Use use{*this};
    // A confirmed application changes no more until staff decide: changed_at is its confirmation.
    QSqlQuery &q = prepared("SELECT id, nick, email, first_name, surname, gender, age, city, program_version,"
                            " created_at, changed_at, nick_alike FROM applications WHERE state = 'confirmed'"
                            " ORDER BY changed_at, id LIMIT ?",
                            {limit});
    if (!exec(q))
        return failure();
    std::vector<QueueEntry> out;
    std::vector<QByteArray> keys;
    while (q.next()) {
        out.push_back({q.value(0).toLongLong(), q.value(1).toByteArray(), q.value(2).toByteArray(),
                       q.value(3).toByteArray(), q.value(4).toByteArray(), q.value(5).toInt(), q.value(6).toInt(),
                       q.value(7).toByteArray(), q.value(8).toByteArray(), parsedTime(q.value(9)),
                       parsedTime(q.value(10)), {}});
        // A row written before look-alike keys existed has none: its key is computed here.
        const QByteArray key = q.value(11).toByteArray();
        // Pushed once for each entry, so keys[i] always belongs to out[i]. The loop below relies
        // on that.
        keys.push_back(key.isEmpty() ? lookAlikeKey(out.back().nick) : key);
    }
    q.finish();
    for (std::size_t i = 0; i < out.size(); ++i) {
        // live() supplies the condition that goes between the two pieces, which is why the first
        // one ends in a bare AND. The id test keeps an application from being listed as its own
        // look-alike. Members have no state column here, so the word 'member' stands in its place.
        QSqlQuery &a = prepared(sql::live("SELECT nick, state FROM applications WHERE nick_alike = ? AND id <> ? AND ",
                                          " UNION ALL SELECT nick, 'member' FROM members WHERE nick_alike = ?"),
                                {keys[i], out[i].id, keys[i]});
        if (!exec(a))
            return failure();
        while (a.next())
            out[i].alikes.push_back({a.value(0).toByteArray(), a.value(1).toString()});
        a.finish();
    }
    return out;
}

// Finds applications by a part of the nick or the email, or by a look-alike key equal to that of
// the whole text, and adds members who have no application. Both sets are merged, the latest
// change first. Blank text finds nothing, unlike in members(), where it lists everybody.
Stored<std::vector<FoundNick>> Store::searchNicks(const QByteArray &text, int limit)
{
    Use use{*this};
    // The text is upper-cased to be compared with the key columns, not with the nick as it was
    // typed.
    const QByteArray part = cp1254::upperAscii(text.trimmed());
    if (part.isEmpty())
        return std::vector<FoundNick>{};
    const QByteArray alike = lookAlikeKey(part);
    // A part of a byte string: SQLite's instr() and PostgreSQL's position() read bytes as bytes,
    // where LIKE would take the text's own % and _ for wildcards.
    const bool pg = driver_ == Driver::PostgreSQL;
    // position() and instr() take their arguments in opposite order, but the placeholders come in
    // the same order in both texts, so one list of values serves both.
    QSqlQuery &apps = prepared(
        pg ? "SELECT nick, email, state, created_at, changed_at FROM applications WHERE position(? in nick_key) > 0"
             " OR position(? in email_key) > 0 OR nick_alike = ? ORDER BY changed_at DESC, id DESC LIMIT ?"
           : "SELECT nick, email, state, created_at, changed_at FROM applications WHERE instr(nick_key, ?) > 0"
             " OR instr(email_key, ?) > 0 OR nick_alike = ? ORDER BY changed_at DESC, id DESC LIMIT ?",
        {part, part, alike, limit});
    if (!exec(apps))
        return failure();
    std::vector<FoundNick> out;
    while (apps.next())
        out.push_back({apps.value(0).toByteArray(), apps.value(1).toByteArray(), apps.value(2).toString(),
                       parsedTime(apps.value(3)), parsedTime(apps.value(4))});
    apps.finish();
    // Members that came without an application (imported): a bought nick is found as its application.
    QSqlQuery &members = prepared(
        pg ? "SELECT nick, created_at FROM members WHERE application_id IS NULL AND (position(? in nick_key) > 0"
             " OR nick_alike = ?) ORDER BY created_at DESC, id DESC LIMIT ?"
           : "SELECT nick, created_at FROM members WHERE application_id IS NULL AND (instr(nick_key, ?) > 0"
             " OR nick_alike = ?) ORDER BY created_at DESC, id DESC LIMIT ?",
        {part, alike, limit});
    if (!exec(members))
        return failure();
    while (members.next()) {
        // A member row has only its creation time, so that also serves as the time of change by
        // which the merged list is sorted.
        const QDateTime at = parsedTime(members.value(1));
        out.push_back({members.value(0).toByteArray(), {}, QStringLiteral("member"), at, at});
    }
    // Each query returned its own newest rows up to limit, so the newest of both together are
    // among them. With a limit of 50, up to 100 rows are merged and 50 kept. The stable sort
    // leaves applications ahead of members at equal times.
    std::stable_sort(out.begin(), out.end(),
                     [](const FoundNick &a, const FoundNick &b) { return a.changedAt > b.changedAt; });
    if (out.size() > std::size_t(limit))
        out.resize(std::size_t(limit));
    return out;
}

// Returns the nick's applications in whatever state, the newest first. Approval time and purchase
// deadline may be NULL, and are then invalid times in the result.
Stored<std::vector<ApplicationDetail>> Store::applicationsOf(const QByteArray &nick)
{
    Use use{*this};
    QSqlQuery &q = prepared("SELECT id, nick, email, state, first_name, surname, gender, age, city, created_at,"
                            " changed_at, approved_at, purchase_deadline, refusal_reason, bought_reference"
                            " FROM applications WHERE nick_key = ? ORDER BY id DESC",
                            {nickKey(nick)});
    if (!exec(q))
        return failure();
    std::vector<ApplicationDetail> out;
    while (q.next())
        out.push_back({q.value(0).toLongLong(), q.value(1).toByteArray(), q.value(2).toByteArray(),
                       q.value(3).toString(), q.value(4).toByteArray(), q.value(5).toByteArray(), q.value(6).toInt(),
                       q.value(7).toInt(), q.value(8).toByteArray(), parsedTime(q.value(9)), parsedTime(q.value(10)),
                       optionalTime(q.value(11)), optionalTime(q.value(12)), q.value(13).toString(),
                       q.value(14).toString()});
    return out;
}

namespace {

// Mail rows as mailView() reads them; the caller adds which.
QByteArray mailViews(const char *which)
{
    // The column order is fixed by mailView(), which reads by position: change both together. The
    // LEFT JOIN keeps mails that have no application, whose nick is then empty. The text in which
    // is joined on as SQL, so values belong in placeholders.
    return QByteArray("SELECT o.id, a.nick, o.recipient, o.message, o.created_at, o.delivered_at, o.next_attempt_at,"
                      " o.attempts, o.last_error FROM outbox o LEFT JOIN applications a ON a.id = o.application_id ") +
           which;
}

MailView mailView(const QSqlQuery &q)
{
    return {q.value(0).toLongLong(),   q.value(1).toByteArray(),     q.value(2).toByteArray(),
            subjectOf(q.value(3).toByteArray()), parsedTime(q.value(4)), optionalTime(q.value(5)),
            optionalTime(q.value(6)),  q.value(7).toInt(),           q.value(8).toString()};
}

} // namespace

Stored<std::vector<MailView>> Store::mailsOf(const QByteArray &nick)
{
    Use use{*this};
    // The condition on a.nick_key drops mails without an application, despite the LEFT JOIN. What
    // remains is in the order of the outbox ids.
    QSqlQuery &q = prepared(mailViews("WHERE a.nick_key = ? ORDER BY o.id"), {nickKey(nick)});
    if (!exec(q))
        return failure();
    std::vector<MailView> out;
    while (q.next())
        out.push_back(mailView(q));
    return out;
}

// Lists members by nick, all of them up to limit when the text is blank, otherwise those whose key
// contains it. Points and transfer are then read for each member, so limit also bounds those
// queries.
Stored<std::vector<MemberRow>> Store::members(const QByteArray &text, int limit)
{
    Use use{*this};
    const QByteArray part = cp1254::upperAscii(text.trimmed());
    const bool pg = driver_ == Driver::PostgreSQL;
    QSqlQuery &q =
        part.isEmpty()
            ? prepared("SELECT id, nick, kind, email_key, created_at FROM members ORDER BY nick_key LIMIT ?", {limit})
            : prepared(pg ? "SELECT id, nick, kind, email_key, created_at FROM members WHERE position(? in nick_key) > 0"
                            " ORDER BY nick_key LIMIT ?"
                          : "SELECT id, nick, kind, email_key, created_at FROM members WHERE instr(nick_key, ?) > 0"
                            " ORDER BY nick_key LIMIT ?",
                       {part, limit});
    if (!exec(q))
        return failure();
    std::vector<MemberRow> out;
    while (q.next())
        out.push_back({q.value(0).toLongLong(), q.value(1).toByteArray(), q.value(2).toString(),
                       q.value(3).toByteArray(), parsedTime(q.value(4)), {}, {}});
    // The list is complete and its query closed before the two queries per member start.
    q.finish();
    for (MemberRow &m : out) {
        QSqlQuery &p = prepared("SELECT game, points FROM member_points WHERE member_id = ? ORDER BY game", {m.id});
        if (!exec(p))
            return failure();
        while (p.next())
            m.points.emplace_back(p.value(0).toString(), p.value(1).toLongLong());
        p.finish();
        // A member can be on either side of a transfer, so the id is bound twice, and both members
        // show the same text.
        QSqlQuery &t = prepared("SELECT t.made_at, d.nick, n.nick FROM transfers t JOIN members d ON d.id = t.decorated_id"
                                " JOIN members n ON n.id = t.normal_id WHERE t.decorated_id = ? OR t.normal_id = ?",
                                {m.id, m.id});
        if (!exec(t))
            return failure();
        // The text runs from the normal nick (column 2) to the decorated one (column 1). The nicks
        // are stored as Windows-1254 bytes and are converted for display; the time is shown as
        // stored.
        if (t.next())
            m.transfer = QStringLiteral("%1 -> %2 at %3")
                             .arg(cp1254::toUnicode(t.value(2).toByteArray()),
                                  cp1254::toUnicode(t.value(1).toByteArray()), t.value(0).toString());
        t.finish();
    }
    return out;
}

// Fills three lists that cannot overlap: undelivered and never tried, undelivered after at least
// one try, and delivered since the given time. The limit holds for each list separately, so 20 can
// give 60 mails.
Stored<OutboxView> Store::outboxView(const QDateTime &sentSince, int limit)
{
    Use use{*this};
    OutboxView view;
    const auto read = [&](QSqlQuery &q, std::vector<MailView> &into) {
        if (!exec(q))
            return false;
        while (q.next())
            into.push_back(mailView(q));
        q.finish();
        return true;
    };
    // The || runs the reads one after another, each query finished before the next is prepared,
    // and stops at the first that fails. Undelivered mails come oldest first, sent ones newest
    // first.
    if (!read(prepared(mailViews("WHERE o.delivered_at IS NULL AND o.attempts = 0 ORDER BY o.id LIMIT ?"), {limit}),
              view.waiting) ||
        !read(prepared(mailViews("WHERE o.delivered_at IS NULL AND o.attempts > 0 ORDER BY o.id LIMIT ?"), {limit}),
              view.failing) ||
        !read(prepared(mailViews("WHERE o.delivered_at >= ? ORDER BY o.delivered_at DESC, o.id DESC LIMIT ?"),
                       {storedTime(sentSince), limit}),
              view.sent))
        return failure();
    return view;
}

// Clears the time set for the next try of an undelivered mail. The count of attempts stays, so
// outboxView() goes on listing a failing mail as failing until it is delivered.
Stored<bool> Store::sendAgainNow(qint64 mailId)
{
    Use use{*this};
    QSqlQuery &q = prepared("UPDATE outbox SET next_attempt_at = NULL WHERE id = ? AND delivered_at IS NULL", {mailId});
    if (!exec(q))
        return failure();
    // False means that the id is unknown or the mail has already been delivered. A mail whose
    // next_attempt_at was NULL already still counts as a matched row and gives true.
    return q.numRowsAffected() == 1;
}

} // namespace server
