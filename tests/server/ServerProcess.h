// The zazirod-server executable as a site runs it, for tests: started on an ephemeral
// loopback port with the cheapest hash and no limit on registrations (one test client sends
// them all), stopped (or killed) by the test. It reads no configuration file: the machine's
// would make the tests depend on it.
#pragma once

#include "Requests.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>

// The lists kept in the test's folder: a PostgreSQL store has no folder of its own to hold them.
inline QStringList listsIn(const QString &folder)
{
    return {QStringLiteral("--refused-domains"), folder + QStringLiteral("/refused.txt"),
            QStringLiteral("--reserved-nicks"), folder + QStringLiteral("/reserved.txt")};
}

class ServerProcess {
public:
    // `database`: an SQLite file or a PostgreSQL URL; `extra`: more options.
    explicit ServerProcess(QString database, QStringList extra = {})
        : database_(std::move(database))
        , extra_(std::move(extra))
    {
    }
    ~ServerProcess() { stop(); }

    // For the next start (by default the test's own).
    void setEnvironment(const QProcessEnvironment &env) { process_.setProcessEnvironment(env); }

    // Starts and waits for the line that names the port.
    bool start()
    {
        log_.clear();
        process_.setProgram(QStringLiteral(ZAZ_SERVER_EXE));
        process_.setArguments(QStringList{QStringLiteral("--config"), QStringLiteral("/dev/null"),
                                          QStringLiteral("--database"), database_, QStringLiteral("--listen"),
                                          QStringLiteral("127.0.0.1:0"), QStringLiteral("--hash-ops"),
                                          QStringLiteral("1"), QStringLiteral("--hash-mem"), QStringLiteral("8"),
                                          QStringLiteral("--registrations-per-minute"), QStringLiteral("0"),
                                          QStringLiteral("--max-connections-per-address"), QStringLiteral("0"),
                                          QStringLiteral("--hash-queue-per-address"), QStringLiteral("0"),
                                          // a request's time from its connection's opening, which a
                                          // sanitizer build on a busy machine may need (a test's own
                                          // value, later, wins)
                                          QStringLiteral("--http-timeout"), QStringLiteral("60")} +
                              extra_);
        process_.start();
        if (!process_.waitForStarted(5000))
            return false;
        // The port after the address the server names (an IPv6 one in brackets).
        static const QRegularExpression listening(QStringLiteral("listening on (?:\\[[0-9a-fA-F:.]*\\]|[0-9.]+):(\\d+)"));
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 30000) {
            process_.waitForReadyRead(100);
            log_ += QString::fromUtf8(process_.readAllStandardError());
            const auto m = listening.match(log_);
            if (m.hasMatch()) {
                port_ = quint16(m.captured(1).toUInt());
                // With --http, the line that names its address comes before.
                static const QRegularExpression web(QStringLiteral("HTTP at https?://\\S+:(\\d+)/"));
                const auto h = web.match(log_);
                httpPort_ = h.hasMatch() ? quint16(h.captured(1).toUInt()) : 0;
                return true;
            }
            if (process_.state() == QProcess::NotRunning)
                return false;
        }
        return false;
    }
    void kill()
    {
        process_.kill(); // SIGKILL: no clean-up of any kind
        process_.waitForFinished(5000);
    }
    // SIGTERM, then SIGKILL when it has not ended within `graceMs`.
    void stop(int graceMs = 5000)
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(graceMs))
                kill();
        }
    }
    quint16 port() const { return port_; }
    // The HTTP listener's port when started with --http (127.0.0.1:0 picks one), else 0.
    quint16 httpPort() const { return httpPort_; }
    // After it ended: whether by itself (not killed), and with which status.
    bool exitedByItself() const { return process_.state() == QProcess::NotRunning && process_.exitStatus() == QProcess::NormalExit; }
    int exitCode() const { return process_.exitCode(); }
    qint64 pid() const { return process_.processId(); }
    // Waits for the process to end by itself; its exit code, or -1 when it crashed or did not end.
    int waitForExit(int ms = 10000)
    {
        if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(ms))
            return -1;
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    // What it has logged so far (waiting a moment for what is on its way).
    const QString &log()
    {
        process_.setReadChannel(QProcess::StandardError);
        for (int i = 0; i < 20 && process_.waitForReadyRead(10); ++i)
            log_ += QString::fromUtf8(process_.readAllStandardError());
        log_ += QString::fromUtf8(process_.readAllStandardError());
        return log_;
    }

private:
    QString database_;
    QStringList extra_;
    QProcess process_;
    quint16 port_ = 0;
    quint16 httpPort_ = 0;
    QString log_;
};

// One exchange as the wizard makes it, with blocking calls (any thread); the bytes that came back.
inline QByteArray exchange(quint16 port, const QByteArray &request)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(5000))
        return {};
    s.write(request);
    QByteArray got;
    while (s.waitForReadyRead(10000))
        got += s.readAll();
    return got + s.readAll();
}

// The reply code of a registration that got one, else -1.
inline int replyCode(const QByteArray &reply)
{
    return reply.isEmpty() ? -1 : quint8(reply[0]);
}
