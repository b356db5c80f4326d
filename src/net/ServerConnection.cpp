/*
 * Runs an exchange with the server as steps that return only when they are settled. Connecting,
 * writing and reading each hand waitUntil() a condition, and it turns a local event loop until
 * that holds, the socket drops, the time runs out or cancel() steps in. The steps share the socket
 * and cancelled_, which nothing here resets: a failed connect can be tried again on the same
 * object, a cancelled one cannot.
 */
#include "net/ServerConnection.h"

#include <QEventLoop>
#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

namespace net {

Q_LOGGING_CATEGORY(lcLink, "zazirod.link")

namespace {

std::unique_ptr<QTcpSocket> makeSocket(const ServerTls &tls)
{
    // The socket's type is what tells the other methods whether TLS is on: their qobject_cast to
    // QSslSocket gives null for this one.
    if (!tls.on)
        return std::make_unique<QTcpSocket>();
    auto socket = std::make_unique<QSslSocket>();
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(QSsl::TlsV1_2OrLater);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // A CA of the site's own replaces the system's trust store altogether.
    if (!tls.caPem.isEmpty())
        config.setCaCertificates(QSslCertificate::fromData(tls.caPem, QSsl::Pem));
    socket->setSslConfiguration(config);
    return socket;
}

QString describe(const QList<QSslError> &errors)
{
    QStringList texts;
    for (const QSslError &e : errors)
        texts << e.errorString();
    return texts.join(QStringLiteral("; "));
}

} // namespace

ServerConnection::ServerConnection(int connectTimeoutMs, int readTimeoutMs, QObject *timerOwner, QObject *parent,
                                   const ServerTls &tls)
    : QObject(parent)
    , socket_(makeSocket(tls))
    , connectTimeoutMs_(connectTimeoutMs)
    , readTimeoutMs_(readTimeoutMs)
    , timerOwner_(timerOwner)
{
    // Always straight to the server, whatever proxy the environment suggests.
    socket_->setProxy(QNetworkProxy::NoProxy);
    // Small writes, each awaited: Nagle must hold none of them back, the TLS handshake's included.
    connect(socket_.get(), &QAbstractSocket::connected, this,
            [this] { socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1); });
    if (auto *ssl = qobject_cast<QSslSocket *>(socket_.get())) {
        // Not ignored: an error here ends the handshake, and the socket with it.
        connect(ssl, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
            why_ = QStringLiteral("server certificate refused: ") + describe(errors);
        });
        // Fills why_ only while it is empty, so the certificate errors noted above are not
        // replaced by the more general handshake message.
        connect(ssl, &QAbstractSocket::errorOccurred, this, [this, ssl](QAbstractSocket::SocketError e) {
            if (why_.isEmpty() && e == QAbstractSocket::SslHandshakeFailedError)
                why_ = QStringLiteral("TLS handshake failed: ") + ssl->errorString();
        });
    }
}

ServerConnection::~ServerConnection()
{
    socket_->abort();
}

bool ServerConnection::allWritten() const
{
    if (socket_->bytesToWrite() > 0)
        return false;
    // Under TLS, bytesToWrite() counts only plain bytes not yet encrypted; the encrypted ones
    // queue separately, so both counts must reach zero.
    const auto *ssl = qobject_cast<const QSslSocket *>(socket_.get());
    return !ssl || ssl->encryptedBytesToWrite() == 0;
}

ServerConnection::Wait ServerConnection::waitUntil(const std::function<bool()> &done, int timeoutMs,
                                                    const char *timerName)
{
    // The order matters. A cancel outranks everything, and the condition is tested before the
    // socket's state, so a reply byte that came just before the server hung up still counts as
    // Done and not as Failed.
    const auto settled = [&]() -> std::optional<Wait> {
        if (cancelled_)
            return Wait::Cancelled;
        if (done())
            return Wait::Done;
        if (socket_->state() == QAbstractSocket::UnconnectedState)
            return Wait::Failed;
        return std::nullopt;
    };
    // The condition may hold already, as when a text arrived together with its length byte; no
    // further signal might then come to wake the loop.
    if (const auto now = settled())
        return *now;

    std::optional<Wait> result;
    QEventLoop loop;
    // The first outcome stands: once result is set, later signals do not change it. The
    // connections below use the loop as their context, so they end with it and never reach these
    // locals after the return.
    const auto check = [&] {
        if (!result && (result = settled()))
            loop.quit();
    };
    QTcpSocket *socket = socket_.get();
    connect(socket, &QAbstractSocket::connected, &loop, check);
    connect(socket, &QAbstractSocket::readyRead, &loop, check);
    connect(socket, &QAbstractSocket::bytesWritten, &loop, check);
    connect(socket, &QAbstractSocket::disconnected, &loop, check);
    connect(socket, &QAbstractSocket::stateChanged, &loop, check);
    connect(socket, &QAbstractSocket::errorOccurred, &loop, check);
    if (auto *ssl = qobject_cast<QSslSocket *>(socket)) {
        connect(ssl, &QSslSocket::encrypted, &loop, check);
        connect(ssl, &QSslSocket::encryptedBytesWritten, &loop, check);
    }
    // Should the owner go away meanwhile, it takes the timer along, and cancel() ends the wait.
    QPointer<QTimer> timer = new QTimer(timerOwner_ ? timerOwner_.data() : this);
    timer->setObjectName(QLatin1String(timerName));
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer); // "at most 13 s" must not end at 12.4 s
    connect(timer, &QTimer::timeout, &loop, [&] {
        if (!result) {
            result = Wait::TimedOut;
            loop.quit();
        }
    });
    timer->start(timeoutMs);

    // Lets cancel() reach the running loop. It is cleared right after exec(), because the loop is
    // a local and the pointer would otherwise outlive it.
    loop_ = &loop;
    loop.exec();
    loop_ = nullptr;
    // The QPointer is null if the owner has already deleted the timer, and deleting null does
    // nothing.
    delete timer.data();

    if (!result) {
        // The loop ended without us: the application is quitting. Nothing more is done.
        result = settled();
        if (!result) {
            cancelled_ = true;
            socket_->abort();
            result = Wait::Cancelled;
        }
    }
    return *result;
}

bool ServerConnection::connectToServer(const QString &host, quint16 port)
{
    if (cancelled_)
        return false;
    // Drops whatever an earlier attempt left behind, so that its state and its reason in why_
    // cannot be taken for this attempt's.
    socket_->abort();
    why_.clear();
    auto *ssl = qobject_cast<QSslSocket *>(socket_.get());
    if (ssl)
        ssl->connectToHostEncrypted(host, port, QIODevice::ReadWrite, QAbstractSocket::IPv4Protocol);
    else
        socket_->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::IPv4Protocol);
    // ConnectedState is reached before the TLS handshake starts, so over TLS the wait goes on
    // until isEncrypted(). Both stages share the one time-out.
    const Wait w = waitUntil(
        [this, ssl] { return socket_->state() == QAbstractSocket::ConnectedState && (!ssl || ssl->isEncrypted()); },
        connectTimeoutMs_, "ConnectTimer");
    if (w != Wait::Done) {
        // A cancelled attempt is not logged. For the others the noted TLS reason comes first, then
        // the time-out, then the socket's own error text.
        if (ssl && w != Wait::Cancelled)
            qCWarning(lcLink).noquote() << QStringLiteral("no TLS link to %1:%2: %3")
                                               .arg(host)
                                               .arg(port)
                                               .arg(!why_.isEmpty() ? why_
                                                    : w == Wait::TimedOut ? QStringLiteral("timed out")
                                                                          : socket_->errorString());
        socket_->abort();
        return false;
    }
    return true;
}

bool ServerConnection::writeRequest(const QByteArray &request)
{
    if (cancelled_ || socket_->state() != QAbstractSocket::ConnectedState)
        return false;
    // write() only queues the bytes; a short count or -1 means that the request was not taken
    // whole.
    if (socket_->write(request) != request.size())
        return false;
    // The request must have left before the reply is awaited; a peer that takes nothing for
    // that long counts as a failed send.
    return waitUntil([this] { return allWritten(); }, readTimeoutMs_, "WriteTimer") == Wait::Done;
}

std::optional<QByteArray> ServerConnection::readExactly(qsizetype n)
{
    if (cancelled_)
        return std::nullopt;
    // An empty value is a success and differs from nullopt, so a text of length 0 is not mistaken
    // for a failed read.
    if (n == 0)
        return QByteArray();
    // Nothing is taken from the socket until all n bytes are there, and bytes beyond n stay
    // buffered for the next read. Each call starts a fresh time-out: with 5000 ms, a text's length
    // and content may take up to 10 s together.
    if (waitUntil([this, n] { return socket_->bytesAvailable() >= n; }, readTimeoutMs_, "ReadTimer") != Wait::Done)
        return std::nullopt;
    QByteArray data = socket_->read(n);
    if (data.size() != n)
        return std::nullopt;
    return data;
}

std::optional<quint8> ServerConnection::ReadReplyCode()
{
    const auto b = readExactly(1);
    if (!b)
        return std::nullopt;
    return quint8(b->at(0));
}

std::optional<QByteArray> ServerConnection::ReadReplyText()
{
    const auto length = readExactly(1);
    if (!length)
        return std::nullopt;
    // The cast keeps lengths above 127 positive: the byte C8 means 200, where a signed char would
    // give -56.
    return readExactly(static_cast<unsigned char>(length->at(0)));
}

void ServerConnection::close()
{
    // Nothing is left to write, so this closes at once; a close cannot fail for the caller.
    socket_->close();
    if (socket_->state() != QAbstractSocket::UnconnectedState)
        socket_->abort();
}

void ServerConnection::cancel()
{
    // Set before abort(), whose signals can run the waiting check at once: it must find the flag
    // and report Cancelled, not Failed.
    cancelled_ = true;
    socket_->abort();
    // Needed when the socket was idle already and abort() gives no signal to end the wait.
    if (loop_)
        loop_->quit();
}

} // namespace net
