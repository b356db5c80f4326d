/*
 * Turns one decoded request into reply bytes and passes them to a callback. Registration and
 * transfer are split in two: the slow password work goes to the worker as a job, and a
 * continuation then uses the store and picks the reply, so the state they need sits in copies and
 * shared pointers that outlive the call. Confirmation is answered straight from the store. A
 * registration's application and its mail row are written in one store call, and the mail goes to
 * the sender only after that call reports success.
 */
#include "server/RequestHandler.h"

#include "protocol/Replies.h"
#include "protocol/Requests.h"
#include "support/Cp1254.h"

#include <QUuid>

#include <memory>

namespace server {

using namespace protocol;

namespace {

// A reply that is its code alone.
template <class Code>
Reply reply(Code r)
{
    // The code is sent as the reply's first byte and kept beside the bytes as a number.
    return {code(r), QByteArray(1, char(code(r)))};
}

} // namespace

// The store, hasher, worker and sender are held by reference, and jobs and continuations use them
// after a call has returned, so they and the handler must outlive unfinished jobs.
RequestHandler::RequestHandler(Store &store, const Hasher &hasher, Worker &worker, OutboxSender &mail,
                               Policy policy, HandlerSettings settings)
    : store_(store)
    , hasher_(hasher)
    , worker_(worker)
    , mail_(mail)
    , policy_(std::move(policy))
    , settings_(std::move(settings))
{
    if (!settings_.clock)
        settings_.clock = [] { return QDateTime::currentDateTimeUtc(); };
}

// With the default lifetime of 24 * 3600 = 86400 seconds, an application made before this time
// yesterday is too old.
QDateTime RequestHandler::cutoff(const QDateTime &now) const
{
    return now.addSecs(-settings_.pendingLifetimeSecs);
}

void RequestHandler::handle(const Request &r, std::function<void(Reply)> done)
{
    switch (r.command) {
    case CommandRegister:
        return registerApplication(r, std::move(done));
    case CommandConfirm:
        return done(confirm(r));
    case CommandTransfer:
        return transfer(r, std::move(done));
    default:
        // The reader lets no other command through.
        return done({});
    }
}

// The form is checked first, so a refused one costs no hashing. The two hashes are separate jobs
// sharing one Hashes object, and carryOn runs after each of them.
void RequestHandler::registerApplication(const Request &r, std::function<void(Reply)> done)
{
    const RegistrationInput in = registrationInput(r);

    // The year is set on a copy at each request, so a server running past New Year uses the new
    // one.
    Policy policy = policy_;
    policy.currentYear = now().date().year();
    if (const auto refusal = refuseRegistration(in, policy))
        return done(reply(*refusal));

    // Each job writes only its own hash, so the two threads share no member.
    struct Hashes {
        std::optional<QByteArray> password, code;
        int missing = 2; // counted on the loop's thread
    };
    auto hashes = std::make_shared<Hashes>();
    const QByteArray password = passwordForHash(in.password);
    const QByteArray securityCode = securityCodeForHash(in.surnameLetters, in.grandfatherLetters, in.fatherLetters,
                                                        in.birthDay, in.birthMonth, in.birthYear, in.cityLetters);
    const Hasher &hasher = hasher_;
    // Both jobs get a copy of this, yet the count is common because it lives behind the shared
    // pointer: 2, then 1 after the first hash, then 0 and on. The version is decoded now since r
    // is not kept.
    std::function<void()> carryOn =
        [this, hashes, in, version = RegistrationRequest::decode(r).value().version, done = std::move(done)] {
            // The two hashes run side by side; the second to finish goes on.
            if (--hashes->missing > 0)
                return;
            if (!hashes->password || !hashes->code)
                return done(reply(RegisterReply::ServerFault));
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
            a.version = version;

            const QDateTime when = now();
            QByteArray message;
            // The callback runs once the application's id is known, and its result is stored in
            // the mail row; message keeps the same bytes for sending after the commit.
            const auto outcome = store_.registerApplication(
                a, in.mail, when,
                [&](qint64 applicationId) {
                MailParts m;
                m.from = settings_.mailFrom;
                m.to = in.mail;
                m.nick = in.nick;
                m.code = a.confirmationCode;
                m.date = when;
                m.messageId = QByteArray::number(applicationId) + '.' +
                              QUuid::createUuid().toByteArray(QUuid::Id128) + "@zazirod-server";
                message = composeConfirmationMail(m);
                return message;
                },
                mail_.claim());
            switch (outcome.result) {
            case Store::RegisterResult::Registered: {
                // Committed: the mail row exists, whatever happens to its sending now.
                mail_.send({outcome.mailId, in.mail, message, 0});
                // The reply is the code, one length byte and the confirmation code: a code of 6
                // characters would make 8 bytes.
                Reply ok = reply(RegisterReply::Registered);
                ok.bytes.append(char(a.confirmationCode.size()));
                ok.bytes.append(a.confirmationCode);
                return done(ok);
            }
            case Store::RegisterResult::NickTaken:
                return done(reply(RegisterReply::NickTaken));
            case Store::RegisterResult::MailTaken:
                return done(reply(RegisterReply::MailTaken));
            case Store::RegisterResult::Fault:
                break;
            }
            done(reply(RegisterReply::ServerFault));
        };
    worker_.run([hashes, password, &hasher] { hashes->password = hasher.hash(password); }, carryOn);
    worker_.run([hashes, securityCode, &hasher] { hashes->code = hasher.hash(securityCode); }, carryOn);
}

int RequestHandler::flushOutbox()
{
    return mail_.flush();
}

Reply RequestHandler::confirm(const Request &r)
{
    // One reading of the clock serves both the time recorded and the cut-off.
    const QDateTime when = now();
    const ConfirmationRequest c = ConfirmationRequest::decode(r).value();
    switch (store_.confirm(c.nick, c.mail, when, cutoff(when))) {
    case Store::ConfirmResult::Confirmed:
        return reply(ConfirmReply::Confirmed);
    case Store::ConfirmResult::Expired:
        return reply(ConfirmReply::Expired);
    case Store::ConfirmResult::NotPending:
    case Store::ConfirmResult::Fault:
        // The wizard knows no fault reply here; "not found" lets the user try again.
        break;
    }
    return reply(ConfirmReply::NotPending);
}

int RequestHandler::expireNow()
{
    const QDateTime when = now();
    return store_.expire(when, cutoff(when));
}

// The first failed check decides the reply: unknown nicks come before passwords, and both
// passwords before both security codes.
void RequestHandler::transfer(const Request &r, std::function<void(Reply)> done)
{
    auto sides = std::make_shared<const std::array<TransferSide, 2>>(transferSides(r));
    const auto decorated = store_.memberSecrets((*sides)[0].nick, "decorated");
    if (!decorated)
        return done(reply(TransferReply::NotBought));
    const auto normal = store_.memberSecrets((*sides)[1].nick, "normal");
    if (!normal)
        return done(reply(TransferReply::NormalUnknown));

    // Written by the job and read by its continuation; empty means that all four checks passed.
    auto refusal = std::make_shared<std::optional<TransferReply>>();
    worker_.run(
        [sides, refusal, dec = *decorated, nor = *normal] {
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
        [this, refusal, decoratedId = decorated->id, normalId = normal->id, done = std::move(done)] {
            if (*refusal)
                return done(reply(**refusal));
            // The ids were read before the hashing. Whether either nick has taken part in a
            // transfer meanwhile is decided by the store, inside its transaction.
            switch (store_.transfer(decoratedId, normalId, now())) {
            case Store::TransferResult::Transferred:
                return done(reply(TransferReply::Transferred));
            case Store::TransferResult::AlreadyTransferred:
                return done(reply(TransferReply::AlreadyTransferred));
            case Store::TransferResult::Fault:
                break;
            }
            done(reply(TransferReply::ServerFault));
        });
}

} // namespace server
