// What the server does with one complete request: the checks, the hashing, the store and
// the mail, ending in the reply bytes. Hashing goes through a Worker and the store through a
// StoreRunner, so that both can leave the event loop's thread without changing this code.
// Each request in flight is an object of its own, a member function a step (see the .cpp).
#pragma once

#include "protocol/Wire.h"
#include "server/base/Hasher.h"
#include "server/base/RateLimiter.h"
#include "server/base/Worker.h"
#include "server/life/NickLife.h"
#include "server/life/Policy.h"
#include "server/mail/Outbox.h"
#include "server/port/PortSettings.h"
#include "server/store/FailureLedger.h"
#include "server/store/StoreRunner.h"

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>

#include <functional>
#include <memory>

namespace server {

struct Reply {
    quint8 code = 0;
    QByteArray bytes; // the code, and for a registration its reply text
    // Nothing is sent and the connection is closed (a fault the command has no code for).
    bool closeWithoutReply = false;
    const char *why = nullptr; // for the log: why it was refused or closed
};

// Who asked: the address counts for fair turns and for throttling; `gone` is set once the
// client has left, so that work for it is not started.
struct RequestContext {
    QHostAddress peer;
    GoneFlag gone;
};

// How far back the store's failures are read: the longest window of every throttle that
// counts them. Older ones are pruned.
qint64 longestFailureWindowSecs(const HandlerSettings &settings);

class RequestHandler {
public:
    // `mail` sends the confirmation mails; it shares the store and uses the same clock.
    // `failures`: the process's throttle failures, shared with the HTTP face; none: its own.
    RequestHandler(StoreRunner &store, const Hasher &hasher, Worker &worker, OutboxSender &mail, Policy policy,
                   HandlerSettings settings, std::shared_ptr<FailureLedger> failures = {});
    RequestHandler(const RequestHandler &) = delete;
    RequestHandler &operator=(const RequestHandler &) = delete;

    // Answers a complete request through `done` (at once, or later when hashing or the store
    // ran elsewhere). A request whose answer comes back after the handler is gone ends there:
    // `done` is not called.
    void handle(const protocol::Request &request, const RequestContext &context, std::function<void(Reply)> done);
    void handle(const protocol::Request &request, std::function<void(Reply)> done)
    {
        handle(request, RequestContext{}, std::move(done));
    }

    // New refused domains and reserved words, for the registrations that come after.
    void setPolicy(Policy policy);

    // Expires the applications left unconfirmed too long and lapses the approved ones left
    // unbought; `done` gets the numbers of each, or -1 (not called once the handler is gone).
    void expireNow(std::function<void(int expired, int lapsed)> done = {});
    // Sends every mail that is due and that no server holds (see OutboxSender::flush); `done`
    // is not called once the handler is gone.
    void flushOutbox(std::function<void(int found)> done = {});
    // Forgets throttled addresses and nicks whose failures have left the window.
    void prune();
    FailureLedger &failures();

    QDateTime now() const;

    // What requests in flight use of the handler; they hold it weakly (see the .cpp).
    struct Parts;

private:
    std::shared_ptr<Parts> parts_;
};

} // namespace server
