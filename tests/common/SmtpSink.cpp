#include "SmtpSink.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>

namespace {

// aiosmtpd comes as a Debian package for the system's Python, whatever else is first on PATH.
QString python()
{
    const QByteArray forced = qgetenv("ZAZ_PYTHON3");
    if (!forced.isEmpty())
        return QString::fromLocal8Bit(forced);
    return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                              : QStringLiteral("python3");
}

bool accepts(quint16 port)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    const bool ok = s.waitForConnected(200);
    s.abort();
    return ok;
}

} // namespace

SmtpSink::SmtpSink()
{
    process_.setProcessChannelMode(QProcess::MergedChannels);
}

SmtpSink::~SmtpSink()
{
    stop();
}

bool SmtpSink::start(const QString &tlsCert, const QString &tlsKey)
{
    if (isRunning())
        return true;
    if (!dir_.isValid()) {
        error_ = QStringLiteral("no temporary directory");
        return false;
    }
    if (port_ == 0) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0)) {
            error_ = QStringLiteral("no free port");
            return false;
        }
        port_ = probe.serverPort();
    }
    const QString maildir = dir_.filePath(QStringLiteral("Maildir"));
    QStringList args{QStringLiteral("-m"), QStringLiteral("aiosmtpd"), QStringLiteral("-n"), QStringLiteral("-l"),
                     QStringLiteral("127.0.0.1:%1").arg(port_), QStringLiteral("-c"),
                     QStringLiteral("aiosmtpd.handlers.Mailbox")};
    if (!tlsCert.isEmpty())
        args << QStringLiteral("--tlscert") << tlsCert << QStringLiteral("--tlskey") << tlsKey
             << QStringLiteral("--no-requiretls");
    args << maildir;
    process_.start(python(), args);
    if (!process_.waitForStarted(10000)) {
        error_ = QStringLiteral("cannot start aiosmtpd: ") + process_.errorString();
        return false;
    }
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        if (process_.state() != QProcess::Running) {
            error_ = QStringLiteral("aiosmtpd ended: ") + QString::fromLocal8Bit(process_.readAll()).trimmed();
            return false;
        }
        if (accepts(port_))
            return true;
        QThread::msleep(50);
    }
    error_ = QStringLiteral("aiosmtpd did not listen within 15 s");
    stop();
    return false;
}

void SmtpSink::stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished();
    }
}

bool SmtpSink::isRunning() const
{
    return process_.state() == QProcess::Running;
}

QString SmtpSink::url() const
{
    return QStringLiteral("smtp://127.0.0.1:%1").arg(port_);
}

QList<QByteArray> SmtpSink::messages() const
{
    QFileInfoList files;
    for (const char *sub : {"new", "cur"})
        files += QDir(dir_.filePath(QStringLiteral("Maildir/") + QLatin1String(sub))).entryInfoList(QDir::Files);
    std::sort(files.begin(), files.end(), [](const QFileInfo &a, const QFileInfo &b) {
        return a.lastModified() == b.lastModified() ? a.fileName() < b.fileName() : a.lastModified() < b.lastModified();
    });
    QList<QByteArray> out;
    for (const QFileInfo &f : files) {
        QFile file(f.filePath());
        if (file.open(QIODevice::ReadOnly))
            out.append(file.readAll());
    }
    return out;
}
