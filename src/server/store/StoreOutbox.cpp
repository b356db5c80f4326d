// The store's mail outbox: due mail, claims, delivery and retention.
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

// Puts the secret in place of the first placeholder after the blank line that ends the headers. A
// message without a secret or without a placeholder comes back unchanged.
QByteArray withSecret(const QByteArray &message, const QByteArray &secret)
{
    if (secret.isEmpty())
        return message;
    // In the body only, once.
    const qsizetype body = message.indexOf("\r\n\r\n");
    // With no blank line the search starts at the beginning. A placeholder in the headers is
    // otherwise passed over.
    const qsizetype at = message.indexOf(kSecretPlaceholder, body < 0 ? 0 : body);
    if (at < 0)
        return message;
    QByteArray out = message;
    // sizeof counts the closing zero of the array, hence the minus one.
    return out.replace(at, qsizetype(sizeof(kSecretPlaceholder) - 1), secret);
}

// Lists all mail not yet delivered, whether claimed by someone or waiting for a later attempt, and
// claims nothing. For mail that may be sent now, use claimMail().
Stored<std::vector<PendingMail>> Store::undeliveredMail()
{
    Use use{*this};
    std::vector<PendingMail> out;
    QSqlQuery &q =
        prepared("SELECT id, recipient, message, attempts, secret FROM outbox WHERE delivered_at IS NULL ORDER BY id", {});
    if (!exec(q))
        return failure();
    while (q.next())
        out.push_back({q.value(0).toLongLong(), q.value(1).toByteArray(),
                       withSecret(q.value(2).toByteArray(), q.value(4).toString().toLatin1()), q.value(3).toInt()});
    return out;
}

// Mail still undelivered is kept however old it is.
Stored<int> Store::pruneDeliveredMail(const QDateTime &cutoff)
{
    Use use{*this};
    QSqlQuery &q =
        prepared("DELETE FROM outbox WHERE delivered_at IS NOT NULL AND delivered_at < ?", {storedTime(cutoff)});
    if (!exec(q))
        return failure();
    return q.numRowsAffected();
}

// Only finds candidates, oldest first, and claims none of them, so another server may take one
// before the caller does.
Stored<std::vector<qint64>> Store::dueMail(const QDateTime &now, int limit)
{
    Use use{*this};
    std::vector<qint64> ids;
    const QString t = storedTime(now);
    // The bounds differ: a next attempt set for exactly now is due, while a claim that runs until
    // exactly now still holds.
    QSqlQuery &due = prepared("SELECT id FROM outbox WHERE delivered_at IS NULL"
                              " AND (next_attempt_at IS NULL OR next_attempt_at <= ?)"
                              " AND (claimed_until IS NULL OR claimed_until < ?) ORDER BY id LIMIT ?",
                              {t, t, limit});
    if (!exec(due))
        return failure();
    while (due.next())
        ids.push_back(due.value(0).toLongLong());
    return ids;
}

// Claims one mail and returns it ready to send, secret included. An empty optional means that it
// was delivered or that someone else holds it.
Stored<std::optional<PendingMail>> Store::takeForSending(qint64 mailId, const MailClaim &claim, const QDateTime &now)
{
    Use use{*this};
    const QString t = storedTime(now);
    // Test and claim are one statement, so two servers can't both pass the test. The same owner
    // may take its mail again, which renews the claim until the new time.
    QSqlQuery &take = prepared("UPDATE outbox SET claimed_by = ?, claimed_until = ? WHERE id = ?"
                               " AND delivered_at IS NULL"
                               " AND (claimed_by IS NULL OR claimed_by = ? OR claimed_until IS NULL OR claimed_until < ?)",
                               {claim.owner, storedTime(claim.until), mailId, claim.owner, t});
    if (!exec(take))
        return failure();
    if (take.numRowsAffected() != 1)
        return std::nullopt;
    QSqlQuery &row = prepared("SELECT recipient, message, attempts, secret FROM outbox WHERE id = ?", {mailId});
    if (!exec(row))
        return failure();
    // The claim was made but the row is gone by the second read, so this is a failure and not the
    // ordinary "not yours" answer.
    if (!row.next())
        return StoreFailure{QStringLiteral("mail %1 went while it was taken").arg(mailId)};
    return PendingMail{mailId, row.value(0).toByteArray(),
                       withSecret(row.value(1).toByteArray(), row.value(3).toString().toLatin1()), row.value(2).toInt()};
}

// Frees all undelivered mail of one owner and returns how many rows that was. Attempts and the
// next attempt time stay as they are.
Stored<int> Store::releaseClaims(const QString &owner)
{
    Use use{*this};
    QSqlQuery &q = prepared("UPDATE outbox SET claimed_by = NULL, claimed_until = NULL WHERE claimed_by = ?"
                            " AND delivered_at IS NULL",
                            {owner});
    if (!exec(q))
        return failure();
    return q.numRowsAffected();
}

// The owner is part of the condition, so a claim that has passed to someone else is left alone;
// that still counts as a success.
Stored<void> Store::releaseClaim(qint64 mailId, const QString &owner)
{
    Use use{*this};
    QSqlQuery &q = prepared("UPDATE outbox SET claimed_by = NULL, claimed_until = NULL WHERE id = ? AND claimed_by = ?"
                            " AND delivered_at IS NULL",
                            {mailId, owner});
    return wrote(exec(q));
}

// Claims that have run out are included, since claimed_until is not looked at.
Stored<std::vector<QString>> Store::claimOwners()
{
    Use use{*this};
    QSqlQuery &q =
        prepared("SELECT DISTINCT claimed_by FROM outbox WHERE delivered_at IS NULL AND claimed_by IS NOT NULL", {});
    if (!exec(q))
        return failure();
    std::vector<QString> owners;
    while (q.next())
        owners.push_back(q.value(0).toString());
    return owners;
}

// May return fewer than `limit`, or none, when others take the mail between the search and the
// claim.
Stored<std::vector<PendingMail>> Store::claimMail(const MailClaim &claim, const QDateTime &now, int limit)
{
    const auto due = dueMail(now, limit);
    if (!due)
        return failure();
    std::vector<PendingMail> out;
    // Each row is taken under the condition again: of two claimants, one wins. One that fails
    // is left for later; those taken are the caller's to send.
    for (const qint64 id : *due)
        if (auto mail = takeForSending(id, claim, now); mail && *mail)
            out.push_back(std::move(**mail));
    return out;
}

// Mail already marked is not touched again, so the first delivery time stands.
Stored<void> Store::markDelivered(qint64 mailId, const QString &owner, const QDateTime &now)
{
    Use use{*this};
    // Whoever holds it now: it has gone out, so nobody sends it again.
    Q_UNUSED(owner);
    // Its secret goes in the same statement: once sent, nothing stored holds it.
    QSqlQuery &q = prepared("UPDATE outbox SET delivered_at = ?, secret = NULL, claimed_by = NULL, claimed_until = NULL,"
                            " last_error = NULL WHERE id = ? AND delivered_at IS NULL",
                            {storedTime(now), mailId});
    return wrote(exec(q));
}

// Unlike markDelivered(), this works only for the current holder: if the claim has passed on,
// nothing changes and the attempt is not counted. The secret stays, as the next attempt needs it.
Stored<void> Store::markFailed(qint64 mailId, const QString &owner, const QDateTime &nextAttempt, const QString &error)
{
    Use use{*this};
    // Dropping the claim lets any server retry, but dueMail() holds the mail back until
    // nextAttempt. The error text is cut to 500 characters.
    QSqlQuery &q = prepared("UPDATE outbox SET attempts = attempts + 1, next_attempt_at = ?, claimed_by = NULL,"
                            " claimed_until = NULL, last_error = ? WHERE id = ? AND claimed_by = ?"
                            " AND delivered_at IS NULL",
                            {storedTime(nextAttempt), error.left(500), mailId, owner});
    return wrote(exec(q));
}

} // namespace server
