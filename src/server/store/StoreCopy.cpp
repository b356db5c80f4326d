// copy-store: every row of one store into another, empty one, SQLite or PostgreSQL either way.
#include "server/store/Store.h"

#include <QMetaType>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>

namespace server {

const std::vector<const char *> &Store::copiedTables()
{
    // Parents before the tables that refer to them, so that foreign keys hold row by row.
    static const std::vector<const char *> tables{"applications", "members", "member_points", "transfers", "outbox",
                                                  "payment_notices", "audit", "failures", "staff"};
    return tables;
}

const std::vector<const char *> &Store::transientTables()
{
    // schema_migrations: the target's migration writes its own.
    // staff_sessions: the sign-ins of the server being moved; staff sign in again, and the
    // tokens that open them are not carried to another database. (failures are carried: the
    // throttles they feed hold across the move.)
    static const std::vector<const char *> tables{"schema_migrations", "staff_sessions"};
    return tables;
}

std::optional<QStringList> Store::tableNames()
{
    QSqlQuery q(QSqlDatabase::database(connectionName_, false));
    const bool ok = q.exec(driver_ == Driver::SQLite
                               ? QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"
                                                " AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'")
                               : QStringLiteral("SELECT tablename FROM pg_tables WHERE schemaname = current_schema()"));
    if (!ok)
        return fail(q.lastError().text()), std::nullopt;
    QStringList names;
    while (q.next())
        names << q.value(0).toString();
    return names;
}

std::optional<bool> Store::holdsRows()
{
    const auto names = tableNames();
    if (!names)
        return std::nullopt;
    QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
    for (const QString &table : *names) {
        if (table == QLatin1String("schema_migrations"))
            continue;
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SELECT 1 FROM %1 LIMIT 1")
                        .arg(db.driver()->escapeIdentifier(table, QSqlDriver::TableName))))
            return fail(q.lastError().text()), std::nullopt;
        if (q.next())
            return true;
    }
    return false;
}

namespace {

// A value as the target's column takes it: SQLite keeps what it was given (text in a BLOB
// column, bytes in a TEXT one), PostgreSQL's columns take only their own type.
QVariant asColumnTakesIt(const QVariant &v, const QSqlField &column)
{
    const int type = column.metaType().id();
    if (v.isNull())
        return QVariant(column.metaType());
    if (type == QMetaType::QByteArray && v.typeId() == QMetaType::QString)
        return v.toString().toUtf8();
    if (type == QMetaType::QString && v.typeId() == QMetaType::QByteArray)
        return QString::fromUtf8(v.toByteArray());
    return v;
}

} // namespace

std::optional<std::vector<Store::CopiedTable>> Store::copyInto(Store &target, QString *error, bool *refused)
{
    *refused = false;
    const auto bad = [&](const QString &why) -> std::optional<std::vector<CopiedTable>> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const auto names = tableNames();
    if (!names)
        return bad(QStringLiteral("cannot read the store's tables: %1").arg(lastError_));
    const auto known = [](const std::vector<const char *> &list, const QString &name) {
        return std::any_of(list.begin(), list.end(), [&](const char *t) { return name == QLatin1String(t); });
    };
    // A table the copy does not know would be left behind without a word.
    for (const QString &name : *names)
        if (!known(copiedTables(), name) && !known(transientTables(), name))
            return bad(QStringLiteral("the store has a table %1 that copy-store does not know").arg(name));
    const auto full = target.holdsRows();
    if (!full)
        return bad(QStringLiteral("cannot read the target: %1").arg(target.lastError_));
    if (*full) {
        *refused = true;
        return bad(QStringLiteral("the target holds rows already; copy-store fills an empty store only"));
    }
    if (!target.migrate(kSchemaVersion))
        return bad(QStringLiteral("cannot make the target's tables: %1").arg(target.lastError_));

    QSqlDatabase from = QSqlDatabase::database(connectionName_, false);
    QSqlDatabase to = QSqlDatabase::database(target.connectionName_, false);
    QSqlQuery q(from);
    // One snapshot of the source, however long the copy takes.
    if (!q.exec(driver_ == Driver::SQLite ? QStringLiteral("BEGIN")
                                          : QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")))
        return bad(QStringLiteral("cannot read the store: %1").arg(q.lastError().text()));
    const auto endRead = qScopeGuard([&] { QSqlQuery(from).exec(QStringLiteral("ROLLBACK")); });
    if (!target.beginWrite())
        return bad(QStringLiteral("cannot write the target: %1").arg(target.lastError_));
    auto undo = qScopeGuard([&] { target.rollback(); });

    std::vector<CopiedTable> copied;
    for (const char *tableName : copiedTables()) {
        const QString table = QLatin1String(tableName);
        const QSqlRecord columns = to.record(table);
        if (columns.isEmpty())
            return bad(QStringLiteral("the target has no table %1").arg(table));
        QSqlQuery rows(from);
        rows.setForwardOnly(true);
        if (!rows.exec(QStringLiteral("SELECT * FROM %1").arg(table)))
            return bad(QStringLiteral("cannot read %1: %2").arg(table, rows.lastError().text()));
        const QSqlRecord shape = rows.record();
        QStringList names, marks;
        std::vector<QSqlField> fields;
        for (int i = 0; i < shape.count(); ++i) {
            const int at = columns.indexOf(shape.fieldName(i));
            if (at < 0)
                return bad(QStringLiteral("the target's %1 has no column %2").arg(table, shape.fieldName(i)));
            names << to.driver()->escapeIdentifier(shape.fieldName(i), QSqlDriver::FieldName);
            marks << QStringLiteral("?");
            fields.push_back(columns.field(at));
        }
        QSqlQuery insert(to);
        if (!insert.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                .arg(table, names.join(QLatin1Char(',')), marks.join(QLatin1Char(',')))))
            return bad(QStringLiteral("cannot write %1: %2").arg(table, insert.lastError().text()));
        qint64 n = 0;
        while (rows.next()) {
            for (int i = 0; i < shape.count(); ++i)
                insert.bindValue(i, asColumnTakesIt(rows.value(i), fields[std::size_t(i)]));
            if (!insert.exec())
                return bad(QStringLiteral("cannot write a row of %1: %2").arg(table, insert.lastError().text()));
            ++n;
        }
        if (rows.lastError().isValid())
            return bad(QStringLiteral("cannot read %1: %2").arg(table, rows.lastError().text()));
        // The ids given were set by hand: the next one the sequence hands out comes after them.
        if (target.driver_ == Driver::PostgreSQL && columns.contains(QStringLiteral("id"))) {
            QSqlQuery next(to);
            if (!next.exec(QStringLiteral("SELECT setval(pg_get_serial_sequence('%1', 'id'),"
                                          " COALESCE(MAX(id), 0) + 1, false) FROM %1")
                               .arg(table)))
                return bad(QStringLiteral("cannot set the ids of %1: %2").arg(table, next.lastError().text()));
        }
        copied.push_back({table, n});
    }
    if (!target.commit())
        return bad(QStringLiteral("cannot commit the copy: %1").arg(target.lastError_));
    undo.dismiss();
    return copied;
}

} // namespace server
