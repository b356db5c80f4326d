#include "server/console/Staff.h"

#include <QCryptographicHash>
#include <QElapsedTimer>

#include <sodium.h>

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

StaffSessions::StaffSessions(SessionSettings settings, std::function<QDateTime()> clock)
    : settings_(settings)
    , clock_(std::move(clock))
    , byAddress_(settings.addressFailures, settings.failureWindowMs)
{
}

QDateTime StaffSessions::now() const
{
    return clock_ ? clock_() : QDateTime::currentDateTimeUtc();
}

qint64 StaffSessions::monotonicMs() const
{
    static QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    // Never 0 or below: a throttle's window reaches back from here.
    return started.elapsed() + settings_.failureWindowMs + 1;
}

const QByteArray &StaffSessions::standInHash()
{
    if (standIn_.isEmpty())
        standIn_ = Hasher(settings_.cost).hash(newToken()).value_or(QByteArray());
    return standIn_;
}

StaffSessions::SignIn StaffSessions::signIn(const StoreCall &store, const QString &typedName,
                                            const QByteArray &password, const QHostAddress &peer)
{
    SignIn out;
    // Names that cannot be an account are never let in: only the address counts their tries.
    const QString name = staffName(typedName).value_or(QString());
    const QString addressKey = QStringLiteral("address:") + clientKey(peer);
    QByteArray standIn;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (byAddress_.refused(addressKey, monotonicMs())) {
            out.result = SignIn::Throttled;
            return out;
        }
        standIn = standInHash();
    }
    const QDateTime started = now();
    const QDateTime windowStart = started.addMSecs(-settings_.failureWindowMs);
    std::optional<StaffAccount> account;
    std::optional<int> failures = 0;
    bool ok = true;
    if (!name.isEmpty() && !store([&](Store &s) {
            if (settings_.accountFailures > 0)
                failures = s.signInFailures(name, windowStart);
            if (failures)
                account = s.staff(name, &ok);
        }))
        ok = false;
    if (!ok || !failures)
        return out;
    if (settings_.accountFailures > 0 && *failures >= settings_.accountFailures) {
        out.result = SignIn::Throttled;
        return out;
    }
    // An unknown name costs a hash as a known one does: the time does not tell which names exist.
    hashing_.acquire();
    const bool right = Hasher::verify(account ? account->passwordHash : standIn, password) && account;
    hashing_.release();
    if (!right) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            byAddress_.failed(addressKey, monotonicMs());
        }
        if (!name.isEmpty()) {
            const QDateTime t = now();
            store([&](Store &s) { s.signInFailed(name, t, t.addMSecs(-settings_.failureWindowMs)); });
        }
        out.result = SignIn::Refused;
        return out;
    }
    const QDateTime t = now();
    StaffSession s{account->id, account->name, newToken(), clientKey(peer), t, t};
    const QByteArray token = newToken();
    bool opened = false;
    if (!store([&](Store &st) {
            // Sessions that ended by time go now and then: each sign-in sweeps.
            st.pruneSessions(t.addSecs(-settings_.idleTimeoutSecs), t.addSecs(-settings_.maxAgeSecs));
            opened = st.openSession(sessionTokenHash(token), s.staffId, s.csrfToken, s.address, t);
        }) ||
        !opened)
        return out;
    out.result = SignIn::Opened;
    out.token = token;
    out.session = s;
    return out;
}

std::optional<StaffSession> StaffSessions::session(const StoreCall &store, const QByteArray &token, bool *fault)
{
    *fault = false;
    // A token is 43 characters of base64url: anything else is not looked up.
    if (token.size() != 43)
        return std::nullopt;
    const QDateTime t = now();
    std::optional<StaffSession> s;
    bool ok = false;
    if (!store([&](Store &st) {
            s = st.useSession(sessionTokenHash(token), t, t.addSecs(-settings_.idleTimeoutSecs),
                              t.addSecs(-settings_.maxAgeSecs), &ok);
        }) ||
        !ok) {
        *fault = true;
        return std::nullopt;
    }
    return s;
}

bool StaffSessions::signOut(const StoreCall &store, const QByteArray &token)
{
    if (token.isEmpty())
        return true;
    bool ok = false;
    return store([&](Store &st) { ok = st.closeSession(sessionTokenHash(token)); }) && ok;
}

} // namespace server::console
