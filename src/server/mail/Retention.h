// How long delivered mail is kept.
#pragma once

#include <QDateTime>
#include <QString>

namespace server {

// Deletes the messages in the Maildir folder's new/ and cur/ last written before `cutoff`
// (tmp/ holds messages being written); the number deleted.
int pruneMaildir(const QString &folder, const QDateTime &cutoff);

// A file left in tmp/ this long is the rest of a write that never finished: Maildir readers
// sweep them after 36 hours.
inline constexpr qint64 kStaleTmpSecs = 36 * 3600;
// Deletes the files in the Maildir folder's tmp/ last written before `cutoff`; the number deleted.
int sweepMaildirTmp(const QString &folder, const QDateTime &cutoff);

} // namespace server
