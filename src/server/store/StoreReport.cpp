// Counts for the monitoring and the state the shop asks for: reads only.
#include "server/store/Store.h"

#include "server/store/StoreSql.h"

#include <QSqlQuery>

namespace server {

Stored<std::map<QString, qint64>> Store::applicationCounts()
{
    Use use{*this};
    QSqlQuery &q = prepared("SELECT state, COUNT(*) FROM applications GROUP BY state", {});
    if (!exec(q))
        return failure();
    std::map<QString, qint64> counts;
    // GROUP BY gives no row for a state that no application is in, so each listed state starts at
    // 0 and the rows then overwrite it: with two pending applications and nothing else, the map
    // holds 2 for pending and six zeroes. A state found in the table but not in this list still
    // gets its own entry.
    for (const char *s : {state::kPending, state::kConfirmed, state::kApproved, state::kBought, state::kExpired,
                          state::kRefused, state::kLapsed})
        counts[QString::fromLatin1(s)] = 0;
    while (q.next())
        counts[q.value(0).toString()] = q.value(1).toLongLong();
    return counts;
}

Stored<QDateTime> Store::oldestConfirmation()
{
    Use use{*this};
    // A confirmed application changes no more until staff decide: changed_at is its confirmation.
    QSqlQuery &q = prepared("SELECT MIN(changed_at) FROM applications WHERE state = 'confirmed'", {});
    // An aggregate without GROUP BY returns one row even when nothing matches, so a missing row is
    // a failure here, not an empty answer.
    if (!exec(q) || !q.next())
        return failure();
    // MIN is NULL when no application is confirmed: that is a successful answer holding a null
    // QDateTime.
    return q.value(0).isNull() ? QDateTime() : sql::parsedTime(q.value(0));
}

Stored<Store::OutboxCounts> Store::outboxCounts()
{
    Use use{*this};
    // A delivered row counts only in the third sum, however many attempts it took.
    QSqlQuery &q = prepared("SELECT"
                            " SUM(CASE WHEN delivered_at IS NULL AND attempts = 0 THEN 1 ELSE 0 END),"
                            " SUM(CASE WHEN delivered_at IS NULL AND attempts > 0 THEN 1 ELSE 0 END),"
                            " SUM(CASE WHEN delivered_at IS NOT NULL THEN 1 ELSE 0 END)"
                            " FROM outbox",
                            {});
    if (!exec(q) || !q.next())
        return failure();
    // SUM over no rows is NULL, which reads as 0.
    return OutboxCounts{q.value(0).toLongLong(), q.value(1).toLongLong(), q.value(2).toLongLong()};
}

Stored<std::optional<QString>> Store::applicationState(const QByteArray &nick)
{
    Use use{*this};
    // Where a nick has several applications, the highest id decides: a refused one followed by a
    // pending one answers pending.
    QSqlQuery &q = prepared("SELECT state FROM applications WHERE nick_key = ? ORDER BY id DESC LIMIT 1", {nickKey(nick)});
    if (!exec(q))
        return failure();
    // No row is a successful answer with an empty optional, unlike the failure above.
    if (!q.next())
        return std::nullopt;
    return q.value(0).toString();
}

} // namespace server
