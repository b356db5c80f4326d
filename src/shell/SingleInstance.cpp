#include "shell/SingleInstance.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32

SingleInstance::SingleInstance(const QByteArray &name)
{
    // Created without ownership: its existence, not its ownership, is the test.
    handle_ = CreateMutexA(nullptr, FALSE, name.constData());
    alreadyRunning_ = GetLastError() == ERROR_ALREADY_EXISTS;
}

SingleInstance::~SingleInstance()
{
    // The mutex lives while a handle to it is open: an object that goes away before the process
    // (a check that another copy runs) must not leave the name taken.
    if (handle_)
        CloseHandle(static_cast<HANDLE>(handle_));
}

#else

namespace {

// Our own directory in the shared temporary directory: created private, and used only when
// it is a real directory of this user that nobody else can write to. Another user could
// otherwise create it first and hold the lock, and this copy would never start.
bool privateDirectory(const QByteArray &path)
{
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A folder only this user may use, made by someone else (the session's runtime folder).
bool ownPrivateFolder(const QString &path)
{
    struct stat st {};
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// Empty when there is no safe place for the lock.
QString lockDirectory(const QString &userRuntimeDir)
{
    // The session's runtime directory when there is one (it is private to the user).
    if (qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) {
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (!dir.isEmpty())
            return dir;
    }
    // Started without the variable (some launchers) in a session that has the folder: the
    // place the other copies, which have the variable, use.
    if (ownPrivateFolder(userRuntimeDir))
        return userRuntimeDir;
    const QString dir = QDir::tempPath() + QStringLiteral("/zazirod-") + QString::number(::getuid());
    return privateDirectory(QFile::encodeName(dir)) ? dir : QString();
}

} // namespace

QString SingleInstance::defaultUserRuntimeDir()
{
    return QStringLiteral("/run/user/") + QString::number(::getuid());
}

SingleInstance::SingleInstance(const QByteArray &name)
    : SingleInstance(name, defaultUserRuntimeDir())
{
}

SingleInstance::SingleInstance(const QByteArray &name, const QString &userRuntimeDir)
{
    const QString dir = lockDirectory(userRuntimeDir);
    if (dir.isEmpty())
        return; // no safe place for a lock: run rather than refuse to start
    const QByteArray path = QFile::encodeName(dir + QLatin1Char('/') + QString::fromLatin1(name.toHex()) +
                                              QStringLiteral(".lock"));
    fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0)
        return; // no place for a lock: run rather than refuse to start
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        alreadyRunning_ = true;
}

SingleInstance::~SingleInstance()
{
    // The owner lives for the whole run, so the lock is held until the process ends.
    if (fd_ >= 0)
        ::close(fd_);
}

#endif
