// The floor on the server's own stack: a QTcpServer on one event loop that reads as many
// bytes as a request has, answers one byte and closes; nothing parsed, checked or stored.
//
//   zaz_bench_floor_qt PORT REQUEST_BYTES
#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>

int main(int argc, char *argv[])
{
    // The same event dispatcher as the server's.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PORT REQUEST_BYTES\n", argv[0]);
        return 2;
    }
    const qint64 need = QByteArray(argv[2]).toLongLong();
    QTcpServer server;
    server.setListenBacklogSize(1024);
    if (!server.listen(QHostAddress::LocalHost, quint16(QByteArray(argv[1]).toUInt())))
        return 1;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *s = server.nextPendingConnection()) {
            auto got = std::make_shared<qint64>(0);
            QObject::connect(s, &QTcpSocket::readyRead, s, [s, got, need] {
                *got += s->readAll().size();
                if (*got >= need) {
                    s->write("\x01", 1);
                    s->disconnectFromHost();
                }
            });
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });
    return app.exec();
}
