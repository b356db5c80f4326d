// The server's own checks of a registration, before anything is stored: pure functions
// over the request's bytes and the operator's lists. The nick rule, the personal-details
// rule and the security-code rule are the wizard's own.
#pragma once

#include "protocol/Replies.h"
#include "protocol/Requests.h"
#include "protocol/Wire.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <optional>

namespace server {


// One nick's half of a transfer, its password and security code as they are hashed.
struct TransferSide {
    QByteArray nick;
    QByteArray password;
    QByteArray securityCode;
};
// The decorated nick's side, then the normal nick's; the request must be a complete 110.
std::array<TransferSide, 2> transferSides(const protocol::Request &r);

// A list the operator edits: one entry a line, "#" starts a comment, case ignored. The file
// is UTF-8 (a byte-order mark allowed) or, where it is not valid UTF-8, Windows-1254.
struct WordList {
    QList<QByteArray> entries; // Windows-1254, ASCII upper case

    // Reads the file. When it is missing and `defaults` are given (at start), writes them
    // there first so there is something to edit; without them a missing file is an error,
    // so that a list the operator deleted is never replaced by the defaults.
    bool load(const QString &path, const char *const *defaults, QString *error);
    static WordList of(std::initializer_list<const char *> words);
};

// Makes a list file that is missing, with `text`, for the operator to edit: never in a missing
// folder (a path with a mistake in it stays a mistake), and when root makes it, owned as its
// folder is, so that the service reads what root's commands wrote. A file made meanwhile by
// someone else is left as it is. False, with the path and why, when it cannot.
bool createListFile(const QString &path, const QByteArray &text, QString *error);

// Throwaway-mail domains refused by default, and words a nick may not hold.
extern const char *const kDefaultRefusedDomains[];
extern const char *const kDefaultReservedWords[];

struct Policy {
    WordList refusedDomains; // a domain, or any domain below it
    WordList reservedWords;  // compared with the nick's letters and digits
    int currentYear = 0;     // for the birth year of the security code
};

// The first reason to refuse, in the order the checks are made; nullopt when none.
std::optional<protocol::RegisterReply> refuseRegistration(const protocol::RegistrationRequest &in, const Policy &policy);

// The address check alone: length, characters, shape and domain.
std::optional<protocol::RegisterReply> refuseMail(const QByteArray &mail, const WordList &refusedDomains);

// A password as it is hashed: in capitals, blanks at the ends removed, as the wizard sends
// it for a transfer.
QByteArray passwordForHash(const QByteArray &password);
// The seven answers of a security code as one text for hashing.
QByteArray securityCodeForHash(const QByteArray &surname, const QByteArray &grandfather, const QByteArray &father,
                               qint64 day, qint64 month, qint64 year, const QByteArray &city);
QByteArray securityCodeForHash(const protocol::SecurityCodeFields &code);

} // namespace server
