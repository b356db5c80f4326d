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

class MaildirOutbox {
public:
    explicit MaildirOutbox(QString folder);
    // Creates tmp/, new/ and cur/ when missing.
    bool prepare(QString *error) const;
    // Writes the message of mail row `id`; true when it is (or already was) in new/ or cur/.
    bool deliver(qint64 id, const QByteArray &message) const;
    QString folder() const { return folder_; }
    static QString fileName(qint64 id);

private:
    QString folder_;
};

} // namespace server
