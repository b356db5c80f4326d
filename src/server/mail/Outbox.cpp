/*
 * Sends stored mail in the background: finds rows that are due, claims each, passes it to the
 * transport on a worker and records the result. An id enters through send or through flush's
 * lookup, waits in ready_, is claimed by pump and goes on to sendTaken. finished then frees its
 * place and lets pump start the next. known_ keeps an id from being queued twice, and inFlight_
 * counts what pump has started, so each path out of pump must reach finished exactly once while
 * the sender lives.
 */
#include "server/mail/Outbox.h"

#include "server/base/Metrics.h"

#include <QLoggingCategory>
#include <QPointer>

#include <memory>

namespace server {

Q_LOGGING_CATEGORY(lcMail, "zazirod.mail")

using Lane = StoreRunner::Lane;

OutboxSender::OutboxSender(StoreRunner &store, const MailTransport &transport, Worker &worker, Clock clock,
                           OutboxSettings settings, QObject *parent)
    : QObject(parent)
    , store_(store)
    , transport_(transport)
    , worker_(worker)
    , clock_(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); }))
    , settings_(std::move(settings))
{
    // With zero senders, pump's loop would never start a mail.
    settings_.senders = std::max(1, settings_.senders);
    connect(&poll_, &QTimer::timeout, this, [this] { flush(); });
}

// Doubles the wait for each attempt after the first. With 30 s and a maximum of one hour, attempt
// 1 waits 30 s, attempt 2 60 s, attempt 7 1920 s, and attempt 8 is cut from 3840 s to 3600 s. The
// loop ends once the maximum is reached, so a large count does not overflow.
qint64 OutboxSender::retryDelayMs(int attempts) const
{
    qint64 delay = settings_.retryMs;
    for (int i = 1; i < attempts && delay < settings_.retryMaxMs; ++i)
        delay *= 2;
    return std::min(delay, settings_.retryMaxMs);
}

void OutboxSender::start()
{
    // The first look comes one interval from now; a caller who wants it sooner calls flush.
    poll_.start(settings_.pollMs);
}

// Mails still waiting are dropped from memory only; pump has not claimed them yet, so their rows
// are untouched. Those in flight run to their end, and idle comes from here or from the last
// finished.
void OutboxSender::stop()
{
    stopped_ = true;
    poll_.stop();
    ready_.clear();
    if (inFlight_ == 0)
        emit idle();
}

void OutboxSender::send(qint64 mailId)
{
    // An id stays known from here until finished, so a poll that finds the same row again does not
    // start it twice.
    if (stopped_ || known_.contains(mailId))
        return;
    known_.insert(mailId);
    ready_.push_back(mailId);
    pump();
}

// Looks up due mail and queues it. The callback gets the number of rows found, not of mails sent,
// and gets 0 after a stop.
void OutboxSender::flush(std::function<void(int found)> done)
{
    if (done)
        lookedUp_.push_back(std::move(done));
    if (stopped_) {
        // The list is emptied before the calls, so a callback that calls flush again does not
        // change the list being walked.
        for (const auto &answer : std::exchange(lookedUp_, {}))
            answer(0);
        return;
    }
    // A look under way may have begun before the caller's mail was committed: one more follows it.
    if (looking_) {
        lookAgain_ = true;
        return;
    }
    looking_ = true;
    lookAgain_ = false;
    // Shared by the store's task and its completion. It stays empty when the lookup fails, which
    // callers see as 0 found.
    auto due = std::make_shared<std::vector<qint64>>();
    const QDateTime now = clock_();
    const int limit = settings_.batch;
    QPointer<OutboxSender> self(this);
    store_.run(
        Lane::Read,
        [due, now, limit](Store &s) {
            if (auto ids = s.dueMail(now, limit))
                *due = std::move(*ids);
        },
        [self, due, answers = std::exchange(lookedUp_, {})] {
            if (!self)
                return;
            // Cleared first, so that a flush called from a callback below starts a look of its
            // own.
            self->looking_ = false;
            for (const qint64 id : *due)
                self->send(id);
            for (const auto &answer : answers)
                answer(int(due->size()));
            // Callbacks that arrived during this look are still in lookedUp_, and the next look
            // answers them.
            if (self->lookAgain_)
                self->flush();
        });
}

void OutboxSender::pump()
{
    while (!stopped_ && inFlight_ < settings_.senders && !ready_.empty()) {
        const qint64 id = ready_.front();
        ready_.pop_front();
        // Counted before the claim is answered; otherwise the loop could start more mails than
        // there are senders.
        ++inFlight_;
        // The claim is taken now, as the sending starts, and outlasts it.
        const QDateTime now = clock_();
        // The lease bounds how long a row stays held if this process dies, so it must be longer
        // than one sending.
        const MailClaim claim{settings_.owner, now.addMSecs(settings_.leaseMs)};
        auto taken = std::make_shared<std::optional<PendingMail>>();
        QPointer<OutboxSender> self(this);
        store_.run(
            Lane::Write,
            [taken, id, claim, now](Store &s) {
                if (auto mail = s.takeForSending(id, claim, now))
                    *taken = std::move(*mail);
            },
            [self, taken, id] {
                if (!self)
                    return;
                if (*taken)
                    self->sendTaken(**taken);
                else
                    self->finished(id); // another holds it, it went out already, or the store failed
            });
    }
}

// Runs the blocking send on the worker, then records the result in the store from the completion.
void OutboxSender::sendTaken(const PendingMail &mail)
{
    struct Outcome {
        bool ok = false;
        QString error;
    };
    auto outcome = std::make_shared<Outcome>();
    // The worker's job captures the transport and not this object, so it can run on after the
    // sender is gone. The transport itself must outlive the job.
    const MailTransport &transport = transport_;
    QPointer<OutboxSender> self(this);
    const bool taken = worker_.run([outcome, &transport, mail] { outcome->ok = transport.send(mail.id, mail.recipient, mail.message, &outcome->error); },
                [self, outcome, id = mail.id, attempts = mail.attempts + 1] {
                    if (!self)
                        return;
                    // Read after the sending, so the wait for a retry counts from its end and not
                    // from the claim.
                    const QDateTime now = self->clock_();
                    const QString owner = self->settings_.owner;
                    if (outcome->ok) {
                        qCInfo(lcMail).noquote() << QStringLiteral("mail %1 sent").arg(id);
                        metrics().mailSent(true);
                        auto marked = std::make_shared<bool>(false);
                        auto why = std::make_shared<QString>();
                        self->store_.run(
                            Lane::Write,
                            [marked, why, id, owner, now](Store &s) {
                                const Stored<void> done = s.markDelivered(id, owner, now);
                                *marked = done.ok();
                                if (!done)
                                    *why = done.reason();
                            },
                            [self, marked, why, id] {
                                if (!self)
                                    return;
                                if (!*marked)
                                    qCWarning(lcMail).noquote()
                                        << QStringLiteral("mail %1 sent, but not marked so: %2").arg(id).arg(*why);
                                // Emitted even when the row could not be marked, since the message
                                // has gone out. It comes before finished so that listeners hear of
                                // the mail before any idle.
                                emit self->delivered(id);
                                self->finished(id);
                            });
                        return;
                    }
                    metrics().mailSent(false);
                    // attempts already includes this try, so a first failure waits exactly
                    // retryMs.
                    const QDateTime next = now.addMSecs(self->retryDelayMs(attempts));
                    qCWarning(lcMail).noquote() << QStringLiteral("mail %1 not sent (attempt %2): %3; next try at %4")
                                                      .arg(id)
                                                      .arg(attempts)
                                                      .arg(outcome->error, storedTime(next));
                    self->store_.run(
                        Lane::Write, [id, owner, next, error = outcome->error](Store &s) {
                            // Unmarked, it is tried again once its claim runs out.
                            (void)s.markFailed(id, owner, next, error);
                        },
                        [self, id, attempts, error = outcome->error] {
                            if (!self)
                                return;
                            emit self->failed(id, attempts, error);
                            self->finished(id);
                        });
                });
    // When the worker took the job, its completion calls finished; when not, the release below
    // does.
    if (taken)
        return;
    // A worker with a bounded queue may turn it away. Its claim goes back so that the next look
    // for due mail finds it (rather than after the lease), and it is no longer in flight.
    qCWarning(lcMail).noquote() << QStringLiteral("mail %1 waits for the next look: no sender free").arg(mail.id);
    // A release that fails is ignored: finished still runs, and the row becomes free when its
    // lease ends.
    store_.run(
        Lane::Write, [id = mail.id, owner = settings_.owner](Store &s) { (void)s.releaseClaim(id, owner); },
        [self, id = mail.id] {
            if (self)
                self->finished(id);
        });
}

// The id is forgotten before pump runs, so a later look may queue the same mail again for a retry.
// After a stop nothing new starts, and the last mail to end emits idle.
void OutboxSender::finished(qint64 mailId)
{
    known_.remove(mailId);
    --inFlight_;
    if (stopped_) {
        if (inFlight_ == 0)
            emit idle();
        return;
    }
    pump();
}

} // namespace server
