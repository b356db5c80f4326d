// Lets one copy of the program run at a time. The lock is held by the process and goes
// away with it, also when the process is killed, so a crash never blocks the next start.
#pragma once

#include <QByteArray>
#include <QString>

class SingleInstance {
public:
    // Takes the named lock; alreadyRunning() tells whether another process holds it.
    explicit SingleInstance(const QByteArray &name);
#ifndef _WIN32
    // The same, with the folder a session gives the user (/run/user/UID) named: where the lock
    // goes when XDG_RUNTIME_DIR is not set, so that a copy started without it meets the others.
    SingleInstance(const QByteArray &name, const QString &userRuntimeDir);
    static QString defaultUserRuntimeDir();
#endif
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    bool alreadyRunning() const { return alreadyRunning_; }

private:
    bool alreadyRunning_ = false;
#ifdef _WIN32
    void *handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};
