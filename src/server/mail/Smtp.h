// Mail delivery to an SMTP server through libcurl: smtp:// (optionally with STARTTLS
// required), smtps://, and a login whose password never comes from the command line.
#pragma once

#include "server/mail/Mail.h"

#include <QByteArray>
#include <QString>

#include <atomic>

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

class SmtpTransport : public MailTransport {
public:
    // Once per process, before any thread sends.
    static bool initialise();
    // Settings that cannot work: a message why; empty when fine.
    static QString check(const SmtpSettings &s);

    explicit SmtpTransport(SmtpSettings settings);
    bool send(qint64 id, const QByteArray &recipient, const QByteArray &message, QString *error) const override;
    void abort() const override { aborting_ = true; }

private:
    SmtpSettings settings_;
    mutable std::atomic<bool> aborting_{false};
};

} // namespace server
