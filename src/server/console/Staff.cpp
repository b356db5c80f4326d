#include "server/console/Staff.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <sodium.h>

#include <thread>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace server::console {

namespace {

// The audit's actors that are not staff: a staff account of one of these names would read as them.
const char *const kOtherActors[] = {"operator", "shop", "system", "applicant", "member"};

} // namespace

QByteArray newToken()
{
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    return QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

std::optional<QString> staffName(const QString &typed, QString *why)
{
    const auto bad = [&](const QString &reason) -> std::optional<QString> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    const QString name = typed.trimmed().toLower();
    if (name.isEmpty() || name.size() > 32)
        return bad(QStringLiteral("a staff name has 1 to 32 characters"));
    for (const QChar c : name)
        if (!((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
              c == QLatin1Char('.') || c == QLatin1Char('_') || c == QLatin1Char('-')))
            return bad(QStringLiteral("a staff name holds only letters a-z, digits, \".\", \"_\" and \"-\""));
    for (const char *other : kOtherActors)
        if (name == QLatin1String(other))
            return bad(QStringLiteral("\"%1\" names another actor in the audit").arg(name));
    return name;
}

QString passwordProblem(const QString &name, const QByteArray &password)
{
    if (QString::fromUtf8(password).size() < kMinPasswordLength)
        return QStringLiteral("the password needs at least %1 characters").arg(kMinPasswordLength);
    if (password.size() > kMaxPasswordBytes)
        return QStringLiteral("the password may have at most %1 bytes").arg(kMaxPasswordBytes);
    if (QString::fromUtf8(password).trimmed().compare(name, Qt::CaseInsensitive) == 0)
        return QStringLiteral("the password must not be the name");
    return {};
}

QByteArray sessionTokenHash(const QByteArray &token)
{
    return QCryptographicHash::hash(token, QCryptographicHash::Sha256).toHex();
}

bool sameToken(const QByteArray &a, const QByteArray &b)
{
    // The length is no secret; the bytes are compared without an early end.
    return a.size() == b.size() && !a.isEmpty() && sodium_memcmp(a.constData(), b.constData(), std::size_t(a.size())) == 0;
}

StaffSessions::StaffSessions(SessionSettings settings, std::function<QDateTime()> clock,
                             std::shared_ptr<FailureLedger> failures)
    : settings_(settings)
    , clock_(std::move(clock))
    , failures_(failures ? std::move(failures) : std::make_shared<FailureLedger>())
    , hashing_(std::max(1, settings.hashingAtOnce))
{
}

QDateTime StaffSessions::now() const
{
    return clock_ ? clock_() : QDateTime::currentDateTimeUtc();
}

namespace {

// The cost an argon2id hash string was made with ("$argon2id$v=19$m=65536,t=2,p=1$...").
std::optional<HashCost> costOf(const QByteArray &hash)
{
    static const QRegularExpression params(QStringLiteral("^\\$argon2id\\$v=\\d+\\$m=(\\d+),t=(\\d+),p=\\d+\\$"));
    const QRegularExpressionMatch m = params.match(QString::fromLatin1(hash));
    if (!m.hasMatch())
        return std::nullopt;
    return HashCost{m.captured(2).toULongLong(), std::size_t(m.captured(1).toULongLong()) * 1024};
}

// The check on a thread of its own at a lower priority (a Linux thread's own nice value): under a
// flood of sign-ins the hashing slots stay busy, and the listener's other pages and the wizard's
// port come first on the cores. The caller's thread waits without taking a core.
bool verifyAside(const QByteArray &hash, const QByteArray &password)
{
    bool right = false;
    std::thread aside([&] {
        ::setpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)), 10);
        right = Hasher::verify(hash, password);
    });
    aside.join();
    return right;
}

} // namespace

const QByteArray &StaffSessions::standInHash(const StoreAccess &store)
{
    std::call_once(standInOnce_, [&] {
        HashCost cost = settings_.cost;
        bool fromAccount = false;
        store([&](Store &s) {
            const auto accounts = s.staffAccounts();
            if (!accounts)
                return;
            for (const StaffAccount &listed : *accounts) {
                const auto a = s.staff(listed.name);
                const auto c = a && *a ? costOf((*a)->passwordHash) : std::nullopt;
                if (c && (!fromAccount || double(c->ops) * double(c->memBytes) > double(cost.ops) * double(cost.memBytes))) {
                    cost = *c;
                    fromAccount = true;
                }
            }
        });
        standInCost_ = cost;
        standIn_ = Hasher(cost).hash(newToken()).value_or(QByteArray());
    });
    return standIn_;
}

HashCost StaffSessions::standInCost() const
{
    return standInCost_;
}

StaffSessions::SignIn StaffSessions::signIn(const StoreAccess &store, const QString &typedName,
                                            const QByteArray &password, const QHostAddress &peer)
{
    SignIn out;
    // Names that cannot be an account are never let in: only the address counts their tries.
    const QString name = staffName(typedName).value_or(QString());
    const QString addressKey = QStringLiteral("staff-address:") + clientKey(peer);
    // Every try is counted before its password is checked, and forgotten when it turns out
    // right: tries at once cannot all pass the count and then all be checked.
    const QDateTime tried = now();
    const QDateTime addressSince = tried.addMSecs(-settings_.failureWindowMs);
    const bool countAddress = settings_.addressFailures > 0;
    if (countAddress && !failures_->reserve(addressKey, tried, addressSince, settings_.addressFailures)) {
        out.result = SignIn::Throttled;
        return out;
    }
    const auto forgetAddress = [&] {
        if (countAddress)
            failures_->forget(addressKey, tried);
    };
    if (!hashing_.try_acquire()) {
        forgetAddress();
        out.result = SignIn::Busy;
        return out;
    }
    struct Slot {
        std::counting_semaphore<> &hashing;
        ~Slot() { hashing.release(); }
    } slot{hashing_};

    const QByteArray &standIn = standInHash(store);
    const QDateTime started = now();
    const QDateTime windowStart = started.addMSecs(-settings_.failureWindowMs);
    const bool countAccount = !name.isEmpty() && settings_.accountFailures > 0;
    std::optional<StaffAccount> account;
    Stored<bool> reserved = true;
    bool ok = true;
    bool addressFull = false;
    if ((!name.isEmpty() || countAddress) && !store([&](Store &s) {
            // Every server's tries from the address, this one's own among them.
            if (countAddress && failures_->most(s, {addressKey}, addressSince) > settings_.addressFailures) {
                addressFull = true;
                return;
            }
            if (name.isEmpty())
                return;
            if (countAccount)
                reserved = s.reserveSignIn(name, started, windowStart, settings_.accountFailures);
            if (reserved && *reserved) {
                const auto found = s.staff(name);
                ok = found.ok();
                if (found)
                    account = *found;
            }
        }))
        ok = false;
    if (!ok || !reserved) {
        forgetAddress();
        if (countAccount && reserved && *reserved)
            store([&](Store &s) { (void)s.releaseSignIn(name, started); });
        return out;
    }
    if (addressFull || !*reserved) {
        forgetAddress();
        out.result = SignIn::Throttled;
        return out;
    }
    // An unknown name costs a hash as a known one does: the time does not tell which names exist.
    const bool right = verifyAside(account ? account->passwordHash : standIn, password) && account;
    if (!right) {
        out.result = SignIn::Refused; // both tries stay counted
        return out;
    }
    forgetAddress();
    if (countAccount)
        store([&](Store &s) { (void)s.releaseSignIn(name, started); });
    const QDateTime t = now();
    StaffSession s{account->id, account->name, newToken(), clientKey(peer), t, t};
    const QByteArray token = newToken();
    bool opened = false;
    if (!store([&](Store &st) {
            // Sessions that ended by time go now and then: each sign-in sweeps.
            (void)st.pruneSessions(t.addSecs(-settings_.idleTimeoutSecs), t.addSecs(-settings_.maxAgeSecs));
            opened = st.openSession(sessionTokenHash(token), s.staffId, s.csrfToken, s.address, t).ok();
        }) ||
        !opened)
        return out;
    out.result = SignIn::Opened;
    out.token = token;
    out.session = s;
    return out;
}

std::optional<StaffSession> StaffSessions::session(const StoreAccess &store, const QByteArray &token, bool *fault)
{
    *fault = false;
    // A token is 43 characters of base64url: anything else is not looked up.
    if (token.size() != 43)
        return std::nullopt;
    const QDateTime t = now();
    std::optional<Stored<std::optional<StaffSession>>> s;
    if (!store([&](Store &st) {
            s = st.useSession(sessionTokenHash(token), t, t.addSecs(-settings_.idleTimeoutSecs),
                              t.addSecs(-settings_.maxAgeSecs));
        }) ||
        !s || !*s) {
        *fault = true;
        return std::nullopt;
    }
    return **s;
}

bool StaffSessions::signOut(const StoreAccess &store, const QByteArray &token)
{
    if (token.isEmpty())
        return true;
    bool ok = false;
    return store([&](Store &st) { ok = st.closeSession(sessionTokenHash(token)).ok(); }) && ok;
}

} // namespace server::console
