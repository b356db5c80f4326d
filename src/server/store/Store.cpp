#include "server/store/Store.h"

#include "server/store/LookAlike.h"
#include "server/store/StoreSql.h"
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

#include <QDir>

#include <initializer_list>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace server {

namespace {

// A new SQLite store is made empty (a valid database) and private before SQLite opens it:
// SQLite makes it 0644 under umask 022, and gives its -wal and -shm the store's own mode.
// An existing name, a link included, is left to SQLite.
bool makePrivateStore(const QString &database, QString *why)
{
    const QByteArray name = QFile::encodeName(database);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        if (errno == EEXIST)
            return true;
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Root's store would be one the service cannot open: it takes its folder's owner, as every
    // file a command makes does (SQLite gives its -wal and -shm the store's owner).
    const bool made = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && takeFolderOwner(fd, database);
    if (!made)
        *why = QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    if (!made)
        ::unlink(name.constData());
    return made;
}

// Not a statement: the step where the applications' states gain "refused" and "lapsed", which
// SQLite can only do by building the table again.
const char kEndedStatesStep[] = "-- ended states";
// Not a statement: the look-alike key of every row, which only the server computes.
const char kLookAlikeKeysStep[] = "-- look-alike keys";
// Not a statement: ended applications wiped as they are wiped now (an expired one's address
// fingerprint is the server's to compute).
const char kWipeEndedStep[] = "-- wipe ended applications";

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
        // Spelled out: a migration stays as it ran.
        "CREATE INDEX applications_live_nick_alike ON applications (nick_alike)"
        " WHERE state NOT IN ('expired','refused','lapsed')",
        "CREATE INDEX members_nick_alike ON members (nick_alike)",
    },
    {
        // 5: the staff console's accounts and sessions. Sessions live here, not in a process, so
        // that every server behind one proxy knows them; a session is found by its token's hash.
        "CREATE TABLE staff ("
        " id %ID%,"
        " name TEXT NOT NULL UNIQUE,"
        " password_hash TEXT NOT NULL,"
        " created_at TEXT NOT NULL)",
        "CREATE TABLE staff_sessions ("
        " token_hash TEXT PRIMARY KEY,"
        " staff_id BIGINT NOT NULL REFERENCES staff (id),"
        " csrf_token TEXT NOT NULL,"
        " address TEXT,"
        " created_at TEXT NOT NULL,"
        " last_used_at TEXT NOT NULL)",
        "CREATE INDEX staff_sessions_staff ON staff_sessions (staff_id)",
        "CREATE INDEX outbox_application ON outbox (application_id)",
    },
    {
        // 6: a mail's secret (the payment key) apart from its message, forgotten once the mail
        // has gone; ended applications keep their nick, its keys, their state and times only.
        "ALTER TABLE outbox ADD COLUMN secret TEXT",
        kWipeEndedStep,
    },
};

QAtomicInteger<int> connectionCounter;

// Serialises schema changes of server processes that start at once on one PostgreSQL database.
constexpr int kMigrationLock = 6990;
// A nick may be claimed by a registration (applications) or by the operator adding members
// (members). Each checks the other's table and inserts into its own, so on PostgreSQL neither
// would see the other's uncommitted row: registrations hold this lock shared, adding members
// holds it alone. (SQLite has one writer at a time already.)
constexpr int kNickClaimLock = 6991;

} // namespace

bool isApplicationState(const QString &s)
{
    for (const char *k : {state::kPending, state::kConfirmed, state::kApproved, state::kBought, state::kExpired,
                          state::kRefused, state::kLapsed})
        if (s == QLatin1String(k))
            return true;
    return false;
}

QByteArray nickKey(const QByteArray &nick)
{
    return cp1254::upperAscii(nick);
}

QString storedTime(const QDateTime &t)
{
    // Fixed width, UTC: text order is time order, so cut-offs compare in SQL.
    return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

Store::Store()
    : connectionName_(QStringLiteral("zazirod-store-%1").arg(connectionCounter.fetchAndAddRelaxed(1)))
{
}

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

Store::Use::~Use()
{
    for (QSqlQuery *q : store.used_)
        q->finish();
    store.used_.clear();
}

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

bool Store::isUrl(const QString &database)
{
    return database.startsWith(QLatin1String("postgresql://")) || database.startsWith(QLatin1String("postgres://"));
}

QString Store::dialect(const QByteArray &sql) const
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

QSqlQuery &Store::prepared(const QByteArray &sql, std::initializer_list<QVariant> values)
{
    std::unique_ptr<QSqlQuery> &q = statements_[sql];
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

bool Store::isUniqueViolation(const QSqlQuery &q) const
{
    const QString code = q.lastError().nativeErrorCode();
    if (driver_ == Driver::PostgreSQL)
        return code == QLatin1String("23505");
    return code == QLatin1String("19") || code == QLatin1String("2067") || code == QLatin1String("1555");
}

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
        QSqlQuery q(db);
        // Waiting for a row another server holds is bounded like SQLite's busy time-out.
        if (!q.exec(QStringLiteral("SET lock_timeout = %1").arg(busyTimeoutMs)) ||
            !q.exec(QStringLiteral("SET client_min_messages = warning")) ||
            !q.exec(QStringLiteral("SELECT pg_advisory_lock(%1)").arg(kMigrationLock)))
            return bad(QStringLiteral("cannot set up %1: %2").arg(shown, q.lastError().text()));
        if (mustExist) {
            if (!q.exec(QStringLiteral("SELECT to_regclass('schema_migrations') IS NOT NULL")) || !q.next()) {
                const QString why = q.lastError().text();
                q.exec(QStringLiteral("SELECT pg_advisory_unlock(%1)").arg(kMigrationLock));
                return bad(QStringLiteral("cannot read %1: %2").arg(shown, why));
            }
            if (!q.value(0).toBool()) {
                q.exec(QStringLiteral("SELECT pg_advisory_unlock(%1)").arg(kMigrationLock));
                return bad(QStringLiteral("no store in %1").arg(shown));
            }
        }
        const bool migrated = upTo < 0 || migrate(upTo);
        q.exec(QStringLiteral("SELECT pg_advisory_unlock(%1)").arg(kMigrationLock));
        return migrated || bad(lastError_);
    }
    if (mustExist && !QFileInfo(database).isFile())
        return bad(QStringLiteral("no store at %1").arg(QFileInfo(database).absoluteFilePath()));
    QString why;
    if (!mustExist && !makePrivateStore(database, &why))
        return bad(QStringLiteral("cannot open %1: %2").arg(database, why));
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
    if (upTo >= 0 && !migrate(upTo))
        return bad(QStringLiteral("cannot use %1: %2").arg(database, lastError_));
    return true;
}

Written Store::backupTo(const QString &path, QString *error)
{
    if (driver_ != Driver::SQLite) {
        if (error)
            *error = QStringLiteral("backupTo copies an SQLite store; PostgreSQL is dumped by backupStore()");
        return Written::Failed;
    }
    // SQLite writes the copy by name: VACUUM INTO a name in a folder of our own. One read
    // transaction: the copy is the store as it was at one moment; writers go on.
    return writeNewFile(
        path,
        [this](const QByteArray &partial, QString *why) {
            QSqlQuery q(QSqlDatabase::database(connectionName_, false));
            if (!q.prepare(QStringLiteral("VACUUM INTO ?")))
                return *why = QStringLiteral("cannot copy the store: %1").arg(q.lastError().text()), false;
            q.addBindValue(QFile::decodeName(partial));
            if (!q.exec())
                return *why = QStringLiteral("cannot copy the store: %1").arg(q.lastError().text()), false;
            return true;
        },
        error);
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

bool Store::alive()
{
    QSqlQuery q(QSqlDatabase::database(connectionName_, false));
    return q.exec(QStringLiteral("SELECT 1")) && q.next();
}

bool Store::reopen()
{
    {
        QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
        if (db.isValid())
            db.close();
    }
    // The driver goes before its statements: each would otherwise try to free itself on the
    // lost connection, and say so.
    QSqlDatabase::removeDatabase(connectionName_);
    used_.clear();
    statements_.clear();
    unprepared_.clear();
    return open(database_, busyTimeoutMs_, nullptr, true);
}

bool Store::beginWrite()
{
    QSqlQuery q(QSqlDatabase::database(connectionName_, false));
    // SQLite: take the write lock at once, so that two writers never deadlock on an upgrade.
    // PostgreSQL: rows are locked as they are touched; unique indexes settle the races.
    if (!q.exec(driver_ == Driver::SQLite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN")))
        return fail(q.lastError().text());
    return true;
}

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

bool Store::begin()
{
    if (!beginWrite())
        return false;
    if (lockNickClaims(true))
        return true;
    rollback();
    return false;
}

bool Store::commit()
{
    QSqlQuery q(QSqlDatabase::database(connectionName_, false));
    if (!q.exec(QStringLiteral("COMMIT")))
        return fail(q.lastError().text());
    return true;
}

void Store::rollback()
{
    QSqlQuery q(QSqlDatabase::database(connectionName_, false));
    q.exec(QStringLiteral("ROLLBACK"));
}

Stored<int> Store::schemaVersion()
{
    QSqlQuery q(QSqlDatabase::database(connectionName_, false));
    if (!q.exec(QStringLiteral("SELECT COALESCE(MAX(version), 0) FROM schema_migrations")) || !q.next())
        return StoreFailure{QStringLiteral("cannot read the schema version")};
    return q.value(0).toInt();
}

bool Store::migrate(int upTo)
{
    QSqlQuery q(QSqlDatabase::database(connectionName_, false));
    if (!q.exec(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL)")))
        return fail(q.lastError().text());
    const auto version = schemaVersion();
    if (!version)
        return fail(version.reason());
    const int have = *version;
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
            const bool own = sql == kEndedStatesStep || sql == kLookAlikeKeysStep || sql == kWipeEndedStep;
            const bool ok = sql == kEndedStatesStep     ? addEndedStates()
                            : sql == kLookAlikeKeysStep ? fillLookAlikeKeys()
                            : sql == kWipeEndedStep     ? wipeEndedApplications()
                                                        : q.exec(dialect(sql));
            if (!ok) {
                const QString e = own ? lastError_ : q.lastError().text();
                rollback();
                return fail(QStringLiteral("migration %1: %2").arg(v).arg(e));
            }
        }
        if (rebuilds && (!q.exec(QStringLiteral("PRAGMA foreign_key_check")) || q.next())) {
            rollback();
            return fail(QStringLiteral("migration %1: a foreign key does not hold").arg(v));
        }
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

bool Store::rewriteEach(const QString &select, const QString &update,
                        const std::function<QByteArray(const QByteArray &)> &rewrite)
{
    QSqlQuery q(QSqlDatabase::database(connectionName_, false));
    if (!q.exec(select))
        return fail(q.lastError().text());
    std::vector<std::pair<qint64, QByteArray>> values;
    while (q.next())
        values.emplace_back(q.value(0).toLongLong(), rewrite(q.value(1).toByteArray()));
    q.finish();
    QSqlQuery set(QSqlDatabase::database(connectionName_, false));
    if (!set.prepare(update))
        return fail(set.lastError().text());
    for (const auto &[id, value] : values) {
        set.bindValue(0, value);
        set.bindValue(1, id);
        if (!set.exec())
            return fail(set.lastError().text());
    }
    return true;
}

bool Store::fillLookAlikeKeys()
{
    for (const char *table : {"applications", "members"})
        if (!rewriteEach(QStringLiteral("SELECT id, nick FROM %1").arg(QLatin1String(table)),
                         QStringLiteral("UPDATE %1 SET nick_alike = ? WHERE id = ?").arg(QLatin1String(table)),
                         lookAlikeKey))
            return false;
    return true;
}

bool Store::wipeEndedApplications()
{
    if (!rewriteEach(QStringLiteral("SELECT id, email_key FROM applications WHERE state = 'expired'"),
                     QStringLiteral("UPDATE applications SET email_key = ? WHERE id = ?"), sql::endedMailKey))
        return false;
    QSqlQuery q(QSqlDatabase::database(connectionName_, false));
    const QString ended = QStringLiteral("SELECT id FROM applications WHERE state IN ('expired','refused','lapsed')");
    for (const QString &statement :
         {QStringLiteral("UPDATE applications SET email_key = '' WHERE state IN ('refused','lapsed')"),
          QStringLiteral("UPDATE applications SET email = '', program_version = NULL"
                         " WHERE state IN ('expired','refused','lapsed')"),
          QStringLiteral("DELETE FROM payment_notices WHERE application_id IN (%1)").arg(ended),
          // The steps that ended them keep what they said (a refusal's reason).
          QStringLiteral("UPDATE audit SET detail = NULL WHERE application_id IN (%1)"
                         " AND action NOT IN ('expired','refused','lapsed')")
              .arg(ended)})
        if (!q.exec(statement))
            return fail(q.lastError().text());
    return true;
}

bool Store::addEndedStates()
{
    QSqlQuery q(QSqlDatabase::database(connectionName_, false));
    const auto run = [&](const QString &sql) { return q.exec(sql) || fail(q.lastError().text()); };
    const QString live = QString::fromLatin1(sql::kLiveState);
    static const QRegularExpression notExpired(QStringLiteral("\\(?state <> 'expired'(::text)?\\)?"));
    const QString states = QStringLiteral(
        "CHECK (state IN ('pending','confirmed','approved','bought','expired','refused','lapsed'))");
    if (driver_ == Driver::PostgreSQL) {
        if (!run(QStringLiteral("ALTER TABLE applications DROP CONSTRAINT applications_state_check")) ||
            !run(QStringLiteral("ALTER TABLE applications ADD CONSTRAINT applications_state_check ") + states))
            return false;
        if (!run(QStringLiteral("SELECT indexname, indexdef FROM pg_indexes WHERE tablename = 'applications'"
                                " AND indexdef LIKE '%expired%'")))
            return false;
        std::vector<std::pair<QString, QString>> indexes;
        while (q.next())
            indexes.emplace_back(q.value(0).toString(), q.value(1).toString());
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
    QString table = q.value(0).toString();
    static const QRegularExpression oldStates(QStringLiteral("CHECK \\(state IN \\([^)]*\\)\\)"));
    if (!table.contains(oldStates))
        return fail(QStringLiteral("the applications table has no state check"));
    table.replace(oldStates, states);
    table.replace(QRegularExpression(QStringLiteral("^CREATE TABLE \"?applications\"?")),
                  QStringLiteral("CREATE TABLE applications_rebuilt"));
    if (!run(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'applications'"
                            " AND sql IS NOT NULL")))
        return false;
    QStringList indexes;
    while (q.next())
        indexes << q.value(0).toString().replace(notExpired, live);
    return run(table) && run(QStringLiteral("INSERT INTO applications_rebuilt SELECT * FROM applications")) &&
           run(QStringLiteral("DROP TABLE applications")) &&
           run(QStringLiteral("ALTER TABLE applications_rebuilt RENAME TO applications")) &&
           std::all_of(indexes.begin(), indexes.end(), run);
}

} // namespace server
