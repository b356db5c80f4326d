// The confirmation mail and the folder outbox. A message is one RFC 5322 file in Maildir
// layout (tmp/, new/, cur/): written under tmp/ and renamed into new/, so a reader never
// sees half a message. The file name comes from the mail's row, so writing it again after
// a crash leaves one file, not two.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace server {

struct MailParts {
    QByteArray from;      // e.g. "ZazIrod Kayit <kayit@zazirod.net>"
    QByteArray to;        // the applicant's address, already checked (printable ASCII)
    QByteArray nick;      // Windows-1254 bytes
    QByteArray code;      // the confirmation code
    QDateTime date;
    QByteArray messageId; // without the angle brackets
};

// A Turkish text/plain message in UTF-8 with an RFC 2047 subject and CRLF line ends.
QByteArray composeConfirmationMail(const MailParts &parts);

// Hands one message to where it goes. May block (it runs off the event loop) and may be
// called from several threads at once.
class MailTransport {
public:
    virtual ~MailTransport() = default;
    // `id` is the mail row's: the same mail always comes with the same id.
    virtual bool send(qint64 id, const QByteArray &recipient, const QByteArray &message, QString *error) const = 0;
};

// The address inside "Name <address>" (or the text itself when it has no angle brackets).
QByteArray mailAddress(const QByteArray &from);

class MaildirOutbox : public MailTransport {
public:
    explicit MaildirOutbox(QString folder);
    // Creates tmp/, new/ and cur/ when missing.
    bool prepare(QString *error) const;
    // Writes the message of mail row `id`; true when it is (or already was) in new/ or cur/.
    bool deliver(qint64 id, const QByteArray &message) const;
    bool send(qint64 id, const QByteArray &recipient, const QByteArray &message, QString *error) const override;
    QString folder() const { return folder_; }
    static QString fileName(qint64 id);

private:
    QString folder_;
};

} // namespace server
