/*
 * Takes a mail from a claimed row to a stored result. flush(), run by the timer or called
 * directly, claims what is due and passes it to send(), which has the worker do the sending and
 * then records success or the time of the next try. Claim and result carry the same
 * `settings_.owner`, so that name must not change while mail is in hand.
 */
#include "server/Outbox.h"

#include <QLoggingCategory>
#include <QPointer>

#include <memory>

namespace server {

Q_LOGGING_CATEGORY(lcMail, "zazirod.mail")

OutboxSender::OutboxSender(Store &store, const MailTransport &transport, Worker &worker, Clock clock,
                           OutboxSettings settings, QObject *parent)
    : QObject(parent)
    , store_(store)
    , transport_(transport)
    , worker_(worker)
    , clock_(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); }))
    , settings_(std::move(settings))
{
    connect(&poll_, &QTimer::timeout, this, [this] { flush(); });
}

MailClaim OutboxSender::claim() const
{
    return {settings_.owner, clock_().addMSecs(settings_.leaseMs)};
}

qint64 OutboxSender::retryDelayMs(int attempts) const
{
    qint64 delay = settings_.retryMs;
    // Stops doubling once the cap is reached, so a large count cannot overflow. From 30000, one
    // failure gives 30000, two give 60000, and eight give 3840000, cut below to 3600000.
    for (int i = 1; i < attempts && delay < settings_.retryMaxMs; ++i)
        delay *= 2;
    return std::min(delay, settings_.retryMaxMs);
}

void OutboxSender::start()
{
    poll_.start(settings_.pollMs);
}

void OutboxSender::send(PendingMail mail)
{
    struct Outcome {
        bool ok = false;
        QString error;
    };
    auto outcome = std::make_shared<Outcome>();
    ++inFlight_;
    const MailTransport &transport = transport_;
    QPointer<OutboxSender> self(this);
    // `mail` is copied, not moved, because the second lambda reads it too and the order in which
    // arguments are evaluated is not fixed. `attempts` counts this try.
    worker_.run([outcome, &transport, mail] { outcome->ok = transport.send(mail.id, mail.recipient, mail.message, &outcome->error); },
                [self, outcome, id = mail.id, attempts = mail.attempts + 1] {
                    // The sender was destroyed meanwhile: nothing is recorded, and the row stays
                    // claimed until its lease runs out.
                    if (!self)
                        return;
                    --self->inFlight_;
                    const QDateTime now = self->clock_();
                    if (outcome->ok) {
                        if (!self->store_.markDelivered(id, self->settings_.owner, now))
                            qCWarning(lcMail).noquote()
                                << QStringLiteral("mail %1 sent, but not marked so: %2").arg(id).arg(self->store_.lastError());
                        qCInfo(lcMail).noquote() << QStringLiteral("mail %1 sent").arg(id);
                        emit self->delivered(id);
                        return;
                    }
                    const QDateTime next = now.addMSecs(self->retryDelayMs(attempts));
                    self->store_.markFailed(id, self->settings_.owner, next, outcome->error);
                    qCWarning(lcMail).noquote() << QStringLiteral("mail %1 not sent (attempt %2): %3; next try at %4")
                                                      .arg(id)
                                                      .arg(attempts)
                                                      .arg(outcome->error, storedTime(next));
                    emit self->failed(id, attempts, outcome->error);
                });
}

int OutboxSender::flush()
{
    const QDateTime now = clock_();
    std::vector<PendingMail> due = store_.claimMail(claim(), now, settings_.batch);
    for (PendingMail &m : due)
        send(std::move(m));
    // Mails claimed, not delivered: their sending may still be under way.
    return int(due.size());
}

} // namespace server
