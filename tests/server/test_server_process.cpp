// The zazirod-server executable as a site runs it: registrations answered with 100 are in
// the store and in the outbox after the process is killed with SIGKILL and started again.
#include "Requests.h"

#include "protocol/Wire.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

class ServerProcess {
public:
    explicit ServerProcess(const QString &folder)
        : folder_(folder)
    {
    }
    ~ServerProcess() { stop(); }

    // Starts on an ephemeral port and waits for the line that names it.
    bool start()
    {
        log_.clear();
        process_.setProgram(QStringLiteral(ZAZ_SERVER_EXE));
        process_.setArguments({QStringLiteral("--database"), folder_ + QStringLiteral("/zazirod.sqlite"),
                               QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--hash-ops"),
                               QStringLiteral("1"), QStringLiteral("--hash-mem"), QStringLiteral("8"),
                               // one test client sends them all
                               QStringLiteral("--registrations-per-minute"), QStringLiteral("0")});
        process_.start();
        if (!process_.waitForStarted(5000))
            return false;
        static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 10000) {
            process_.waitForReadyRead(100);
            log_ += QString::fromUtf8(process_.readAllStandardError());
            const auto m = listening.match(log_);
            if (m.hasMatch()) {
                port_ = quint16(m.captured(1).toUInt());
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
    void stop()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(5000))
                kill();
        }
    }
    quint16 port() const { return port_; }
    const QString &log() const { return log_; }

private:
    QString folder_;
    QProcess process_;
    quint16 port_ = 0;
    QString log_;
};

// One exchange as the wizard makes it; the bytes that came back.
QByteArray exchange(quint16 port, const QByteArray &request)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(5000))
        return {};
    s.write(request);
    QByteArray got;
    while (s.waitForReadyRead(5000))
        got += s.readAll();
    return got + s.readAll();
}

QString runOperator(const QString &folder, const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(ZAZ_SERVER_EXE),
            QStringList{QStringLiteral("--database"), folder + QStringLiteral("/zazirod.sqlite")} + args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

class TestServerProcess : public QObject {
    Q_OBJECT
private slots:
    void registrationsSurviveSigkill();
};

void TestServerProcess::registrationsSurviveSigkill()
{
    QTemporaryDir dir;
    ServerProcess server(dir.path());
    QVERIFY2(server.start(), qPrintable(server.log()));
    QVERIFY(server.log().contains(QStringLiteral("database: ") + dir.path() + QStringLiteral("/zazirod.sqlite")));
    QVERIFY(server.log().contains(QStringLiteral("outbox: ") + dir.path() + QStringLiteral("/outbox/new")));

    constexpr int kCount = 100;
    QList<QByteArray> codes;
    for (int i = 0; i < kCount; ++i) {
        const QByteArray n = QByteArray::number(i);
        const QByteArray reply = exchange(
            server.port(), protocol::encodeRequest(testreq::registration("@N" + n, "U" + n + "@MAIL.COM")));
        QCOMPARE(reply.size(), 8);
        QCOMPARE(quint8(reply[0]), quint8(100));
        codes << reply.mid(2);
    }
    server.kill();

    // Every answered registration is in the store and has its mail, before and after a restart.
    const QStringList rows = runOperator(dir.path(), {QStringLiteral("list")}).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), kCount);
    for (int i = 0; i < kCount; ++i)
        QVERIFY2(rows[i].contains(QStringLiteral("\tpending\t@N%1\tU%1@MAIL.COM\t").arg(i)), qPrintable(rows[i]));

    QVERIFY2(server.start(), qPrintable(server.log()));
    QDir fresh(dir.path() + QStringLiteral("/outbox/new"));
    const QStringList files = fresh.entryList(QDir::Files, QDir::Name);
    QCOMPARE(files.size(), kCount);
    for (int i = 0; i < kCount; ++i) {
        QFile f(fresh.filePath(files[i]));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray mail = f.readAll();
        QVERIFY(mail.contains("\r\nTo: U" + QByteArray::number(i) + "@MAIL.COM\r\n"));
        QVERIFY(mail.contains("    " + codes[i] + "\r\n"));
    }
    // The restarted server knows them: the first confirms.
    QCOMPARE(exchange(server.port(), protocol::encodeRequest(testreq::confirmation("@N0", "U0@MAIL.COM"))),
             QByteArray(1, '\1'));
    server.stop();
}

QTEST_GUILESS_MAIN(TestServerProcess)
#include "test_server_process.moc"
