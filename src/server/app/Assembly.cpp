/*
 * Builds the server from its options and sees it through start, hourly upkeep and shutdown. open()
 * comes first: it prepares the database, frees claims left by dead processes and only then opens
 * the lanes, the mail transport and the listeners; startBackgroundWork() then starts the sender
 * and the timers. stopTaking() begins the shutdown, finished() asks whether requests, mail and the
 * HTTP listener are all done, and cutShort() ends what is left over. The parts share one store,
 * one clock and one failure ledger.
 */
#include "server/app/Assembly.h"

#include "server/base/Metrics.h"
#include "server/console/ConsoleRoutes.h"
#include "server/http/PaymentForm.h"
#include "server/http/ShopApi.h"
#include "server/mail/Retention.h"
#include "server/mail/Smtp.h"
#include "server/store/Store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSysInfo>
#include <QUrl>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <signal.h>
#endif

namespace server {

namespace {

// This machine, as the first part of a mail claim's owner (host/pid/random).
QString ownerHost()
{
    // The owner text is later split at each slash into exactly three parts, so a slash in the host
    // name has to go: a/b becomes a_b.
    QString host = QSysInfo::machineHostName();
    host.replace(QLatin1Char('/'), QLatin1Char('_'));
    return host;
}

// Mail held by a server of this machine that is no longer running goes back at once, rather
// than when its claims run out.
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
        // Only owners of three parts from this host are judged, since a process number means
        // nothing on another machine.
        if (parts.size() != 3 || parts[0] != ownerHost() || !ok || pid <= 0)
            continue;
        // Signal 0 sends nothing and only asks whether the process exists. ESRCH is the one answer
        // that proves it gone; EPERM, for one, means that it exists but belongs to another user.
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

Clock orSystemClock(Clock clock)
{
    if (clock)
        return clock;
    return [] { return QDateTime::currentDateTimeUtc(); };
}

std::unique_ptr<MailTransport> transportFor(const Options &o)
{
    if (!o.smtp.url.isEmpty())
        return std::make_unique<SmtpTransport>(o.smtp);
    return std::make_unique<MaildirOutbox>(o.outbox);
}

// The options as the parts take them: the clock in the handler's settings, a claim's owner
// unique to this process.
Options completed(Options o, const Clock &clock)
{
    o.handler.clock = clock;
    // An owner given in the options is kept. The random part tells this process from an earlier
    // one that had the same process number.
    if (o.mail.owner.isEmpty())
        o.mail.owner = QStringLiteral("%1/%2/%3")
                           .arg(ownerHost())
                           .arg(QCoreApplication::applicationPid())
                           .arg(QString::fromLatin1(newConfirmationCode()));
    return o;
}

} // namespace

void addRoutes(http::Router &router, const http::Services &services, const Options &o)
{
    http::addBasicRoutes(router, services);
    http::addShopRoutes(router, services, o.shopToken);
    http::addPaymentRoutes(router, services);
    console::addConsoleRoutes(router, services, o.staff, o.refusalReasons);
}

// Later members are built from earlier ones, and C++ initialises them in the order the class
// declares, so that order must keep o_, the store, the transport and the workers ahead of what
// uses them. pool_ is null when seams bring another kind of Worker; the queue metric and the hash
// timing are then left out.
Assembly::Assembly(Options o, Policy policy, Seams seams)
    : o_(completed(std::move(o), orSystemClock(seams.clock)))
    , clock_(o_.handler.clock)
    , failures_(std::make_shared<FailureLedger>(longestFailureWindowSecs(o_.handler)))
    , store_(o_.store)
    , transport_(transportFor(o_))
    , hasher_(o_.cost)
    , hashing_(seams.hashing ? std::move(seams.hashing) : std::make_unique<ThreadPoolWorker>(o_.hashing))
    , pool_(dynamic_cast<ThreadPoolWorker *>(hashing_.get()))
    , mailWorker_(o_.mail.senders)
    , sender_(store_, *transport_, mailWorker_, clock_, o_.mail)
    , handler_(store_, hasher_, *hashing_, sender_, std::move(policy), o_.handler, failures_)
    , server_(handler_, o_.listen)
    , services_{store_, hasher_, o_.handler.life, clock_, o_.http.storeWaitMs, failures_}
{
    if (pool_)
        metrics().setHashQueue([pool = pool_] { return pool->queued(); });
    connect(&server_, &RegistrationServer::drained, this, [this] {
        requestsDone_ = true;
        checkFinished();
    });
    connect(&sender_, &OutboxSender::idle, this, [this] {
        mailDone_ = true;
        checkFinished();
    });
    connect(&flushing_, &QTimer::timeout, this, [this] { failures_->flushVia(store_); });
    connect(&pruning_, &QTimer::timeout, this, &Assembly::prune);
}

// The metric's callback holds a bare pointer to the pool, so it is taken out before the members
// are destroyed.
Assembly::~Assembly()
{
    if (pool_)
        metrics().setHashQueue({});
}

// Stops at the first part that fails. The dead servers' claims are released on a connection that
// closes with the block, before the lanes open and long before the sender starts.
bool Assembly::open(QString *error)
{
    {
        // A connection of its own, before the lanes: it also makes or migrates the store.
        Store first;
        if (!first.open(o_.store.database, o_.store.busyTimeoutMs, error))
            return false;
        releaseClaimsOfTheDead(first);
    }
    if (!store_.open(error) || !transport_->prepare(error) || !server_.listen(error))
        return false;
    if (o_.http.enabled) {
        addRoutes(router_, services_, o_);
        web_ = std::make_unique<http::HttpServer>(router_, o_.http);
        if (!web_->start(error))
            return false;
    }
    return true;
}

// Times one hash at the configured cost, on the calling thread, and hands the result to the pool.
// prune() is called directly because its timer first fires after 3600 * 1000 ms, which is one
// hour.
void Assembly::startBackgroundWork()
{
    if (pool_) {
        QElapsedTimer timed;
        timed.start();
        (void)hasher_.hash(QByteArray("a hash to time"));
        pool_->setTimePerHash(timed.nsecsElapsed());
    }
    sender_.flush();
    sender_.start();
    handler_.expireNow();
    flushing_.start(kFailureFlushMs);
    prune();
    pruning_.start(3600 * 1000);
}

// Delivered mail older than --keep-mail days goes; so do the remains of Maildir writes that
// never finished.
void Assembly::prune()
{
    if (o_.smtp.url.isEmpty()) {
        const int stale = sweepMaildirTmp(o_.outbox, clock_().addSecs(-kStaleTmpSecs));
        if (stale > 0)
            qInfo().noquote() << QStringLiteral("%1 unfinished mail file(s) deleted from %2/tmp").arg(stale).arg(o_.outbox);
    }
    // Zero or fewer days keeps delivered mail for good; the sweep of unfinished files above does
    // not depend on it.
    if (o_.keepMailDays <= 0)
        return;
    // With 30 days on 31 March the cutoff is 1 March at the same time of day.
    const QDateTime cutoff = clock_().addDays(-o_.keepMailDays);
    // Shared by both lambdas, as prune() returns without waiting for them. The first writes it on
    // the store's thread and the second reads it afterwards; when the deletion fails it stays -1
    // and nothing is logged.
    auto rows = std::make_shared<int>(-1);
    store_.run(
        StoreRunner::Lane::Write,
        [rows, cutoff](Store &s) {
            if (const auto n = s.pruneDeliveredMail(cutoff))
                *rows = *n;
        },
        [rows] {
            if (*rows > 0)
                qInfo().noquote() << QStringLiteral("%1 delivered mail(s) deleted from the store").arg(*rows);
        });
    if (o_.smtp.url.isEmpty()) {
        const int files = pruneMaildir(o_.outbox, cutoff);
        if (files > 0)
            qInfo().noquote() << QStringLiteral("%1 delivered mail file(s) deleted from %2").arg(files).arg(o_.outbox);
    }
}

void Assembly::stopTaking()
{
    if (stopping_)
        return;
    // Set before the parts are stopped, because finished() is false without it and a signal sent
    // from within those calls would find nothing to report.
    stopping_ = true;
    qInfo().noquote() << QStringLiteral("stopping: %1 connection(s) and %2 mail(s) in hand")
                             .arg(server_.activeConnections())
                             .arg(sender_.inFlight());
    pruning_.stop();
    sender_.stop();
    server_.stopListening();
    // The HTTP listener stops on a thread of its own: its requests may wait on the store or a hash.
    if (web_)
        web_->stopInBackground();
    checkFinished();
}

bool Assembly::finished() const
{
    return stopping_ && requestsDone_ && mailDone_ && !httpStillRunning();
}

void Assembly::checkFinished()
{
    // More than one signal can find everything finished; the flag keeps stopped() to a single
    // emission.
    if (finished() && !stoppedSent_) {
        stoppedSent_ = true;
        emit stopped();
    }
}

void Assembly::cutShort()
{
    const int requests = server_.cutShort();
    // Counted before abort(), which may end sendings and bring the number down.
    const int mail = sender_.inFlight();
    transport_->abort();
    if (requests > 0 || mail > 0)
        qWarning().noquote() << QStringLiteral("stopping: %1 request(s) and %2 mail sending(s) cut short after %3 ms")
                                    .arg(requests)
                                    .arg(mail)
                                    .arg(o_.stopTimeoutMs);
    if (httpStillRunning())
        qWarning().noquote() << QStringLiteral("stopping: the HTTP listener still had %1 connection(s) after %2 ms; "
                                               "not waited for")
                                    .arg(web_->openConnections())
                                    .arg(o_.stopTimeoutMs);
}

// A sending that was cut short may yet have gone out: sent twice is better than never.
void Assembly::releaseClaims()
{
    Store last;
    QString why;
    // A store that cannot be opened becomes a failed Stored<int>, so both kinds of failure reach
    // the one warning below.
    const Stored<int> released = last.open(o_.store.database, o_.store.busyTimeoutMs, &why, true)
                                     ? last.releaseClaims(o_.mail.owner)
                                     : Stored<int>(StoreFailure{why});
    if (!released)
        qWarning().noquote() << QStringLiteral("stopping: the mail this server held could not be released (its "
                                               "claims run out by themselves): %1")
                                    .arg(released.reason());
    else if (*released > 0)
        qInfo().noquote() << QStringLiteral("stopping: %1 mail(s) released for sending later").arg(*released);
}

void Assembly::setPolicy(Policy policy)
{
    handler_.setPolicy(std::move(policy));
}

QString Assembly::httpUrl() const
{
    return web_ ? web_->url() : QString();
}

QString Assembly::mailShown() const
{
    // User name and password are stripped from the SMTP address, so the text can be shown without
    // them.
    if (!o_.smtp.url.isEmpty())
        return QUrl(o_.smtp.url).toString(QUrl::RemoveUserInfo);
    return QStringLiteral("Maildir ") + QFileInfo(o_.outbox).absoluteFilePath() + QStringLiteral("/new");
}

} // namespace server
