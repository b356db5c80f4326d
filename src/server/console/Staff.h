// Staff accounts and their sessions in the console. An account is made by the operator on the
// server's machine (add-staff); a member of staff signs in with its name and password and gets
// a session: a random token in a cookie, of which the store keeps only a hash (several servers
// behind one proxy share the sessions), with a CSRF token of its own for the session's forms.
// A session ends when it is left idle too long, when it grows too old, on signing out and when
// its account is removed. Failed sign-ins are throttled per account (counted in the store, so
// that every server sees them and the operator can clear them) and per address (in the
// process's FailureLedger, written to the store: every server on it counts them too).
#pragma once

#include "server/base/Hasher.h"
#include "server/base/RateLimiter.h"
#include "server/console/ConsoleSettings.h"
#include "server/store/FailureLedger.h"
#include "server/store/Store.h"

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>

namespace server::console {

// A staff name as it is kept: letters a-z, digits, ".", "_" and "-", 1 to 32 of them, ASCII case
// ignored (kept in small letters). The actors the audit knows by other names are not staff names.
// nullopt, with why in `why`, when the typed name cannot be one.
std::optional<QString> staffName(const QString &typed, QString *why = nullptr);

inline constexpr int kMinPasswordLength = 10;
inline constexpr int kMaxPasswordBytes = 1024;
// Why a new password will not do (empty when it will): too short, too long, or the name itself.
QString passwordProblem(const QString &name, const QByteArray &password);

// How the sessions reach the store: runs the job on a connection of it and waits for it; false
// when it could not run or a statement failed (the routes give callStore, the tests a store of
// their own).
using StoreAccess = std::function<bool(const std::function<void(Store &)> &job)>;

// A fresh random token: 32 bytes from the system's cryptographic source, base64url (43 characters).
QByteArray newToken();
// A session token's hash as the store keeps it (SHA-256, hex).
QByteArray sessionTokenHash(const QByteArray &token);
// Equal, in a time that does not depend on where they differ.
bool sameToken(const QByteArray &a, const QByteArray &b);

class StaffSessions {
public:
    // `failures`: the process's, shared with its other throttles; none: one of its own.
    explicit StaffSessions(SessionSettings settings, std::function<QDateTime()> clock = {},
                           std::shared_ptr<FailureLedger> failures = {});

    struct SignIn {
        enum Result { Opened, Refused, Throttled, Busy, Fault } result = Fault;
        QByteArray token; // for the cookie, when opened
        StaffSession session;
    };
    // Hashes (slow): call it off the event loop. A wrong name and a wrong password are one
    // refusal, alike in time.
    SignIn signIn(const StoreAccess &store, const QString &typedName, const QByteArray &password,
                  const QHostAddress &peer);
    // The live session of a cookie's token (its last use now); nullopt when there is none (or it
    // timed out), with `*fault` set when the store failed.
    std::optional<StaffSession> session(const StoreAccess &store, const QByteArray &token, bool *fault);
    bool signOut(const StoreAccess &store, const QByteArray &token);
    const SessionSettings &settings() const { return settings_; }
    // What the stand-in hash costs: the costliest account's cost when it was made.
    HashCost standInCost() const;

private:
    QDateTime now() const;
    // Made once, on the first sign-in, at the costliest account's cost, so that an unknown name
    // takes as long as a known one after the operator changed the cost.
    const QByteArray &standInHash(const StoreAccess &store);

    SessionSettings settings_;
    std::function<QDateTime()> clock_;
    std::shared_ptr<FailureLedger> failures_; // the address throttle's
    std::once_flag standInOnce_;
    QByteArray standIn_;
    HashCost standInCost_;
    // Each hash takes its memory (64 MiB by default), and the listener has more threads than this.
    std::counting_semaphore<> hashing_;
};

} // namespace server::console
