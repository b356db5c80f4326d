// The shop's API: it marks a nick bought once the money has come, and asks a nick's state.
// Every call carries "Authorization: Bearer TOKEN", compared in constant time.
#include "server/http/ShopApi.h"

#include "server/life/NickLife.h"
#include "support/Cp1254.h"

#include <QCryptographicHash>
#include <QJsonObject>
#include <QJsonParseError>

namespace server::http {

namespace {

// Counted in QString's UTF-16 units after trimming, so a character outside the basic plane takes
// two.
constexpr qsizetype kMaxReference = 100;

Response refusal(int status, const QString &error)
{
    // Refusals share one JSON shape, {"error": "..."}; a 401 also names the scheme the caller has
    // to use.
    Response r = Response::json(QJsonObject{{QStringLiteral("error"), error}}, status);
    if (status == 401)
        r.addHeader("WWW-Authenticate", "Bearer");
    return r;
}

} // namespace

bool sameToken(const QByteArray &given, const QByteArray &expected)
{
    // With no token configured every call is refused. Without this line an empty given token would
    // equal the empty expected one.
    if (expected.isEmpty())
        return false;
    // Digests of equal length, compared without stopping at the first difference: neither the
    // length nor a common beginning shows in the time taken.
    const QByteArray a = QCryptographicHash::hash(given, QCryptographicHash::Sha256);
    const QByteArray b = QCryptographicHash::hash(expected, QCryptographicHash::Sha256);
    // Gathers the differing bits of all the bytes; it stays 0 only when the digests are equal.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

void addShopRoutes(Router &router, const Services &services, const QByteArray &token)
{
    // Holds its own copy of the token, and each handler below holds a copy of this check, so the
    // caller's token need not outlive this function.
    const auto authorised = [token](const Request &r) {
        const QByteArray h = r.header("authorization");
        // For "Bearer abc" the blank is at 6: the scheme is the first six characters, in either
        // case, and the token what follows from 7. A missing header gives -1 and a leading blank
        // 0, and both are refused.
        const qsizetype blank = h.indexOf(' ');
        return blank > 0 && h.left(blank).toLower() == "bearer" &&
               sameToken(h.mid(blank + 1).trimmed(), token);
    };

    router.post(QStringLiteral("/api/purchases"), [&services, authorised](const Request &r) {
        // Comes before the body is parsed, so a caller without the token learns nothing about what
        // is wrong with it.
        if (!authorised(r))
            return refusal(401, QStringLiteral("unauthorised"));
        QJsonParseError parsed;
        const QJsonDocument doc = QJsonDocument::fromJson(r.body, &parsed);
        // On a parse error the document is null and this object empty; the values taken from it
        // are then undefined, and the test below refuses them.
        const QJsonObject o = doc.object();
        const QJsonValue nickValue = o.value(QStringLiteral("nick"));
        const QJsonValue referenceValue = o.value(QStringLiteral("reference"));
        if (parsed.error != QJsonParseError::NoError || !doc.isObject() || !nickValue.isString() ||
            !referenceValue.isString())
            return refusal(400, QStringLiteral("the body must be {\"nick\": \"...\", \"reference\": \"...\"}"));
        // The nick is taken as sent, while the reference is trimmed, so a reference of blanks
        // alone is refused as empty.
        const QString nickText = nickValue.toString();
        const QString reference = referenceValue.toString().trimmed();
        if (nickText.isEmpty() || reference.isEmpty() || reference.size() > kMaxReference)
            return refusal(400, QStringLiteral("nick and reference may not be empty; a reference has at most %1 "
                                               "characters")
                                    .arg(kMaxReference));
        if (holdsControl(reference))
            return refusal(400, QStringLiteral("a reference may not hold control characters"));
        // A nick the wizard's code page cannot hold was never registered.
        const auto nick = cp1254::fromUnicode(nickText);
        if (!nick)
            return refusal(404, QStringLiteral("unknown nick"));
        struct Outcome {
            Store::StepResult result{};
            // Set by markBought and handed to the shop in the answer.
            bool again = false;
            // Filled only for WrongState, to tell the shop which state stood in the way.
            QString state;
        };
        const auto outcome = services.write([&](Store &s) -> Stored<Outcome> {
            Outcome out;
            const auto bought = NickLife(s, services.life)
                                    .markBought(*nick, reference, services.clock(), QStringLiteral("shop"), &out.again);
            // A failure is passed on as a failure with its reason, so that it ends as a 503 and
            // not as a verdict on the nick.
            if (!bought)
                return StoreFailure{bought.reason()};
            out.result = *bought;
            if (out.result == Store::StepResult::WrongState) {
                // Looked up in the same job as the refused step, which saves a second call to the
                // store. If the lookup fails or finds nothing, the 409 still goes out, with an
                // empty state.
                const auto state = s.applicationState(*nick);
                out.state = state ? state->value_or(QString()) : QString();
            }
            return out;
        });
        // The first test is for a store that gave no answer in time, the second for a job that
        // ended in a failure.
        if (!outcome || !*outcome)
            return refusal(503, QStringLiteral("the store does not answer"));
        switch ((*outcome)->result) {
        case Store::StepResult::Done:
            return Response::json({{QStringLiteral("nick"), nickText},
                                   {QStringLiteral("state"), QString::fromLatin1(state::kBought)},
                                   {QStringLiteral("again"), (*outcome)->again}});
        case Store::StepResult::UnknownNick:
            return refusal(404, QStringLiteral("unknown nick"));
        case Store::StepResult::WrongState:
        // Any result without a case of its own is answered 409 as well, with an empty state.
        default: {
            Response c = Response::json({{QStringLiteral("error"), QStringLiteral("the nick cannot be bought in its state")},
                                         {QStringLiteral("nick"), nickText},
                                         {QStringLiteral("state"), (*outcome)->state}},
                                        409);
            return c;
        }
        }
    });

    router.addPrefix("GET", QStringLiteral("/api/applications/"), [&services, authorised](const Request &r) {
        if (!authorised(r))
            return refusal(401, QStringLiteral("unauthorised"));
        const auto nick = cp1254::fromUnicode(r.rest);
        if (!nick)
            return refusal(404, QStringLiteral("unknown nick"));
        // A nick the store could not look up is not an unknown one.
        const auto looked = services.read([&](Store &s) { return s.applicationState(*nick); });
        // The answer has three levels: the call may get no answer, the lookup may fail, and the
        // nick may not exist. The first two are 503, so that the shop does not take an outage for
        // a missing nick; only the third is 404.
        if (!looked || !*looked)
            return refusal(503, QStringLiteral("the store does not answer"));
        const std::optional<QString> &state = **looked;
        if (!state)
            return refusal(404, QStringLiteral("unknown nick"));
        return Response::json({{QStringLiteral("nick"), r.rest}, {QStringLiteral("state"), *state}});
    });
}

} // namespace server::http
