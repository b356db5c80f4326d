// The sending side of the transactional outbox. A mail row is committed with its
// registration; this sender hands it to the transport off the event loop, marks it
// delivered once it has gone, and otherwise tries again later, waiting twice as long after
// each failure. Of several server processes on one database only one sends a given mail: a
// row is claimed in the store just before its sending starts, for longer than one sending may
// take, and only as many rows are claimed as there are threads to send them at once, so a
// claim never runs out while its mail waits. A claim whose holder died runs out after the
// lease and the mail is taken over.
#pragma once

#include "server/base/Worker.h"
#include "server/mail/Mail.h"
#include "server/mail/MailSettings.h"
#include "server/store/StoreRunner.h"

#include <QObject>
#include <QSet>
#include <QTimer>

#include <deque>
#include <functional>
#include <vector>

namespace server {

class OutboxSender : public QObject {
    Q_OBJECT
public:
    OutboxSender(StoreRunner &store, const MailTransport &transport, Worker &worker, Clock clock,
                 OutboxSettings settings, QObject *parent = nullptr);

    // Sends a mail row that was just committed.
    void send(qint64 mailId);
    // Looks up the mails that are due and nobody holds, and sends them; `done` gets the number
    // found once they are handed to sending (0 when stopped).
    void flush(std::function<void(int found)> done = {});
    // Looks for due mail every pollMs from now on.
    void start();
    // The wait before the next try of a mail that has failed `attempts` times.
    qint64 retryDelayMs(int attempts) const;
    // Mails being claimed, sent or marked now.
    int inFlight() const { return inFlight_; }
    // Mails waiting for a sender free, or for the look for due mail under way.
    bool busy() const { return inFlight_ > 0 || !ready_.empty() || looking_; }
    // Stops taking new mail; in-flight sendings go on to their end.
    void stop();

signals:
    void delivered(qint64 mailId);
    void failed(qint64 mailId, int attempts, const QString &error);
    // Nothing in flight any more (after stop()).
    void idle();

private:
    void pump();
    void sendTaken(const PendingMail &mail);
    void finished(qint64 mailId);

    StoreRunner &store_;
    const MailTransport &transport_;
    Worker &worker_;
    Clock clock_;
    OutboxSettings settings_;
    QTimer poll_;
    std::deque<qint64> ready_;
    QSet<qint64> known_; // waiting or in flight here
    int inFlight_ = 0;
    bool looking_ = false;
    bool lookAgain_ = false; // asked for while looking
    std::vector<std::function<void(int)>> lookedUp_; // answered when the next look ends
    bool stopped_ = false;
};

} // namespace server
