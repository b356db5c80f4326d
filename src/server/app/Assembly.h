// The running server: its parts built in the order they depend on each other (members are
// destroyed in the reverse order, so nothing outlives what it uses), opened, and stopped in
// named steps. serve() runs it until a signal; the tests build the same thing.
#pragma once

#include "server/app/Options.h"
#include "server/base/Hasher.h"
#include "server/base/ThreadPoolWorker.h"
#include "server/http/HttpServer.h"
#include "server/http/Routes.h"
#include "server/http/Router.h"
#include "server/life/Policy.h"
#include "server/mail/Mail.h"
#include "server/mail/Outbox.h"
#include "server/port/RegistrationServer.h"
#include "server/port/RequestHandler.h"
#include "server/store/FailureLedger.h"
#include "server/store/StoreRunner.h"

#include <QObject>
#include <QTimer>

#include <memory>

namespace server {

class Assembly : public QObject {
    Q_OBJECT
public:
    // What a caller may put in place of the server's own.
    struct Seams {
        Clock clock;                     // none: the system's, in UTC
        std::unique_ptr<Worker> hashing; // none: a pool as Options::hashing says
    };

    // `o` as serve() prepared it (files read, the mail's lease fitted); `policy` the lists read.
    Assembly(Options o, Policy policy, Seams seams = {});
    ~Assembly() override;

    // Frees mail that a stopped server of this machine held, opens the store's lanes and the
    // outbox, and listens on the wizard's port and (when on) the HTTP one; false with why.
    bool open(QString *error);
    // The work that runs by itself from now on: the hash timed once (a burst right after a start
    // is judged as later ones are), mail recorded before a crash sent, expiry, the due-mail
    // poll, the throttles' failures written every kFailureFlushMs, the hourly prune.
    void startBackgroundWork();

    // The stop, in its steps:
    // 1. No new connections, mail or HTTP requests; what is in hand goes on, the store serving it.
    void stopTaking();
    // 2. Every request answered, every mail sending ended, the HTTP listener stopped: emits
    //    stopped() once, after stopTaking(). HTTP's stop is looked at by whoever polls.
    bool finished() const;
    void checkFinished();
    // 3. The bound has passed: what has not finished is cut short, and said so.
    void cutShort();
    // 4. After the loop: the mail this server holds and has not sent goes back for anyone.
    void releaseClaims();
    // Whether HTTP listener threads are still at work (a store call or a hash in hand).
    bool httpStillRunning() const { return web_ && !web_->stopped(); }

    // New lists, for the registrations that come after.
    void setPolicy(Policy policy);

    const Options &options() const { return o_; }
    StoreRunner &store() { return store_; }
    const Hasher &hasher() const { return hasher_; }
    Worker &hashing() { return *hashing_; }
    MailTransport &transport() { return *transport_; }
    OutboxSender &sender() { return sender_; }
    RequestHandler &handler() { return handler_; }
    RegistrationServer &registrationServer() { return server_; }
    const std::shared_ptr<FailureLedger> &failures() const { return failures_; }
    // Zero when HTTP is off.
    quint16 httpPort() const { return web_ ? web_->port() : 0; }
    QString httpUrl() const;
    // Where mail goes, for the log (an SMTP URL without its login, or the Maildir's new/).
    QString mailShown() const;

signals:
    void stopped();

private:
    void prune();

    Options o_;
    Clock clock_;
    std::shared_ptr<FailureLedger> failures_; // before the lanes, which may still hold a flush of it
    StoreLanes store_;
    std::unique_ptr<MailTransport> transport_;
    Hasher hasher_;
    std::unique_ptr<Worker> hashing_;
    ThreadPoolWorker *pool_ = nullptr; // hashing_, when it is the server's own pool
    ThreadPoolWorker mailWorker_;      // mail on threads of its own: a slow SMTP server holds up no hashing
    OutboxSender sender_;
    RequestHandler handler_;
    RegistrationServer server_;
    // The HTTP listener answers on its own threads; it stops before everything it uses.
    http::Services services_;
    http::Router router_;
    std::unique_ptr<http::HttpServer> web_;
    QTimer flushing_;
    QTimer pruning_;
    bool stopping_ = false;
    bool requestsDone_ = false;
    bool mailDone_ = false;
    bool stoppedSent_ = false;
};

// Every route set of the HTTP listener, each given the settings of `o` it uses.
void addRoutes(http::Router &router, const http::Services &services, const Options &o);

} // namespace server
