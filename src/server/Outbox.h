// The sending side of the transactional outbox. A mail row is committed with its
// registration; this sender hands it to the transport off the event loop, marks it
// delivered once it has gone, and otherwise tries again later, waiting twice as long after
// each failure. Rows are claimed in the store before sending, so that of several server
// processes on one database only one sends a given mail; a claim that its holder never
// finished (the process died) runs out after the lease and the mail is taken over.
#pragma once

#include "server/Mail.h"
#include "server/Store.h"
#include "server/Worker.h"

#include <QObject>
#include <QTimer>

namespace server {

struct OutboxSettings {
    QString owner;                     // this process's name on the rows it holds
    qint64 leaseMs = 120 * 1000;       // longer than one sending may take
    qint64 retryMs = 30 * 1000;        // the wait after the first failure; doubled after each
    qint64 retryMaxMs = 3600 * 1000;   // the longest wait
    int pollMs = 5000;                 // how often due mail is looked for
    int batch = 50;                    // mails claimed at a time
};

class OutboxSender : public QObject {
    Q_OBJECT
public:
    OutboxSender(Store &store, const MailTransport &transport, Worker &worker, Clock clock, OutboxSettings settings,
                 QObject *parent = nullptr);

    // A claim made now, for this sender: what a new mail row gets in its registration's
    // transaction, and what due mail is taken with.
    MailClaim claim() const;
    // Sends a mail this sender holds.
    void send(PendingMail mail);
    // Claims the mails that are due and sends them; the number taken.
    int flush();
    // Looks for due mail every pollMs from now on.
    void start();
    // The wait before the next try of a mail that has failed `attempts` times.
    qint64 retryDelayMs(int attempts) const;
    int inFlight() const { return inFlight_; }

signals:
    void delivered(qint64 mailId);
    void failed(qint64 mailId, int attempts, const QString &error);

private:
    Store &store_;
    const MailTransport &transport_;
    Worker &worker_;
    Clock clock_;
    OutboxSettings settings_;
    QTimer poll_;
    int inFlight_ = 0;
};

} // namespace server
