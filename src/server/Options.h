// The options of zazirod-server's commands, and reading them from the command line.
#pragma once

#include "server/Hasher.h"
#include "server/Outbox.h"
#include "server/RegistrationServer.h"
#include "server/Smtp.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

class QTextStream;

namespace server {

struct Options {
    QString command = QStringLiteral("serve");
    QStringList positional;
    QString database;
    QString outbox;
    QString refusedDomains;
    QString reservedNicks;
    QString state;
    ListenSettings listen;
    qint64 expireAfterSecs = 24 * 3600;
    HashCost cost = HashCost::interactive();
    QByteArray mailFrom = "ZazIrod Kayit <kayit@localhost>";
    int busyTimeoutMs = 5000;
    int hashThreads = 0;
    int hashQueue = 256;
    int hashPerAddress = 16;
    int stopTimeoutMs = 5000;
    int transferFailures = 5;
    qint64 transferWindowSecs = 15 * 60;
    SmtpSettings smtp;
    QString smtpPasswordFile;
    OutboxSettings mail;
    bool help = false;
};

extern const char kUsage[];

// Fills the defaults that depend on the store's place; nullopt (said on `err`) on a bad line.
std::optional<Options> parse(const QStringList &args, QTextStream &err);

} // namespace server
