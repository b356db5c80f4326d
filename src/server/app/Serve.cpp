#include "server/app/Serve.h"

#include "BuildSettings.h"
#include "server/app/Cli.h"
#include "server/app/Options.h"
#include "server/app/Service.h"
#include "server/base/Hasher.h"
#include "server/base/Metrics.h"
#include "server/base/ThreadPoolWorker.h"
#include "server/console/ConsoleRoutes.h"
#include "server/http/HttpServer.h"
#include "server/http/PaymentForm.h"
#include "server/http/Routes.h"
#include "server/http/ShopApi.h"
#include "server/life/NickLife.h"
#include "server/life/Policy.h"
#include "server/mail/Mail.h"
#include "server/mail/Outbox.h"
#include "server/mail/Retention.h"
#include "server/mail/Smtp.h"
#include "server/port/RegistrationServer.h"
#include "server/port/RequestHandler.h"
#include "server/store/Store.h"
#include "server/store/StoreRunner.h"

#include <QCoreApplication>
#include <QTextStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <signal.h>
#include <sys/resource.h>
#endif
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

namespace server {

namespace {

volatile std::sig_atomic_t stopRequested = 0;
volatile std::sig_atomic_t reloadRequested = 0;

// Both lists, or neither: a list that cannot be read leaves the ones in use. A start writes a
// missing list with the defaults, to be edited; a reload never does (the operator deleted it).
bool loadPolicy(const Options &o, bool atStart, Policy *policy, QString *error)
{
    Policy p;
    if (!p.refusedDomains.load(o.refusedDomains, atStart ? kDefaultRefusedDomains : nullptr, error) ||
        !p.reservedWords.load(o.reservedNicks, atStart ? kDefaultReservedWords : nullptr, error))
        return false;
    *policy = std::move(p);
    return true;
}

// A mistake in the configuration, named where the option was set: running again will not help.
QString sourced(const Options &o, const char *option, const QString &why)
{
    return QStringLiteral("%1: %2").arg(o.origin(QString::fromLatin1(option)), why);
}

// The first line of a file the configuration names; nullopt, with why, when it cannot be read.
std::optional<QByteArray> firstLine(const QString &path, QString *why)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *why = f.errorString();
        return std::nullopt;
    }
    QByteArray line = f.readLine();
    if (f.error() != QFileDevice::NoError) {
        *why = f.errorString();
        return std::nullopt;
    }
    return line;
}

// The SMTP password: from its file (first line) or the environment; never an argument.
bool smtpPassword(Options &o, QString *error)
{
    if (o.smtp.url.isEmpty() || o.smtp.user.isEmpty())
        return true;
    if (!o.smtpPasswordFile.isEmpty()) {
        QString why;
        auto line = firstLine(o.smtpPasswordFile, &why);
        if (!line) {
            *error = sourced(o, "smtp-password-file",
                             QStringLiteral("cannot read the SMTP password file %1: %2").arg(o.smtpPasswordFile, why));
            return false;
        }
        // Only the line's end goes: blanks may be part of a password.
        if (line->endsWith('\n'))
            line->chop(1);
        if (line->endsWith('\r'))
            line->chop(1);
        o.smtp.password = *line;
    } else {
        o.smtp.password = qgetenv("ZAZIROD_SMTP_PASSWORD");
    }
    return true;
}

// The shop's token: the first line of its file, as it stands. A token anyone may guess, or a
// file anyone may read, is refused or warned about.
bool shopToken(Options &o, QString *error)
{
    if (o.shopTokenFile.isEmpty()) {
        if (o.http.enabled)
            qWarning().noquote() << QStringLiteral("no --shop-token-file: the shop's API answers every call 401");
        return true;
    }
    QString why;
    auto line = firstLine(o.shopTokenFile, &why);
    if (!line) {
        *error = sourced(o, "shop-token-file",
                         QStringLiteral("cannot read the shop token file %1: %2").arg(o.shopTokenFile, why));
        return false;
    }
    while (line->endsWith('\n') || line->endsWith('\r'))
        line->chop(1);
    if (line->size() < 16) {
        *error = sourced(o, "shop-token-file",
                         QStringLiteral("the shop token in %1 is shorter than 16 characters").arg(o.shopTokenFile));
        return false;
    }
    if (QFile::permissions(o.shopTokenFile) & (QFileDevice::ReadGroup | QFileDevice::ReadOther))
        qWarning().noquote() << QStringLiteral("%1 may be read by other users than the server's").arg(o.shopTokenFile);
    o.shopToken = *line;
    return true;
}

// The files of built-in TLS, read as the listener will read them.
bool tlsFiles(const Options &o, QString *error)
{
    if (!o.http.enabled || o.http.certFile.isEmpty())
        return true;
    for (const auto &[option, path] : {std::pair{"http-cert", o.http.certFile}, std::pair{"http-key", o.http.keyFile}}) {
        QString why;
        if (!firstLine(path, &why)) {
            *error = sourced(o, option, QStringLiteral("cannot read %1: %2").arg(path, why));
            return false;
        }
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

void releaseClaimsOfTheDead(Store &store)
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
        const auto n = store.releaseClaims(owner);
        if (n && *n > 0)
            qInfo().noquote() << QStringLiteral("%1 mail(s) held by a stopped server (process %2) released").arg(*n).arg(pid);
    }
#else
    Q_UNUSED(store);
#endif
}

// Descriptors besides the connections: the store's connections, the listener, mail, logs.
constexpr int kSpareDescriptors = 64;

// Raises the soft limit on open files towards the hard one, and lowers the connection cap to
// what then fits; false when not even a few connections fit.
// `others`: the HTTP listener's connections, which it caps itself.
bool fitConnections(ListenSettings &listen, int others)
{
#ifdef Q_OS_UNIX
    rlimit l{};
    if (getrlimit(RLIMIT_NOFILE, &l) != 0)
        return true;
    const rlim_t wanted = rlim_t(listen.maxConnections) + rlim_t(others) + kSpareDescriptors;
    if (l.rlim_cur < wanted && l.rlim_cur < l.rlim_max) {
        l.rlim_cur = std::min(wanted, l.rlim_max);
        setrlimit(RLIMIT_NOFILE, &l);
        getrlimit(RLIMIT_NOFILE, &l);
    }
    if (l.rlim_cur == RLIM_INFINITY || l.rlim_cur >= wanted)
        return true;
    const qint64 fits = qint64(l.rlim_cur) - kSpareDescriptors - others;
    if (fits < 8) {
        qCritical().noquote() << QStringLiteral("the process may open only %1 files: too few to serve (raise "
                                                "LimitNOFILE or ulimit -n)")
                                     .arg(qint64(l.rlim_cur));
        return false;
    }
    qWarning().noquote() << QStringLiteral("--max-connections lowered from %1 to %2: the process may open only %3 files")
                                .arg(listen.maxConnections)
                                .arg(fits)
                                .arg(qint64(l.rlim_cur));
    listen.maxConnections = int(fits);
#else
    Q_UNUSED(listen);
    Q_UNUSED(others);
#endif
    return true;
}

} // namespace

void addRoutes(http::Router &router, const http::Services &services, const Options &o)
{
    http::addBasicRoutes(router, services);
    http::addShopRoutes(router, services, o.shopToken);
    http::addPaymentRoutes(router, services);
    console::addConsoleRoutes(router, services, o.staff, o.refusalReasons);
}

int serve(Options o)
{
    installLogFormat();
    const auto fail = [](const QString &why, int code = ExitFailure) {
        qCritical().noquote() << why;
        return code;
    };
    // Files the configuration names are read before anything is opened: a mistake there ends
    // with the usage status, which a service manager does not restart on.
    QString error;
    if (!shopToken(o, &error) || !tlsFiles(o, &error) || !smtpPassword(o, &error))
        return fail(error, ExitUsage);
    if (!o.smtp.url.isEmpty()) {
        o.smtp.envelopeFrom = mailAddress(o.handler.mailFrom);
        const QString wrong = SmtpTransport::check(o.smtp);
        if (!wrong.isEmpty())
            return fail(sourced(o, "smtp", wrong), ExitUsage);
    }
    if (!fitConnections(o.listen, o.http.enabled ? o.http.maxConnections : 0))
        return ExitFailure;
    const QString database = o.store.database;
    if (!Store::isUrl(database))
        QDir().mkpath(QFileInfo(database).absolutePath());
    // The user's own data folder is made as the store's folder is; one the configuration names
    // must be there.
    if (!o.origins.count(QStringLiteral("data-dir")))
        QDir().mkpath(o.dataDir);
    // The lists before the store: a list that cannot be read (or made) is a mistake of the
    // configuration, which another start would meet again. The console's reasons too: a console
    // without them could not refuse.
    Policy policy;
    if (!loadPolicy(o, true, &policy, &error))
        return fail(error, ExitUsage);
    {
        QString why;
        QTextStream err(&why);
        if (!refusalReasons(o.refusalReasons, err)) {
            err.flush();
            return fail(why.trimmed(), ExitUsage);
        }
    }
    {
        // Mail held by a server of this machine that is no longer running goes back at once,
        // rather than when its claims run out.
        Store store;
        if (!store.open(database, o.store.busyTimeoutMs, &error))
            return fail(error);
        releaseClaimsOfTheDead(store);
    }
    // Before the lanes, which may still hold a flush of it when they close.
    const auto failures = std::make_shared<FailureLedger>(longestFailureWindowSecs(o.handler));
    StoreLanes store(o.store);
    if (!store.open(&error))
        return fail(error);
    std::unique_ptr<MailTransport> transport;
    QString mailShown;
    if (!o.smtp.url.isEmpty()) {
        if (!SmtpTransport::initialise())
            return fail(QStringLiteral("libcurl cannot start"));
        transport = std::make_unique<SmtpTransport>(o.smtp);
        mailShown = QUrl(o.smtp.url).toString(QUrl::RemoveUserInfo);
    } else {
        auto folder = std::make_unique<MaildirOutbox>(o.outbox);
        if (!folder->prepare(&error))
            return fail(error);
        transport = std::move(folder);
        mailShown = QStringLiteral("Maildir ") + QFileInfo(o.outbox).absoluteFilePath() + QStringLiteral("/new");
    }
    Hasher hasher(o.cost);
    ThreadPoolWorker worker(o.hashing);
    {
        // One hash timed now: the first burst after a start is told at once when its turn would
        // come too late, as later ones are, instead of all being taken on no estimate at all.
        QElapsedTimer timed;
        timed.start();
        (void)hasher.hash(QByteArray("a hash to time"));
        worker.setTimePerHash(timed.nsecsElapsed());
    }
    metrics().setHashQueue([&worker] { return worker.queued(); });
    const auto forgetQueue = qScopeGuard([] { metrics().setHashQueue({}); });
    // Mail goes out on its own threads: a slow SMTP server holds up no hashing.
    o.mail.senders = 2;
    ThreadPoolWorker mailWorker(o.mail.senders);
    // A claim must outlast one sending (and the wait for the store's writer before it), or a
    // second server could send the mail again.
    const qint64 oneSending =
        (o.smtp.url.isEmpty() ? 1000 : qint64(o.smtp.timeoutMs)) + o.store.busyTimeoutMs;
    if (o.mail.leaseMs < 2 * oneSending) {
        if (o.mail.leaseMs != OutboxSettings{}.leaseMs)
            qWarning().noquote() << QStringLiteral("--mail-lease raised to %1 ms: twice what one sending may take")
                                        .arg(2 * oneSending);
        o.mail.leaseMs = 2 * oneSending;
    }
    o.mail.owner = QStringLiteral("%1/%2/%3")
                       .arg(ownerHost())
                       .arg(QCoreApplication::applicationPid())
                       .arg(QString::fromLatin1(newConfirmationCode()));
    OutboxSender sender(store, *transport, mailWorker, {}, o.mail);
    RequestHandler handler(store, hasher, worker, sender, policy, o.handler, failures);
    // Mail recorded before a crash goes out before anything else happens.
    sender.flush();
    sender.start();
    handler.expireNow();

    RegistrationServer server(handler, o.listen);
    if (!server.listen(&error))
        return fail(error);
    // The HTTP listener answers on its own threads; it stops before the store's lanes close.
    const Clock clock = [] { return QDateTime::currentDateTimeUtc(); };
    const http::Services services{store, hasher, o.handler.life, clock, o.http.storeWaitMs, failures};
    http::Router router;
    std::unique_ptr<http::HttpServer> web;
    if (o.http.enabled) {
        addRoutes(router, services, o);
        web = std::make_unique<http::HttpServer>(router, o.http);
        if (!web->start(&error))
            return fail(error);
        qInfo().noquote() << QStringLiteral("HTTP at %1").arg(web->url());
    }
    const QString storeShown =
        Store::isUrl(database) ? QUrl(database).toString(QUrl::RemovePassword) : QFileInfo(database).absoluteFilePath();
    qInfo().noquote() << QStringLiteral("zazirod-server %1 started; store: %2; listening on %3; mail: %4; "
                                        "configuration: %5")
                             .arg(QStringLiteral(ZAZ_VERSION), storeShown, hostAndPort(server.address(), server.port()),
                                  mailShown, o.config.isEmpty() ? QStringLiteral("none") : o.config);
    notifyServiceManager("READY=1");

    // The throttles' failures go to the store together, once a flush interval.
    QTimer flushing;
    QObject::connect(&flushing, &QTimer::timeout, [&] { failures->flushVia(store); });
    flushing.start(kFailureFlushMs);

    // Delivered mail older than --keep-mail days goes, now and then every hour; so do the
    // remains of Maildir writes that never finished.
    QTimer pruning;
    const auto prune = [&] {
        if (o.smtp.url.isEmpty()) {
            const int stale = sweepMaildirTmp(o.outbox, QDateTime::currentDateTimeUtc().addSecs(-kStaleTmpSecs));
            if (stale > 0)
                qInfo().noquote() << QStringLiteral("%1 unfinished mail file(s) deleted from %2/tmp").arg(stale).arg(o.outbox);
        }
        if (o.keepMailDays <= 0)
            return;
        const QDateTime cutoff = QDateTime::currentDateTimeUtc().addDays(-o.keepMailDays);
        auto rows = std::make_shared<int>(-1);
        store.run(
            StoreRunner::Lane::Write,
            [rows, cutoff](Store &s) {
                if (const auto n = s.pruneDeliveredMail(cutoff))
                    *rows = *n;
            },
            [rows] {
                if (*rows > 0)
                    qInfo().noquote() << QStringLiteral("%1 delivered mail(s) deleted from the store").arg(*rows);
            });
        if (o.smtp.url.isEmpty()) {
            const int files = pruneMaildir(o.outbox, cutoff);
            if (files > 0)
                qInfo().noquote() << QStringLiteral("%1 delivered mail file(s) deleted from %2").arg(files).arg(o.outbox);
        }
    };
    QObject::connect(&pruning, &QTimer::timeout, prune);
    prune();
    pruning.start(3600 * 1000);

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
    // The HTTP listener stops on a thread of its own (its requests may wait on the store or a
    // hash); the event loop looks at it now and then.
    const auto finish = [&] {
        if (requestsDone && mailDone && (!web || web->stopped()))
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
            qWarning().noquote() << QStringLiteral("stopping: %1 request(s) and %2 mail sending(s) cut short after %3 ms")
                                        .arg(requests)
                                        .arg(mailCut)
                                        .arg(o.stopTimeoutMs);
        if (web && !web->stopped())
            qWarning().noquote() << QStringLiteral("stopping: the HTTP listener still had %1 connection(s) after %2 ms; "
                                                   "not waited for")
                                        .arg(web->openConnections())
                                        .arg(o.stopTimeoutMs);
        QCoreApplication::quit();
    });
    QTimer stopCheck;
    QObject::connect(&stopCheck, &QTimer::timeout, [&] {
        if (stopRequested && !stopping) {
            stopping = true;
            notifyServiceManager("STOPPING=1");
            qInfo().noquote() << QStringLiteral("stopping: %1 connection(s) and %2 mail(s) in hand")
                                     .arg(server.activeConnections())
                                     .arg(sender.inFlight());
            pruning.stop();
            stopBound.start(o.stopTimeoutMs);
            sender.stop();
            server.stopListening();
            // Requests in hand are answered first; the store still serves them.
            if (web)
                web->stopInBackground();
        }
        if (stopping)
            finish();
        if (!reloadRequested)
            return;
        reloadRequested = 0;
        Policy fresh;
        QString why;
        if (loadPolicy(o, false, &fresh, &why)) {
            qInfo().noquote() << QStringLiteral("lists read again: %1 refused domain(s), %2 reserved word(s)")
                                     .arg(fresh.refusedDomains.entries.size())
                                     .arg(fresh.reservedWords.entries.size());
            handler.setPolicy(std::move(fresh));
        } else {
            qWarning().noquote() << QStringLiteral("lists not read again, the old ones stay: %1").arg(why);
        }
    });
    stopCheck.start(200);
    const int rc = QCoreApplication::exec();
    // Mail this server holds and has not sent goes back for anyone to send. A sending that was
    // cut short may yet have gone out: sent twice is better than never.
    {
        Store last;
        QString why;
        const Stored<int> released = last.open(database, o.store.busyTimeoutMs, &why, true)
                                         ? last.releaseClaims(o.mail.owner)
                                         : Stored<int>(StoreFailure{why});
        if (!released)
            qWarning().noquote() << QStringLiteral("stopping: the mail this server held could not be released (its "
                                                   "claims run out by themselves): %1")
                                        .arg(released.reason());
        else if (*released > 0)
            qInfo().noquote() << QStringLiteral("stopping: %1 mail(s) released for sending later").arg(*released);
    }
    qInfo().noquote() << QStringLiteral("zazirod-server %1 stopped").arg(QStringLiteral(ZAZ_VERSION));
    const int code = rc == 0 ? ExitOk : ExitFailure;
    // A listener thread still in a store call or a hash would hold up the stop past its bound
    // (the HTTP listener, the store and the hasher wait for it as they go): the process ends
    // here instead. What is committed is on disk; the rest is what the bound cut short.
    if (web && !web->stopped()) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

} // namespace server
