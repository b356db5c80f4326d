// Mail delivery to an SMTP server through libcurl: smtp:// (optionally with STARTTLS
// required), smtps://, and a login whose password never comes from the command line.
#pragma once

#include "server/mail/Mail.h"
#include "server/mail/MailSettings.h"

#include <QByteArray>
#include <QString>

#include <atomic>

namespace server {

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
