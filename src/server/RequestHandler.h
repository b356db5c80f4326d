// What the server does with one complete request: the checks, the hashing, the store and
// the mail, ending in the reply bytes. Hashing goes through a Worker, so that it can leave
// the event loop's thread without changing this code; the store is only used on the loop.
#pragma once

#include "protocol/Wire.h"
#include "server/Hasher.h"
#include "server/Outbox.h"
#include "server/Policy.h"
#include "server/Store.h"
#include "server/Worker.h"

#include <QByteArray>
#include <QDateTime>

#include <functional>

namespace server {

struct Reply {
    quint8 code = 0;
    QByteArray bytes; // the code, and for a registration its reply text
};

struct HandlerSettings {
    Clock clock;
    qint64 pendingLifetimeSecs = 24 * 3600;
    QByteArray mailFrom = "ZazIrod Kayit <kayit@localhost>";
};

class RequestHandler {
public:
    // `mail` sends the confirmation mails; it shares the store and uses the same clock.
    RequestHandler(Store &store, const Hasher &hasher, Worker &worker, OutboxSender &mail, Policy policy,
                   HandlerSettings settings);

    // Answers a complete request through `done` (at once, or later when hashing moved away).
    void handle(const protocol::Request &request, std::function<void(Reply)> done);

    // New refused domains and reserved words, for the registrations that come after.
    void setPolicy(Policy policy) { policy_ = std::move(policy); }

    // Expires what has waited too long; the number expired, or -1.
    int expireNow();
    // Sends every mail that is due and that no server holds; the number taken.
    int flushOutbox();

    QDateTime now() const { return settings_.clock(); }

private:
    void registerApplication(const protocol::Request &r, std::function<void(Reply)> done);
    Reply confirm(const protocol::Request &r);
    void transfer(const protocol::Request &r, std::function<void(Reply)> done);
    QDateTime cutoff(const QDateTime &now) const;

    Store &store_;
    const Hasher &hasher_;
    Worker &worker_;
    OutboxSender &mail_;
    Policy policy_;
    HandlerSettings settings_;
};

} // namespace server
