// A real nginx (Debian's, with its stream module) in front of a TCP server, for tests and
// benchmarks: TLS 1.2 or later on a free loopback port, passed on to the server with the
// PROXY protocol, as a site's proxy does in front of the wizard's port. Stopped with the object.
//
//   NginxStream proxy;
//   if (!proxy.start(serverPort, certPem, keyPem)) QFAIL(qPrintable(proxy.errorString()));
//   ... connect over TLS to 127.0.0.1:proxy.port() ...
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class NginxStream {
public:
    struct Settings {
        // The address nginx connects to the server from: the one the server lists as its proxy.
        QString bindFrom = QStringLiteral("127.0.0.2");
        bool tls = true;           // false: plain TCP in front (a floor for benchmarks)
        bool proxyProtocol = true; // the PROXY protocol header towards the server
        int perAddress = 0;        // connections one client address may hold (0: no limit)
        int workers = 1;
    };

    NginxStream() = default;
    ~NginxStream();
    NginxStream(const NginxStream &) = delete;
    NginxStream &operator=(const NginxStream &) = delete;

    // Starts nginx and waits until it takes connections; false (with errorString) otherwise.
    bool start(quint16 upstreamPort, const QByteArray &certPem, const QByteArray &keyPem, const Settings &settings);
    bool start(quint16 upstreamPort, const QByteArray &certPem, const QByteArray &keyPem)
    {
        return start(upstreamPort, certPem, keyPem, Settings{});
    }
    void stop();
    quint16 port() const { return port_; } // 0 unless started
    QString errorString() const { return error_; }
    // nginx's own log, for a failing test to show.
    QByteArray log() const;

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QProcess process_;
    quint16 port_ = 0;
    QString error_;
};
