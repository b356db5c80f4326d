// A connection of a test's own to a store, beside the server's.
#pragma once

#include "server/store/Store.h"

#include <QSqlDatabase>
#include <QString>
#include <QUrl>

// A connection of the test's own to a store (an SQLite file or a PostgreSQL URL), opened (if it
// can be), under `name`.
inline QSqlDatabase connectionTo(const QString &database, const QString &name)
{
    QSqlDatabase db;
    if (!server::Store::isUrl(database)) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(database);
    } else {
        const QUrl url(database);
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(url.host());
        db.setPort(url.port());
        db.setUserName(url.userName());
        db.setDatabaseName(url.path().mid(1));
    }
    db.open();
    return db;
}
