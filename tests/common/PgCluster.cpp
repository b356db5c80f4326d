/*
 * Finds the newest installed PostgreSQL, builds a cluster in a temporary directory and drives it
 * by running the command-line tools one at a time. Everything but the search goes through run(),
 * which switches user when needed, merges the tool's output and leaves a message in error_ on
 * failure. start() makes the directory, the cluster and the port in that order, and keeps them for
 * later starts. Since run() and stop() use dir_, start() has to come before createDatabase() and
 * psql().
 */
#include "PgCluster.h"

#include "FreePort.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <unistd.h>

namespace {

// The newest PostgreSQL of the machine: Debian keeps its tools under /usr/lib/postgresql/<major>/bin.
QString findBinDir()
{
    // A directory named in the environment is used as it stands, without checking that pg_ctl is
    // in it.
    const QByteArray forced = qgetenv("ZAZ_PG_BINDIR");
    if (!forced.isEmpty())
        return QString::fromLocal8Bit(forced);
    QDir root(QStringLiteral("/usr/lib/postgresql"));
    QStringList majors = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Compared as numbers, because as text "9" would sort after "16". A name that is not a whole
    // number, such as "9.6", counts as 0 and so is tried last.
    std::sort(majors.begin(), majors.end(), [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
    for (auto it = majors.crbegin(); it != majors.crend(); ++it) {
        const QString bin = root.filePath(*it + QStringLiteral("/bin"));
        // A version directory may hold only client tools or leftovers, so the one chosen must have
        // pg_ctl.
        if (QFile::exists(bin + QStringLiteral("/pg_ctl")))
            return bin;
    }
    return {};
}

// Goes by the effective user. The answer decides both that start() hands the directory over and
// that run() switches user, and the two must agree or the tools could not write there.
bool isRoot()
{
    return ::geteuid() == 0;
}

} // namespace

PgCluster::PgCluster() = default;

// The server has to be down before dir_ is destroyed, since that removes the data directory under
// it.
PgCluster::~PgCluster()
{
    stop();
}

QString PgCluster::logFile() const
{
    // A null string until start() has made the directory.
    return dir_ ? dir_->filePath(QStringLiteral("server.log")) : QString();
}

// Runs one tool to its end, blocking for up to timeoutMs. True only for a normal exit with code 0;
// otherwise error_ names the tool and, if it ended, quotes its output. dir_ must exist.
bool PgCluster::run(const QString &tool, const QStringList &args, QString *output, int timeoutMs)
{
    QProcess p;
    QStringList argv = args;
    QString program = binDir_ + QLatin1Char('/') + tool;
    if (isRoot()) {
        // As root, "initdb -D x" becomes "runuser -u postgres -- <bin>/initdb -D x". The "--"
        // keeps runuser from taking the tool's options for its own.
        argv.prepend(program);
        argv = QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--")} + argv;
        program = QStringLiteral("runuser");
    }
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The caller's own directory may be closed to the postgres user; this one can be entered by
    // everybody.
    p.setWorkingDirectory(dir_->path());
    p.start(program, argv);
    // Also false when the program could not be started at all, so that case gives the same
    // message.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        error_ = tool + QStringLiteral(": did not finish");
        return false;
    }
    const QString out = QString::fromLocal8Bit(p.readAll());
    if (output)
        *output = out;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        error_ = tool + QStringLiteral(" failed: ") + out.trimmed();
        return false;
    }
    return true;
}

// Each stage is skipped when an earlier call has completed it: a running server returns at once,
// and a stopped one goes straight to pg_ctl with its old data.
bool PgCluster::start()
{
    if (running_)
        return true;
    if (binDir_.isEmpty())
        binDir_ = findBinDir();
    if (binDir_.isEmpty()) {
        error_ = QStringLiteral("PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/pg_ctl)");
        return false;
    }
    if (!dir_) {
        dir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/zaz-pg-XXXXXX"));
        if (!dir_->isValid()) {
            error_ = QStringLiteral("no temporary directory");
            return false;
        }
        // The cluster's owner must be able to enter the directory (QTemporaryDir makes it 0700).
        QFile::setPermissions(dir_->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                                QFileDevice::ExeOther);
        // initdb creates "data" inside this directory as the postgres user, which needs write
        // access to it.
        if (isRoot()) {
            QProcess chown;
            chown.start(QStringLiteral("chown"), {QStringLiteral("postgres:postgres"), dir_->path()});
            if (!chown.waitForFinished() || chown.exitCode() != 0) {
                error_ = QStringLiteral("cannot hand the directory to the postgres user");
                return false;
            }
        }
    }
    const QString data = dir_->filePath(QStringLiteral("data"));
    if (!initialised_) {
        // "trust" asks for no password, which is why url() and the client tools carry none. The C
        // locale makes sorting independent of the machine's settings.
        if (!run(QStringLiteral("initdb"), {QStringLiteral("-D"), data, QStringLiteral("-U"), user(),
                                            QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-E"),
                                            QStringLiteral("UTF8"), QStringLiteral("--locale=C"),
                                            QStringLiteral("--no-sync")}))
            return false;
        // Set only after success: initdb refuses a data directory that already has files in it, so
        // it must not run again on a finished cluster.
        initialised_ = true;
    }
    // A free port can be taken by someone else before the server binds it: try a few. Started
    // again, the cluster first tries its old port, where its clients look for it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The first attempt after a stop() keeps port_; a first start, and each retry, picks a new
        // one.
        if (attempt > 0 || port_ == 0)
            port_ = freeLoopbackPort();
        // The Unix socket goes into the temporary directory with -k, so the system's own socket
        // directory need not be writable. The port fills %1 first; the path and the fsync value
        // then fill %2 and %3 together, so a percent sign in the path is not taken for a place
        // marker.
        const QString options = QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=%3 "
                                               "-c max_connections=300")
                                    .arg(port_)
                                    .arg(dir_->path(), durable_ ? QStringLiteral("on") : QStringLiteral("off"));
        // With -w, pg_ctl returns only once the server accepts connections or the wait has failed.
        // With -l, the server writes to the log file instead of the pipe that run() reads.
        if (run(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), data, QStringLiteral("-o"), options,
                                           QStringLiteral("-l"), logFile(), QStringLiteral("-w"),
                                           QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("start")})) {
            running_ = true;
            // An attempt that lost its port may have left a message here.
            error_.clear();
            return true;
        }
    }
    return false;
}

void PgCluster::stop()
{
    if (!running_)
        return;
    // "fast" ends open sessions instead of waiting for the clients to leave, and -w waits until
    // the server has shut down.
    run(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), dir_->filePath(QStringLiteral("data")), QStringLiteral("-m"),
                                   QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("stop")});
    running_ = false;
}

bool PgCluster::createDatabase(const QString &name)
{
    // Connects by TCP, as the server's socket is not in the default directory where the tool would
    // look.
    return run(QStringLiteral("createdb"), {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                            QString::number(port_), QStringLiteral("-U"), user(), name});
}

// The -X option skips any psqlrc that could change the output, and ON_ERROR_STOP turns an SQL
// error into a failing exit code. As run() merges the channels, notices and warnings appear in the
// result too.
QString PgCluster::psql(const QString &database, const QString &sql)
{
    QString out;
    if (!run(QStringLiteral("psql"), {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                      QString::number(port_), QStringLiteral("-U"), user(), QStringLiteral("-d"),
                                      database, QStringLiteral("-X"), QStringLiteral("-A"), QStringLiteral("-t"),
                                      QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-c"),
                                      sql},
             &out))
        return {};
    return out.trimmed();
}

QString PgCluster::url(const QString &database) const
{
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(user()).arg(port_).arg(database);
}
