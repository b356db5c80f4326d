/*
 * Runs a Python script around aiosmtpd as a child process and reads back what it leaves on disk.
 * start() turns settings_ into command-line arguments, then waits for the script to say that it
 * listens. Messages and login attempts are read afresh from files under dir_ on each call, so they
 * can be fetched while the server runs or after stop(). The port and the directory are kept for
 * the life of the object, which lets a restart go on with the same address and the same mail.
 */
#include "SmtpSink.h"

#include "FreePort.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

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

} // namespace

SmtpSink::SmtpSink()
{
    // One stream carries both the line start() waits for and any Python error, so a failed start
    // can quote it.
    process_.setProcessChannelMode(QProcess::MergedChannels);
}

// Delegates to the default constructor so that the channel mode is set here as well.
SmtpSink::SmtpSink(Settings settings)
    : SmtpSink()
{
    settings_ = std::move(settings);
}

SmtpSink::~SmtpSink()
{
    // Ends the server while dir_ still exists, as it may be writing there.
    stop();
}

// The settings are stored, so a later plain start() offers STARTTLS too. On a running server they
// wait for the next start.
bool SmtpSink::start(const QString &tlsCert, const QString &tlsKey)
{
    settings_.tls = Tls::StartTls;
    settings_.cert = tlsCert;
    settings_.key = tlsKey;
    return start();
}

bool SmtpSink::start()
{
    if (isRunning())
        return true;
    if (!dir_.isValid()) {
        error_ = QStringLiteral("no temporary directory");
        return false;
    }
    // Chosen once and then kept, so a url() handed out earlier still holds after a restart.
    if (port_ == 0) {
        port_ = freeLoopbackPort();
        if (port_ == 0) {
            error_ = QStringLiteral("no free port");
            return false;
        }
    }
    QStringList args{QStringLiteral(ZAZ_SMTP_SINK_SCRIPT), QStringLiteral("--port"), QString::number(port_),
                     QStringLiteral("--maildir"), dir_.filePath(QStringLiteral("Maildir"))};
    if (settings_.tls != Tls::None)
        args << QStringLiteral("--tls")
             << QLatin1String(settings_.tls == Tls::Implicit ? "implicit" : "starttls") << QStringLiteral("--cert")
             << settings_.cert << QStringLiteral("--key") << settings_.key;
    if (!settings_.user.isEmpty()) {
        // The password goes in a file of our own, never on a command line.
        QFile secret(dir_.filePath(QStringLiteral("password")));
        // The file is limited to its owner before the password goes in. Truncating matters on a
        // restart: a shorter password would otherwise keep the tail of the old one. Leaving the
        // enclosing block closes the file and so flushes it, before the script is started below.
        if (!secret.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            !secret.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
            secret.write(settings_.password) != settings_.password.size()) {
            error_ = QStringLiteral("cannot write the password file");
            return false;
        }
        // The login log is asked for only with a user set; without one, the script gets no file to
        // record attempts in.
        args << QStringLiteral("--user") << settings_.user << QStringLiteral("--password-file") << secret.fileName()
             << QStringLiteral("--logins") << dir_.filePath(QStringLiteral("logins.jsonl"));
        if (!settings_.mechanisms.isEmpty())
            args << QStringLiteral("--mechanisms") << settings_.mechanisms.join(QLatin1Char(','));
    }
    process_.start(python(), args);
    if (!process_.waitForStarted(10000)) {
        error_ = QStringLiteral("cannot start aiosmtpd: ") + process_.errorString();
        return false;
    }
    // It says so once it listens and has answered a first connection.
    QByteArray said;
    const QDeadlineTimer deadline(15000);
    // Waits in slices of at most 100 ms, so that a script which ends early is noticed soon. The
    // output is collected in `said` because the awaited words can arrive split over two reads.
    while (!deadline.hasExpired()) {
        process_.waitForReadyRead(100);
        said += process_.readAll();
        if (said.contains("listening on "))
            return true;
        if (process_.state() != QProcess::Running) {
            error_ = QStringLiteral("aiosmtpd ended: ") + QString::fromLocal8Bit(said).trimmed();
            return false;
        }
    }
    error_ = QStringLiteral("aiosmtpd did not listen within 15 s: ") + QString::fromLocal8Bit(said).trimmed();
    // Called after the message is built; the process is still running here and would otherwise
    // hold the port.
    stop();
    return false;
}

void SmtpSink::stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    // Asks politely first and allows 5 s. After a kill, the second wait collects the process, so
    // that isRunning() is false on return.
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
    // STARTTLS keeps the smtp scheme, since such a connection begins in plain text and is upgraded
    // later.
    const QLatin1String scheme(settings_.tls == Tls::Implicit ? "smtps" : "smtp");
    return scheme + QStringLiteral("://127.0.0.1:%1").arg(port_);
}

QList<QByteArray> SmtpSink::messages() const
{
    QFileInfoList files;
    // In a Maildir, mail is written under "tmp" and moved to "new" when complete. Leaving "tmp"
    // out keeps half-written messages from being returned.
    for (const char *sub : {"new", "cur"})
        files += QDir(dir_.filePath(QStringLiteral("Maildir/") + QLatin1String(sub))).entryInfoList(QDir::Files);
    std::sort(files.begin(), files.end(), [](const QFileInfo &a, const QFileInfo &b) {
        // File names settle the order of messages stored at the same instant, so repeated calls
        // agree.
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

// Reads one JSON object per line. With no file yet the list is empty.
QList<SmtpSink::Login> SmtpSink::logins() const
{
    QFile file(dir_.filePath(QStringLiteral("logins.jsonl")));
    QList<Login> out;
    if (!file.open(QIODevice::ReadOnly))
        return out;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        // The server may be in the middle of appending. An unfinished last line is left for the
        // next call, by when it may be whole.
        if (!line.endsWith('\n')) // still being written
            break;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        out.append({o.value(QLatin1String("mechanism")).toString(), o.value(QLatin1String("user")).toString(),
                    o.value(QLatin1String("accepted")).toBool()});
    }
    return out;
}
