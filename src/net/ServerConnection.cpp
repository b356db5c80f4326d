#include "net/ServerConnection.h"

#include <QEventLoop>
#include <QNetworkProxy>
#include <QTimer>

namespace net {

ServerConnection::ServerConnection(int connectTimeoutMs, int readTimeoutMs, QObject *timerOwner, QObject *parent)
    : QObject(parent)
    , connectTimeoutMs_(connectTimeoutMs)
    , readTimeoutMs_(readTimeoutMs)
    , timerOwner_(timerOwner)
{
    // Always straight to the server, whatever proxy the environment suggests.
    socket_.setProxy(QNetworkProxy::NoProxy);
}

ServerConnection::~ServerConnection()
{
    socket_.abort();
}

ServerConnection::Wait ServerConnection::waitUntil(const std::function<bool()> &done, int timeoutMs,
                                                    const char *timerName)
{
    const auto settled = [&]() -> std::optional<Wait> {
        if (cancelled_)
            return Wait::Cancelled;
        if (done())
            return Wait::Done;
        if (socket_.state() == QAbstractSocket::UnconnectedState)
            return Wait::Failed;
        return std::nullopt;
    };
    if (const auto now = settled())
        return *now;

    std::optional<Wait> result;
    QEventLoop loop;
    const auto check = [&] {
        if (!result && (result = settled()))
            loop.quit();
    };
    connect(&socket_, &QAbstractSocket::connected, &loop, check);
    connect(&socket_, &QAbstractSocket::readyRead, &loop, check);
    connect(&socket_, &QAbstractSocket::bytesWritten, &loop, check);
    connect(&socket_, &QAbstractSocket::disconnected, &loop, check);
    connect(&socket_, &QAbstractSocket::stateChanged, &loop, check);
    connect(&socket_, &QAbstractSocket::errorOccurred, &loop, check);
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

    loop_ = &loop;
    loop.exec();
    loop_ = nullptr;
    delete timer.data();

    if (!result) {
        // The loop ended without us: the application is quitting. Nothing more is done.
        result = settled();
        if (!result) {
            cancelled_ = true;
            socket_.abort();
            result = Wait::Cancelled;
        }
    }
    return *result;
}

bool ServerConnection::connectToServer(const QString &host, quint16 port)
{
    if (cancelled_)
        return false;
    socket_.abort();
    socket_.connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::IPv4Protocol);
    const Wait w = waitUntil([this] { return socket_.state() == QAbstractSocket::ConnectedState; },
                             connectTimeoutMs_, "ConnectTimer");
    if (w != Wait::Done) {
        socket_.abort();
        return false;
    }
    // One small request, one byte back: do not let Nagle hold anything.
    socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return true;
}

bool ServerConnection::writeRequest(const QByteArray &request)
{
    if (cancelled_ || socket_.state() != QAbstractSocket::ConnectedState)
        return false;
    if (socket_.write(request) != request.size())
        return false;
    // The request must have left before the reply is awaited; a peer that takes nothing for
    // that long counts as a failed send.
    return waitUntil([this] { return socket_.bytesToWrite() == 0; }, readTimeoutMs_, "WriteTimer") == Wait::Done;
}

std::optional<QByteArray> ServerConnection::readExactly(qsizetype n)
{
    if (cancelled_)
        return std::nullopt;
    if (n == 0)
        return QByteArray();
    if (waitUntil([this, n] { return socket_.bytesAvailable() >= n; }, readTimeoutMs_, "ReadTimer") != Wait::Done)
        return std::nullopt;
    QByteArray data = socket_.read(n);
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
    return readExactly(static_cast<unsigned char>(length->at(0)));
}

void ServerConnection::close()
{
    // Nothing is left to write, so this closes at once; a close cannot fail for the caller.
    socket_.close();
    if (socket_.state() != QAbstractSocket::UnconnectedState)
        socket_.abort();
}

void ServerConnection::cancel()
{
    cancelled_ = true;
    socket_.abort();
    if (loop_)
        loop_->quit();
}

} // namespace net
