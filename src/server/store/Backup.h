// Backups of the store: a copy of an SQLite file, a pg_dump of a PostgreSQL database. Each goes
// into a new file that only its owner may read, made in a private folder beside its name and
// given the name by link(): it never follows a link, never replaces a file, and a cut-off copy
// never takes the name.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>

#include <sys/stat.h>

namespace server {

class Store;

enum class Written { Done, Taken, Failed };

// Makes the file `path` by `write`, which writes a new file at the name it is given (one in a
// folder only this process uses), with `mode` (by default for the owner's eyes only). Taken when
// `path` exists already; Failed with why in `error`. A reader never sees it half-written.
Written writeNewFile(const QString &path, const std::function<bool(const QByteArray &partial, QString *why)> &write,
                     QString *error, mode_t mode = S_IRUSR | S_IWUSR);

// Root's file takes the owner of its folder, so that the service's user may use it.
bool takeFolderOwner(int fd, const QString &path);

// The store into the new file `path`: SQLite by its own copy, PostgreSQL (`database` its URL)
// by pg_dump in its custom format, which pg_restore reads.
Written backupStore(Store &store, const QString &database, const QString &path, QString *error);

// The store into `dir` under a name of its time, zazirod-YYYYMMDD-HHMMSS.sqlite (.dump for
// PostgreSQL), with -2, -3, ... when that name is taken; the name in `*path`.
bool backupIntoFolder(Store &store, const QString &database, const QString &dir, const QDateTime &now, QString *path,
                      QString *error);

} // namespace server
