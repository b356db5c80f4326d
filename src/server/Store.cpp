#include "server/Store.h"

#include "support/Cp1254.h"

#include <QAtomicInteger>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <initializer_list>

namespace server {

namespace {

// Each step takes a database from one version to the next. A later version only appends.
const std::vector<std::vector<const char *>> kMigrations = {
    {
        // 1: applications, members, their points, transfers, and the mail outbox.
        "CREATE TABLE applications ("
        " id INTEGER PRIMARY KEY,"
        " nick BLOB NOT NULL,"
        " nick_key BLOB NOT NULL,"
        " email BLOB NOT NULL,"
        " email_key BLOB NOT NULL,"
        " password_hash TEXT,"
        " code_hash TEXT,"
        " first_name BLOB,"
        " surname BLOB,"
        " gender INTEGER,"
        " age INTEGER,"
        " city BLOB,"
        " confirmation_code TEXT,"
        " program_version BLOB,"
        " state TEXT NOT NULL CHECK (state IN ('pending','confirmed','approved','bought','expired')),"
        " created_at TEXT NOT NULL,"
        " changed_at TEXT NOT NULL)",
        // A nick or an address belongs to at most one application that has not expired.
        "CREATE UNIQUE INDEX applications_live_nick ON applications (nick_key) WHERE state <> 'expired'",
        "CREATE UNIQUE INDEX applications_live_email ON applications (email_key) WHERE state <> 'expired'",
        "CREATE INDEX applications_state_created ON applications (state, created_at)",
        "CREATE TABLE members ("
        " id INTEGER PRIMARY KEY,"
        " nick BLOB NOT NULL,"
        " nick_key BLOB NOT NULL UNIQUE,"
        " kind TEXT NOT NULL CHECK (kind IN ('normal','decorated')),"
        " email_key BLOB,"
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
        " id INTEGER PRIMARY KEY,"
        " decorated_id INTEGER NOT NULL UNIQUE REFERENCES members (id),"
        " normal_id INTEGER NOT NULL UNIQUE REFERENCES members (id),"
        " made_at TEXT NOT NULL)",
        "CREATE TABLE outbox ("
        " id INTEGER PRIMARY KEY,"
        " application_id INTEGER REFERENCES applications (id),"
        " recipient BLOB NOT NULL,"
        " message BLOB NOT NULL,"
        " created_at TEXT NOT NULL,"
        " delivered_at TEXT)",
        "CREATE INDEX outbox_undelivered ON outbox (delivered_at)",
    },
};

QAtomicInteger<int> connectionCounter;

QSqlQuery prepared(const QString &connection, const char *sql, std::initializer_list<QVariant> values)
{
    QSqlQuery q(QSqlDatabase::database(connection, false));
    q.prepare(QString::fromLatin1(sql));
    for (const QVariant &v : values)
        q.addBindValue(v);
    return q;
}

QDateTime parsedTime(const QVariant &v)
{
    return QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
}

} // namespace

bool isApplicationState(const QString &s)
{
    for (const char *k : {state::kPending, state::kConfirmed, state::kApproved, state::kBought, state::kExpired})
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
    {
        QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(connectionName_);
}

bool Store::fail(const QString &what)
{
    lastError_ = what;
    return false;
}

bool Store::open(const QString &path, int busyTimeoutMs, QString *error)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName_);
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs));
    const auto bad = [&](const QString &what) {
        if (error)
            *error = what;
        lastError_ = what;
        return false;
    };
    if (!db.open())
        return bad(QStringLiteral("cannot open %1: %2").arg(path, db.lastError().text()));
    QSqlQuery q(db);
    // WAL: readers do not block the writer; FULL: a commit is on disk before the reply.
    if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !q.next() ||
        q.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        return bad(QStringLiteral("cannot switch %1 to WAL mode").arg(path));
    if (!q.exec(QStringLiteral("PRAGMA synchronous=FULL")) || !q.exec(QStringLiteral("PRAGMA foreign_keys=ON")))
        return bad(QStringLiteral("cannot set up %1: %2").arg(path, q.lastError().text()));
    if (!migrate())
        return bad(lastError_);
    return true;
}

bool Store::beginWrite()
{
    QSqlQuery q(QSqlDatabase::database(connectionName_, false));
    // Take the write lock at once, so that two writers never deadlock on an upgrade.
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return fail(q.lastError().text());
    return true;
}

bool Store::begin()
{
    return beginWrite();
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

int Store::schemaVersion()
{
    QSqlQuery q(QSqlDatabase::database(connectionName_, false));
    if (!q.exec(QStringLiteral("SELECT COALESCE(MAX(version), 0) FROM schema_migrations")) || !q.next())
        return -1;
    return q.value(0).toInt();
}

bool Store::migrate()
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
    for (int v = have + 1; v <= kSchemaVersion; ++v) {
        if (!beginWrite())
            return false;
        for (const char *sql : kMigrations[std::size_t(v - 1)])
            if (!q.exec(QString::fromLatin1(sql))) {
                const QString e = q.lastError().text();
                rollback();
                return fail(QStringLiteral("migration %1: %2").arg(v).arg(e));
            }
        QSqlQuery mark = prepared(connectionName_, "INSERT INTO schema_migrations (version, applied_at) VALUES (?, ?)",
                                  {v, storedTime(QDateTime::currentDateTimeUtc())});
        if (!mark.exec() || !commit()) {
            rollback();
            return fail(QStringLiteral("migration %1 not recorded").arg(v));
        }
    }
    return true;
}

Store::RegisterOutcome Store::registerApplication(const NewApplication &a, const QByteArray &recipient,
                                                  const QDateTime &now, const std::function<QByteArray(qint64)> &message)
{
    RegisterOutcome out;
    if (!beginWrite())
        return out;
    const auto abandon = [&](RegisterResult r) {
        rollback();
        out.result = r;
        return out;
    };
    const QByteArray nick = nickKey(a.nick);
    const QByteArray mail = cp1254::upperAscii(a.mail);

    QSqlQuery taken = prepared(connectionName_,
                               "SELECT 1 FROM applications WHERE nick_key = ? AND state <> 'expired'"
                               " UNION ALL SELECT 1 FROM members WHERE nick_key = ?",
                               {nick, nick});
    if (!taken.exec())
        return abandon(RegisterResult::Fault);
    if (taken.next())
        return abandon(RegisterResult::NickTaken);
    QSqlQuery used = prepared(connectionName_,
                              "SELECT 1 FROM applications WHERE email_key = ? AND state <> 'expired'"
                              " UNION ALL SELECT 1 FROM members WHERE email_key = ?",
                              {mail, mail});
    if (!used.exec())
        return abandon(RegisterResult::Fault);
    if (used.next())
        return abandon(RegisterResult::MailTaken);

    const QString t = storedTime(now);
    QSqlQuery insert = prepared(
        connectionName_,
        "INSERT INTO applications (nick, nick_key, email, email_key, password_hash, code_hash, first_name, surname,"
        " gender, age, city, confirmation_code, program_version, state, created_at, changed_at)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'pending', ?, ?)",
        {a.nick, nick, a.mail, mail, QString::fromLatin1(a.passwordHash), QString::fromLatin1(a.codeHash),
         a.firstName, a.surname, a.gender, a.age, a.city, QString::fromLatin1(a.confirmationCode), a.version, t, t});
    if (!insert.exec())
        return abandon(RegisterResult::Fault);
    const qint64 applicationId = insert.lastInsertId().toLongLong();

    QSqlQuery mailRow = prepared(connectionName_,
                                 "INSERT INTO outbox (application_id, recipient, message, created_at) VALUES (?, ?, ?, ?)",
                                 {applicationId, recipient, message(applicationId), t});
    if (!mailRow.exec())
        return abandon(RegisterResult::Fault);
    out.mailId = mailRow.lastInsertId().toLongLong();
    if (!commit())
        return abandon(RegisterResult::Fault);
    out.result = RegisterResult::Registered;
    return out;
}

Store::ConfirmResult Store::confirm(const QByteArray &nick, const QByteArray &mail, const QDateTime &now,
                                    const QDateTime &cutoff)
{
    if (!beginWrite())
        return ConfirmResult::Fault;
    const auto end = [&](ConfirmResult r) {
        if (r == ConfirmResult::Fault || !commit()) {
            rollback();
            return ConfirmResult::Fault;
        }
        return r;
    };
    const QByteArray nk = nickKey(nick);
    const QByteArray mk = cp1254::upperAscii(mail);
    QSqlQuery live = prepared(connectionName_,
                              "SELECT id, state, created_at FROM applications"
                              " WHERE nick_key = ? AND email_key = ? AND state <> 'expired'",
                              {nk, mk});
    if (!live.exec())
        return end(ConfirmResult::Fault);
    if (live.next()) {
        const qint64 id = live.value(0).toLongLong();
        const QString st = live.value(1).toString();
        // Confirming again (a reply lost on the way) is still a confirmation.
        if (st != QLatin1String(state::kPending))
            return end(ConfirmResult::Confirmed);
        const QString created = live.value(2).toString();
        live.finish();
        if (created < storedTime(cutoff)) {
            QSqlQuery x = prepared(connectionName_,
                                   "UPDATE applications SET state = 'expired', password_hash = NULL, code_hash = NULL,"
                                   " first_name = NULL, surname = NULL, gender = NULL, age = NULL, city = NULL,"
                                   " confirmation_code = NULL, changed_at = ? WHERE id = ?",
                                   {storedTime(now), id});
            return end(x.exec() ? ConfirmResult::Expired : ConfirmResult::Fault);
        }
        QSqlQuery c = prepared(connectionName_,
                               "UPDATE applications SET state = 'confirmed', changed_at = ? WHERE id = ?",
                               {storedTime(now), id});
        return end(c.exec() ? ConfirmResult::Confirmed : ConfirmResult::Fault);
    }
    QSqlQuery gone = prepared(connectionName_,
                              "SELECT 1 FROM applications WHERE nick_key = ? AND email_key = ? AND state = 'expired'",
                              {nk, mk});
    if (!gone.exec())
        return end(ConfirmResult::Fault);
    return end(gone.next() ? ConfirmResult::Expired : ConfirmResult::NotPending);
}

int Store::expire(const QDateTime &now, const QDateTime &cutoff)
{
    QSqlQuery x = prepared(connectionName_,
                           "UPDATE applications SET state = 'expired', password_hash = NULL, code_hash = NULL,"
                           " first_name = NULL, surname = NULL, gender = NULL, age = NULL, city = NULL,"
                           " confirmation_code = NULL, changed_at = ? WHERE state = 'pending' AND created_at < ?",
                           {storedTime(now), storedTime(cutoff)});
    if (!x.exec()) {
        fail(x.lastError().text());
        return -1;
    }
    return x.numRowsAffected();
}

std::vector<PendingMail> Store::undeliveredMail()
{
    std::vector<PendingMail> out;
    QSqlQuery q = prepared(connectionName_, "SELECT id, message FROM outbox WHERE delivered_at IS NULL ORDER BY id", {});
    if (!q.exec())
        return out;
    while (q.next())
        out.push_back({q.value(0).toLongLong(), q.value(1).toByteArray()});
    return out;
}

bool Store::markDelivered(qint64 mailId, const QDateTime &now)
{
    QSqlQuery q = prepared(connectionName_, "UPDATE outbox SET delivered_at = ? WHERE id = ?", {storedTime(now), mailId});
    return q.exec();
}

std::optional<MemberSecrets> Store::memberSecrets(const QByteArray &nick, const char *kind)
{
    QSqlQuery q = prepared(connectionName_,
                           "SELECT id, password_hash, code_hash FROM members WHERE nick_key = ? AND kind = ?",
                           {nickKey(nick), QString::fromLatin1(kind)});
    if (!q.exec() || !q.next())
        return std::nullopt;
    return MemberSecrets{q.value(0).toLongLong(), q.value(1).toString().toLatin1(), q.value(2).toString().toLatin1()};
}

Store::TransferResult Store::transfer(qint64 decoratedId, qint64 normalId, const QDateTime &now)
{
    if (!beginWrite())
        return TransferResult::Fault;
    const auto abandon = [&](TransferResult r) {
        rollback();
        return r;
    };
    QSqlQuery before = prepared(connectionName_,
                                "SELECT 1 FROM transfers WHERE decorated_id IN (?, ?) OR normal_id IN (?, ?)",
                                {decoratedId, normalId, decoratedId, normalId});
    if (!before.exec())
        return abandon(TransferResult::Fault);
    if (before.next())
        return abandon(TransferResult::AlreadyTransferred);
    QSqlQuery add = prepared(connectionName_,
                             "INSERT INTO member_points (member_id, game, points)"
                             " SELECT ?, game, points FROM member_points WHERE member_id = ?"
                             " ON CONFLICT (member_id, game) DO UPDATE SET points = member_points.points + excluded.points",
                             {decoratedId, normalId});
    QSqlQuery reset = prepared(connectionName_, "UPDATE member_points SET points = ? WHERE member_id = ?",
                               {kResetPoints, normalId});
    QSqlQuery record = prepared(connectionName_,
                                "INSERT INTO transfers (decorated_id, normal_id, made_at) VALUES (?, ?, ?)",
                                {decoratedId, normalId, storedTime(now)});
    if (!add.exec() || !reset.exec() || !record.exec() || !commit())
        return abandon(TransferResult::Fault);
    return TransferResult::Transferred;
}

std::vector<ApplicationRow> Store::applications(const QString &stateFilter, bool *ok)
{
    std::vector<ApplicationRow> out;
    QSqlQuery q = stateFilter.isEmpty()
                      ? prepared(connectionName_,
                                 "SELECT id, nick, email, state, created_at, changed_at FROM applications ORDER BY id", {})
                      : prepared(connectionName_,
                                 "SELECT id, nick, email, state, created_at, changed_at FROM applications"
                                 " WHERE state = ? ORDER BY id",
                                 {stateFilter});
    *ok = q.exec();
    while (*ok && q.next())
        out.push_back({q.value(0).toLongLong(), q.value(1).toByteArray(), q.value(2).toByteArray(),
                       q.value(3).toString(), parsedTime(q.value(4)), parsedTime(q.value(5))});
    return out;
}

Store::StepResult Store::approve(const QByteArray &nick, const QDateTime &now)
{
    if (!beginWrite())
        return StepResult::Fault;
    const auto end = [&](StepResult r) {
        if (r != StepResult::Done || !commit()) {
            rollback();
            return r == StepResult::Done ? StepResult::Fault : r;
        }
        return r;
    };
    QSqlQuery q = prepared(connectionName_,
                           "SELECT id, state FROM applications WHERE nick_key = ? AND state <> 'expired'", {nickKey(nick)});
    if (!q.exec())
        return end(StepResult::Fault);
    if (!q.next())
        return end(StepResult::UnknownNick);
    if (q.value(1).toString() != QLatin1String(state::kConfirmed))
        return end(StepResult::WrongState);
    const qint64 id = q.value(0).toLongLong();
    q.finish();
    QSqlQuery u = prepared(connectionName_, "UPDATE applications SET state = 'approved', changed_at = ? WHERE id = ?",
                           {storedTime(now), id});
    return end(u.exec() ? StepResult::Done : StepResult::Fault);
}

Store::StepResult Store::markBought(const QByteArray &nick, const QDateTime &now)
{
    if (!beginWrite())
        return StepResult::Fault;
    const auto end = [&](StepResult r) {
        if (r != StepResult::Done || !commit()) {
            rollback();
            return r == StepResult::Done ? StepResult::Fault : r;
        }
        return r;
    };
    QSqlQuery q = prepared(connectionName_,
                           "SELECT id, state FROM applications WHERE nick_key = ? AND state <> 'expired'", {nickKey(nick)});
    if (!q.exec())
        return end(StepResult::Fault);
    if (!q.next())
        return end(StepResult::UnknownNick);
    if (q.value(1).toString() != QLatin1String(state::kApproved))
        return end(StepResult::WrongState);
    const qint64 id = q.value(0).toLongLong();
    q.finish();
    const QString t = storedTime(now);
    QSqlQuery member = prepared(connectionName_,
                                "INSERT INTO members (nick, nick_key, kind, email_key, password_hash, code_hash,"
                                " application_id, created_at)"
                                " SELECT nick, nick_key, 'decorated', email_key, password_hash, code_hash, id, ?"
                                " FROM applications WHERE id = ?",
                                {t, id});
    QSqlQuery u = prepared(connectionName_, "UPDATE applications SET state = 'bought', changed_at = ? WHERE id = ?",
                           {t, id});
    return end(member.exec() && u.exec() ? StepResult::Done : StepResult::Fault);
}

Store::AddResult Store::addMember(const NewMember &m, const QDateTime &now)
{
    // Runs inside the caller's transaction (begin/commit around a whole file).
    const QByteArray key = nickKey(m.nick);
    QSqlQuery taken = prepared(connectionName_,
                               "SELECT 1 FROM members WHERE nick_key = ?"
                               " UNION ALL SELECT 1 FROM applications WHERE nick_key = ? AND state <> 'expired'",
                               {key, key});
    if (!taken.exec())
        return AddResult::Fault;
    if (taken.next())
        return AddResult::NickTaken;
    QSqlQuery insert = prepared(connectionName_,
                                "INSERT INTO members (nick, nick_key, kind, password_hash, code_hash, created_at)"
                                " VALUES (?, ?, 'normal', ?, ?, ?)",
                                {m.nick, key, QString::fromLatin1(m.passwordHash), QString::fromLatin1(m.codeHash),
                                 storedTime(now)});
    if (!insert.exec())
        return AddResult::Fault;
    const qint64 id = insert.lastInsertId().toLongLong();
    for (const auto &[game, points] : m.points) {
        QSqlQuery p = prepared(connectionName_, "INSERT INTO member_points (member_id, game, points) VALUES (?, ?, ?)",
                               {id, game, points});
        if (!p.exec())
            return AddResult::Fault;
    }
    return AddResult::Added;
}

std::optional<MemberRow> Store::member(const QByteArray &nick, bool *ok)
{
    *ok = false;
    QSqlQuery q = prepared(connectionName_, "SELECT id, nick, kind, email_key, created_at FROM members WHERE nick_key = ?",
                           {nickKey(nick)});
    if (!q.exec())
        return std::nullopt;
    *ok = true;
    if (!q.next())
        return std::nullopt;
    MemberRow m{q.value(0).toLongLong(), q.value(1).toByteArray(), q.value(2).toString(), q.value(3).toByteArray(),
                parsedTime(q.value(4)), {}, {}};
    QSqlQuery p = prepared(connectionName_, "SELECT game, points FROM member_points WHERE member_id = ? ORDER BY game",
                           {m.id});
    QSqlQuery t = prepared(connectionName_,
                           "SELECT t.made_at, d.nick, n.nick FROM transfers t JOIN members d ON d.id = t.decorated_id"
                           " JOIN members n ON n.id = t.normal_id WHERE t.decorated_id = ? OR t.normal_id = ?",
                           {m.id, m.id});
    if (!p.exec() || !t.exec()) {
        *ok = false;
        return std::nullopt;
    }
    while (p.next())
        m.points.emplace_back(p.value(0).toString(), p.value(1).toLongLong());
    if (t.next())
        m.transfer = QStringLiteral("%1 -> %2 at %3")
                         .arg(cp1254::toUnicode(t.value(2).toByteArray()), cp1254::toUnicode(t.value(1).toByteArray()),
                              t.value(0).toString());
    return m;
}

} // namespace server
