// How long delivered mail is kept.
#pragma once

#include <QDateTime>
#include <QString>

namespace server {

// Deletes the messages in the Maildir folder's new/ and cur/ last written before `cutoff`
// (tmp/ holds messages being written); the number deleted.
int pruneMaildir(const QString &folder, const QDateTime &cutoff);

} // namespace server
