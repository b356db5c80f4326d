// A throw-away PostgreSQL server for tests: a fresh cluster in a temporary directory, listening
// on a free loopback port, stopped and deleted with the object. As root (CI) it runs as the
// `postgres` user, since PostgreSQL refuses to run as root.
//
//   PgCluster pg;
//   if (!pg.start()) QFAIL(qPrintable(pg.errorString()));
//   pg.createDatabase("zaz");
//   ... "--database", pg.url("zaz") ...
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class PgCluster {
public:
    PgCluster();
    ~PgCluster();
    PgCluster(const PgCluster &) = delete;
    PgCluster &operator=(const PgCluster &) = delete;

    // initdb + pg_ctl start; false (with errorString) when PostgreSQL is missing or fails.
    bool start();
    // Commits reach the disk (fsync on): for benchmarks next to SQLite's synchronous=FULL.
    // Tests leave it off. Takes effect at the next start().
    void setDurable(bool durable) { durable_ = durable; }
    // Fast stop; safe to call twice. The data directory stays until destruction, so start() again
    // brings the same cluster back (on the same port when it is still free).
    void stop();
    bool isRunning() const { return running_; }

    bool createDatabase(const QString &name);
    // Runs SQL through psql; the output (unaligned, tuples only), or a null string on failure.
    QString psql(const QString &database, const QString &sql);

    quint16 port() const { return port_; }
    QString user() const { return QStringLiteral("zaz"); }
    // postgresql://zaz@127.0.0.1:<port>/<database>
    QString url(const QString &database) const;
    QString errorString() const { return error_; }
    QString logFile() const;

private:
    bool run(const QString &tool, const QStringList &args, QString *output = nullptr, int timeoutMs = 60000);
    QString binDir_;
    std::unique_ptr<QTemporaryDir> dir_;
    quint16 port_ = 0;
    bool initialised_ = false;
    bool running_ = false;
    bool durable_ = false;
    QString error_;
};
