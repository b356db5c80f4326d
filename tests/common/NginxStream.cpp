/*
 * Runs a real nginx as a TCP proxy on a loopback port in front of a test's server, with TLS, a
 * connection limit and the PROXY protocol as the settings ask. start() writes the certificate, key
 * and generated configuration into a temporary directory, launches nginx and returns true once a
 * probe connects. The directory outlives stop(), so log() can still be read after nginx has ended.
 */
#include "NginxStream.h"

#include "FreePort.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTcpSocket>
#include <QThread>

namespace {

// A short write counts as failure. The file is closed when f goes out of scope, so the bytes are
// flushed before nginx is started to read them.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

NginxStream::~NginxStream()
{
    // Runs before the members are destroyed, so nginx has been told to end before its directory is
    // removed.
    stop();
}

bool NginxStream::start(quint16 upstreamPort, const QByteArray &certPem, const QByteArray &keyPem,
                        const Settings &settings)
{
    dir_ = std::make_unique<QTemporaryDir>();
    const QString d = dir_->path();
    if (!dir_->isValid() || !writeFile(d + QStringLiteral("/server.pem"), certPem) ||
        !writeFile(d + QStringLiteral("/server.key"), keyPem)) {
        error_ = QStringLiteral("cannot write nginx's files");
        return false;
    }
    // Stays 0 until the probe succeeds, so a failed start leaves no port behind from an earlier
    // run.
    port_ = 0;
    const quint16 port = freeLoopbackPort();
    QByteArray server = "    listen 127.0.0.1:" + QByteArray::number(port) + (settings.tls ? " ssl" : "") + ";\n";
    if (settings.tls)
        server += "    ssl_certificate " + d.toUtf8() + "/server.pem;\n"
                  "    ssl_certificate_key " + d.toUtf8() + "/server.key;\n"
                  "    ssl_protocols TLSv1.2 TLSv1.3;\n";
    // Zero or less means no limit. The perclient zone is declared in the stream block either way,
    // and connections from the same client address share one count.
    if (settings.perAddress > 0)
        server += "    limit_conn perclient " + QByteArray::number(settings.perAddress) + ";\n";
    server += "    proxy_pass 127.0.0.1:" + QByteArray::number(upstreamPort) + ";\n"
              "    proxy_bind " + settings.bindFrom.toUtf8() + ";\n";
    if (settings.proxyProtocol)
        server += "    proxy_protocol on;\n";
    // "daemon off" keeps nginx in the foreground as the child of process_. Otherwise the started
    // process would exit after forking, and neither the state check below nor stop() would refer
    // to the running server.
    const QByteArray config =
        "daemon off;\n"
        "worker_processes " + QByteArray::number(settings.workers) + ";\n"
        "error_log " + d.toUtf8() + "/error.log info;\n"
        "pid " + d.toUtf8() + "/nginx.pid;\n"
        "load_module /usr/lib/nginx/modules/ngx_stream_module.so;\n"
        "events { worker_connections 4096; }\n"
        "stream {\n"
        "  limit_conn_zone $binary_remote_addr zone=perclient:1m;\n"
        "  server {\n" + server + "  }\n"
        "}\n";
    if (!writeFile(d + QStringLiteral("/nginx.conf"), config)) {
        error_ = QStringLiteral("cannot write nginx's configuration");
        return false;
    }
    // Merged output lets readAll() include what nginx prints to stderr, and -e sends errors raised
    // before the configuration is read to the file that log() reads.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(QStringLiteral("/usr/sbin/nginx"),
                   {QStringLiteral("-p"), d, QStringLiteral("-c"), d + QStringLiteral("/nginx.conf"), QStringLiteral("-e"),
                    d + QStringLiteral("/error.log")});
    if (!process_.waitForStarted(10000)) {
        error_ = QStringLiteral("nginx did not start (Debian's nginx and libnginx-mod-stream): ") + process_.errorString();
        return false;
    }
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        if (process_.state() != QProcess::Running) {
            error_ = QStringLiteral("nginx ended: ") + QString::fromUtf8(process_.readAll() + log());
            return false;
        }
        // This is a real connection through nginx, so without TLS the upstream server may see one
        // that closes without sending data. A refused probe is repeated after 20 ms until the 15 s
        // run out.
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(200)) {
            probe.abort();
            port_ = port;
            return true;
        }
        QThread::msleep(20);
    }
    error_ = QStringLiteral("nginx did not take connections: ") + QString::fromUtf8(log());
    return false;
}

void NginxStream::stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished();
    }
}

QByteArray NginxStream::log() const
{
    if (!dir_)
        return {};
    QFile f(dir_->path() + QStringLiteral("/error.log"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
