// What Linux tells of a running process, for tests and benchmarks that watch a server.
#pragma once

#include <QFile>
#include <QList>

// Its resident memory in KiB; 0 when it cannot be read.
inline long residentKiB(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}
