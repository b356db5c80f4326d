// A loopback TCP port that nobody listens on at the moment of asking (0 when none can be had):
// for a server a test starts, or for a connection that must be refused.
#pragma once

#include <QHostAddress>
#include <QTcpServer>

inline quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}
