// Mail's settings: the SMTP server it goes to, and how the outbox sends.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace server {

struct SmtpSettings {
    QString url;               // smtp://host:port or smtps://host:port
    bool requireStartTls = false;
    QString user;              // empty: no login
    QByteArray password;       // read from a file or the environment
    QString caFile;            // a CA to trust besides the system's (a site's own CA)
    QByteArray envelopeFrom;   // MAIL FROM
    int connectTimeoutMs = 10000;
    int timeoutMs = 30000;     // for one whole message
};

struct OutboxSettings {
    QString owner;                     // this process's name on the rows it holds
    qint64 leaseMs = 120 * 1000;       // longer than one sending may take
    qint64 retryMs = 30 * 1000;        // the wait after the first failure; doubled after each
    qint64 retryMaxMs = 3600 * 1000;   // the longest wait
    int pollMs = 5000;                 // how often due mail is looked for
    int batch = 50;                    // due mails looked up at a time
    int senders = 2;                   // mails sent at once (the mail worker's threads)
};

} // namespace server
