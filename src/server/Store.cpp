/*
 * Keeps applications, members, points, transfers and outgoing mail in SQLite or PostgreSQL,
 * through one Qt SQL connection per Store. open() connects and migrates the schema; after that,
 * methods take cached statements from prepared(), run them through exec(), which records a failure
 * in lastError_, and finish them when the method's Use object ends. Writes of several statements
 * run between beginWrite() and commit() or rollback(). Placeholders in the SQL are filled in by
 * dialect() for the database in use. Mail is claimed by an owner until a set time, so that several
 * server processes can share one outbox.
 */
#include "server/Store.h"

#include "server/LookAlike.h"
#include "server/StoreSql.h"
#include "support/Cp1254.h"

#include <QAtomicInteger>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <QUrl>
#include <QUrlQuery>
#include <QRegularExpression>
#include <QScopeGuard>

#include <initializer_list>

namespace server {

namespace {

// Not a statement: the step where the applications' states gain "refused" and "lapsed", which
// SQLite can only do by building the table again.
const char kEndedStatesStep[] = "-- ended states";
// Not a statement: the look-alike key of every row, which only the server computes.
const char kLookAlikeKeysStep[] = "-- look-alike keys";

// Each step takes a database from one version to the next. A later version only appends.
const std::vector<std::vector<const char *>> kMigrations = {
    {
        // 1: applications, members, their points, transfers, and the mail outbox.
        "CREATE TABLE applications ("
        " id %ID%,"
        " nick%BLOB% NOT NULL,"
        " nick_key%BLOB% NOT NULL,"
        " email%BLOB% NOT NULL,"
        " email_key%BLOB% NOT NULL,"
        " password_hash TEXT,"
        " code_hash TEXT,"
        " first_name%BLOB%,"
        " surname%BLOB%,"
        " gender INTEGER,"
        " age INTEGER,"
        " city%BLOB%,"
        " confirmation_code TEXT,"
        " program_version%BLOB%,"
        " state TEXT NOT NULL CHECK (state IN ('pending','confirmed','approved','bought','expired')),"
        " created_at TEXT NOT NULL,"
        " changed_at TEXT NOT NULL)",
        // A nick or an address belongs to at most one application that has not expired.
        "CREATE UNIQUE INDEX applications_live_nick ON applications (nick_key) WHERE state <> 'expired'",
        "CREATE UNIQUE INDEX applications_live_email ON applications (email_key) WHERE state <> 'expired'",
        "CREATE INDEX applications_state_created ON applications (state, created_at)",
        "CREATE TABLE members ("
        " id %ID%,"
        " nick%BLOB% NOT NULL,"
        " nick_key%BLOB% NOT NULL UNIQUE,"
        " kind TEXT NOT NULL CHECK (kind IN ('normal','decorated')),"
        " email_key%BLOB%,"
        " password_hash TEXT NOT NULL,"
        " code_hash TEXT NOT NULL,"
        " application_id INTEGER REFERENCES applications (id),"
        " created_at TEXT NOT NULL)",
        "CREATE INDEX members_email ON members (email_key)",
        "CREATE TABLE member_points ("
        " member_id INTEGER NOT NULL REFERENCES members (id),"
        " game TEXT NOT NULL,"
        " points BIGINT NOT NULL,"
        " PRIMARY KEY (member_id, game))",
        // Each nick takes part in one transfer at most.
        "CREATE TABLE transfers ("
        " id %ID%,"
        " decorated_id INTEGER NOT NULL UNIQUE REFERENCES members (id),"
        " normal_id INTEGER NOT NULL UNIQUE REFERENCES members (id),"
        " made_at TEXT NOT NULL)",
        "CREATE TABLE outbox ("
        " id %ID%,"
        " application_id INTEGER REFERENCES applications (id),"
        " recipient%BLOB% NOT NULL,"
        " message%BLOB% NOT NULL,"
        " created_at TEXT NOT NULL,"
        " delivered_at TEXT)",
        "CREATE INDEX outbox_undelivered ON outbox (delivered_at)",
    },
    {
        // 2: mail is sent by whichever server process claims it, and retried with back-off.
        "ALTER TABLE outbox ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0",
        "ALTER TABLE outbox ADD COLUMN next_attempt_at TEXT",
        "ALTER TABLE outbox ADD COLUMN claimed_by TEXT",
        "ALTER TABLE outbox ADD COLUMN claimed_until TEXT",
        "ALTER TABLE outbox ADD COLUMN last_error TEXT",
    },
    {
        // 3: the nick's life after confirmation: approval with a purchase deadline and a
        // payment key, refusal, lapse, the payment notice, the purchase's reference, the
        // audit of every step, and failed payment keys counted for throttling.
        "ALTER TABLE applications ADD COLUMN approved_at TEXT",
        "ALTER TABLE applications ADD COLUMN purchase_deadline TEXT",
        "ALTER TABLE applications ADD COLUMN payment_key_hash TEXT",
        "ALTER TABLE applications ADD COLUMN refusal_reason TEXT",
        "ALTER TABLE applications ADD COLUMN bought_reference TEXT",
        kEndedStatesStep,
        "CREATE INDEX applications_deadline ON applications (state, purchase_deadline)",
        "CREATE TABLE payment_notices ("
        " application_id INTEGER PRIMARY KEY REFERENCES applications (id),"
        " reference TEXT NOT NULL,"
        " amount TEXT NOT NULL,"
        " paid_on TEXT NOT NULL,"
        " note TEXT,"
        " sender TEXT,"
        " created_at TEXT NOT NULL,"
        " changed_at TEXT NOT NULL)",
        "CREATE TABLE audit ("
        " id %ID%,"
        " application_id INTEGER REFERENCES applications (id),"
        " nick%BLOB% NOT NULL,"
        " actor TEXT NOT NULL,"
        " action TEXT NOT NULL,"
        " detail TEXT,"
        " at TEXT NOT NULL)",
        "CREATE INDEX audit_application ON audit (application_id)",
        "CREATE TABLE failures (subject TEXT NOT NULL, at TEXT NOT NULL)",
        "CREATE INDEX failures_subject ON failures (subject, at)",
    },
    {
        // 4: nicks that look alike are one nick for "taken": lookAlikeKey(nick) beside each.
        "ALTER TABLE applications ADD COLUMN nick_alike%BLOB%",
        "ALTER TABLE members ADD COLUMN nick_alike%BLOB%",
        kLookAlikeKeysStep,
        "CREATE INDEX applications_live_nick_alike ON applications (nick_alike) WHERE " LIVE_STATE,
        "CREATE INDEX members_nick_alike ON members (nick_alike)",
    },
};

// Qt keeps connections in one process-wide table by name, so two Stores alive at once need
// different names. It is atomic because Stores may be made on different threads; only uniqueness
// matters, so relaxed order is enough.
QAtomicInteger<int> connectionCounter;

// Reads back what storedTime() wrote; NULL or unreadable text gives an invalid QDateTime.
QDateTime parsedTime(const QVariant &v)
{
    return QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
}

// A text that may be NULL in the table.
QVariant nullableText(const QString &s)
{
    // The null carries the string type, so an SQL NULL is bound rather than an empty text. For
    // claimed_by this matters: IS NULL is what the mail queries test.
    return s.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(s);
}

// Expiry; the caller adds which rows.
#define EXPIRE_APPLICATIONS "UPDATE applications SET state = 'expired', " WIPE_APPLICATION ", changed_at = ?"

// Serialises schema changes of server processes that start at once on one PostgreSQL database.
constexpr int kMigrationLock = 6990;
// A nick may be claimed by a registration (applications) or by the operator adding members
// (members). Each checks the other's table and inserts into its own, so on PostgreSQL neither
// would see the other's uncommitted row: registrations hold this lock shared, adding members
// holds it alone. (SQLite has one writer at a time already.)
constexpr int kNickClaimLock = 6991;
// Two registrations of look-alike nicks insert different nick_key values, so no unique index
// stops the second: on PostgreSQL each holds this lock, with its key's number, from its check
// to its commit. (Two 32-bit numbers: a space apart from the locks above.)
constexpr int kLookAlikeLock = 6992;

// A registration that loses a race on the unique indexes is tried again: the second try sees
// the winner's committed row and answers "taken".
constexpr int kRegisterTries = 3;

} // namespace

// Compares exactly, case included. A state that the table's CHECK gains has to be added here as
// well, or it is answered false.
bool isApplicationState(const QString &s)
{
    for (const char *k : {state::kPending, state::kConfirmed, state::kApproved, state::kBought, state::kExpired,
                          state::kRefused, state::kLapsed})
        if (s == QLatin1String(k))
            return true;
    return false;
}

// The key under which nicks are stored and looked up, beside the spelling that was typed. Rows
// already written hold its old results, so a change here needs a migration that computes nick_key
// again.
QByteArray nickKey(const QByteArray &nick)
{
    return cp1254::upperAscii(nick);
}

// Each part is padded with zeros: 09:05:07.040 sorts before 10:00:00.000 as text, where 9:05 would
// sort after 10:00.
QString storedTime(const QDateTime &t)
{
    // Fixed width, UTC: text order is time order, so cut-offs compare in SQL.
    return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

Store::Store()
    : connectionName_(QStringLiteral("zazirod-store-%1").arg(connectionCounter.fetchAndAddRelaxed(1)))
{
}

// Queries go first, and the QSqlDatabase handle leaves its scope before removeDatabase(): Qt
// requires that nothing still uses a connection when it is removed. used_ holds plain pointers
// into statements_, so it is emptied before them.
Store::~Store()
{
    used_.clear();
    statements_.clear();
    {
        QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(connectionName_);
}

// Runs on every way out of a method that holds a Use. A SELECT not read to its end would otherwise
// stay active and, in SQLite, keep its read transaction open. It finishes whatever used_ holds, so
// a method that calls another one with a Use loses its own open results.
Store::Use::~Use()
{
    for (QSqlQuery *q : store.used_)
        q->finish();
    store.used_.clear();
}

// Returns false so that callers can record and report in one statement. A later success in exec()
// resets neither failed_ nor lastError_, so they describe the last failure, not the last call.
bool Store::fail(const QString &what)
{
    lastError_ = what;
    failed_ = true;
    return false;
}

bool Store::exec(QSqlQuery &q)
{
    // Its prepare failed: that is the reason to give, not what running it unprepared says.
    if (const auto bad = unprepared_.find(&q); bad != unprepared_.end())
        return fail(bad->second);
    if (q.exec())
        return true;
    return fail(q.lastError().text());
}

// The scheme alone picks the driver; other text, even a mistyped scheme, is taken as an SQLite
// file name.
bool Store::isUrl(const QString &database)
{
    return database.startsWith(QLatin1String("postgresql://")) || database.startsWith(QLatin1String("postgres://"));
}

// The replacement for %BLOB% brings its own leading blank: nick%BLOB% NOT NULL becomes nick BYTEA
// NOT NULL or nick BLOB NOT NULL. Text without placeholders comes back unchanged.
QString Store::dialect(const char *sql) const
{
    QString s = QString::fromLatin1(sql);
    const bool pg = driver_ == Driver::PostgreSQL;
    s.replace(QLatin1String("%ID%"),
              pg ? QLatin1String("BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY")
                 : QLatin1String("INTEGER PRIMARY KEY"));
    s.replace(QLatin1String("%BLOB%"), pg ? QLatin1String(" BYTEA") : QLatin1String(" BLOB"));
    // SQLite's writer holds the whole database already (BEGIN IMMEDIATE); PostgreSQL locks the row.
    s.replace(QLatin1String("%FOR_UPDATE%"), pg ? QLatin1String(" FOR UPDATE") : QLatin1String(""));
    return s;
}

// Prepares a statement on first use and binds the values by position, so they must stand in the
// order of the question marks. A second call with the same SQL finishes the first result and binds
// over it, so one statement cannot serve two open results. A failed prepare still returns a query:
// exec() then gives the stored reason.
QSqlQuery &Store::prepared(const char *sql, std::initializer_list<QVariant> values)
{
    std::unique_ptr<QSqlQuery> &q = statements_[sql];
    // A statement that could not be prepared is tried afresh, since the cause may have passed. Its
    // entry in unprepared_ is keyed by address and goes before the object does, because the new
    // query may get the same address.
    if (!q || unprepared_.count(q.get())) {
        if (q)
            unprepared_.erase(q.get());
        q = std::make_unique<QSqlQuery>(QSqlDatabase::database(connectionName_, false));
        // PostgreSQL's forward-only mode streams rows, and the next statement would cut them off.
        q->setForwardOnly(driver_ == Driver::SQLite);
        if (!q->prepare(dialect(sql))) {
            fail(q->lastError().text());
            unprepared_[q.get()] = lastError_;
        }
    } else {
        q->finish();
    }
    int i = 0;
    for (const QVariant &v : values)
        q->bindValue(i++, v);
    used_.push_back(q.get());
    return *q;
}

// PostgreSQL gives an SQLSTATE. SQLite gives either its primary constraint code 19 or an extended
// code whose low byte is 19: 2067 = 8 * 256 + 19 and 1555 = 6 * 256 + 19.
bool Store::isUniqueViolation(const QSqlQuery &q) const
{
    const QString code = q.lastError().nativeErrorCode();
    if (driver_ == Driver::PostgreSQL)
        return code == QLatin1String("23505");
    return code == QLatin1String("19") || code == QLatin1String("2067") || code == QLatin1String("1555");
}

// Both branches end in migrate(), so a store that opened has had its schema brought up to the
// limit upTo. With mustExist a missing store is an error instead of being created. On failure the
// reason goes to error, when given, and to lastError_. The first two arguments are kept because
// reopen() uses them again.
bool Store::open(const QString &database, int busyTimeoutMs, QString *error, bool mustExist, int upTo)
{
    const auto bad = [&](const QString &what) {
        if (error)
            *error = what;
        fail(what);
        return false;
    };
    database_ = database;
    busyTimeoutMs_ = busyTimeoutMs;
    driver_ = isUrl(database) ? Driver::PostgreSQL : Driver::SQLite;
    if (driver_ == Driver::PostgreSQL) {
        const QUrl url(database, QUrl::StrictMode);
        // The path includes its slash, so /store has size 6 and names store, while a bare / has
        // size 1 and names nothing.
        if (!url.isValid() || url.host().isEmpty() || url.path().size() < 2)
            return bad(QStringLiteral("--database takes postgresql://user@host:port/database"));
        if (!url.password().isEmpty())
            return bad(QStringLiteral("no password in the database URL: put it in PGPASSWORD or ~/.pgpass"));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName_);
        if (!db.isValid())
            return bad(QStringLiteral("the PostgreSQL driver of Qt SQL is missing (Debian: libqt6sql6-psql)"));
        db.setHostName(url.host());
        db.setPort(url.port(5432));
        db.setUserName(url.userName());
        db.setDatabaseName(url.path().mid(1));
        // The URL's query items become connection options: ?sslmode=require gives
        // sslmode=require;connect_timeout=5.
        QStringList options;
        const QUrlQuery query(url);
        for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded))
            options << key + QLatin1Char('=') + value;
        // A server that does not answer must not hold a reconnection for long.
        if (!query.hasQueryItem(QStringLiteral("connect_timeout")))
            options << QStringLiteral("connect_timeout=5");
        db.setConnectOptions(options.join(QLatin1Char(';')));
        const QString shown = url.toString(QUrl::RemovePassword | QUrl::RemoveQuery);
        if (!db.open())
            return bad(QStringLiteral("cannot open %1: %2").arg(shown, db.lastError().text()));
        // The advisory lock belongs to the session, not to a transaction, so it spans the separate
        // transactions of the migration steps and has to be released by hand on each way out once
        // it is held.
        QSqlQuery q(db);
        // Waiting for a row another server holds is bounded like SQLite's busy time-out.
        if (!q.exec(QStringLiteral("SET lock_timeout = %1").arg(busyTimeoutMs)) ||
            !q.exec(QStringLiteral("SET client_min_messages = warning")) ||
            !q.exec(QStringLiteral("SELECT pg_advisory_lock(%1)").arg(kMigrationLock)))
            return bad(QStringLiteral("cannot set up %1: %2").arg(shown, q.lastError().text()));
        if (mustExist) {
            if (!q.exec(QStringLiteral("SELECT to_regclass('schema_migrations') IS NOT NULL")) || !q.next()) {
                // Taken before the unlock, which runs on the same query and replaces its error.
                const QString why = q.lastError().text();
                q.exec(QStringLiteral("SELECT pg_advisory_unlock(%1)").arg(kMigrationLock));
                return bad(QStringLiteral("cannot read %1: %2").arg(shown, why));
            }
            // Without this check migrate() would build a whole new store in a database named by
            // mistake.
            if (!q.value(0).toBool()) {
                q.exec(QStringLiteral("SELECT pg_advisory_unlock(%1)").arg(kMigrationLock));
                return bad(QStringLiteral("no store in %1").arg(shown));
            }
        }
        const bool migrated = migrate(upTo);
        q.exec(QStringLiteral("SELECT pg_advisory_unlock(%1)").arg(kMigrationLock));
        return migrated || bad(lastError_);
    }
    // Opening an SQLite file that is not there creates it, so its absence has to be found
    // beforehand.
    if (mustExist && !QFileInfo(database).isFile())
        return bad(QStringLiteral("no store at %1").arg(QFileInfo(database).absoluteFilePath()));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName_);
    db.setDatabaseName(database);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs));
    if (!db.open())
        return bad(QStringLiteral("cannot open %1: %2").arg(database, db.lastError().text()));
    QSqlQuery q(db);
    // WAL: readers do not block the writer; FULL: a commit is on disk before the reply.
    if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")))
        return bad(QStringLiteral("cannot use %1: %2").arg(database, q.lastError().text()));
    if (!q.next())
        return bad(QStringLiteral("cannot use %1: it gives no journal mode").arg(database));
    const QString mode = q.value(0).toString();
    if (mode.compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        return bad(QStringLiteral("cannot switch %1 to WAL mode (it stays in %2 mode)").arg(database, mode));
    q.finish();
    if (!q.exec(QStringLiteral("PRAGMA synchronous=FULL")) || !q.exec(QStringLiteral("PRAGMA foreign_keys=ON")))
        return bad(QStringLiteral("cannot set up %1: %2").arg(database, q.lastError().text()));
    if (!migrate(upTo))
        return bad(QStringLiteral("cannot use %1: %2").arg(database, lastError_));
    return true;
}

// Copies an SQLite store while others use it. The target must not exist: that is checked at the
// start, and QFile::rename() does not overwrite either, so a file that appears meanwhile is kept.
// A failure after the partial file is made removes it.
bool Store::backupTo(const QString &path, QString *error)
{
    const auto bad = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (driver_ != Driver::SQLite)
        return bad(QStringLiteral("backup copies an SQLite store; back up PostgreSQL with pg_dump"));
    if (QFileInfo::exists(path))
        return bad(QStringLiteral("%1 exists already").arg(path));
    // Written under another name and renamed when whole: a cut-off copy never takes the name.
    const QString partial = path + QStringLiteral(".partial");
    // NewOnly below refuses a partial file that is already there, so two copies to one name at
    // once cannot write into the same file.
    QFile out(partial);
    // VACUUM INTO writes into an empty file: made first, so that it is private from the start.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return bad(QStringLiteral("cannot make %1: %2").arg(partial, out.errorString()));
    out.close();
    QSqlQuery q(QSqlDatabase::database(connectionName_, false));
    // One read transaction: the copy is the store as it was at one moment; writers go on.
    if (!q.prepare(QStringLiteral("VACUUM INTO ?"))) {
        QFile::remove(partial);
        return bad(QStringLiteral("cannot copy the store: %1").arg(q.lastError().text()));
    }
    q.addBindValue(partial);
    if (!q.exec()) {
        QFile::remove(partial);
        return bad(QStringLiteral("cannot copy the store: %1").arg(q.lastError().text()));
    }
    q.finish();
    if (!QFile::rename(partial, path)) {
        QFile::remove(partial);
        return bad(QStringLiteral("cannot name the copy %1").arg(path));
    }
    return true;
}

bool Store::checkWritable(QString *error)
{
    // A real write, undone: a file opened read-only, a full disk or a read-only PostgreSQL
    // replica fail here rather than on the first registration.
    Use use{*this};
    if (!beginWrite() || !exec(prepared("UPDATE schema_migrations SET applied_at = applied_at"
                                        " WHERE version = (SELECT MAX(version) FROM schema_migrations)",
                                        {}))) {
        const QString why = lastError_;
        rollback();
        if (error)
            *error = QStringLiteral("the store takes no writes: %1").arg(why);
        return false;
    }
    rollback();
    return true;
}

// Asks the database for a row, since a connection that was cut can still look open on this side.
bool Store::alive()
{
    QSqlQuery q(QSqlDatabase::database(connectionName_, false));
    return q.exec(QStringLiteral("SELECT 1")) && q.next();
}

// For a connection that has died. Statements are bound to the old connection and go with it;
// unprepared_ is keyed by their addresses, so it is emptied too. mustExist is set: an SQLite file
// that has vanished is reported, not replaced by an empty store.
bool Store::reopen()
{
    used_.clear();
    statements_.clear();
    unprepared_.clear();
    {
        QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(connectionName_);
    return open(database_, busyTimeoutMs_, nullptr, true);
}

// What this starts has to be ended with commit() or rollback(). SQLite waits here for another
// writer, up to the busy time-out; PostgreSQL waits later, at the rows.
bool Store::beginWrite()
{
    QSqlQuery q(QSqlDatabase::database(connectionName_, false));
    // SQLite: take the write lock at once, so that two writers never deadlock on an upgrade.
    // PostgreSQL: rows are locked as they are touched; unique indexes settle the races.
    if (!q.exec(driver_ == Driver::SQLite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN")))
        return fail(q.lastError().text());
    return true;
}

// These locks last until commit or rollback, so this must be called inside a transaction; outside
// one, the lock would be gone as soon as the statement ended. On SQLite it does nothing, as BEGIN
// IMMEDIATE already keeps other writers out.
bool Store::lockNickClaims(bool alone)
{
    if (driver_ != Driver::PostgreSQL)
        return true;
    QSqlQuery q(QSqlDatabase::database(connectionName_, false));
    if (!q.exec(QStringLiteral("SELECT %1(%2)")
                    .arg(alone ? QLatin1String("pg_advisory_xact_lock") : QLatin1String("pg_advisory_xact_lock_shared"))
                    .arg(kNickClaimLock)))
        return fail(q.lastError().text());
    return true;
}

// The transaction for addMember() over a whole file. It holds the nick claims alone, so on
// PostgreSQL registrations wait until the caller commits or rolls back. When the lock cannot be
// had, the transaction is ended here.
bool Store::begin()
{
    if (!beginWrite())
        return false;
    if (lockNickClaims(true))
        return true;
    rollback();
    return false;
}

// A failed commit leaves the ending to the caller: SQLite, for one, keeps the transaction open
// when it is busy, so a rollback has to follow.
bool Store::commit()
{
    QSqlQuery q(QSqlDatabase::database(connectionName_, false));
    if (!q.exec(QStringLiteral("COMMIT")))
        return fail(q.lastError().text());
    return true;
}

// The outcome is not recorded, so lastError_ keeps the failure that led here, and a call with no
// transaction open does no harm.
void Store::rollback()
{
    QSqlQuery q(QSqlDatabase::database(connectionName_, false));
    q.exec(QStringLiteral("ROLLBACK"));
}

// 0 for a table without rows, which is a new store; -1 when it cannot be read.
int Store::schemaVersion()
{
    QSqlQuery q(QSqlDatabase::database(connectionName_, false));
    if (!q.exec(QStringLiteral("SELECT COALESCE(MAX(version), 0) FROM schema_migrations")) || !q.next())
        return -1;
    return q.value(0).toInt();
}

// Runs the steps between the version found and the limit, each in its own transaction. A store at
// version 2 with a limit of 4 runs kMigrations[2] and kMigrations[3]. A failure undoes its own
// step only, and the next open goes on from there.
bool Store::migrate(int upTo)
{
    QSqlQuery q(QSqlDatabase::database(connectionName_, false));
    if (!q.exec(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL)")))
        return fail(q.lastError().text());
    const int have = schemaVersion();
    if (have < 0)
        return fail(QStringLiteral("cannot read the schema version"));
    if (have > kSchemaVersion)
        return fail(QStringLiteral("the database has schema version %1; this server knows up to %2")
                        .arg(have)
                        .arg(kSchemaVersion));
    for (int v = have + 1; v <= std::min(upTo, kSchemaVersion); ++v) {
        const auto &step = kMigrations[std::size_t(v - 1)];
        // SQLite builds a table again only with foreign keys off, which a transaction cannot change.
        const bool rebuilds = driver_ == Driver::SQLite &&
                              std::find(step.begin(), step.end(), kEndedStatesStep) != step.end();
        if (rebuilds)
            q.exec(QStringLiteral("PRAGMA foreign_keys=OFF"));
        const auto keysBack = qScopeGuard([&] {
            if (rebuilds)
                q.exec(QStringLiteral("PRAGMA foreign_keys=ON"));
        });
        if (!beginWrite())
            return false;
        for (const char *sql : step) {
            // The two markers are told by their address, not their text, so a step list must name
            // the constants themselves.
            const bool own = sql == kEndedStatesStep || sql == kLookAlikeKeysStep;
            const bool ok = sql == kEndedStatesStep     ? addEndedStates()
                            : sql == kLookAlikeKeysStep ? fillLookAlikeKeys()
                                                        : q.exec(dialect(sql));
            if (!ok) {
                // The two own steps run on queries of their own and leave their reason in
                // lastError_, not in q.
                const QString e = own ? lastError_ : q.lastError().text();
                rollback();
                return fail(QStringLiteral("migration %1: %2").arg(v).arg(e));
            }
        }
        if (rebuilds && (!q.exec(QStringLiteral("PRAGMA foreign_key_check")) || q.next())) {
            rollback();
            return fail(QStringLiteral("migration %1: a foreign key does not hold").arg(v));
        }
        // The version is recorded in the step's own transaction, so the schema and its number
        // cannot part.
        QSqlQuery mark(QSqlDatabase::database(connectionName_, false));
        mark.prepare(QStringLiteral("INSERT INTO schema_migrations (version, applied_at) VALUES (?, ?)"));
        mark.addBindValue(v);
        mark.addBindValue(storedTime(QDateTime::currentDateTimeUtc()));
        if (!exec(mark) || !commit()) {
            rollback();
            return fail(QStringLiteral("migration %1 not recorded").arg(v));
        }
    }
    return true;
}

// Runs inside the migration's transaction. Rows are read into memory before the first update, so
// that a table is not changed under its own open SELECT.
bool Store::fillLookAlikeKeys()
{
    QSqlQuery q(QSqlDatabase::database(connectionName_, false));
    for (const char *table : {"applications", "members"}) {
        if (!q.exec(QStringLiteral("SELECT id, nick FROM %1").arg(QLatin1String(table))))
            return fail(q.lastError().text());
        std::vector<std::pair<qint64, QByteArray>> keys;
        while (q.next())
            keys.emplace_back(q.value(0).toLongLong(), lookAlikeKey(q.value(1).toByteArray()));
        q.finish();
        QSqlQuery set(QSqlDatabase::database(connectionName_, false));
        if (!set.prepare(QStringLiteral("UPDATE %1 SET nick_alike = ? WHERE id = ?").arg(QLatin1String(table))))
            return fail(set.lastError().text());
        for (const auto &[id, key] : keys) {
            set.bindValue(0, key);
            set.bindValue(1, id);
            if (!set.exec())
                return fail(set.lastError().text());
        }
    }
    return true;
}

// Widens the allowed states and moves the partial indexes from "not expired" to LIVE_STATE.
// migrate() wraps it in a transaction and, on SQLite, turns foreign keys off around it.
bool Store::addEndedStates()
{
    QSqlQuery q(QSqlDatabase::database(connectionName_, false));
    // Each call reuses q, so results have to be copied out before the next statement runs.
    const auto run = [&](const QString &sql) { return q.exec(sql) || fail(q.lastError().text()); };
    const QString live = QStringLiteral(LIVE_STATE);
    // Matches the condition as SQLite keeps it, state <> 'expired', and as PostgreSQL prints it
    // back, (state <> 'expired'::text).
    static const QRegularExpression notExpired(QStringLiteral("\\(?state <> 'expired'(::text)?\\)?"));
    const QString states = QStringLiteral(
        "CHECK (state IN ('pending','confirmed','approved','bought','expired','refused','lapsed'))");
    if (driver_ == Driver::PostgreSQL) {
        // PostgreSQL gave the unnamed check of the first migration this name by its own rule:
        // table, column, check.
        if (!run(QStringLiteral("ALTER TABLE applications DROP CONSTRAINT applications_state_check")) ||
            !run(QStringLiteral("ALTER TABLE applications ADD CONSTRAINT applications_state_check ") + states))
            return false;
        if (!run(QStringLiteral("SELECT indexname, indexdef FROM pg_indexes WHERE tablename = 'applications'"
                                " AND indexdef LIKE '%expired%'")))
            return false;
        std::vector<std::pair<QString, QString>> indexes;
        while (q.next())
            indexes.emplace_back(q.value(0).toString(), q.value(1).toString());
        // The printed definition is a complete CREATE INDEX with the name in it, so it can be run
        // again once its condition has been replaced.
        for (auto &[name, definition] : indexes)
            if (!run(QStringLiteral("DROP INDEX ") + name) ||
                !run(definition.replace(notExpired, QLatin1Char('(') + live + QLatin1Char(')'))))
                return false;
        return true;
    }
    // SQLite: the table again under its own definition with the new states, its rows, its indexes.
    if (!run(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'applications'")) ||
        !q.next())
        return fail(QStringLiteral("no applications table"));
    // Starting from the stored definition keeps the columns that later ALTERs added, in their
    // order, which SELECT * below depends on.
    QString table = q.value(0).toString();
    static const QRegularExpression oldStates(QStringLiteral("CHECK \\(state IN \\([^)]*\\)\\)"));
    // Without this, a table whose check is written differently would be rebuilt with its old
    // states and no error.
    if (!table.contains(oldStates))
        return fail(QStringLiteral("the applications table has no state check"));
    table.replace(oldStates, states);
    table.replace(QRegularExpression(QStringLiteral("^CREATE TABLE \"?applications\"?")),
                  QStringLiteral("CREATE TABLE applications_rebuilt"));
    if (!run(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'applications'"
                            " AND sql IS NOT NULL")))
        return false;
    // Dropping the table drops its indexes, so their definitions are collected beforehand. Those
    // SQLite made by itself have no SQL and are left out.
    QStringList indexes;
    while (q.next())
        indexes << q.value(0).toString().replace(notExpired, live);
    // The new table is filled under another name and takes the old one at the end, so the
    // references in other tables, which go by name, hold again.
    return run(table) && run(QStringLiteral("INSERT INTO applications_rebuilt SELECT * FROM applications")) &&
           run(QStringLiteral("DROP TABLE applications")) &&
           run(QStringLiteral("ALTER TABLE applications_rebuilt RENAME TO applications")) &&
           std::all_of(indexes.begin(), indexes.end(), run);
}

// Application, mail row and audit entry are written in one transaction, so none is kept without
// the others. The same nick with the same address renews a pending application; otherwise the nick
// is checked before the address, which decides the answer when both are taken. message is called
// inside the transaction, at most once, when the id is known.
Store::RegisterOutcome Store::registerApplication(const NewApplication &a, const QByteArray &recipient,
                                                  const QDateTime &now, const std::function<QByteArray(qint64)> &message,
                                                  const MailClaim &claim)
{
    Use use{*this};
    RegisterOutcome out;
    const QByteArray nick = nickKey(a.nick);
    const QByteArray alike = lookAlikeKey(a.nick);
    const QByteArray mail = cp1254::upperAscii(a.mail);
    const QString t = storedTime(now);
    for (int attempt = 0; attempt < kRegisterTries; ++attempt) {
        if (!beginWrite())
            return out;
        const auto abandon = [&](RegisterResult r) {
            rollback();
            out.result = r;
            return out;
        };
        if (!lockNickClaims(false))
            return abandon(RegisterResult::Fault);
        // The same nick and address, still unconfirmed: the applicant asking again.
        QSqlQuery &again = prepared("SELECT id FROM applications WHERE nick_key = ? AND email_key = ?"
                                    " AND state = 'pending'%FOR_UPDATE%",
                                    {nick, mail});
        if (!exec(again))
            return abandon(RegisterResult::Fault);
        // 0 stands for no such application; generated ids start at 1.
        qint64 applicationId = again.next() ? again.value(0).toLongLong() : 0;
        again.finish();
        if (applicationId) {
            // created_at is set anew as well, so the time allowed for confirming starts over.
            QSqlQuery &renew = prepared(
                "UPDATE applications SET nick = ?, email = ?, password_hash = ?, code_hash = ?, first_name = ?,"
                " surname = ?, gender = ?, age = ?, city = ?, confirmation_code = ?, program_version = ?,"
                " created_at = ?, changed_at = ? WHERE id = ?",
                {a.nick, a.mail, QString::fromLatin1(a.passwordHash), QString::fromLatin1(a.codeHash), a.firstName,
                 a.surname, a.gender, a.age, a.city, QString::fromLatin1(a.confirmationCode), a.version, t, t,
                 applicationId});
            // The old code's mail goes nowhere now, unless it is being sent this moment.
            QSqlQuery &stale = prepared("DELETE FROM outbox WHERE application_id = ? AND delivered_at IS NULL"
                                        " AND (claimed_until IS NULL OR claimed_until < ?)",
                                        {applicationId, t});
            if (!exec(renew) || !exec(stale))
                return abandon(RegisterResult::Fault);
            out.replaced = true;
        } else {
            if (driver_ == Driver::PostgreSQL &&
                !exec(prepared("SELECT pg_advisory_xact_lock(?, ?)", {kLookAlikeLock, lookAlikeLockKey(alike)})))
                return abandon(RegisterResult::Fault);
            // nick_key too: a row written by a server of the version before has no look-alike key.
            QSqlQuery &taken = prepared("SELECT 1 FROM applications WHERE (nick_alike = ? OR nick_key = ?) AND " LIVE_STATE
                                        " UNION ALL SELECT 1 FROM members WHERE nick_alike = ? OR nick_key = ?",
                                        {alike, nick, alike, nick});
            if (!exec(taken))
                return abandon(RegisterResult::Fault);
            // A hit in either table counts. The same nick with another address ends here too, even
            // while its application is still pending.
            if (taken.next())
                return abandon(RegisterResult::NickTaken);
            QSqlQuery &used = prepared("SELECT 1 FROM applications WHERE email_key = ? AND " LIVE_STATE ""
                                       " UNION ALL SELECT 1 FROM members WHERE email_key = ?",
                                       {mail, mail});
            if (!exec(used))
                return abandon(RegisterResult::Fault);
            if (used.next())
                return abandon(RegisterResult::MailTaken);

            QSqlQuery &insert = prepared(
                "INSERT INTO applications (nick, nick_key, nick_alike, email, email_key, password_hash, code_hash,"
                " first_name, surname, gender, age, city, confirmation_code, program_version, state, created_at,"
                " changed_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'pending', ?, ?) RETURNING id",
                {a.nick, nick, alike, a.mail, mail, QString::fromLatin1(a.passwordHash), QString::fromLatin1(a.codeHash),
                 a.firstName, a.surname, a.gender, a.age, a.city, QString::fromLatin1(a.confirmationCode), a.version,
                 t, t});
            if (!exec(insert) || !insert.next()) {
                // In PostgreSQL the failed insert has spoiled the transaction, so the next try
                // needs a new one. If the winner's row has the same nick and address and is
                // pending, that try renews it. failed_ is cleared because a lost race is no fault
                // of the store.
                if (isUniqueViolation(insert)) {
                    rollback();
                    failed_ = false;
                    continue; // another server took the nick or the address a moment ago
                }
                return abandon(RegisterResult::Fault);
            }
            applicationId = insert.value(0).toLongLong();
            insert.finish();
        }

        // The row is born claimed when claim names an owner, so that another server's dueMail()
        // passes it over while this one sends it. Without an owner both columns are NULL and the
        // mail is free for the first taker.
        QSqlQuery &mailRow = prepared("INSERT INTO outbox (application_id, recipient, message, created_at,"
                                      " claimed_by, claimed_until) VALUES (?, ?, ?, ?, ?, ?) RETURNING id",
                                      {applicationId, recipient, message(applicationId), t, nullableText(claim.owner),
                                       nullableText(claim.owner.isEmpty() ? QString() : storedTime(claim.until))});
        if (!exec(mailRow) || !mailRow.next())
            return abandon(RegisterResult::Fault);
        out.mailId = mailRow.value(0).toLongLong();
        mailRow.finish();
        if (!record(applicationId, a.nick, QStringLiteral("applicant"),
                    out.replaced ? "registered again" : "registered", QString(), now))
            return abandon(RegisterResult::Fault);
        if (!commit())
            return abandon(RegisterResult::Fault);
        out.result = RegisterResult::Registered;
        return out;
    }
    // Three lost races in a row are answered as a fault.
    out.result = RegisterResult::Fault;
    return out;
}

// nullopt means pending, the one case that needs confirm()'s write lock. A live application in a
// later state counts as confirmed, so asking twice gets the same answer. An expired row is looked
// for only when there is no live one, since the same nick and address may have both.
std::optional<Store::ConfirmResult> Store::peekConfirm(const QByteArray &nick, const QByteArray &mail)
{
    Use use{*this};
    const QByteArray nk = nickKey(nick);
    const QByteArray mk = cp1254::upperAscii(mail);
    // A live application decides; only a pending one needs the writer. Neither of the other
    // answers can be undone by a writer in between (a confirmed application never goes back to
    // pending; an expired row stays expired).
    QSqlQuery &look = prepared("SELECT state FROM applications WHERE nick_key = ? AND email_key = ? AND " LIVE_STATE "",
                               {nk, mk});
    if (!exec(look))
        return ConfirmResult::Fault;
    if (look.next()) {
        if (look.value(0).toString() == QLatin1String(state::kPending))
            return std::nullopt;
        return ConfirmResult::Confirmed;
    }
    look.finish();
    QSqlQuery &gone =
        prepared("SELECT 1 FROM applications WHERE nick_key = ? AND email_key = ? AND state = 'expired'", {nk, mk});
    if (!exec(gone))
        return ConfirmResult::Fault;
    return gone.next() ? ConfirmResult::Expired : ConfirmResult::NotPending;
}

// Answers from a plain read where it can, and otherwise decides again under the lock. An
// application past the cut-off expires here even if expire() has not run since.
Store::ConfirmResult Store::confirm(const QByteArray &nick, const QByteArray &mail, const QDateTime &now,
                                    const QDateTime &cutoff)
{
    // Read first: a confirmation asked again, or one of nothing, changes nothing and takes
    // no write lock.
    if (const auto known = peekConfirm(nick, mail))
        return *known;
    // Made after peekConfirm() has returned, since that method's own Use finishes everything in
    // used_.
    Use use{*this};
    const QByteArray nk = nickKey(nick);
    const QByteArray mk = cp1254::upperAscii(mail);
    // No live application: one that expired is told apart from none at all.
    const auto expiredOrNone = [&] {
        QSqlQuery &gone = prepared(
            "SELECT 1 FROM applications WHERE nick_key = ? AND email_key = ? AND state = 'expired'", {nk, mk});
        if (!exec(gone))
            return ConfirmResult::Fault;
        const bool expired = gone.next();
        gone.finish();
        return expired ? ConfirmResult::Expired : ConfirmResult::NotPending;
    };

    // A pending one: decided again under the write lock, since it may change meanwhile.
    if (!beginWrite())
        return ConfirmResult::Fault;
    // Each way out after beginWrite() has succeeded passes through here, the ones that changed
    // nothing too, so that no transaction stays open. Success is answered only after the commit.
    const auto end = [&](ConfirmResult r) {
        if (r == ConfirmResult::Fault || !commit()) {
            rollback();
            return ConfirmResult::Fault;
        }
        return r;
    };
    QSqlQuery &live = prepared("SELECT id, state, created_at FROM applications"
                               " WHERE nick_key = ? AND email_key = ? AND " LIVE_STATE "%FOR_UPDATE%",
                               {nk, mk});
    if (!exec(live))
        return end(ConfirmResult::Fault);
    if (live.next()) {
        const qint64 id = live.value(0).toLongLong();
        const QString st = live.value(1).toString();
        const QString created = live.value(2).toString();
        live.finish();
        // Confirming again (a reply lost on the way) is still a confirmation.
        if (st != QLatin1String(state::kPending))
            return end(ConfirmResult::Confirmed);
        // Compared as text, which storedTime() makes equal to time order. The comparison is
        // strict, as in expire(): with a cut-off of 12:00:00.000, 11:59:59.999 has expired and
        // 12:00:00.000 can still be confirmed.
        if (created < storedTime(cutoff)) {
            QSqlQuery &x = prepared(EXPIRE_APPLICATIONS " WHERE id = ?", {storedTime(now), id});
            return end(exec(x) && record(id, nick, QStringLiteral("system"), "expired", QString(), now)
                           ? ConfirmResult::Expired
                           : ConfirmResult::Fault);
        }
        QSqlQuery &c = prepared("UPDATE applications SET state = 'confirmed', changed_at = ? WHERE id = ?",
                                {storedTime(now), id});
        // The new state and its audit entry stand or fall together: a failed entry undoes the
        // confirmation.
        return end(exec(c) && record(id, nick, QStringLiteral("applicant"), "confirmed", QString(), now)
                       ? ConfirmResult::Confirmed
                       : ConfirmResult::Fault);
    }
    return end(expiredOrNone());
}

// The number of applications expired, or -1. Both statements carry the same condition and must
// keep it, or the audit would name other rows than the update changes.
int Store::expire(const QDateTime &now, const QDateTime &cutoff)
{
    Use use{*this};
    if (!beginWrite())
        return -1;
    const QString t = storedTime(now);
    const QString before = storedTime(cutoff);
    // The audit first, while the rows are still pending.
    QSqlQuery &noted = prepared("INSERT INTO audit (application_id, nick, actor, action, detail, at)"
                                " SELECT id, nick, 'system', 'expired', NULL, ? FROM applications"
                                " WHERE state = 'pending' AND created_at < ?",
                                {t, before});
    QSqlQuery &x = prepared(EXPIRE_APPLICATIONS " WHERE state = 'pending' AND created_at < ?", {t, before});
    if (!exec(noted) || !exec(x)) {
        rollback();
        return -1;
    }
    const int n = x.numRowsAffected();
    if (!commit()) {
        rollback();
        return -1;
    }
    return n;
}

// Takes in mail that is claimed or waiting for a retry as well, lowest id first. An empty list can
// also mean that the query failed.
std::vector<PendingMail> Store::undeliveredMail()
{
    Use use{*this};
    std::vector<PendingMail> out;
    QSqlQuery &q =
        prepared("SELECT id, recipient, message, attempts FROM outbox WHERE delivered_at IS NULL ORDER BY id", {});
    if (!exec(q))
        return out;
    while (q.next())
        out.push_back({q.value(0).toLongLong(), q.value(1).toByteArray(), q.value(2).toByteArray(), q.value(3).toInt()});
    return out;
}

// Undelivered mail is not touched, however old. The number deleted, or -1.
int Store::pruneDeliveredMail(const QDateTime &cutoff)
{
    Use use{*this};
    QSqlQuery &q =
        prepared("DELETE FROM outbox WHERE delivered_at IS NOT NULL AND delivered_at < ?", {storedTime(cutoff)});
    if (!exec(q))
        return -1;
    return q.numRowsAffected();
}

// Only looks; takeForSending() does the claiming. A retry is due at its exact time (<=), while a
// claim still holds at its last instant (<): one that runs until 12:00:00.000 is passed over at
// that moment and open a millisecond later.
std::vector<qint64> Store::dueMail(const QDateTime &now, int limit)
{
    Use use{*this};
    std::vector<qint64> ids;
    const QString t = storedTime(now);
    QSqlQuery &due = prepared("SELECT id FROM outbox WHERE delivered_at IS NULL"
                              " AND (next_attempt_at IS NULL OR next_attempt_at <= ?)"
                              " AND (claimed_until IS NULL OR claimed_until < ?) ORDER BY id LIMIT ?",
                              {t, t, limit});
    if (!exec(due))
        return ids;
    while (due.next())
        ids.push_back(due.value(0).toLongLong());
    return ids;
}

// The conditional UPDATE decides between servers: only the one whose update changes the row goes
// on. An owner may take its own claim again, which moves its end; so a row inserted already
// claimed can be picked up by its server at once. nullopt with fault false means there was nothing
// to take, with fault true that a query failed.
std::optional<PendingMail> Store::takeForSending(qint64 mailId, const MailClaim &claim, const QDateTime &now,
                                                bool *fault)
{
    Use use{*this};
    if (fault)
        *fault = false;
    const QString t = storedTime(now);
    QSqlQuery &take = prepared("UPDATE outbox SET claimed_by = ?, claimed_until = ? WHERE id = ?"
                               " AND delivered_at IS NULL"
                               " AND (claimed_by IS NULL OR claimed_by = ? OR claimed_until IS NULL OR claimed_until < ?)",
                               {claim.owner, storedTime(claim.until), mailId, claim.owner, t});
    if (!exec(take)) {
        if (fault)
            *fault = true;
        return std::nullopt;
    }
    // No row changed: another server holds it, it was delivered, or it has been deleted, as
    // registering again does with old mail.
    if (take.numRowsAffected() != 1)
        return std::nullopt;
    // Read after the claim, which keeps other servers off the row meanwhile. A failure here leaves
    // the claim standing until it is released or runs out.
    QSqlQuery &row = prepared("SELECT recipient, message, attempts FROM outbox WHERE id = ?", {mailId});
    if (!exec(row) || !row.next()) {
        if (fault)
            *fault = true;
        return std::nullopt;
    }
    return PendingMail{mailId, row.value(0).toByteArray(), row.value(1).toByteArray(), row.value(2).toInt()};
}

// Takes back the owner's claims whether or not they have run out. Attempts and retry times stay,
// so released mail still waits for its next attempt.
int Store::releaseClaims(const QString &owner)
{
    Use use{*this};
    QSqlQuery &q = prepared("UPDATE outbox SET claimed_by = NULL, claimed_until = NULL WHERE claimed_by = ?"
                            " AND delivered_at IS NULL",
                            {owner});
    if (!exec(q))
        return -1;
    return q.numRowsAffected();
}

// nullopt is a failed query, an empty list is no claims. Owners whose claims have run out are
// listed too.
std::optional<std::vector<QString>> Store::claimOwners()
{
    Use use{*this};
    QSqlQuery &q =
        prepared("SELECT DISTINCT claimed_by FROM outbox WHERE delivered_at IS NULL AND claimed_by IS NOT NULL", {});
    if (!exec(q))
        return std::nullopt;
    std::vector<QString> owners;
    while (q.next())
        owners.push_back(q.value(0).toString());
    return owners;
}

// dueMail() returns plain ids, so its SELECT is finished before the updates begin. The result can
// be shorter than limit, or empty, when other servers take rows in between.
std::vector<PendingMail> Store::claimMail(const MailClaim &claim, const QDateTime &now, int limit)
{
    std::vector<PendingMail> out;
    // Each row is taken under the condition again: of two claimants, one wins.
    for (const qint64 id : dueMail(now, limit))
        if (auto mail = takeForSending(id, claim, now))
            out.push_back(std::move(*mail));
    return out;
}

// True when the statement ran, even if it changed no row; a mail marked twice keeps its first
// delivery time.
bool Store::markDelivered(qint64 mailId, const QString &owner, const QDateTime &now)
{
    Use use{*this};
    // Whoever holds it now: it has gone out, so nobody sends it again.
    Q_UNUSED(owner);
    QSqlQuery &q = prepared("UPDATE outbox SET delivered_at = ?, claimed_by = NULL, claimed_until = NULL,"
                            " last_error = NULL WHERE id = ? AND delivered_at IS NULL",
                            {storedTime(now), mailId});
    return exec(q);
}

// Unlike markDelivered(), this needs the claim still to be the owner's: a late failure must not
// release, or count against, a mail that another server has taken since. The error is cut to 500
// characters.
bool Store::markFailed(qint64 mailId, const QString &owner, const QDateTime &nextAttempt, const QString &error)
{
    Use use{*this};
    QSqlQuery &q = prepared("UPDATE outbox SET attempts = attempts + 1, next_attempt_at = ?, claimed_by = NULL,"
                            " claimed_until = NULL, last_error = ? WHERE id = ? AND claimed_by = ?"
                            " AND delivered_at IS NULL",
                            {storedTime(nextAttempt), error.left(500), mailId, owner});
    return exec(q);
}

// A nick of the other kind is not found. nullopt also stands for a failed query, which lastError_
// then explains.
std::optional<MemberSecrets> Store::memberSecrets(const QByteArray &nick, const char *kind)
{
    Use use{*this};
    QSqlQuery &q = prepared("SELECT id, password_hash, code_hash FROM members WHERE nick_key = ? AND kind = ?",
                            {nickKey(nick), QString::fromLatin1(kind)});
    if (!exec(q) || !q.next())
        return std::nullopt;
    return MemberSecrets{q.value(0).toLongLong(), q.value(1).toString().toLatin1(), q.value(2).toString().toLatin1()};
}

// Adds the normal member's points to the decorated one's, resets the normal one's and records the
// pair in one transaction, so a failure half-way leaves the points as they were.
Store::TransferResult Store::transfer(qint64 decoratedId, qint64 normalId, const QDateTime &now)
{
    Use use{*this};
    if (!beginWrite())
        return TransferResult::Fault;
    const auto abandon = [&](TransferResult r) {
        rollback();
        return r;
    };
    // Either nick in either role blocks a new transfer. The UNIQUE columns alone would not catch a
    // nick that was decorated in one transfer and normal in another.
    QSqlQuery &before = prepared("SELECT 1 FROM transfers WHERE decorated_id IN (?, ?) OR normal_id IN (?, ?)",
                                 {decoratedId, normalId, decoratedId, normalId});
    if (!exec(before))
        return abandon(TransferResult::Fault);
    if (before.next())
        return abandon(TransferResult::AlreadyTransferred);
    before.finish();
    // A game with 100 points on the decorated side and 50 on the normal side ends at 150; a game
    // only the normal one has is inserted with its 50. The cast gives PostgreSQL the type of a
    // parameter that stands alone in a select list.
    QSqlQuery &add = prepared(
        "INSERT INTO member_points (member_id, game, points)"
        " SELECT CAST(? AS BIGINT), game, points FROM member_points WHERE member_id = ?"
        " ON CONFLICT (member_id, game) DO UPDATE SET points = member_points.points + excluded.points",
        {decoratedId, normalId});
    if (!exec(add))
        return abandon(TransferResult::Fault);
    // Comes after the addition, which still needs the old points. The normal member's rows stay,
    // with the reset value in each.
    QSqlQuery &reset = prepared("UPDATE member_points SET points = ? WHERE member_id = ?", {kResetPoints, normalId});
    if (!exec(reset))
        return abandon(TransferResult::Fault);
    QSqlQuery &record = prepared("INSERT INTO transfers (decorated_id, normal_id, made_at) VALUES (?, ?, ?)",
                                 {decoratedId, normalId, storedTime(now)});
    if (!exec(record))
        // Another server recorded a transfer of one of them first: everything here is undone.
        return abandon(isUniqueViolation(record) ? TransferResult::AlreadyTransferred : TransferResult::Fault);
    if (!commit())
        return abandon(TransferResult::Fault);
    return TransferResult::Transferred;
}

// An empty filter lists every state. ok is written without a test, so it must point to a bool;
// when it is set to false the list is empty.
std::vector<ApplicationRow> Store::applications(const QString &stateFilter, bool *ok)
{
    Use use{*this};
    std::vector<ApplicationRow> out;
    QSqlQuery &q = stateFilter.isEmpty()
                       ? prepared("SELECT id, nick, email, state, created_at, changed_at FROM applications ORDER BY id",
                                  {})
                       : prepared("SELECT id, nick, email, state, created_at, changed_at FROM applications"
                                  " WHERE state = ? ORDER BY id",
                                  {stateFilter});
    *ok = exec(q);
    while (*ok && q.next())
        out.push_back({q.value(0).toLongLong(), q.value(1).toByteArray(), q.value(2).toByteArray(),
                       q.value(3).toString(), parsedTime(q.value(4)), parsedTime(q.value(5))});
    return out;
}

// Undoes nothing itself: after Fault the member can be there without all its points, and the
// caller has to roll back. NickTaken is found before the first write, so the caller's transaction
// can still go on.
Store::AddResult Store::addMember(const NewMember &m, const QDateTime &now)
{
    Use use{*this};
    // Runs inside the caller's transaction (begin/commit around a whole file).
    const QByteArray key = nickKey(m.nick);
    const QByteArray alike = lookAlikeKey(m.nick);
    // Registrations wait for the whole file (begin() holds the nick claims alone).
    QSqlQuery &taken = prepared("SELECT 1 FROM members WHERE nick_alike = ? OR nick_key = ?"
                                " UNION ALL SELECT 1 FROM applications WHERE (nick_alike = ? OR nick_key = ?) AND " LIVE_STATE,
                                {alike, key, alike, key});
    if (!exec(taken))
        return AddResult::Fault;
    if (taken.next())
        return AddResult::NickTaken;
    QSqlQuery &insert = prepared("INSERT INTO members (nick, nick_key, nick_alike, kind, password_hash, code_hash,"
                                 " created_at) VALUES (?, ?, ?, 'normal', ?, ?, ?) RETURNING id",
                                 {m.nick, key, alike, QString::fromLatin1(m.passwordHash), QString::fromLatin1(m.codeHash),
                                  storedTime(now)});
    if (!exec(insert) || !insert.next())
        return AddResult::Fault;
    const qint64 id = insert.value(0).toLongLong();
    insert.finish();
    // The primary key is member and game, so a game listed twice for one member ends in Fault.
    for (const auto &[game, points] : m.points) {
        QSqlQuery &p =
            prepared("INSERT INTO member_points (member_id, game, points) VALUES (?, ?, ?)", {id, game, points});
        if (!exec(p))
            return AddResult::Fault;
    }
    return AddResult::Added;
}

// There are two kinds of nothing: with ok false a query failed, with ok true there is no such
// member.
std::optional<MemberRow> Store::member(const QByteArray &nick, bool *ok)
{
    Use use{*this};
    *ok = false;
    QSqlQuery &q =
        prepared("SELECT id, nick, kind, email_key, created_at FROM members WHERE nick_key = ?", {nickKey(nick)});
    if (!exec(q))
        return std::nullopt;
    *ok = true;
    if (!q.next())
        return std::nullopt;
    MemberRow m{q.value(0).toLongLong(), q.value(1).toByteArray(), q.value(2).toString(), q.value(3).toByteArray(),
                parsedTime(q.value(4)), {}, {}};
    QSqlQuery &p = prepared("SELECT game, points FROM member_points WHERE member_id = ? ORDER BY game", {m.id});
    QSqlQuery &t = prepared("SELECT t.made_at, d.nick, n.nick FROM transfers t JOIN members d ON d.id = t.decorated_id"
                            " JOIN members n ON n.id = t.normal_id WHERE t.decorated_id = ? OR t.normal_id = ?",
                            {m.id, m.id});
    if (!exec(p) || !exec(t)) {
        *ok = false;
        return std::nullopt;
    }
    while (p.next())
        m.points.emplace_back(p.value(0).toString(), p.value(1).toLongLong());
    // transfer() lets a member take part in one transfer only, so one row is enough. The text runs
    // from the normal nick to the decorated one, the way the points went.
    if (t.next())
        m.transfer = QStringLiteral("%1 -> %2 at %3")
                         .arg(cp1254::toUnicode(t.value(2).toByteArray()), cp1254::toUnicode(t.value(1).toByteArray()),
                              t.value(0).toString());
    return m;
}

} // namespace server
