#include "server/port/RequestHandler.h"

#include "protocol/Replies.h"
#include "protocol/Requests.h"
#include "server/base/Metrics.h"
#include "support/Cp1254.h"

#include <QLoggingCategory>
#include <QUuid>

#include <array>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace server {

Q_LOGGING_CATEGORY(lcHandler, "zazirod.requests")

using namespace protocol;
using Lane = StoreRunner::Lane;

namespace {

// A reply that is its code alone.
template <class Code>
Reply reply(Code r, const char *why = nullptr)
{
    return {code(r), QByteArray(1, char(code(r))), false, why};
}

Reply closeWithoutReply(const char *why)
{
    Reply r;
    r.closeWithoutReply = true;
    r.why = why;
    return r;
}

QString nickThrottleKey(const QByteArray &nick)
{
    return QStringLiteral("transfer-nick:") + QString::fromLatin1(nickKey(nick).toHex());
}

// Whether the subjects have had their failed transfers: this process's own count alone, or
// every server's read from `store`.
bool transfersRefused(const FailureLedger &failures, int limit, const QStringList &subjects, const QDateTime &since,
                      Store *store)
{
    if (limit <= 0)
        return false;
    return (store ? failures.most(*store, subjects, since) : failures.own(subjects, since)) >= limit;
}

// Runs `job` on a connection of `lane`, then hands what it returned to `then` on the loop's
// thread: nullopt when it was not run (its client had gone). The lane gets only the job's
// inputs and its result, never the request: what holds the request is let go on the loop's
// thread alone.
template <class Job, class Then>
void onStore(StoreRunner &store, Lane lane, Job job, Then then, const GoneFlag &gone = {})
{
    using Result = std::invoke_result_t<Job &, Store &>;
    auto result = std::make_shared<std::optional<Result>>();
    store.run(
        lane, [result, job = std::move(job)](Store &s) mutable { result->emplace(job(s)); },
        [result, then = std::move(then)] { then(std::move(*result)); }, gone);
}

// Runs `work` on the worker, then hands what it returned to `then` on the loop's thread (an
// empty result when the work was skipped); false when the worker refused it. As with the store,
// the work holds its inputs and its result only.
template <class Work, class Then>
bool onWorker(Worker &worker, Work work, Then then, const WorkTag &tag)
{
    using Result = std::invoke_result_t<Work &>;
    auto result = std::make_shared<Result>();
    return worker.run([result, work = std::move(work)]() mutable { *result = work(); },
                      [result, then = std::move(then)] { then(std::move(*result)); }, tag);
}

} // namespace

qint64 longestFailureWindowSecs(const HandlerSettings &settings)
{
    return std::max(longestFailureWindowSecs(settings.life), settings.transferWindowSecs);
}

struct RequestHandler::Parts {
    StoreRunner &store;
    const Hasher &hasher;
    Worker &worker;
    OutboxSender &mail;
    Policy policy;
    HandlerSettings settings;
    std::shared_ptr<FailureLedger> failures;

    QDateTime now() const { return settings.clock(); }
    QDateTime cutoff(const QDateTime &when) const { return when.addSecs(-settings.pendingLifetimeSecs); }

    // Counts a refusal of hashing work in the metrics; why, for the log.
    const char *hashRefused() const
    {
        if (worker.refusedForWait()) {
            metrics().hashBusy();
            return "hashing would take longer than the client waits";
        }
        metrics().hashRefused();
        return "hashing queue full";
    }

    // Counts hashing skipped at its turn, which came too late for the client; why, for the log.
    const char *hashedTooLate() const
    {
        metrics().hashBusy();
        return "hashing's turn came too late for the client's wait";
    }

    void transferFailed(const QString &subject)
    {
        if (settings.transferFailures > 0)
            failures->failed(subject, now());
    }
};

namespace {

using Parts = RequestHandler::Parts;

// One request in flight, from its checks to its reply. Its steps run in turn on the loop's
// thread, some after work on a pool thread or a store lane; the callbacks handed out for that
// hold the request (a shared_ptr), never the handler.
//
// Each step reaches the handler's parts through a weak_ptr, locked as the step begins. The
// parts refer to the store runner, the worker and the outbox, which are only sure to live as
// long as the handler: keeping the parts alive past it would only move the dangling reference.
// A request whose handler has gone belongs to a server that is stopping, so it ends there,
// unanswered.
class InFlight : public std::enable_shared_from_this<InFlight> {
public:
    InFlight(std::weak_ptr<Parts> parts, RequestContext context, std::function<void(Reply)> done)
        : context_(std::move(context))
        , parts_(std::move(parts))
        , done_(std::move(done))
    {
    }
    virtual ~InFlight() = default;

protected:
    // `step` of this request as a callback: it runs only while the handler lives.
    template <class Self, class... Args>
    std::function<void(Args...)> next(void (Self::*step)(Parts &, Args...))
    {
        return [self = std::static_pointer_cast<Self>(shared_from_this()), step](Args... args) {
            if (const std::shared_ptr<Parts> parts = self->parts_.lock())
                (self.get()->*step)(*parts, std::move(args)...);
        };
    }
    void finish(Reply r) { done_(std::move(r)); }

    const RequestContext context_;

private:
    const std::weak_ptr<Parts> parts_; // reached by the steps only through next()
    const std::function<void(Reply)> done_;
};

// A registration: checked, its password and security code hashed side by side, stored with its
// confirmation mail, the mail sent, the code told.
class Registration final : public InFlight {
public:
    using InFlight::InFlight;

    void start(Parts &p, const Request &r)
    {
        in_ = RegistrationRequest::decode(r).value();
        Policy policy = p.policy;
        policy.currentYear = p.now().date().year();
        if (const auto refusal = refuseRegistration(in_, policy))
            return finish(reply(*refusal));

        const auto hash = [hasher = p.hasher](QByteArray secret) {
            return [hasher, secret = std::move(secret)] { return hasher.hash(secret); };
        };
        // The second hash is handed over right after the first: the first is refused when the
        // second would come too late.
        const QString owner = clientKey(context_.peer);
        if (!onWorker(p.worker, hash(passwordForHash(in_.password)), next(&Registration::passwordHashed),
                      {owner, context_.gone, 1, 1, late_})) {
            refused_ = p.hashRefused();
            missing_ = 1;
            return hashed(p);
        }
        if (!onWorker(p.worker, hash(securityCodeForHash(in_.code)), next(&Registration::codeHashed),
                      {owner, context_.gone, 1, 0, late_})) {
            refused_ = p.hashRefused();
            hashed(p);
        }
    }

private:
    void passwordHashed(Parts &p, std::optional<QByteArray> hash)
    {
        passwordHash_ = std::move(hash);
        hashed(p);
    }

    void codeHashed(Parts &p, std::optional<QByteArray> hash)
    {
        codeHash_ = std::move(hash);
        hashed(p);
    }

    void hashed(Parts &p)
    {
        // The second to come back goes on.
        if (--missing_ > 0)
            return;
        if (refused_)
            return finish(reply(RegisterReply::ServerFault, refused_));
        if (isGone(context_.gone))
            return finish(closeWithoutReply("client left before hashing ended"));
        if (isGone(late_))
            return finish(reply(RegisterReply::ServerFault, p.hashedTooLate()));
        if (!passwordHash_ || !codeHash_)
            return finish(reply(RegisterReply::ServerFault, "hashing failed"));
        NewApplication a;
        a.nick = in_.nick;
        a.mail = in_.mail;
        a.passwordHash = *passwordHash_;
        a.codeHash = *codeHash_;
        a.firstName = in_.firstName;
        a.surname = in_.surname;
        a.gender = in_.gender;
        a.age = in_.age;
        a.city = in_.city;
        a.confirmationCode = confirmationCode_ = newConfirmationCode();
        a.version = in_.version;

        MailParts m;
        m.from = p.settings.mailFrom;
        m.to = in_.mail;
        m.nick = in_.nick;
        m.code = a.confirmationCode;
        m.date = p.now();
        onStore(
            p.store, Lane::Write,
            [a, m](Store &s) mutable {
                return s.registerApplication(a, m.to, m.date, [&](qint64 applicationId) {
                    m.messageId = QByteArray::number(applicationId) + '.' +
                                  QUuid::createUuid().toByteArray(QUuid::Id128) + "@zazirod-server";
                    return composeConfirmationMail(m);
                });
            },
            next(&Registration::stored), context_.gone);
    }

    void stored(Parts &p, std::optional<Stored<Store::RegisterOutcome>> outcome)
    {
        if (!outcome)
            return finish(closeWithoutReply("client left before the store took it"));
        if (!*outcome)
            return finish(reply(RegisterReply::ServerFault, "store failure"));
        switch ((*outcome)->result) {
        case Store::RegisterResult::Registered: {
            // Committed: the mail row exists, whatever happens to its sending now.
            p.mail.send((*outcome)->mailId);
            Reply ok = reply(RegisterReply::Registered, (*outcome)->replaced ? "replaced its pending application" : nullptr);
            ok.bytes.append(char(confirmationCode_.size()));
            ok.bytes.append(confirmationCode_);
            return finish(ok);
        }
        case Store::RegisterResult::NickTaken:
            return finish(reply(RegisterReply::NickTaken));
        case Store::RegisterResult::MailTaken:
            return finish(reply(RegisterReply::MailTaken));
        }
    }

    RegistrationRequest in_;
    const GoneFlag late_ = newGoneFlag(); // set by the worker when the hashing's turn came too late
    std::optional<QByteArray> passwordHash_, codeHash_;
    int missing_ = 2; // hashes not yet back
    const char *refused_ = nullptr; // why the worker refused a hash
    QByteArray confirmationCode_;
};

// A confirmation: looked up by a reader, and only a pending application goes on to the writer.
class Confirmation final : public InFlight {
public:
    using InFlight::InFlight;

    void start(Parts &p, const Request &r)
    {
        const ConfirmationRequest asked = ConfirmationRequest::decode(r).value();
        nick_ = asked.nick;
        mail_ = asked.mail;
        p.store.peekConfirm(nick_, mail_, next(&Confirmation::peeked), context_.gone);
    }

private:
    // The confirmation has no fault reply: a store failure closes the connection, and the
    // wizard says the link failed, rather than "no such application".
    static Reply answer(const Stored<Store::ConfirmResult> &result)
    {
        if (!result)
            return closeWithoutReply("store failure");
        switch (*result) {
        case Store::ConfirmResult::Confirmed:
            return reply(ConfirmReply::Confirmed);
        case Store::ConfirmResult::Expired:
            return reply(ConfirmReply::Expired);
        case Store::ConfirmResult::NotPending:
            break;
        }
        return reply(ConfirmReply::NotPending);
    }

    void peeked(Parts &p, Stored<std::optional<Store::ConfirmResult>> known)
    {
        if (!known)
            return finish(answer(StoreFailure{known.reason()}));
        if (*known)
            return finish(answer(**known));
        if (isGone(context_.gone))
            return finish(closeWithoutReply("client left"));
        // A pending application: only the writer may change it.
        const QDateTime when = p.now();
        const QDateTime before = p.cutoff(when);
        onStore(
            p.store, Lane::Write,
            [nick = nick_, mail = mail_, when, before](Store &s) { return s.confirm(nick, mail, when, before); },
            next(&Confirmation::written), context_.gone);
    }

    void written(Parts &, std::optional<Stored<Store::ConfirmResult>> result)
    {
        finish(result ? answer(*result) : closeWithoutReply("client left before the store took it"));
    }

    QByteArray nick_, mail_;
};

// A transfer: throttled by address and nick, both members' secrets read, the four secrets
// checked on the worker, the points moved by the writer.
class Transfer final : public InFlight {
public:
    using InFlight::InFlight;

    void start(Parts &p, const Request &r)
    {
        sides_ = transferSides(r);
        address_ = QStringLiteral("transfer-address:") + clientKey(context_.peer);
        decoratedKey_ = nickThrottleKey(sides_[0].nick);
        normalKey_ = nickThrottleKey(sides_[1].nick);
        const QStringList subjects{address_, decoratedKey_, normalKey_};
        // Guessing is slowed per address and per nick, before any hashing: this server's own
        // failures at once, every server's with the secrets.
        const QDateTime since = p.now().addSecs(-p.settings.transferWindowSecs);
        if (transfersRefused(*p.failures, p.settings.transferFailures, subjects, since, nullptr))
            return finish(reply(TransferReply::ServerFault, "too many failed transfers"));
        onStore(
            p.store, Lane::Read,
            [sides = sides_, subjects, since, failures = p.failures, limit = p.settings.transferFailures](Store &s) {
                Secrets found;
                found.throttled = transfersRefused(*failures, limit, subjects, since, &s);
                if (found.throttled)
                    return found;
                const auto decorated = s.memberSecrets(sides[0].nick, "decorated");
                found.fault = !decorated;
                if (decorated && *decorated) {
                    found.decorated = *decorated;
                    const auto normal = s.memberSecrets(sides[1].nick, "normal");
                    found.fault = !normal;
                    if (normal)
                        found.normal = *normal;
                }
                return found;
            },
            next(&Transfer::read), context_.gone);
    }

private:
    struct Secrets {
        std::optional<MemberSecrets> decorated, normal;
        bool fault = false;
        bool throttled = false;
    };

    void read(Parts &p, std::optional<Secrets> found)
    {
        if (!found)
            return finish(closeWithoutReply("client left before the store took it"));
        if (found->fault)
            return finish(reply(TransferReply::ServerFault, "store failure"));
        if (found->throttled)
            return finish(reply(TransferReply::ServerFault, "too many failed transfers"));
        if (!found->decorated) {
            p.transferFailed(address_);
            return finish(reply(TransferReply::NotBought));
        }
        if (!found->normal) {
            p.transferFailed(address_);
            return finish(reply(TransferReply::NormalUnknown));
        }
        decoratedId_ = found->decorated->id;
        normalId_ = found->normal->id;
        const bool queued = onWorker(
            p.worker,
            [sides = sides_, dec = *found->decorated, nor = *found->normal]() -> std::optional<TransferReply> {
                const auto &[decorated, normal] = sides;
                if (!Hasher::verify(dec.passwordHash, decorated.password))
                    return TransferReply::DecoratedPasswordWrong;
                if (!Hasher::verify(nor.passwordHash, normal.password))
                    return TransferReply::NormalPasswordWrong;
                if (!Hasher::verify(dec.codeHash, decorated.securityCode))
                    return TransferReply::DecoratedCodeWrong;
                if (!Hasher::verify(nor.codeHash, normal.securityCode))
                    return TransferReply::NormalCodeWrong;
                return std::nullopt;
            },
            // Up to four checks: both passwords and both codes.
            next(&Transfer::verified), WorkTag{clientKey(context_.peer), context_.gone, 4, 0, late_});
        if (!queued)
            finish(reply(TransferReply::ServerFault, p.hashRefused()));
    }

    void verified(Parts &p, std::optional<TransferReply> refusal)
    {
        if (isGone(context_.gone))
            return finish(closeWithoutReply("client left before hashing ended"));
        // Nothing was checked: not a failed try.
        if (isGone(late_))
            return finish(reply(TransferReply::ServerFault, p.hashedTooLate()));
        if (refusal) {
            p.transferFailed(address_);
            const bool decoratedSide =
                *refusal == TransferReply::DecoratedPasswordWrong || *refusal == TransferReply::DecoratedCodeWrong;
            p.transferFailed(decoratedSide ? decoratedKey_ : normalKey_);
            return finish(reply(*refusal));
        }
        const QDateTime when = p.now();
        onStore(
            p.store, Lane::Write,
            [decoratedId = decoratedId_, normalId = normalId_, when](Store &s) {
                return s.transfer(decoratedId, normalId, when);
            },
            next(&Transfer::written), context_.gone);
    }

    void written(Parts &, std::optional<Stored<Store::TransferResult>> result)
    {
        if (!result)
            return finish(closeWithoutReply("client left before the store took it"));
        if (!*result)
            return finish(reply(TransferReply::ServerFault, "store failure"));
        switch (**result) {
        case Store::TransferResult::Transferred:
            return finish(reply(TransferReply::Transferred));
        case Store::TransferResult::AlreadyTransferred:
            return finish(reply(TransferReply::AlreadyTransferred));
        }
    }

    std::array<TransferSide, 2> sides_;
    QString address_, decoratedKey_, normalKey_; // the throttles' subjects
    const GoneFlag late_ = newGoneFlag(); // set by the worker when the checks' turn came too late
    qint64 decoratedId_ = 0, normalId_ = 0;
};

template <class Kind>
void begin(const std::shared_ptr<Parts> &parts, const Request &r, const RequestContext &c,
           std::function<void(Reply)> done)
{
    std::make_shared<Kind>(parts, c, std::move(done))->start(*parts, r);
}

} // namespace

RequestHandler::RequestHandler(StoreRunner &store, const Hasher &hasher, Worker &worker, OutboxSender &mail,
                               Policy policy, HandlerSettings settings, std::shared_ptr<FailureLedger> failures)
{
    if (!settings.clock)
        settings.clock = [] { return QDateTime::currentDateTimeUtc(); };
    if (!failures)
        failures = std::make_shared<FailureLedger>(longestFailureWindowSecs(settings));
    parts_.reset(new Parts{store, hasher, worker, mail, std::move(policy), std::move(settings), std::move(failures)});
}

void RequestHandler::handle(const Request &r, const RequestContext &c, std::function<void(Reply)> done)
{
    switch (r.command) {
    case CommandRegister:
        return begin<Registration>(parts_, r, c, std::move(done));
    case CommandConfirm:
        return begin<Confirmation>(parts_, r, c, std::move(done));
    case CommandTransfer:
        return begin<Transfer>(parts_, r, c, std::move(done));
    default:
        // The reader lets no other command through.
        return done(closeWithoutReply("unknown command"));
    }
}

void RequestHandler::setPolicy(Policy policy)
{
    parts_->policy = std::move(policy);
}

QDateTime RequestHandler::now() const
{
    return parts_->now();
}

FailureLedger &RequestHandler::failures()
{
    return *parts_->failures;
}

void RequestHandler::flushOutbox(std::function<void(int found)> done)
{
    if (!done)
        return parts_->mail.flush();
    // As a request's reply: nothing once the handler is gone.
    parts_->mail.flush([parts = std::weak_ptr<Parts>(parts_), done = std::move(done)](int found) {
        if (!parts.expired())
            done(found);
    });
}

void RequestHandler::prune()
{
    parts_->failures->prune(now());
}

void RequestHandler::expireNow(std::function<void(int, int)> done)
{
    const QDateTime when = now();
    const QDateTime before = parts_->cutoff(when);
    const HandlerSettings &settings = parts_->settings;
    onStore(
        parts_->store, Lane::Write,
        [when, before, life = settings.life, keep = longestFailureWindowSecs(settings)](Store &s) {
            const int expired = s.expire(when, before).value_or(-1);
            const int lapsed = NickLife(s, life).lapse(when).value_or(-1);
            (void)s.pruneFailures(when.addSecs(-keep));
            return std::pair{expired, lapsed};
        },
        // As a request's reply: nothing once the handler is gone.
        [parts = std::weak_ptr<Parts>(parts_), done = std::move(done)](std::optional<std::pair<int, int>> n) {
            if (done && !parts.expired())
                done(n ? n->first : -1, n ? n->second : -1);
        });
}

} // namespace server
