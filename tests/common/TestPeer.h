// A scriptable stand-in for the registration server: a real QTcpServer on 127.0.0.1 with
// an ephemeral port. Each connection is answered by the script in force when it was
// accepted, once its request is complete; every byte it receives is recorded and the
// record is final once the connection is over (closed by either side).
//
//   TestPeer peer;
//   peer.expectRequestSize(5);   // or expectRequest(predicate); default: any byte
//   peer.answerCode(100);        // or answerCodeAndText, answerBytes, stayQuiet, closeEarly
//   TfrmZazIrod w(peer.settings());
//   ... run the exchange ...
//   QTRY_VERIFY(peer.finished(0));
//   QCOMPARE(peer.received(0), expectedBytes);
#pragma once

#include "support/Settings.h"

#include <QByteArray>
#include <QObject>
#include <QTcpServer>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QSslConfiguration;
class QTcpSocket;

// Served over TLS when `tls` is given (its certificate, key and protocols): what it records is
// what came inside TLS, and only connections whose handshake succeeded count.
//
// Where the test cannot serve TLS itself (Windows under Wine), the peer listens plain and a front
// on the host (tests/common/tls_front.py, named by ZAZ_TLS_FRONT) serves TLS for it.
class TestPeer : public QObject {
    Q_OBJECT
public:
    // `tls10Only`: the front serves TLS 1.0 and nothing newer (a peer of our own serves what
    // `tls` says).
    explicit TestPeer(const QSslConfiguration *tls = nullptr, bool tls10Only = false);
    ~TestPeer() override;
    // Whether TLS peers are served by the front.
    static bool tlsFront();

    quint16 port() const;
    // Settings that point the program at this peer, with time-outs fit for tests.
    Settings settings(int readTimeoutMs = 5000, int connectTimeoutMs = 5000) const;

    // When a request counts as complete; the peer answers then. Without one, the first
    // bytes received complete it.
    void expectRequest(std::function<bool(const QByteArray &)> complete);
    void expectRequestSize(qsizetype bytes);

    // What the peer does with a complete request; the script stays until changed.
    void answerCode(quint8 code);
    void answerCodeAndText(quint8 code, const QByteArray &text); // code, length byte, text
    void answerBytes(const QByteArray &bytes, bool thenClose = false); // anything, e.g. a short text
    void stayQuiet();   // reads on, answers nothing, keeps the connection open
    void closeEarly();  // closes without answering

    int connectionCount() const;
    // A negative index counts from the end (-1: the last connection).
    bool requestComplete(int index = -1) const;
    // Over: closed by the client or by the peer; received() is final from then on.
    bool finished(int index = -1) const;
    // The client closed the connection (the peer had not closed it first).
    bool closedByClient(int index = -1) const;
    QByteArray received(int index = -1) const;
    // TLS: handshakes begun, and those that failed (the client went away without one).
    int handshakesStarted() const;
    int handshakesFailed() const;
    // Spins the event loop until the connection is over; false on time-out.
    bool waitFinished(int index = -1, int timeoutMs = 5000);

signals:
    void requestReceived(int index);

private:
    struct Script {
        enum Kind { Bytes, Quiet, Close } kind = Quiet;
        QByteArray bytes;
        bool thenClose = false;
    };
    struct Connection {
        QTcpSocket *socket = nullptr;
        Script script;
        QByteArray received;
        bool complete = false;
        bool finished = false;
        bool closedByClient = false;
        bool closedByPeer = false;
    };

    void accept();
    void onReadyRead(int index);
    void onDisconnected(int index);
    const Connection &at(int index) const;

    // The front's answer to a control line.
    static QByteArray askFront(const QByteArray &line);
    std::pair<int, int> frontStats() const;

    std::unique_ptr<QTcpServer> server_;
    bool tls_ = false;
    quint16 frontPort_ = 0; // 0: no front
    int handshakesStarted_ = 0;
    int handshakesFailed_ = 0;
    std::function<bool(const QByteArray &)> complete_;
    Script script_;
    std::vector<std::unique_ptr<Connection>> connections_;
};

// The test certificates: a CA and server certificates signed by it (valid for localhost and
// 127.0.0.1; for another host; expired) and one for localhost by another CA.
QByteArray testCertificate(const char *name); // e.g. "ca", "localhost", "expired"
QByteArray testKey(const char *name);         // the private key of a server certificate
// A TLS peer's configuration serving the named certificate with its key.
QSslConfiguration tlsServing(const char *name);
// The wizard's settings for a TLS link to this peer as `localhost`, trusting the test CA alone.
Settings tlsSettings(quint16 port, int readTimeoutMs = 5000, int connectTimeoutMs = 5000);

// A loopback port on which nothing listens: connecting to it is refused.
quint16 closedPort();

// The wizard's settings pointed at a server on 127.0.0.1:`port`, with time-outs fit for tests.
Settings testSettings(quint16 port, int readTimeoutMs = 5000, int connectTimeoutMs = 5000);

// Reads back request fields, for checking the bytes on the wire.
class WireReader {
public:
    explicit WireReader(const QByteArray &bytes)
        : bytes_(bytes)
    {
    }
    std::optional<quint8> byte();
    std::optional<qint32> integer();
    std::optional<QByteArray> plain();
    std::optional<QByteArray> masked(qint32 offset1, qint32 offset2);
    bool atEnd() const { return pos_ == bytes_.size(); }

private:
    QByteArray bytes_;
    qsizetype pos_ = 0;
};
