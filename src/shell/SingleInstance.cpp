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
QString lockDirectory()
{
    // The session's runtime directory when there is one (it is private to the user);
    // otherwise a directory of our own, per user, in the temporary directory.
    QString dir;
    if (qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
        dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath() + QStringLiteral("/zazirod-") + QString::number(getuid());
    QDir().mkpath(dir);
    return dir;
}
} // namespace

SingleInstance::SingleInstance(const QByteArray &name)
{
    const QByteArray path = QFile::encodeName(lockDirectory() + QLatin1Char('/') + QString::fromLatin1(name.toHex()) +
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
