// The wizard's port's settings: its listener, and how requests are handled.
#pragma once

#include "server/base/WorkSettings.h"
#include "server/life/LifeSettings.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>

#include <functional>

namespace server {

struct ListenSettings {
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 6990;
    int requestDeadlineMs = 10000; // from accept to the last byte of the request
    int housekeepingMs = 60000;    // expiry and the outbox, also when nobody asks
    // Connections served at once; beyond it new ones wait in the kernel's queue.
    int maxConnections = 256;
    // Connections one address (IPv6: one /64) may hold at once; one more is closed at once.
    int maxPerAddress = 16;
    int listenBacklog = 1024;
    int registrationsPerMinute = 10; // per address; 0: no limit
    // Proxies whose connections start with a PROXY protocol header naming the client, who is
    // then the peer for every count, throttle and log line.
    QList<QHostAddress> proxyProtocolFrom;
    // Request log lines one address (IPv6: one /64) may cause in an interval; the rest are
    // counted in one line when it ends (0: no bound).
    int logLinesPerAddress = 20;
    int logIntervalMs = 10000;
    std::function<qint64()> logClockMs; // the bound's clock; empty: a monotonic one
};

struct HandlerSettings {
    Clock clock;
    qint64 pendingLifetimeSecs = 24 * 3600;
    QByteArray mailFrom = "ZazIrod Kayit <kayit@localhost>";
    // Failed transfers one address, or one nick, may make within the window, counted by every
    // server on the store; after that its transfers are refused without hashing until the
    // oldest failure has left the window.
    int transferFailures = 5;
    qint64 transferWindowSecs = 15 * 60;
    // The approved nicks that lapse, and their mails.
    LifeSettings life;
};

} // namespace server
