/*
 * Accepts real connections on loopback, records what each one sends and plays back a scripted
 * answer. accept() gives every connection an index and its own copy of the current script;
 * onReadyRead() collects bytes until the request is complete, then answers, and onDisconnected()
 * closes the record. All of this runs on signals, so the test must keep the event loop turning.
 * TLS is served either by a QSslServer here or by an outside front that forwards to a plain
 * listener. WireReader, at the end, takes recorded bytes apart again.
 */
#include "common/TestPeer.h"

#include "common/FreePort.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSslKey>
#include <QSslServer>
#include <QTcpSocket>
#include <QTest>

TestPeer::TestPeer(const QSslConfiguration *tls, bool tls10Only)
    : tls_(tls)
{
    // Listening comes first because the front must be told which port to forward to. Certificate
    // and key travel as base64 of their PEM text, since PEM has line breaks and the control
    // protocol is one line per request.
    if (tls && tlsFront()) {
        server_ = std::make_unique<QTcpServer>();
        if (!server_->listen(QHostAddress::LocalHost, 0))
            qFatal("test peer cannot listen on 127.0.0.1: %s", qPrintable(server_->errorString()));
        const QByteArray answer = askFront("FRONT " + QByteArray::number(server_->serverPort()) + ' ' +
                                           (tls10Only ? "1 " : "0 ") + tls->localCertificate().toPem().toBase64() +
                                           ' ' + tls->privateKey().toPem().toBase64());
        // An empty or non-numeric answer converts to 0, which also means "no front" elsewhere in
        // the class, so it must stop the test here.
        frontPort_ = quint16(answer.trimmed().toUInt());
        if (!frontPort_)
            qFatal("the TLS front gave no port: %s", answer.constData());
        connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, &TestPeer::accept);
        return;
    }
    if (tls) {
        auto ssl = std::make_unique<QSslServer>();
        ssl->setSslConfiguration(*tls);
        connect(ssl.get(), &QSslServer::startedEncryptionHandshake, this, [this] { ++handshakesStarted_; });
        connect(ssl.get(), &QSslServer::errorOccurred, this, [this](QSslSocket *socket, QAbstractSocket::SocketError) {
            // Only an error on a socket that is not yet encrypted counts as a failed handshake.
            if (!socket->isEncrypted())
                ++handshakesFailed_;
        });
        server_ = std::move(ssl);
    } else {
        server_ = std::make_unique<QTcpServer>();
    }
    if (!server_->listen(QHostAddress::LocalHost, 0))
        qFatal("test peer cannot listen on 127.0.0.1: %s", qPrintable(server_->errorString()));
    // For TLS, once the handshake is done.
    connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, &TestPeer::accept);
}

// Reads from the Qt resources built into the program, so "ca" is :/certs/ca.pem. A wrong name
// aborts the test run rather than returning nothing.
QByteArray testCertificate(const char *name)
{
    QFile f(QStringLiteral(":/certs/%1.pem").arg(QLatin1String(name)));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("no test certificate %s", name);
    return f.readAll();
}

QByteArray testKey(const char *name)
{
    QFile f(QStringLiteral(":/certs/%1.key").arg(QLatin1String(name)));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("no test key %s", name);
    return f.readAll();
}

QSslConfiguration tlsServing(const char *name)
{
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setLocalCertificate(QSslCertificate(testCertificate(name), QSsl::Pem));
    // The key is parsed as RSA; one of another kind would give a null key.
    c.setPrivateKey(QSslKey(testKey(name), QSsl::Rsa, QSsl::Pem));
    // No certificate is asked of the client.
    c.setPeerVerifyMode(QSslSocket::VerifyNone);
    return c;
}

// Starts from testSettings() and moves the real port to the TLS part. A program that dialled the
// plain port by mistake would be refused instead of reaching the peer.
Settings tlsSettings(quint16 port, int readTimeoutMs, int connectTimeoutMs)
{
    Settings s = testSettings(port, readTimeoutMs, connectTimeoutMs);
    s.serverHost = QStringLiteral("localhost");
    s.serverPort = closedPort(); // the plain port is never the one dialled
    s.tls.on = true;
    s.tls.port = port;
    s.tls.caPem = testCertificate("ca");
    return s;
}

TestPeer::~TestPeer()
{
    for (auto &c : connections_)
        if (c->socket) {
            // abort() can emit disconnected, and onDisconnected() must not run on an object being
            // destroyed. Hence the signals are cut first.
            c->socket->disconnect(this);
            c->socket->abort();
        }
}

quint16 TestPeer::port() const
{
    // With a front, clients must dial the front's port; the local server speaks plain TCP.
    return frontPort_ ? frontPort_ : server_->serverPort();
}

bool TestPeer::tlsFront()
{
    return qEnvironmentVariableIsSet("ZAZ_TLS_FRONT");
}

QByteArray TestPeer::askFront(const QByteArray &line)
{
    const QList<QByteArray> at = qgetenv("ZAZ_TLS_FRONT").split(':');
    QTcpSocket control;
    control.connectToHost(QHostAddress(QString::fromLatin1(at.value(0))), quint16(at.value(1).toUInt()));
    if (!control.waitForConnected(5000))
        qFatal("the TLS front does not answer: %s", qPrintable(control.errorString()));
    control.write(line + '\n');
    QByteArray answer;
    while (!answer.endsWith('\n') && control.waitForReadyRead(5000))
        answer += control.readAll();
    return answer;
}

std::pair<int, int> TestPeer::frontStats() const
{
    // An answer of "3 1" means three handshakes started and one failed; missing numbers read as 0.
    const QList<QByteArray> counts = askFront("STATS " + QByteArray::number(frontPort_)).trimmed().split(' ');
    return {counts.value(0).toInt(), counts.value(1).toInt()};
}

int TestPeer::handshakesStarted() const
{
    return frontPort_ ? frontStats().first : handshakesStarted_;
}

int TestPeer::handshakesFailed() const
{
    return frontPort_ ? frontStats().second : handshakesFailed_;
}

Settings testSettings(quint16 port, int readTimeoutMs, int connectTimeoutMs)
{
    Settings s;
    s.serverHost = QStringLiteral("127.0.0.1");
    s.serverPort = port;
    s.readTimeoutMs = readTimeoutMs;
    s.connectTimeoutMs = connectTimeoutMs;
    s.siteAddress = "www.example.test";
    s.helpPageUrl = "https://www.example.test/help.html";
    s.agreementUrl = "https://www.example.test/agreement.html";
    return s;
}

Settings TestPeer::settings(int readTimeoutMs, int connectTimeoutMs) const
{
    return tls_ ? tlsSettings(port(), readTimeoutMs, connectTimeoutMs)
                : testSettings(port(), readTimeoutMs, connectTimeoutMs);
}

// The predicate sees all bytes received so far and is asked again on each arrival until it says
// true, so it must cope with a partial request. Unlike the script, it is not copied per
// connection: a change also affects open ones.
void TestPeer::expectRequest(std::function<bool(const QByteArray &)> complete)
{
    complete_ = std::move(complete);
}

void TestPeer::expectRequestSize(qsizetype bytes)
{
    expectRequest([bytes](const QByteArray &r) { return r.size() >= bytes; });
}

void TestPeer::answerCode(quint8 code)
{
    answerBytes(QByteArray(1, char(code)));
}

void TestPeer::answerCodeAndText(quint8 code, const QByteArray &text)
{
    // The length has to fit in one byte. Code 100 with the text "abc" is sent as 100, 3, 'a', 'b',
    // 'c'.
    Q_ASSERT(text.size() <= 255);
    answerBytes(QByteArray(1, char(code)) + char(text.size()) + text);
}

void TestPeer::answerBytes(const QByteArray &bytes, bool thenClose)
{
    script_ = {Script::Bytes, bytes, thenClose};
}

void TestPeer::stayQuiet()
{
    script_ = {Script::Quiet, {}, false};
}

void TestPeer::closeEarly()
{
    // The close comes from thenClose, and only after a complete request, not on connecting.
    script_ = {Script::Close, {}, true};
}

void TestPeer::accept()
{
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket *s = server_->nextPendingConnection()) {
        const int index = int(connections_.size());
        auto c = std::make_unique<Connection>();
        c->socket = s;
        // Copied now, so a script set later applies only to later connections.
        c->script = script_;
        // Takes the socket over from the server, so that it does not go away with server_.
        s->setParent(this);
        connect(s, &QTcpSocket::readyRead, this, [this, index] { onReadyRead(index); });
        connect(s, &QTcpSocket::disconnected, this, [this, index] { onDisconnected(index); });
        connections_.push_back(std::move(c));
        // Data may have arrived before readyRead was connected, for example right behind the
        // handshake, and would not be signalled again.
        if (s->bytesAvailable() > 0)
            onReadyRead(index);
        // The same holds for a client that has already left: its disconnected signal is past, so
        // the record is closed by hand.
        if (s->state() != QAbstractSocket::ConnectedState)
            onDisconnected(index);
    }
}

void TestPeer::onReadyRead(int index)
{
    // The reference stays valid even if a new connection makes the vector grow, as each record is
    // a separate heap object.
    Connection &c = *connections_[size_t(index)];
    // Recorded before the check below, so bytes sent after the complete request are kept as well.
    c.received += c.socket->readAll();
    if (c.complete || c.finished)
        return;
    const bool complete = complete_ ? complete_(c.received) : !c.received.isEmpty();
    if (!complete)
        return;
    // Set before answering, so that further data cannot trigger a second answer.
    c.complete = true;
    switch (c.script.kind) {
    case Script::Bytes:
        c.socket->write(c.script.bytes);
        c.socket->flush();
        break;
    case Script::Quiet:
        break;
    case Script::Close:
        break;
    }
    // Emitted while the connection is still open on this side. A slot may run the event loop and
    // let the client leave, which is why `finished` is checked again before closing.
    emit requestReceived(index);
    if (c.script.thenClose && !c.finished) {
        // Must be set before disconnecting: disconnected can be emitted within that call, and
        // onDisconnected() uses the flag to tell who closed.
        c.closedByPeer = true;
        c.socket->disconnectFromHost();
    }
}

void TestPeer::onDisconnected(int index)
{
    Connection &c = *connections_[size_t(index)];
    // Can be reached twice for one connection, from accept() and from the signal; the first call
    // decides.
    if (c.finished)
        return;
    c.received += c.socket->readAll();
    c.finished = true;
    c.closedByClient = !c.closedByPeer;
}

// With three connections, -1 gives index 2 and -3 gives index 0, while -4 and 3 are out of range.
// Those return an empty record, so a test can poll finished() before the client has connected.
const TestPeer::Connection &TestPeer::at(int index) const
{
    const int n = int(connections_.size());
    const int i = index < 0 ? n + index : index;
    if (i < 0 || i >= n) {
        static const Connection none;
        return none;
    }
    return *connections_[size_t(i)];
}

int TestPeer::connectionCount() const
{
    return int(connections_.size());
}

bool TestPeer::requestComplete(int index) const
{
    return at(index).complete;
}

bool TestPeer::finished(int index) const
{
    return at(index).finished;
}

bool TestPeer::closedByClient(int index) const
{
    return at(index).closedByClient;
}

QByteArray TestPeer::received(int index) const
{
    return at(index).received;
}

bool TestPeer::waitFinished(int index, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    // The index is looked up anew each round, so -1 follows the latest connection, even one that
    // arrives during the wait.
    while (!finished(index) && t.elapsed() < timeoutMs)
        QTest::qWait(1);
    return finished(index);
}

std::optional<quint8> WireReader::byte()
{
    if (pos_ + 1 > bytes_.size())
        return std::nullopt;
    return quint8(bytes_.at(pos_++));
}

// Reads four bytes, lowest first: 1, 2, 0, 0 gives 513. With fewer than four left, nothing is
// consumed.
std::optional<qint32> WireReader::integer()
{
    if (pos_ + 4 > bytes_.size())
        return std::nullopt;
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes_.at(pos_ + i));
    pos_ += 4;
    return qint32(v);
}

// One length byte, then that many bytes; 3, 'a', 'b', 'c' gives "abc". If the data is too short,
// the length byte has still been consumed.
std::optional<QByteArray> WireReader::plain()
{
    const auto n = byte();
    if (!n || pos_ + *n > bytes_.size())
        return std::nullopt;
    QByteArray out = bytes_.mid(pos_, *n);
    pos_ += *n;
    return out;
}

std::optional<QByteArray> WireReader::masked(qint32 offset1, qint32 offset2)
{
    const auto n = byte();
    if (!n)
        return std::nullopt;
    QByteArray out;
    for (int i = 0; i < *n; ++i) {
        const auto v = integer();
        if (!v)
            return std::nullopt;
        // Each character is a 32-bit integer with both offsets added. With offsets 10 and 20, the
        // value 95 gives 65, 'A'. A result outside 0 to 255 means wrong offsets or a wrong
        // position, and the field is rejected.
        const qint32 c = *v - offset1 - offset2;
        if (c < 0 || c > 255)
            return std::nullopt;
        out.append(char(c));
    }
    return out;
}

quint16 closedPort()
{
    return freeLoopbackPort();
}
