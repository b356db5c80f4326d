// The server's store: applications, members with their points, transfers and the mail
// outbox, in one SQL database through Qt SQL: an SQLite file, or a PostgreSQL database that
// several server machines share. Every statement binds its values and is prepared once per
// connection. Every change that a reply reports is committed before the method returns.
#pragma once

#include "server/store/Backup.h"
#include "server/store/Stored.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

class QSqlQuery;

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <unordered_map>
#include <optional>
#include <vector>

namespace server {

// Applications go pending -> confirmed -> approved -> bought. A pending one left too long
// becomes expired, a confirmed or approved one the site turns down refused, an approved one
// not bought in time lapsed: these three have ended (personal data and hashes wiped, the nick
// and the address free again; the row stays, so that a late confirmation can be told it
// expired, and for the audit).
namespace state {
inline constexpr char kPending[] = "pending";
inline constexpr char kConfirmed[] = "confirmed";
inline constexpr char kApproved[] = "approved";
inline constexpr char kBought[] = "bought";
inline constexpr char kExpired[] = "expired";
inline constexpr char kRefused[] = "refused";
inline constexpr char kLapsed[] = "lapsed";
} // namespace state
bool isApplicationState(const QString &s);

// One step of a nick's life as the store records it.
struct LifeStep {
    QString actor = QStringLiteral("operator"); // a staff account, "operator", "shop", "system"
    // The step's mail, built inside its transaction from the application's id, nick and
    // address; no mail when empty.
    std::function<QByteArray(qint64 applicationId, const QByteArray &nick, const QByteArray &mail)> mail;
    // What the mail holds that must not outlive its delivery (the payment key): the mail is
    // built with kSecretPlaceholder in its place, the row keeps it apart, the sending puts it
    // in, and marking the mail delivered forgets it.
    QByteArray secret;
};

// Where a mail's secret stands in the stored message; what a delivered mail shows there.
inline constexpr char kSecretPlaceholder[] = "[not kept once sent]";
// The message with its secret in the placeholder's place (as it is sent).
QByteArray withSecret(const QByteArray &message, const QByteArray &secret);

// What a member tells of a payment.
struct PaymentNotice {
    QString reference; // the bank's or the shop's reference of the payment
    QString amount;
    QString paidOn;    // the date of the payment, as the member gives it
    QString note;
    QString sender;    // where the notice came from (an address, "operator")
};

struct AuditRow {
    QDateTime at;
    QByteArray nick;
    QString actor;
    QString action;
    QString detail;
};

struct NewApplication {
    QByteArray nick; // as sent; found through its ASCII upper case, taken by its look-alike key
    QByteArray mail;
    QByteArray passwordHash;
    QByteArray codeHash;
    QByteArray firstName;
    QByteArray surname;
    int gender = 0;
    int age = 0;
    QByteArray city;
    QByteArray confirmationCode;
    QByteArray version; // of the program that sent it
};

struct ApplicationRow {
    qint64 id = 0;
    QByteArray nick;
    QByteArray mail;
    QString state;
    QDateTime createdAt;
    QDateTime changedAt;
};

struct NewMember {
    QByteArray nick;
    QByteArray passwordHash;
    QByteArray codeHash;
    std::vector<std::pair<QString, qint64>> points; // game, points
};

struct MemberRow {
    qint64 id = 0;
    QByteArray nick;
    QString kind; // "normal" or "decorated"
    QByteArray mail;
    QDateTime createdAt;
    std::vector<std::pair<QString, qint64>> points;
    QString transfer; // "", or what the transfer it took part in was
};

struct MemberSecrets {
    qint64 id = 0;
    QByteArray passwordHash;
    QByteArray codeHash;
};

struct PendingMail {
    qint64 id = 0;
    QByteArray recipient;
    QByteArray message;
    int attempts = 0; // failed so far
};

// Who holds a mail row while sending it, and until when (after that anyone may take it over).
struct MailClaim {
    QString owner;
    QDateTime until;
};

// The staff console's view of the store (StoreConsole.cpp).
struct StaffAccount {
    qint64 id = 0;
    QString name;
    QByteArray passwordHash;
    QDateTime createdAt;
};

struct StaffSession {
    qint64 staffId = 0;
    QString name;         // the account's
    QByteArray csrfToken; // put in every form of the session, checked on every POST
    QString address;      // where it was opened
    QDateTime createdAt;
    QDateTime lastUsedAt;
};

// A nick that looks like another one (the same look-alike key).
struct AlikeNick {
    QByteArray nick;
    QString what; // "member", or the application's state
};

// A confirmed application waiting for staff, with what they judge it by.
struct QueueEntry {
    qint64 id = 0;
    QByteArray nick;
    QByteArray mail;
    QByteArray firstName;
    QByteArray surname;
    int gender = 0;
    int age = 0;
    QByteArray city;
    QByteArray version; // of the wizard that sent it
    QDateTime registeredAt;
    QDateTime confirmedAt;
    std::vector<AlikeNick> alikes;
};

// A nick found by a search: an application in any state, or a member that has none (imported).
struct FoundNick {
    QByteArray nick;
    QByteArray mail;
    QString state; // an application's state, or "member"
    QDateTime createdAt;
    QDateTime changedAt;
};

// One application of a nick, as its page shows it.
struct ApplicationDetail {
    qint64 id = 0;
    QByteArray nick;
    QByteArray mail;
    QString state;
    QByteArray firstName;
    QByteArray surname;
    int gender = 0;
    int age = 0;
    QByteArray city;
    QDateTime createdAt;
    QDateTime changedAt;
    QDateTime approvedAt;
    QDateTime purchaseDeadline;
    QString refusalReason;
    QString boughtReference;
};

// A mail row as the console shows it.
struct MailView {
    qint64 id = 0;
    QByteArray nick; // of its application; empty when it has none
    QByteArray recipient;
    QString subject;
    QDateTime createdAt;
    QDateTime deliveredAt;   // invalid while undelivered
    QDateTime nextAttemptAt; // invalid when due at once
    int attempts = 0;
    QString lastError;
};

struct OutboxView {
    std::vector<MailView> waiting; // undelivered, not failed yet
    std::vector<MailView> failing; // undelivered, failed at least once
    std::vector<MailView> sent;    // delivered since the time asked for
};

class Store {
public:
    // The schema version this build writes.
    static constexpr int kSchemaVersion = 6;

    Store();
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    enum class Driver { SQLite, PostgreSQL };
    // `database` is an SQLite file, or postgresql://user@host:port/db[?libpq options] (the
    // password comes from PGPASSWORD or ~/.pgpass, never from the URL).
    static bool isUrl(const QString &database);

    // Opens (creating the file when missing) and brings the schema up to date. A database
    // written by a newer version is refused.
    // `mustExist`: an SQLite file that is not there, or a PostgreSQL database without the
    // store's tables, is an error, not a new store.
    // `upTo`: the schema version to bring it to (the latest; an older one for tests of a
    // migration; -1 leaves the database as it is, for copyInto()).
    bool open(const QString &database, int busyTimeoutMs, QString *error, bool mustExist = false,
              int upTo = kSchemaVersion);
    // A consistent copy of an SQLite store, taken while others read and write it, into a new
    // file `path` that only its owner may read (see writeNewFile). PostgreSQL: backupStore().
    Written backupTo(const QString &path, QString *error);
    // The tables copy-store carries, parents before children. Every table of the schema is
    // here or in transientTables(); a copy refuses a store with a table in neither.
    static const std::vector<const char *> &copiedTables();
    // Left out of a copy: the schema's own versions (the target has its own) and state that a
    // moved server does without.
    static const std::vector<const char *> &transientTables();
    struct CopiedTable {
        QString table;
        qint64 rows = 0;
    };
    // Copies every table of copiedTables() from this store, as it is at one moment, into
    // `target`, which must hold no rows (opened with migrate == false: it is brought up to date
    // here, once found empty). The rows go in in one transaction; ids and sequences stay as they
    // were. nullopt with why in `error` (`*refused`: the target was not empty).
    std::optional<std::vector<CopiedTable>> copyInto(Store &target, QString *error, bool *refused);
    // Proves that the store takes writes (a file opened read-only still begins a transaction).
    bool checkWritable(QString *error);
    // Whether the connection still answers (a restarted PostgreSQL drops it).
    bool alive();
    // Opens the same database again with fresh statements; false with lastError() when it cannot.
    bool reopen();
    // True when a statement failed since takeFailed() was last called.
    bool failed() const { return failed_; }
    // True when a statement failed since the last call, which clears it.
    bool takeFailed()
    {
        const bool f = failed_;
        failed_ = false;
        return f;
    }
    Driver driver() const { return driver_; }
    Stored<int> schemaVersion();
    QString lastError() const { return lastError_; }

    // Registration: the nick (and every nick that looks like it, see lookAlikeKey) and the
    // address must be free among live applications and members. The application and its mail row are written in one transaction; the mail
    // row's id is returned with Registered, the row held by `claim` for its first sending.
    // A pending application with the same nick and address (its reply was lost, or its client gave
    // up waiting) is replaced: new secrets, details and code, a new mail, and its time starts again.
    enum class RegisterResult { Registered, NickTaken, MailTaken };
    struct RegisterOutcome {
        RegisterResult result = RegisterResult::Registered;
        qint64 mailId = 0;
        bool replaced = false;
    };
    // `message(applicationId)` builds the mail inside the transaction.
    Stored<RegisterOutcome> registerApplication(const NewApplication &a, const QByteArray &recipient,
                                                const QDateTime &now, const std::function<QByteArray(qint64)> &message,
                                                const MailClaim &claim = {});

    enum class ConfirmResult { Confirmed, NotPending, Expired };
    // What confirmations would answer, by reading alone; nullopt when only confirm() can tell
    // (a pending application, which it changes); each may be a failure. Many at once in one
    // look-up of the live applications (one round trip to a PostgreSQL server under load
    // instead of one per confirmation); answers in order.
    struct ConfirmAsk {
        QByteArray nick;
        QByteArray mail;
    };
    std::vector<Stored<std::optional<ConfirmResult>>> peekConfirms(const std::vector<ConfirmAsk> &asks);
    // One, the same way.
    Stored<std::optional<ConfirmResult>> peekConfirm(const QByteArray &nick, const QByteArray &mail);
    // A pending application older than `cutoff` is expired on the spot.
    Stored<ConfirmResult> confirm(const QByteArray &nick, const QByteArray &mail, const QDateTime &now,
                          const QDateTime &cutoff);
    // Expires every pending application created before `cutoff`; the number.
    Stored<int> expire(const QDateTime &now, const QDateTime &cutoff);

    // Every mail not yet delivered, held or not.
    Stored<std::vector<PendingMail>> undeliveredMail();
    // Deletes the mail delivered before `cutoff`; the number.
    Stored<int> pruneDeliveredMail(const QDateTime &cutoff);
    // Takes up to `limit` undelivered mails that are due and that nobody holds (or whose
    // holder's time ran out): each row goes to one claimant only, also across processes.
    Stored<std::vector<PendingMail>> claimMail(const MailClaim &claim, const QDateTime &now, int limit);
    // Undelivered mails that are due and that nobody holds (or whose holder's time ran out), oldest first.
    Stored<std::vector<qint64>> dueMail(const QDateTime &now, int limit);
    // Takes one undelivered mail for sending now: unheld, held by `claim.owner` already, or held by
    // someone whose time ran out; the claim then runs to `claim.until`. nullopt when another
    // holds it or it has gone out.
    Stored<std::optional<PendingMail>> takeForSending(qint64 mailId, const MailClaim &claim, const QDateTime &now);
    // Lets go of every mail `owner` holds and has not sent (a server stopping); the number.
    Stored<int> releaseClaims(const QString &owner);
    // Lets go of one mail `owner` holds and has not sent (it found no sender free).
    Stored<void> releaseClaim(qint64 mailId, const QString &owner);
    // Who holds undelivered mail now.
    Stored<std::vector<QString>> claimOwners();
    // Delivered: never sent again. Only its holder marks it.
    Stored<void> markDelivered(qint64 mailId, const QString &owner, const QDateTime &now);
    // Not delivered: released, to be tried again from `nextAttempt`.
    Stored<void> markFailed(qint64 mailId, const QString &owner, const QDateTime &nextAttempt, const QString &error);

    // Members, by nick (ASCII case ignored) and kind; nullopt when there is none.
    Stored<std::optional<MemberSecrets>> memberSecrets(const QByteArray &nick, const char *kind);
    enum class TransferResult { Transferred, AlreadyTransferred };
    // Adds every game's points of the normal member to the decorated one and sets the normal
    // member's points to 1000 in each game, in one transaction.
    Stored<TransferResult> transfer(qint64 decoratedId, qint64 normalId, const QDateTime &now);

    // Operator work.
    Stored<std::vector<ApplicationRow>> applications(const QString &stateFilter);
    enum class StepResult { Done, UnknownNick, WrongState };
    // confirmed -> approved: to be bought by `deadline`; the payment key is kept as its hash.
    Stored<StepResult> approve(const QByteArray &nick, const QDateTime &now, const QDateTime &deadline,
                               const QByteArray &paymentKeyHash, const LifeStep &step);
    Stored<StepResult> approve(const QByteArray &nick, const QDateTime &now)
    {
        return approve(nick, now, now.addDays(4), {}, {});
    }
    // An approved nick gets a new payment key in place of its old one (or of none: approved
    // before there were keys). Its purchase deadline stays; one approved without a deadline
    // gets `deadlineIfNone`. `*deadline` holds the deadline by the time the step's mail is made.
    // WrongState also when the deadline has passed (the nick is about to lapse).
    Stored<StepResult> reissueKey(const QByteArray &nick, const QDateTime &now, const QDateTime &deadlineIfNone,
                                  const QByteArray &paymentKeyHash, const LifeStep &step, QDateTime *deadline);
    // confirmed or approved -> refused, with its reason.
    Stored<StepResult> refuse(const QByteArray &nick, const QString &reason, const QDateTime &now,
                              const LifeStep &step);
    // Every approved application whose deadline has passed -> lapsed, each with its mail; the
    // number.
    Stored<int> lapse(const QDateTime &now, const LifeStep &step);
    // Deletes the failures (wrong payment keys, wrong staff passwords) recorded before `before`:
    // only throttles read them, none further back than its window. The number.
    Stored<int> pruneFailures(const QDateTime &before);
    // The throttles' failures (see FailureLedger) per subject after `since`, subjects without
    // any left out.
    Stored<QHash<QString, int>> failureCounts(const QStringList &subjects, const QDateTime &since);
    // Failures added and removed (one row each) in one transaction.
    Stored<void> writeFailures(const std::vector<std::pair<QString, QDateTime>> &add,
                               const std::vector<std::pair<QString, QDateTime>> &remove);
    // One failure of `subject` at `at` did not happen after all: one row of it goes (the two a
    // same-moment pair may have left are alike: only their number counts).
    Stored<void> forgetFailure(const QString &subject, const QDateTime &at);
    // A payment notice of an approved nick, with the hash of the key the member typed. One per
    // nick, which the member may amend until the nick is bought. Wrong keys are counted per nick
    // and per sender: `limit` of them in `windowSecs` and further notices are refused unread.
    enum class NoticeResult { Stored, Amended, UnknownNick, NotApproved, Lapsed, Bought, WrongKey, Throttled };
    struct Throttle {
        int limit = 5;
        qint64 windowSecs = 15 * 60;
    };
    Stored<NoticeResult> paymentNotice(const QByteArray &nick, const QByteArray &keyHash, const PaymentNotice &notice,
                                       const QDateTime &now, const Throttle &throttle, const QString &actor);
    // What paymentNotice() would answer on the key alone, read without writing: Stored when the
    // key is right (the notice itself is then for paymentNotice()), no throttle asked.
    Stored<NoticeResult> paymentKeyCheck(const QByteArray &nick, const QByteArray &keyHash);
    // The failure subjects a wrong key counts against: the sender's, then the nick's.
    static QStringList noticeSubjects(const QByteArray &nick, const QString &sender);
    // The nick's payment notice, when it has one.
    Stored<std::optional<PaymentNotice>> paymentNoticeOf(const QByteArray &nick);
    // approved -> bought: the decorated nick becomes a member with the application's password
    // and code. The same `reference` again is the same purchase: Done, with `again` set.
    Stored<StepResult> markBought(const QByteArray &nick, const QDateTime &now, const QString &reference,
                                  const LifeStep &step, bool *again = nullptr);
    Stored<StepResult> markBought(const QByteArray &nick, const QDateTime &now) { return markBought(nick, now, {}, {}); }
    // The life of one nick (every application it had), or of all, oldest first.
    Stored<std::vector<AuditRow>> audit(const QByteArray &nick);
    // For the monitoring and the shop: applications by state; the outbox's mail by where it
    // stands; the state of a nick's newest application (nullopt: it never had one).
    Stored<std::map<QString, qint64>> applicationCounts();
    struct OutboxCounts {
        qint64 waiting = 0; // not yet tried
        qint64 failing = 0; // tried and failed, to be tried again
        qint64 sent = 0;    // delivered and not yet pruned
    };
    Stored<OutboxCounts> outboxCounts();
    // When the longest-waiting confirmed application was confirmed (it waits for staff to
    // approve or refuse it); invalid when none waits.
    Stored<QDateTime> oldestConfirmation();
    Stored<std::optional<QString>> applicationState(const QByteArray &nick);
    enum class AddResult { Added, NickTaken };
    Stored<AddResult> addMember(const NewMember &m, const QDateTime &now);
    // Inside one transaction: all lines of a file go in or none. Registrations wait until it
    // ends, so keep it short (hash before it).
    bool begin();
    bool commit();
    void rollback();
    // nullopt when there is no such member.
    Stored<std::optional<MemberRow>> member(const QByteArray &nick);

    static inline constexpr int kResetPoints = 1000;

    // Staff accounts. A name is unique; removing an account ends its sessions (their number in
    // `sessionsEnded`).
    enum class StaffResult { Done, Exists, Unknown };
    Stored<StaffResult> addStaff(const QString &name, const QByteArray &passwordHash, const QDateTime &now);
    Stored<StaffResult> removeStaff(const QString &name, int *sessionsEnded = nullptr);
    // nullopt when there is no such account.
    Stored<std::optional<StaffAccount>> staff(const QString &name);
    // The accounts by name.
    Stored<std::vector<StaffAccount>> staffAccounts();

    // Failed sign-ins of an account name (small letters), kept in the store so that every
    // server on it counts them and unlock-staff can clear them. The number since `since`.
    Stored<int> signInFailures(const QString &name, const QDateTime &since);
    // One more failure at `now`; the name's failures from before `since` are forgotten.
    Stored<void> signInFailed(const QString &name, const QDateTime &now, const QDateTime &since);
    // Forgets every failure of the name; the number forgotten.
    Stored<int> clearSignInFailures(const QString &name);
    // A sign-in's try counted before its password is checked, so that tries at once cannot all
    // pass the count: true when taken (a failure until released), false when `limit` tries
    // since `since` are there already.
    Stored<bool> reserveSignIn(const QString &name, const QDateTime &now, const QDateTime &since, int limit);
    // The try taken at `at` did not fail after all.
    Stored<void> releaseSignIn(const QString &name, const QDateTime &at);

    // Sessions, by the hash of their token (the token itself is never stored).
    Stored<void> openSession(const QByteArray &tokenHash, qint64 staffId, const QByteArray &csrfToken,
                             const QString &address, const QDateTime &now);
    // The session of the token when it was used after `idleSince` and opened after `openedSince`:
    // its last use becomes `now`. One that is too old is ended. nullopt when there is no live
    // session.
    Stored<std::optional<StaffSession>> useSession(const QByteArray &tokenHash, const QDateTime &now,
                                                   const QDateTime &idleSince, const QDateTime &openedSince);
    Stored<void> closeSession(const QByteArray &tokenHash);
    // Ends every session idle since before `idleSince` or opened before `openedSince`; the number.
    Stored<int> pruneSessions(const QDateTime &idleSince, const QDateTime &openedSince);

    // The console's reading.
    // Confirmed applications, the oldest confirmation first, each with its look-alikes among
    // members and live applications.
    Stored<std::vector<QueueEntry>> approvalQueue(int limit);
    // Nicks (a part of the nick, ASCII case ignored, or a nick that looks alike) or addresses (a
    // part, ASCII case ignored) across every state, the newest first.
    Stored<std::vector<FoundNick>> searchNicks(const QByteArray &text, int limit);
    // Every application the nick had, the newest first.
    Stored<std::vector<ApplicationDetail>> applicationsOf(const QByteArray &nick);
    // The mails of every application of the nick, oldest first.
    Stored<std::vector<MailView>> mailsOf(const QByteArray &nick);
    // Members whose nick holds `text` (all when empty), by nick, with points and transfer.
    Stored<std::vector<MemberRow>> members(const QByteArray &text, int limit);
    // Mail waiting, failing, and delivered since `sentSince`, each list up to `limit`.
    Stored<OutboxView> outboxView(const QDateTime &sentSince, int limit);
    // An undelivered mail becomes due at once, its back-off forgotten; false when it has gone
    // out or is unknown.
    Stored<bool> sendAgainNow(qint64 mailId);

private:
    bool migrate(int upTo);
    // The database's own tables (not the driver's), by name.
    std::optional<QStringList> tableNames();
    // Whether any table other than schema_migrations holds a row.
    std::optional<bool> holdsRows();
    // The migration step that adds the ended states "refused" and "lapsed".
    bool addEndedStates();
    // Reads (id, value) by `select` and writes each value rewritten by `update` (value, id).
    bool rewriteEach(const QString &select, const QString &update,
                     const std::function<QByteArray(const QByteArray &)> &rewrite);
    bool fillLookAlikeKeys();
    // Ended applications of a store written before they were wiped, wiped.
    bool wipeEndedApplications();
    // Wipes what an ended application (`id`, its state already set) kept of the applicant: the
    // address (an expired one keeps its fingerprint), the program's version, its payment notice,
    // the details of its audit. Its nick, look-alike key, state and times stay, and so does its
    // mail until it has gone out. Inside the step's transaction.
    bool wipeEnded(qint64 id);
    // Ends the application `id` as `state` and wipes it, inside the caller's transaction.
    bool endApplication(qint64 id, const char *state, const QDateTime &now);
    // Ends every application that `due` (id, nick; bound to `before`) finds, each by `end`, in
    // one transaction; the number.
    Stored<int> endEvery(const char *due, const QDateTime &before,
                 const std::function<bool(qint64 id, const QByteArray &nick)> &end);
    bool beginWrite();
    // PostgreSQL: between registrations (shared) and adding members (alone), until the
    // transaction ends.
    bool lockNickClaims(bool alone);
    // The statement, prepared once per connection and kept under its text; its values bound.
    // Finished by the next call of the public method's Use guard.
    QSqlQuery &prepared(const QByteArray &sql, std::initializer_list<QVariant> values);
    // Runs a prepared statement; a failure is kept in lastError().
    bool exec(QSqlQuery &q);
    bool isUniqueViolation(const QSqlQuery &q) const;
    QString dialect(const QByteArray &sql) const;
    struct Use {
        Store &store;
        ~Use();
    };
    // No live application of the nick and address: Expired when one expired, else NotPending.
    Stored<ConfirmResult> expiredOrNone(const QByteArray &nickKey, const QByteArray &mailKey);
    friend struct Use;
    // Runs `change` on the live application of the nick when it is in one of the states
    // `from`, in one transaction.
    Stored<StepResult> stepLife(const QByteArray &nick, std::initializer_list<const char *> from,
                                const std::function<Stored<StepResult>(qint64 id, const QString &state)> &change);
    // An audit row, inside the caller's transaction.
    bool record(qint64 applicationId, const QByteArray &nick, const QString &actor, const char *action,
                const QString &detail, const QDateTime &now);
    // The step's mail row for the application, inside the caller's transaction.
    bool queueMail(qint64 applicationId, const LifeStep &step, const QDateTime &now);
    bool fail(const QString &what);
    // The failure a statement just had, as a result.
    StoreFailure failure() const { return {lastError_}; }
    // A write's answer: done when `ok`, else the failure it just had.
    Stored<void> wrote(bool ok) const
    {
        if (ok)
            return {};
        return failure();
    }
    // The nick's live application as a payment notice finds it: its `id` and Stored when the key
    // is right, else the refusal (or the failure).
    Stored<NoticeResult> noticeLookup(const QByteArray &nick, const QByteArray &keyHash, bool forUpdate, qint64 *id);

    QString connectionName_;
    QString database_;
    int busyTimeoutMs_ = 0;
    QString lastError_;
    bool failed_ = false;
    // Statements whose prepare failed, with why: prepared again on their next use.
    std::unordered_map<const QSqlQuery *, QString> unprepared_;
    Driver driver_ = Driver::SQLite;
    std::unordered_map<QByteArray, std::unique_ptr<QSqlQuery>> statements_;
    std::vector<QSqlQuery *> used_;
};

QByteArray nickKey(const QByteArray &nick);
QString storedTime(const QDateTime &t);

} // namespace server
