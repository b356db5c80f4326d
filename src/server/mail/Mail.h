// The confirmation mail and the folder outbox. A message is one RFC 5322 file in Maildir
// layout (tmp/, new/, cur/): written under tmp/ and renamed into new/, so a reader never
// sees half a message. Each file has a name of its own (time, a unique part, the host, as
// Maildir has it), and the unique part holds a mark of the message's Message-ID: a message
// written before a crash is found by its mark and not written twice, while messages of two
// stores (or of a restored backup) never meet under one name.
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

// A Turkish text/plain message in UTF-8 with an RFC 2047 subject and CRLF line ends (the
// parts' code unused).
QByteArray composeMessage(const MailParts &parts, const QString &subject, const QString &body);
// The confirmation code's mail.
QByteArray composeConfirmationMail(const MailParts &parts);

// Hands one message to where it goes. May block (it runs off the event loop) and may be
// called from several threads at once.
class MailTransport {
public:
    virtual ~MailTransport() = default;
    // `id` is the mail row's: the same mail always comes with the same id.
    virtual bool send(qint64 id, const QByteArray &recipient, const QByteArray &message, QString *error) const = 0;
    // Ends sendings under way as soon as it can, and refuses new ones (the server is stopping).
    virtual void abort() const {}
    // Makes ready what sending needs before the first mail (a folder); false with why.
    virtual bool prepare(QString *error) const
    {
        Q_UNUSED(error);
        return true;
    }
};

// The address inside "Name <address>" (or the text itself when it has no angle brackets).
QByteArray mailAddress(const QByteArray &from);
// The Message-ID header's value, or empty.
QByteArray messageIdOf(const QByteArray &message);

class MaildirOutbox : public MailTransport {
public:
    explicit MaildirOutbox(QString folder);
    // Creates tmp/, new/ and cur/ when missing.
    bool prepare(QString *error) const override;
    // Writes the message; true when it is (or already was) in new/ or cur/. On a failure
    // nothing of it stays in tmp/, and `error` says why in the system's words.
    bool deliver(const QByteArray &message, QString *error = nullptr) const;
    // Whether a message with this one's Message-ID is in new/ or cur/ already.
    bool delivered(const QByteArray &message) const;
    bool send(qint64 id, const QByteArray &recipient, const QByteArray &message, QString *error) const override;
    QString folder() const { return folder_; }
    // A new file name for the message: unique, and holding the message's mark.
    static QString fileName(const QByteArray &message);
    // The message's mark: from its Message-ID (the whole message when it has none).
    static QString mark(const QByteArray &message);

private:
    QString folder_;
};

} // namespace server
