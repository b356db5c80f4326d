// The store's members: their secrets and points, transfers, and members the operator adds.
#include "server/store/Store.h"

#include "server/store/LookAlike.h"
#include "server/store/StoreSql.h"
#include "support/Cp1254.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace server {

using namespace sql;

// Nick and kind must both match, so a member of the other kind looks the same as no member: an
// empty optional, not a failure.
Stored<std::optional<MemberSecrets>> Store::memberSecrets(const QByteArray &nick, const char *kind)
{
    Use use{*this};
    QSqlQuery &q = prepared("SELECT id, password_hash, code_hash FROM members WHERE nick_key = ? AND kind = ?",
                            {nickKey(nick), QString::fromLatin1(kind)});
    if (!exec(q))
        return failure();
    if (!q.next())
        return std::nullopt;
    return MemberSecrets{q.value(0).toLongLong(), q.value(1).toString().toLatin1(), q.value(2).toString().toLatin1()};
}

// Adds the normal member's points to the decorated one, resets the normal one's and records the
// pair, all in one transaction. The kinds behind the two ids are not checked here, so the caller
// must pass them in the right order.
Stored<Store::TransferResult> Store::transfer(qint64 decoratedId, qint64 normalId, const QDateTime &now)
{
    Use use{*this};
    if (!beginWrite())
        return failure();
    // For an answer that is not an error; fault() below is for a statement that failed. Both roll
    // back, so no points move without a transfer row.
    const auto abandon = [&](TransferResult r) {
        rollback();
        return r;
    };
    const auto fault = [&] {
        rollback();
        return failure();
    };
    // Each id is looked for on both sides, so a member that took part in one transfer, in either
    // role, can't take part in another.
    QSqlQuery &before = prepared("SELECT 1 FROM transfers WHERE decorated_id IN (?, ?) OR normal_id IN (?, ?)",
                                 {decoratedId, normalId, decoratedId, normalId});
    if (!exec(before))
        return fault();
    if (before.next())
        return abandon(TransferResult::AlreadyTransferred);
    before.finish();
    // Points are summed game by game: 100 on the decorated side and 40 on the normal one make 140,
    // and a game only the normal member has becomes a new row with its points. The CAST gives the
    // bare placeholder a type.
    QSqlQuery &add = prepared(
        "INSERT INTO member_points (member_id, game, points)"
        " SELECT CAST(? AS BIGINT), game, points FROM member_points WHERE member_id = ?"
        " ON CONFLICT (member_id, game) DO UPDATE SET points = member_points.points + excluded.points",
        {decoratedId, normalId});
    if (!exec(add))
        return fault();
    // This must follow the copy above, or the reset value would be added in place of the real
    // points.
    QSqlQuery &reset = prepared("UPDATE member_points SET points = ? WHERE member_id = ?", {kResetPoints, normalId});
    if (!exec(reset))
        return fault();
    // This row is what later calls find in the check at the top.
    QSqlQuery &record = prepared("INSERT INTO transfers (decorated_id, normal_id, made_at) VALUES (?, ?, ?)",
                                 {decoratedId, normalId, storedTime(now)});
    if (!exec(record))
        // Another server recorded a transfer of one of them first: everything here is undone.
        return isUniqueViolation(record) ? Stored<TransferResult>(abandon(TransferResult::AlreadyTransferred)) : fault();
    if (!commit())
        return fault();
    return TransferResult::Transferred;
}

// Adds a normal member with its points. It neither commits nor rolls back, so after a failure the
// caller must undo the transaction: the member may already be in with only some of its points.
Stored<Store::AddResult> Store::addMember(const NewMember &m, const QDateTime &now)
{
    Use use{*this};
    // Runs inside the caller's transaction (begin/commit around a whole file).
    const QByteArray key = nickKey(m.nick);
    // The look-alike key is compared as well as the nick key, so a nick that merely resembles a
    // taken one is refused.
    const QByteArray alike = lookAlikeKey(m.nick);
    // Registrations wait for the whole file (begin() holds the nick claims alone).
    QSqlQuery &taken = prepared(sql::live("SELECT 1 FROM members WHERE nick_alike = ? OR nick_key = ?"
                                          " UNION ALL SELECT 1 FROM applications WHERE (nick_alike = ? OR nick_key = ?) AND "),
                                {alike, key, alike, key});
    if (!exec(taken))
        return failure();
    // A row may come from either half of the query: an existing member or a live application that
    // still holds the nick.
    if (taken.next())
        return AddResult::NickTaken;
    // The new id is returned by the insert itself, as the point rows below need it.
    QSqlQuery &insert = prepared("INSERT INTO members (nick, nick_key, nick_alike, kind, password_hash, code_hash,"
                                 " created_at) VALUES (?, ?, ?, 'normal', ?, ?, ?) RETURNING id",
                                 {m.nick, key, alike, QString::fromLatin1(m.passwordHash), QString::fromLatin1(m.codeHash),
                                  storedTime(now)});
    if (!exec(insert) || !insert.next())
        return failure();
    const qint64 id = insert.value(0).toLongLong();
    insert.finish();
    for (const auto &[game, points] : m.points) {
        QSqlQuery &p =
            prepared("INSERT INTO member_points (member_id, game, points) VALUES (?, ?, ?)", {id, game, points});
        if (!exec(p))
            return failure();
    }
    return AddResult::Added;
}

// Gathers a member's row, its points sorted by game and its transfer. An unknown nick gives an
// empty optional.
Stored<std::optional<MemberRow>> Store::member(const QByteArray &nick)
{
    Use use{*this};
    QSqlQuery &q =
        prepared("SELECT id, nick, kind, email_key, created_at FROM members WHERE nick_key = ?", {nickKey(nick)});
    if (!exec(q))
        return failure();
    if (!q.next())
        return std::nullopt;
    MemberRow m{q.value(0).toLongLong(), q.value(1).toByteArray(), q.value(2).toString(), q.value(3).toByteArray(),
                parsedTime(q.value(4)), {}, {}};
    QSqlQuery &p = prepared("SELECT game, points FROM member_points WHERE member_id = ? ORDER BY game", {m.id});
    // The member may stand on either side of the transfer, so both columns are tried and both
    // nicks are fetched.
    QSqlQuery &t = prepared("SELECT t.made_at, d.nick, n.nick FROM transfers t JOIN members d ON d.id = t.decorated_id"
                            " JOIN members n ON n.id = t.normal_id WHERE t.decorated_id = ? OR t.normal_id = ?",
                            {m.id, m.id});
    if (!exec(p) || !exec(t))
        return failure();
    while (p.next())
        m.points.emplace_back(p.value(0).toString(), p.value(1).toLongLong());
    // One row is enough, because transfer() lets a member into only one. The text names the normal
    // nick first and the decorated one second, the reverse of the selected columns, to show which
    // way the points went.
    if (t.next())
        m.transfer = QStringLiteral("%1 -> %2 at %3")
                         .arg(cp1254::toUnicode(t.value(2).toByteArray()), cp1254::toUnicode(t.value(1).toByteArray()),
                              t.value(0).toString());
    return m;
}

} // namespace server
