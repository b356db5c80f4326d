#include "server/store/Backup.h"

#include "server/store/Store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace server {

namespace {

QString said(int e)
{
    return QString::fromLocal8Bit(std::strerror(e));
}

// A name made to stay is on disk once its folder is.
void syncFolderOf(const QByteArray &path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(QFile::decodeName(path)).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// pg_dump of the database at `url` into the new file `partial`, which it writes through a
// descriptor this process opened: the password comes from the URL's passfile= or PGPASSFILE
// (libpq reads them), never from an argument.
bool pgDump(const QString &url, const QByteArray &partial, QString *why)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("pg_dump"));
    if (program.isEmpty()) {
        *why = QStringLiteral("pg_dump is missing (Debian: postgresql-client)");
        return false;
    }
    const int fd = ::open(partial.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        *why = QStringLiteral("cannot make the dump: %1").arg(said(errno));
        return false;
    }
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    QProcess dump;
    // Its standard output is the file; no shell, the arguments a list.
    dump.setChildProcessModifier([fd] { ::dup2(fd, STDOUT_FILENO); });
    dump.setStandardOutputFile(QProcess::nullDevice());
    dump.setProgram(program);
    dump.setArguments({QStringLiteral("--format=custom"), QStringLiteral("--no-password"),
                       QStringLiteral("--dbname=") + url});
    dump.start();
    if (!dump.waitForStarted(-1)) {
        *why = QStringLiteral("cannot run pg_dump: %1").arg(dump.errorString());
        return false;
    }
    dump.waitForFinished(-1);
    if (dump.exitStatus() != QProcess::NormalExit || dump.exitCode() != 0) {
        const QString told = QString::fromLocal8Bit(dump.readAllStandardError()).trimmed();
        *why = QStringLiteral("pg_dump failed: %1")
                   .arg(told.isEmpty() ? QStringLiteral("status %1").arg(dump.exitCode()) : told);
        return false;
    }
    return true;
}

} // namespace

bool takeFolderOwner(int fd, const QString &path)
{
    if (::geteuid() != 0)
        return true;
    struct stat folder {};
    if (::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &folder) != 0)
        return false;
    return (folder.st_uid == 0 && folder.st_gid == 0) || ::fchown(fd, folder.st_uid, folder.st_gid) == 0;
}

Written writeNewFile(const QString &path, const std::function<bool(const QByteArray &partial, QString *why)> &write,
                     QString *error, mode_t mode)
{
    const auto bad = [&](const QString &why) {
        if (error)
            *error = why;
        return Written::Failed;
    };
    const auto taken = [&] {
        if (error)
            *error = QStringLiteral("%1 exists already").arg(path);
        return Written::Taken;
    };
    const QByteArray target = QFile::encodeName(path);
    struct stat there {};
    // lstat: a link, dangling or not, is something there too.
    if (::lstat(target.constData(), &there) == 0)
        return taken();
    // mkdtemp makes the folder 0700 whatever the umask.
    QByteArray folder = target + ".XXXXXX";
    if (!::mkdtemp(folder.data()))
        return bad(QStringLiteral("cannot make a folder beside %1: %2").arg(path, said(errno)));
    const QByteArray partial = folder + "/copy";
    const auto cleanUp = qScopeGuard([&] { QDir(QFile::decodeName(folder)).removeRecursively(); });
    QString why;
    if (!write(partial, &why))
        return bad(why);
    const int fd = ::open(partial.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return bad(QStringLiteral("cannot open the copy: %1").arg(said(errno)));
    // The mode whatever the umask: a store's copy holds password hashes and personal data.
    const bool kept = ::fchmod(fd, mode) == 0 && takeFolderOwner(fd, path) && ::fsync(fd) == 0;
    const int keptErrno = errno;
    ::close(fd);
    if (!kept)
        return bad(QStringLiteral("cannot keep the copy: %1").arg(said(keptErrno)));
    if (::link(partial.constData(), target.constData()) != 0) {
        const int e = errno;
        return e == EEXIST ? taken() : bad(QStringLiteral("cannot name the copy %1: %2").arg(path, said(e)));
    }
    syncFolderOf(target);
    return Written::Done;
}

Written backupStore(Store &store, const QString &database, const QString &path, QString *error)
{
    if (store.driver() == Store::Driver::SQLite)
        return store.backupTo(path, error);
    return writeNewFile(
        path, [&](const QByteArray &partial, QString *why) { return pgDump(database, partial, why); }, error);
}

bool backupIntoFolder(Store &store, const QString &database, const QString &dir, const QDateTime &now, QString *path,
                      QString *error)
{
    const QString stem = QDir(dir).filePath(now.toUTC().toString(QStringLiteral("'zazirod-'yyyyMMdd-HHmmss")));
    const QString ending =
        store.driver() == Store::Driver::SQLite ? QStringLiteral(".sqlite") : QStringLiteral(".dump");
    // Backups of one second, taken one after the other or at once, each get a name of their own.
    for (int n = 1; n <= 1000; ++n) {
        *path = n == 1 ? stem + ending : QStringLiteral("%1-%2%3").arg(stem).arg(n).arg(ending);
        switch (backupStore(store, database, *path, error)) {
        case Written::Done:
            return true;
        case Written::Failed:
            return false;
        case Written::Taken:
            break;
        }
    }
    if (error)
        *error = QStringLiteral("%1 holds a thousand backups of this second").arg(dir);
    return false;
}

} // namespace server
