#include "server/Serve.h"

#include "server/Cli.h"
#include "server/Hasher.h"
#include "server/Mail.h"
#include "server/Options.h"
#include "server/Outbox.h"
#include "server/Policy.h"
#include "server/RegistrationServer.h"
#include "server/RequestHandler.h"
#include "server/Smtp.h"
#include "server/Store.h"
#include "server/StoreRunner.h"
#include "server/ThreadPoolWorker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTextStream>
#include <QTimer>
#include <QUrl>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <signal.h>
#include <sys/resource.h>
#endif
#include <csignal>
#include <memory>

namespace server {

namespace {

volatile std::sig_atomic_t stopRequested = 0;
volatile std::sig_atomic_t reloadRequested = 0;

// Both lists, or neither: a list that cannot be read leaves the ones in use.
bool loadPolicy(const Options &o, Policy *policy, QString *error)
{
    Policy p;
    if (!p.refusedDomains.load(o.refusedDomains, kDefaultRefusedDomains, error) ||
        !p.reservedWords.load(o.reservedNicks, kDefaultReservedWords, error))
        return false;
    *policy = std::move(p);
    return true;
}

// The SMTP password: from its file (first line) or the environment; never an argument.
bool smtpPassword(Options &o, QTextStream &err)
{
    if (o.smtp.user.isEmpty())
        return true;
    if (!o.smtpPasswordFile.isEmpty()) {
        QFile f(o.smtpPasswordFile);
        if (!f.open(QIODevice::ReadOnly)) {
            err << "zazirod-server: cannot read " << o.smtpPasswordFile << "\n";
            return false;
        }
        // Only the line's end goes: blanks may be part of a password.
        QByteArray line = f.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        o.smtp.password = line;
    } else {
        o.smtp.password = qgetenv("ZAZIROD_SMTP_PASSWORD");
    }
    return true;
}

// This machine, as the first part of a mail claim's owner (host/pid/random).
QString ownerHost()
{
    QString host = QSysInfo::machineHostName();
    host.replace(QLatin1Char('/'), QLatin1Char('_'));
    return host;
}

void releaseClaimsOfTheDead(Store &store, QTextStream &err)
{
#ifdef Q_OS_UNIX
    const auto owners = store.claimOwners();
    if (!owners)
        return;
    for (const QString &owner : *owners) {
        const QStringList parts = owner.split(QLatin1Char('/'));
        bool ok = false;
        const qint64 pid = parts.size() == 3 ? parts[1].toLongLong(&ok) : 0;
        if (parts.size() != 3 || parts[0] != ownerHost() || !ok || pid <= 0)
            continue;
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue; // running (or not ours to tell)
        const int n = store.releaseClaims(owner);
        if (n > 0)
            err << n << " mail(s) held by a stopped server (process " << pid << ") released\n";
    }
#else
    Q_UNUSED(store);
    Q_UNUSED(err);
#endif
}

// Descriptors besides the connections: the store's connections, the listener, mail, logs.
constexpr int kSpareDescriptors = 64;

// Raises the soft limit on open files towards the hard one, and lowers the connection cap to
// what then fits; false when not even a few connections fit.
bool fitConnections(ListenSettings &listen, QTextStream &err)
{
#ifdef Q_OS_UNIX
    rlimit l{};
    if (getrlimit(RLIMIT_NOFILE, &l) != 0)
        return true;
    const rlim_t wanted = rlim_t(listen.maxConnections) + kSpareDescriptors;
    if (l.rlim_cur < wanted && l.rlim_cur < l.rlim_max) {
        l.rlim_cur = std::min(wanted, l.rlim_max);
        setrlimit(RLIMIT_NOFILE, &l);
        getrlimit(RLIMIT_NOFILE, &l);
    }
    if (l.rlim_cur == RLIM_INFINITY || l.rlim_cur >= wanted)
        return true;
    const qint64 fits = qint64(l.rlim_cur) - kSpareDescriptors;
    if (fits < 8) {
        err << "zazirod-server: the process may open only " << qint64(l.rlim_cur)
            << " files: too few to serve (raise LimitNOFILE or ulimit -n)\n";
        return false;
    }
    err << "warning: --max-connections lowered from " << listen.maxConnections << " to " << fits
        << ": the process may open only " << qint64(l.rlim_cur) << " files\n";
    listen.maxConnections = int(fits);
#else
    Q_UNUSED(listen);
    Q_UNUSED(err);
#endif
    return true;
}

} // namespace

int serve(Options o, QTextStream &out, QTextStream &err)
{
    if (!fitConnections(o.listen, err))
        return ExitFailure;
    if (!Store::isUrl(o.database))
        QDir().mkpath(QFileInfo(o.database).absolutePath());
    {
        // Mail held by a server of this machine that is no longer running goes back at once,
        // rather than when its claims run out.
        Store store;
        QString error;
        if (!store.open(o.database, o.busyTimeoutMs, &error)) {
            err << "zazirod-server: " << error << "\n";
            return ExitFailure;
        }
        releaseClaimsOfTheDead(store, err);
    }
    StoreLaneSettings lanes;
    lanes.database = o.database;
    lanes.busyTimeoutMs = o.busyTimeoutMs;
    StoreLanes store(lanes);
    QString error;
    if (!store.open(&error)) {
        err << "zazirod-server: " << error << "\n";
        return ExitFailure;
    }
    std::unique_ptr<MailTransport> transport;
    QString mailShown;
    if (!o.smtp.url.isEmpty()) {
        if (!smtpPassword(o, err))
            return ExitFailure;
        o.smtp.envelopeFrom = mailAddress(o.mailFrom);
        const QString wrong = SmtpTransport::check(o.smtp);
        if (!wrong.isEmpty()) {
            err << "zazirod-server: " << wrong << "\n";
            return ExitUsage;
        }
        if (!SmtpTransport::initialise()) {
            err << "zazirod-server: libcurl cannot start\n";
            return ExitFailure;
        }
        transport = std::make_unique<SmtpTransport>(o.smtp);
        mailShown = QStringLiteral("mail: ") + QUrl(o.smtp.url).toString(QUrl::RemoveUserInfo);
    } else {
        auto folder = std::make_unique<MaildirOutbox>(o.outbox);
        if (!folder->prepare(&error)) {
            err << "zazirod-server: " << error << "\n";
            return ExitFailure;
        }
        transport = std::move(folder);
        mailShown = QStringLiteral("outbox: ") + QFileInfo(o.outbox).absoluteFilePath() + QStringLiteral("/new");
    }
    Policy policy;
    if (!loadPolicy(o, &policy, &error)) {
        err << "zazirod-server: " << error << "\n";
        return ExitFailure;
    }
    Hasher hasher(o.cost);
    ThreadPoolWorker worker(WorkerLimits{o.hashThreads, o.hashQueue, o.hashPerAddress});
    // Mail goes out on its own threads: a slow SMTP server holds up no hashing.
    o.mail.senders = 2;
    ThreadPoolWorker mailWorker(o.mail.senders);
    // A claim must outlast one sending (and the wait for the store's writer before it), or a
    // second server could send the mail again.
    const qint64 oneSending = (o.smtp.url.isEmpty() ? 1000 : qint64(o.smtp.timeoutMs)) + o.busyTimeoutMs;
    if (o.mail.leaseMs < 2 * oneSending) {
        if (o.mail.leaseMs != OutboxSettings{}.leaseMs)
            err << "warning: --mail-lease raised to " << 2 * oneSending << " ms: twice what one sending may take\n";
        o.mail.leaseMs = 2 * oneSending;
    }
    o.mail.owner = QStringLiteral("%1/%2/%3")
                       .arg(ownerHost())
                       .arg(QCoreApplication::applicationPid())
                       .arg(QString::fromLatin1(newConfirmationCode()));
    OutboxSender sender(store, *transport, mailWorker, {}, o.mail);
    HandlerSettings hs;
    hs.pendingLifetimeSecs = o.expireAfterSecs;
    hs.mailFrom = o.mailFrom;
    hs.transferFailures = o.transferFailures;
    hs.transferWindowSecs = o.transferWindowSecs;
    RequestHandler handler(store, hasher, worker, sender, policy, hs);
    // Mail recorded before a crash goes out before anything else happens.
    sender.flush();
    sender.start();
    handler.expireNow();

    RegistrationServer server(handler, o.listen);
    if (!server.listen(&error)) {
        err << "zazirod-server: " << error << "\n";
        return ExitFailure;
    }
    err << "database: " << (Store::isUrl(o.database) ? o.database : QFileInfo(o.database).absoluteFilePath()) << "\n"
        << mailShown << "\n"
        << "listening on " << server.address().toString() << ":" << server.port() << "\n";
    err.flush();
    out.flush();

    // SIGTERM and SIGINT stop the server; SIGHUP reads the lists again.
    const auto onSignal = [](int) { stopRequested = 1; };
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
#ifdef SIGHUP
    std::signal(SIGHUP, [](int) { reloadRequested = 1; });
#endif
    bool stopping = false;
    QTimer stopBound;
    stopBound.setSingleShot(true);
    int mailCut = 0;
    bool requestsDone = false;
    bool mailDone = false;
    const auto finish = [&] {
        if (requestsDone && mailDone)
            QCoreApplication::quit();
    };
    QObject::connect(&server, &RegistrationServer::drained, [&] {
        requestsDone = true;
        finish();
    });
    QObject::connect(&sender, &OutboxSender::idle, [&] {
        mailDone = true;
        finish();
    });
    QObject::connect(&stopBound, &QTimer::timeout, [&] {
        // What has not finished in time is cut short, and said so.
        const int requests = server.cutShort();
        mailCut = sender.inFlight();
        transport->abort();
        if (requests > 0 || mailCut > 0)
            err << "stopping: " << requests << " request(s) and " << mailCut
                << " mail sending(s) cut short after " << o.stopTimeoutMs << " ms\n";
        err.flush();
        QCoreApplication::quit();
    });
    QTimer stopCheck;
    QObject::connect(&stopCheck, &QTimer::timeout, [&] {
        if (stopRequested && !stopping) {
            stopping = true;
            err << "stopping: " << server.activeConnections() << " connection(s) and " << sender.inFlight()
                << " mail(s) in hand\n";
            err.flush();
            stopBound.start(o.stopTimeoutMs);
            sender.stop();
            server.stopListening();
        }
        if (!reloadRequested)
            return;
        reloadRequested = 0;
        Policy fresh;
        QString why;
        if (loadPolicy(o, &fresh, &why)) {
            err << "lists read again: " << fresh.refusedDomains.entries.size() << " refused domain(s), "
                << fresh.reservedWords.entries.size() << " reserved word(s)\n";
            handler.setPolicy(std::move(fresh));
        } else {
            err << "lists not read again, the old ones stay: " << why << "\n";
        }
        err.flush();
    });
    stopCheck.start(200);
    const int rc = QCoreApplication::exec();
    // Mail this server holds and has not sent goes back for anyone to send. A sending that was
    // cut short may yet have gone out: sent twice is better than never.
    {
        Store last;
        QString why;
        int released = 0;
        if (last.open(o.database, o.busyTimeoutMs, &why, true) && (released = last.releaseClaims(o.mail.owner)) >= 0) {
            if (released > 0)
                err << "stopping: " << released << " mail(s) released for sending later\n";
        } else {
            err << "stopping: the mail this server held could not be released (its claims run out by themselves): "
                << (why.isEmpty() ? last.lastError() : why) << "\n";
        }
    }
    err << "stopped\n";
    err.flush();
    return rc == 0 ? ExitOk : ExitFailure;
}

} // namespace server
