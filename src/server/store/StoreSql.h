// SQL shared by the store's files.
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QVariant>

namespace server::sql {

// An application that has not ended: it holds its nick and its address.
inline constexpr char kLiveState[] = "state NOT IN ('expired','refused','lapsed')";

// A statement about live applications: `before`, the condition, `after`.
inline QByteArray live(const char *before, const char *after = "")
{
    return QByteArray(before) + kLiveState + after;
}

// Ends the application `id` as `state` (bound: `alsoSet`'s values, then the time, then the id):
// what it held besides its nick and address goes.
inline QByteArray endApplication(const char *state, const char *alsoSet = "")
{
    return QByteArray("UPDATE applications SET state = '") + state +
           "', password_hash = NULL, code_hash = NULL, first_name = NULL, surname = NULL, gender = NULL,"
           " age = NULL, city = NULL, confirmation_code = NULL, payment_key_hash = NULL, " +
           alsoSet + "changed_at = ? WHERE id = ?";
}

// A time as stored (see storedTime()).
inline QDateTime parsedTime(const QVariant &v)
{
    return QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
}

// What an expired application keeps of its address (its email_key): a fingerprint that a late
// confirmation naming that address matches, so that it is told "expired" rather than "no such
// application"; the address itself is gone.
inline QByteArray endedMailKey(const QByteArray &mailKey)
{
    return "sha256:" + QCryptographicHash::hash(mailKey, QCryptographicHash::Sha256).toHex();
}

// A text that may be NULL in the table.
inline QVariant nullableText(const QString &s)
{
    return s.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(s);
}

// Two registrations of look-alike nicks insert different nick_key values, so no unique index
// stops the second: on PostgreSQL each holds this lock, with its key's number, from its check
// to its commit. (Two 32-bit numbers: a space apart from the store's other advisory locks.)
inline constexpr int kLookAlikeLock = 6992;

// A registration that loses a race on the unique indexes is tried again: the second try sees
// the winner's committed row and answers "taken".
inline constexpr int kRegisterTries = 3;

} // namespace server::sql
