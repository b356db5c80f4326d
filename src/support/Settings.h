// Settings of the program: compile-time values (CMake cache variables) gathered in one
// struct. Nothing is read at run time; tests build their own.
#pragma once

#include <QByteArray>
#include <QString>

// The link over TLS: the same requests and replies inside TLS 1.2 or later, to the site's proxy.
struct ServerTls {
    bool on = false;
    quint16 port = 6991;
    // PEM of the one CA trusted for the server's certificate; empty: the system's trust store.
    QByteArray caPem;
};

struct Settings {
    QString serverHost; // also the name the server's certificate must carry
    quint16 serverPort = 6990;
    ServerTls tls;
    int connectTimeoutMs = 10000;
    int readTimeoutMs = 13000;
    QByteArray siteAddress;  // start of the window caption
    QByteArray helpPageUrl;  // how to get a new e-mail address
    QByteArray agreementUrl; // the agreement

    // The port the wizard dials: the proxy's TLS port when the link is over TLS.
    quint16 linkPort() const { return tls.on ? tls.port : serverPort; }

    // The values this build was configured with.
    static Settings compiled();
};
