// A test client on the event loop: connects (from a loopback address of its choice), sends,
// and keeps what came back and whether the server closed the connection.
#pragma once

#include <QHostAddress>
#include <QTcpSocket>

struct Client {
    QTcpSocket socket;
    QByteArray received;
    bool closed = false;

    explicit Client(quint16 port, const QHostAddress &from = {})
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] {
            if (socket.isOpen())
                received += socket.readAll();
            closed = true;
        });
        QObject::connect(&socket, &QTcpSocket::errorOccurred, [this](QAbstractSocket::SocketError e) {
            if (e == QAbstractSocket::RemoteHostClosedError || e == QAbstractSocket::NetworkError)
                closed = true;
        });
        // Every 127.x.y.z is this machine: another source address is another client.
        if (!from.isNull())
            socket.bind(from);
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    bool connected() { return socket.state() == QAbstractSocket::ConnectedState || socket.waitForConnected(5000); }
    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.flush();
    }
};
