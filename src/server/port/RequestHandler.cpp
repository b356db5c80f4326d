#include "server/port/RequestHandler.h"

#include "protocol/Replies.h"
#include "protocol/Requests.h"
#include "server/base/Metrics.h"
#include "support/Cp1254.h"

#include <QLoggingCategory>
#include <QUuid>

#include <memory>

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

} // namespace

qint64 longestFailureWindowSecs(const HandlerSettings &settings)
{
    return std::max(longestFailureWindowSecs(settings.life), settings.transferWindowSecs);
}

RequestHandler::RequestHandler(StoreRunner &store, const Hasher &hasher, Worker &worker, OutboxSender &mail,
                               Policy policy, HandlerSettings settings, std::shared_ptr<FailureLedger> failures)
    : store_(store)
    , hasher_(hasher)
    , worker_(worker)
    , mail_(mail)
    , policy_(std::move(policy))
    , settings_(std::move(settings))
    , failures_(failures ? std::move(failures) : std::make_shared<FailureLedger>(longestFailureWindowSecs(settings_)))
{
    if (!settings_.clock)
        settings_.clock = [] { return QDateTime::currentDateTimeUtc(); };
}

QDateTime RequestHandler::cutoff(const QDateTime &now) const
{
    return now.addSecs(-settings_.pendingLifetimeSecs);
}

void RequestHandler::handle(const Request &r, const RequestContext &c, std::function<void(Reply)> done)
{
    switch (r.command) {
    case CommandRegister:
        return registerApplication(r, c, std::move(done));
    case CommandConfirm:
        return confirm(r, c, std::move(done));
    case CommandTransfer:
        return transfer(r, c, std::move(done));
    default:
        // The reader lets no other command through.
        return done(closeWithoutReply("unknown command"));
    }
}

void RequestHandler::registerApplication(const Request &r, const RequestContext &c, std::function<void(Reply)> done)
{
    const RegistrationRequest in = RegistrationRequest::decode(r).value();

    Policy policy = policy_;
    policy.currentYear = now().date().year();
    if (const auto refusal = refuseRegistration(in, policy))
        return done(reply(*refusal));

    struct Hashes {
        std::optional<QByteArray> password, code;
        int missing = 2; // counted on the loop's thread
        bool refused = false;
        const char *why = nullptr; // of the refusal
    };
    auto hashes = std::make_shared<Hashes>();
    const QByteArray password = passwordForHash(in.password);
    const QByteArray securityCode = securityCodeForHash(in.code);
    const Hasher &hasher = hasher_;
    const GoneFlag late = newGoneFlag();
    std::function<void()> carryOn = [this, hashes, in, gone = c.gone, late,
                                     done = std::move(done)] {
        // The two hashes run side by side; the second to finish goes on.
        if (--hashes->missing > 0)
            return;
        if (hashes->refused)
            return done(reply(RegisterReply::ServerFault, hashes->why));
        if (isGone(gone))
            return done(closeWithoutReply("client left before hashing ended"));
        if (isGone(late))
            return done(reply(RegisterReply::ServerFault, hashedTooLate()));
        if (!hashes->password || !hashes->code)
            return done(reply(RegisterReply::ServerFault, "hashing failed"));
        NewApplication a;
        a.nick = in.nick;
        a.mail = in.mail;
        a.passwordHash = *hashes->password;
        a.codeHash = *hashes->code;
        a.firstName = in.firstName;
        a.surname = in.surname;
        a.gender = in.gender;
        a.age = in.age;
        a.city = in.city;
        a.confirmationCode = newConfirmationCode();
        a.version = in.version;

        MailParts m;
        m.from = settings_.mailFrom;
        m.to = in.mail;
        m.nick = in.nick;
        m.code = a.confirmationCode;
        m.date = now();
        auto outcome = std::make_shared<Store::RegisterOutcome>();
        auto ran = std::make_shared<bool>(false);
        store_.run(
            Lane::Write,
            [outcome, ran, a, m](Store &s) mutable {
                *ran = true;
                *outcome = s.registerApplication(a, m.to, m.date, [&](qint64 applicationId) {
                    m.messageId = QByteArray::number(applicationId) + '.' +
                                  QUuid::createUuid().toByteArray(QUuid::Id128) + "@zazirod-server";
                    return composeConfirmationMail(m);
                });
            },
            [this, outcome, ran, code = a.confirmationCode, done] {
                if (!*ran)
                    return done(closeWithoutReply("client left before the store took it"));
                switch (outcome->result) {
                case Store::RegisterResult::Registered: {
                    // Committed: the mail row exists, whatever happens to its sending now.
                    mail_.send(outcome->mailId);
                    Reply ok = reply(RegisterReply::Registered, outcome->replaced ? "replaced its pending application" : nullptr);
                    ok.bytes.append(char(code.size()));
                    ok.bytes.append(code);
                    return done(ok);
                }
                case Store::RegisterResult::NickTaken:
                    return done(reply(RegisterReply::NickTaken));
                case Store::RegisterResult::MailTaken:
                    return done(reply(RegisterReply::MailTaken));
                case Store::RegisterResult::Fault:
                    break;
                }
                done(reply(RegisterReply::ServerFault, "store failure"));
            },
            gone);
    };
    // The second hash is handed over right after the first: the first is refused when the
    // second would come too late.
    const WorkTag first{clientKey(c.peer), c.gone, 1, 1, late};
    const WorkTag second{clientKey(c.peer), c.gone, 1, 0, late};
    if (!worker_.run([hashes, password, &hasher] { hashes->password = hasher.hash(password); }, carryOn, first)) {
        hashes->why = hashRefused();
        hashes->refused = true;
        hashes->missing = 1;
        return carryOn();
    }
    if (!worker_.run([hashes, securityCode, &hasher] { hashes->code = hasher.hash(securityCode); }, carryOn, second)) {
        hashes->why = hashRefused();
        hashes->refused = true;
        carryOn();
    }
}

const char *RequestHandler::hashRefused() const
{
    if (worker_.refusedForWait()) {
        metrics().hashBusy();
        return "hashing would take longer than the client waits";
    }
    metrics().hashRefused();
    return "hashing queue full";
}

const char *RequestHandler::hashedTooLate() const
{
    metrics().hashBusy();
    return "hashing's turn came too late for the client's wait";
}

int RequestHandler::flushOutbox()
{
    return mail_.flush();
}

void RequestHandler::confirm(const Request &r, const RequestContext &c, std::function<void(Reply)> done)
{
    // The confirmation has no fault reply: a store failure closes the connection, and the
    // wizard says the link failed, rather than "no such application".
    const auto answer = [](Store::ConfirmResult result) {
        switch (result) {
        case Store::ConfirmResult::Confirmed:
            return reply(ConfirmReply::Confirmed);
        case Store::ConfirmResult::Expired:
            return reply(ConfirmReply::Expired);
        case Store::ConfirmResult::NotPending:
            return reply(ConfirmReply::NotPending);
        case Store::ConfirmResult::Fault:
            break;
        }
        return closeWithoutReply("store failure");
    };
    const ConfirmationRequest asked = ConfirmationRequest::decode(r).value();
    const QByteArray nick = asked.nick;
    const QByteArray mail = asked.mail;
    store_.peekConfirm(
        nick, mail,
        [this, nick, mail, answer, gone = c.gone, done = std::move(done)](std::optional<Store::ConfirmResult> known) {
            if (known)
                return done(answer(*known));
            if (isGone(gone))
                return done(closeWithoutReply("client left"));
            // A pending application: only the writer may change it.
            const QDateTime when = now();
            const QDateTime before = cutoff(when);
            auto result = std::make_shared<std::optional<Store::ConfirmResult>>();
            store_.run(
                Lane::Write, [result, nick, mail, when, before](Store &s) { *result = s.confirm(nick, mail, when, before); },
                [result, answer, done] {
                    done(*result ? answer(**result) : closeWithoutReply("client left before the store took it"));
                },
                gone);
        },
        c.gone);
}

void RequestHandler::expireNow(std::function<void(int, int)> done)
{
    const QDateTime when = now();
    const QDateTime before = cutoff(when);
    auto n = std::make_shared<std::pair<int, int>>(-1, -1);
    store_.run(
        Lane::Write,
        [n, when, before, life = settings_.life, keep = longestFailureWindowSecs(settings_)](Store &s) {
            const auto expired = s.expire(when, before);
            n->first = expired ? *expired : -1;
            const auto lapsed = NickLife(s, life).lapse(when);
            n->second = lapsed ? *lapsed : -1;
            (void)s.pruneFailures(when.addSecs(-keep));
        },
        [n, done = std::move(done)] {
            if (done)
                done(n->first, n->second);
        });
}

void RequestHandler::prune()
{
    failures_->prune(now());
}

void RequestHandler::transferFailed(const QString &subject)
{
    if (settings_.transferFailures > 0)
        failures_->failed(subject, now());
}

void RequestHandler::transfer(const Request &r, const RequestContext &c, std::function<void(Reply)> done)
{
    auto sides = std::make_shared<const std::array<TransferSide, 2>>(transferSides(r));
    const QString address = QStringLiteral("transfer-address:") + clientKey(c.peer);
    const QString decoratedKey = nickThrottleKey((*sides)[0].nick);
    const QString normalKey = nickThrottleKey((*sides)[1].nick);
    const QStringList subjects{address, decoratedKey, normalKey};
    // Guessing is slowed per address and per nick, before any hashing: this server's own
    // failures at once, every server's with the secrets.
    const QDateTime since = now().addSecs(-settings_.transferWindowSecs);
    if (transfersRefused(*failures_, settings_.transferFailures, subjects, since, nullptr))
        return done(reply(TransferReply::ServerFault, "too many failed transfers"));

    struct Secrets {
        std::optional<MemberSecrets> decorated, normal;
        bool fault = false;
        bool ran = false;
        bool throttled = false;
    };
    auto found = std::make_shared<Secrets>();
    store_.run(
        Lane::Read,
        [found, sides, subjects, since, failures = failures_, limit = settings_.transferFailures](Store &s) {
            found->ran = true;
            found->throttled = transfersRefused(*failures, limit, subjects, since, &s);
            if (found->throttled)
                return;
            const auto decorated = s.memberSecrets((*sides)[0].nick, "decorated");
            found->fault = !decorated;
            if (decorated && *decorated) {
                found->decorated = *decorated;
                const auto normal = s.memberSecrets((*sides)[1].nick, "normal");
                found->fault = !normal;
                if (normal)
                    found->normal = *normal;
            }
        },
        [this, found, sides, address, decoratedKey, normalKey, c, done = std::move(done)] {
            if (!found->ran)
                return done(closeWithoutReply("client left before the store took it"));
            if (found->fault)
                return done(reply(TransferReply::ServerFault, "store failure"));
            if (found->throttled)
                return done(reply(TransferReply::ServerFault, "too many failed transfers"));
            if (!found->decorated) {
                transferFailed(address);
                return done(reply(TransferReply::NotBought));
            }
            if (!found->normal) {
                transferFailed(address);
                return done(reply(TransferReply::NormalUnknown));
            }
            auto refusal = std::make_shared<std::optional<TransferReply>>();
            const GoneFlag late = newGoneFlag();
            std::function<void()> verified = [this, refusal, address, decoratedKey, normalKey, gone = c.gone, late,
                                              decoratedId = found->decorated->id, normalId = found->normal->id, done] {
                if (isGone(gone))
                    return done(closeWithoutReply("client left before hashing ended"));
                // Nothing was checked: not a failed try.
                if (isGone(late))
                    return done(reply(TransferReply::ServerFault, hashedTooLate()));
                if (*refusal) {
                    transferFailed(address);
                    const bool decoratedSide = **refusal == TransferReply::DecoratedPasswordWrong ||
                                               **refusal == TransferReply::DecoratedCodeWrong;
                    transferFailed(decoratedSide ? decoratedKey : normalKey);
                    return done(reply(**refusal));
                }
                auto result = std::make_shared<std::optional<Store::TransferResult>>();
                const QDateTime when = now();
                store_.run(
                    Lane::Write, [result, decoratedId, normalId, when](Store &s) { *result = s.transfer(decoratedId, normalId, when); },
                    [result, done] {
                        if (!*result)
                            return done(closeWithoutReply("client left before the store took it"));
                        switch (**result) {
                        case Store::TransferResult::Transferred:
                            return done(reply(TransferReply::Transferred));
                        case Store::TransferResult::AlreadyTransferred:
                            return done(reply(TransferReply::AlreadyTransferred));
                        case Store::TransferResult::Fault:
                            break;
                        }
                        done(reply(TransferReply::ServerFault, "store failure"));
                    },
                    gone);
            };
            const bool queued = worker_.run(
                [sides, refusal, dec = *found->decorated, nor = *found->normal] {
                    const auto &[decorated, normal] = *sides;
                    if (!Hasher::verify(dec.passwordHash, decorated.password))
                        *refusal = TransferReply::DecoratedPasswordWrong;
                    else if (!Hasher::verify(nor.passwordHash, normal.password))
                        *refusal = TransferReply::NormalPasswordWrong;
                    else if (!Hasher::verify(dec.codeHash, decorated.securityCode))
                        *refusal = TransferReply::DecoratedCodeWrong;
                    else if (!Hasher::verify(nor.codeHash, normal.securityCode))
                        *refusal = TransferReply::NormalCodeWrong;
                },
                // Up to four checks: both passwords and both codes.
                verified, WorkTag{clientKey(c.peer), c.gone, 4, 0, late});
            if (!queued)
                done(reply(TransferReply::ServerFault, hashRefused()));
        },
        c.gone);
}

} // namespace server
