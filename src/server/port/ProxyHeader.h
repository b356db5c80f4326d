// The PROXY protocol header (versions 1 and 2) that a TLS proxy in front of the wizard's port
// sends first on each connection, naming the client it speaks for. Read byte by byte as they
// come; what follows the header is the client's own request.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>

namespace server {

class ProxyHeaderReader {
public:
    enum class Status { NeedMore, Malformed, Complete };

    // Takes bytes up to the end of the header; the rest is kept for rest().
    Status feed(QByteArrayView bytes);
    Status status() const { return status_; }
    // Why the header was refused (for the log).
    const char *refusal() const { return refusal_; }

    // The client the proxy speaks for; null when the proxy spoke for itself (version 1's
    // UNKNOWN, version 2's LOCAL command, or an address family other than TCP over IPv4/IPv6).
    const QHostAddress &client() const { return client_; }
    quint16 clientPort() const { return clientPort_; }
    // Bytes received after the header.
    const QByteArray &rest() const { return rest_; }
    // Bytes of the header itself, once complete.
    qsizetype headerSize() const { return headerSize_; }

private:
    Status fail(const char *why);
    Status parseV1();
    Status parseV2();

    QByteArray buffer_;
    QByteArray rest_;
    Status status_ = Status::NeedMore;
    const char *refusal_ = nullptr;
    QHostAddress client_;
    quint16 clientPort_ = 0;
    qsizetype headerSize_ = 0;
};

} // namespace server
