// Prints three figures:
//  (a) fingerprint throughput on a 256 MiB file, next to md5sum on the same file;
//  (b) one full server exchange on loopback (connect, send, reply, close), median of many, on
//      the plain link and over TLS (handshake included: each exchange is a new connection);
//  (c) the longest gap between event-loop turns while an exchange waits on a silent peer.
// Run it from a Release build; it is not a test and asserts nothing.
#include "shell/ServerExchange.h"
#include "protocol/Requests.h"
#include "wizard/TfrmZazIrod.h"
#include "support/md5.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <deque>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

QByteArray certFile(const char *name)
{
    QFile f(QStringLiteral(ZAZ_CERTS_DIR "/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Keeps the descriptors of accepted connections, for a socket of the peer's choosing.
class Acceptor : public QTcpServer {
public:
    std::deque<qintptr> accepted;

protected:
    void incomingConnection(qintptr fd) override { accepted.push_back(fd); }
};

// A registration server stand-in on its own thread, so that its work does not count as the
// client's. It answers `reply` to each complete request, or nothing when reply < 0, and
// waits for the client to close. With `tls`, it serves the test certificate for localhost.
class LoopbackPeer {
public:
    LoopbackPeer(int reply, qsizetype requestSize, bool tls = false)
    {
        std::promise<quint16> port;
        auto ready = port.get_future();
        thread_ = std::thread([this, reply, requestSize, tls, &port] {
            Acceptor server;
            server.listen(QHostAddress::LocalHost, 0);
            port.set_value(server.serverPort());
            QSslConfiguration serving = QSslConfiguration::defaultConfiguration();
            serving.setLocalCertificate(QSslCertificate(certFile("localhost.pem")));
            serving.setPrivateKey(QSslKey(certFile("localhost.key"), QSsl::Rsa));
            serving.setPeerVerifyMode(QSslSocket::VerifyNone);
            while (!stop_) {
                if (server.accepted.empty() && !server.waitForNewConnection(50))
                    continue;
                const qintptr fd = server.accepted.front();
                server.accepted.pop_front();
                QTcpSocket *s = tls ? new QSslSocket : new QTcpSocket;
                s->setSocketDescriptor(fd);
                // As a TLS proxy does (nginx's tcp_nodelay): the handshake's small records go at once.
                s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                if (auto *ssl = qobject_cast<QSslSocket *>(s)) {
                    ssl->setSslConfiguration(serving);
                    ssl->startServerEncryption();
                    if (!ssl->waitForEncrypted(5000)) {
                        delete s;
                        continue;
                    }
                }
                s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                QByteArray got;
                // What came with the end of a TLS handshake is already there to read.
                got += s->readAll();
                while (!stop_ && got.size() < requestSize && s->state() == QAbstractSocket::ConnectedState) {
                    s->waitForReadyRead(50);
                    got += s->readAll();
                }
                if (reply >= 0) {
                    s->write(QByteArray(1, char(reply)));
                    s->waitForBytesWritten(1000);
                }
                while (!stop_ && s->state() == QAbstractSocket::ConnectedState)
                    s->waitForDisconnected(50);
                delete s;
            }
        });
        port_ = ready.get();
    }
    ~LoopbackPeer()
    {
        stop_ = true;
        thread_.join();
    }
    quint16 port() const { return port_; }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
    quint16 port_ = 0;
};

Settings settingsFor(quint16 port, int readTimeoutMs)
{
    Settings s = Settings::compiled();
    s.serverHost = QStringLiteral("127.0.0.1");
    s.serverPort = port;
    s.tls = {}; // plain, whatever this build's own link is
    s.readTimeoutMs = readTimeoutMs;
    return s;
}

// A registration request as the wizard sends one.
protocol::RegistrationRequest sampleRegistration(const QByteArray &fingerprint)
{
    protocol::RegistrationRequest r;
    r.fingerprint = fingerprint;
    r.version = "1.2";
    r.nick = "\xDE\xFE\xA9NICK\xBD";
    r.password = "SIFRE123";
    r.mail = "ORNEK@EXAMPLE.TEST";
    r.firstName = "Ay\xFE" "e";
    r.surname = "Y\xFDlmaz";
    r.gender = 1;
    r.age = 30;
    r.city = "Van";
    r.code = {"YI", "AB", "CDE", 7, 3, 1990, "VAN"};
    return r;
}

net::ServerRequest sampleRequest(const QByteArray &fingerprint)
{
    net::ServerRequest r;
    r.ownPage = TfrmZazIrod::SifreemailPage;
    r.send([request = sampleRegistration(fingerprint)] { return request; });
    return r;
}

qsizetype sampleRequestSize(const QByteArray &fingerprint)
{
    return sampleRegistration(fingerprint).encode({200, 200}).size();
}

void benchFingerprint()
{
    constexpr qint64 kSize = 256ll * 1024 * 1024;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.bin"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) {
            std::printf("(a) fingerprint: cannot write %s\n", qPrintable(path));
            return;
        }
        QByteArray chunk(16 * 1024 * 1024, Qt::Uninitialized);
        QRandomGenerator gen(1);
        for (qint64 done = 0; done < kSize; done += chunk.size()) {
            gen.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
            f.write(chunk);
        }
    }
    const auto runMd5sum = [&](QByteArray *digest) {
        QProcess p;
        QElapsedTimer t;
        t.start();
        p.start(QStringLiteral("md5sum"), {path});
        p.waitForFinished(-1);
        const double s = double(t.nsecsElapsed()) / 1e9;
        if (digest)
            *digest = p.readAllStandardOutput().left(32);
        return s;
    };
    const auto runOurs = [&](QByteArray *digest) {
        QElapsedTimer t;
        t.start();
        const QByteArray d = md5::HexDigest(md5::HashFile(path));
        const double s = double(t.nsecsElapsed()) / 1e9;
        if (digest)
            *digest = d;
        return s;
    };
    // Warm the page cache, then alternate.
    QByteArray theirs, ours;
    runMd5sum(&theirs);
    runOurs(&ours);
    std::vector<double> tOurs, tTheirs;
    for (int i = 0; i < 5; ++i) {
        tOurs.push_back(runOurs(nullptr));
        tTheirs.push_back(runMd5sum(nullptr));
    }
    const double mib = double(kSize) / (1024.0 * 1024.0);
    const double a = median(tOurs), b = median(tTheirs);
    std::printf("(a) fingerprint of a 256 MiB file: HashFile %.3f s (%.0f MiB/s), md5sum %.3f s (%.0f MiB/s): "
                "%.2fx md5sum (goal >= 0.95x)%s\n",
                a, mib / a, b, mib / b, b / a, ours == theirs ? "" : "  DIGESTS DIFFER");
}

void benchExchange(const QByteArray &fingerprint, bool tls)
{
    constexpr int kRounds = 500;
    LoopbackPeer peer(1, sampleRequestSize(fingerprint), tls);
    Settings settings = settingsFor(peer.port(), 5000);
    if (tls) {
        settings.serverHost = QStringLiteral("localhost");
        settings.tls = ServerTls{true, peer.port(), certFile("ca.pem")};
    }
    TfrmZazIrod w(settings);
    w.show();
    net::ServerRequest r = sampleRequest(fingerprint);
    int replies = 0;
    r.onReply = [&](quint8) { ++replies; };
    std::vector<double> ms;
    for (int i = 0; i < kRounds + 20; ++i) {
        QElapsedTimer t;
        t.start();
        net::ServerExchange(&w, r);
        if (i >= 20) // the first ones warm up
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::printf("(b) full exchange on loopback%s: median %.3f ms, p90 %.3f ms, max %.3f ms over %d "
                "(%d replies%s)\n",
                tls ? " over TLS" : "", median(ms), percentile(ms, 0.9), *std::max_element(ms.begin(), ms.end()),
                kRounds, replies - 20, tls ? "" : "; goal median <= 2 ms");
    w.close();
}

void benchResponsiveness(const QByteArray &fingerprint)
{
    constexpr int kWaitMs = 1000;
    constexpr int kRounds = 3;
    LoopbackPeer peer(-1, sampleRequestSize(fingerprint));
    TfrmZazIrod w(settingsFor(peer.port(), kWaitMs));
    w.show();
    std::vector<double> gaps;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        bool waiting = true;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            if (!waiting)
                return;
            if (QWidget *modal = QApplication::activeModalWidget()) {
                // The reply-failure notice: the wait is over; close it at once.
                waiting = false;
                modal->close();
                return;
            }
            const qint64 now = clock.nsecsElapsed();
            gaps.push_back(double(now - last) / 1e6);
            last = now;
        });
        tick.start();
        last = clock.nsecsElapsed();
        net::ServerExchange(&w, sampleRequest(fingerprint));
    }
    std::printf("(c) event-loop turns while waiting %d x %d ms on a silent peer: longest gap %.2f ms, "
                "p99 %.2f ms over %zu turns (goal longest <= 50 ms)\n",
                kRounds, kWaitMs, gaps.empty() ? 0.0 : *std::max_element(gaps.begin(), gaps.end()),
                percentile(gaps, 0.99), gaps.size());
    w.close();
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QByteArray fingerprint = md5::HexDigest(md5::HashFile(md5::RunningProgramFile()));
    benchFingerprint();
    benchExchange(fingerprint, false);
    benchExchange(fingerprint, true);
    benchResponsiveness(fingerprint);
    return 0;
}
