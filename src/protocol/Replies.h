// The reply codes of the registration server and what each means to the wizard. The server
// picks a code by its reason; the wizard acts on the code's meaning. Both read this one
// table, so a code cannot mean one thing to one end and another to the other.
#pragma once

#include <QtGlobal>

#include <span>

namespace protocol {

// Replies to the registration (108).
enum class RegisterReply : quint8 {
    PasswordRefused = 0,     // password length outside 5..15, or the nick itself
    Registered = 100,        // followed by a reply text: the confirmation code
    ServerFault = 200,       // the store could not take the application
    NickTaken = 201,         // an application or a member has this nick (ASCII case ignored)
    NickLength = 202,        // fewer than 3 or more than 15 characters
    NickNoSpecialChar = 203, // no special character
    NickForeignChar = 204,   // a character that no palette offers
    NickReserved = 205,      // holds a word reserved by the site
    MailTaken = 206,         // an application or a member has this address
    MailShape = 207,         // not name@domain.tld
    MailDomainRefused = 208, // a throwaway-mail domain on the refusal list
    MailForeignChar = 209,   // a character outside the printable ASCII an address may hold
    MailTooLong = 210,       // more than 35 characters
    DetailsRefused = 211,    // gender, age, names, city or the security code out of bounds
};

// Replies to the confirmation (109).
enum class ConfirmReply : quint8 {
    NotPending = 0, // no application with this nick and address
    Confirmed = 1,  // confirmed now, or confirmed before
    Expired = 2,    // left unconfirmed too long; it has been removed
};

// Replies to the points transfer (110).
enum class TransferReply : quint8 {
    ServerFault = 200,
    DecoratedPasswordWrong = 201,
    NormalPasswordWrong = 202,
    NotBought = 203,          // no bought decorated nick of this name
    NormalUnknown = 204,      // no normal nick of this name
    AlreadyTransferred = 205, // either nick took part in a transfer before
    DecoratedCodeWrong = 206,
    NormalCodeWrong = 207,
    Transferred = 208,
};

// What the wizard does with a registration reply.
enum class RegisterMeaning {
    Registered,    // keep the code, on to the confirmation page
    OutOfOrder,    // the waiting page says the system is out of order
    NickTaken,     // notice, back to the nick composer
    NickRefused,   // notice, back to the nick composer
    MailTaken,     // notice, back to the account page
    MailRefused,   // notice, back to the account page
    NotRegistered, // notice, back to the account page
    Unknown,       // the waiting page stays
};
RegisterMeaning registerMeaning(quint8 code);

enum class ConfirmMeaning { Confirmed, NotPending, Expired, Unknown };
ConfirmMeaning confirmMeaning(quint8 code);

// The transfer's replies mean what their names say; anything outside the table is Unknown.
enum class TransferMeaning {
    OutOfOrder,
    DecoratedPasswordWrong,
    NormalPasswordWrong,
    NotBought,
    NormalUnknown,
    AlreadyTransferred,
    DecoratedCodeWrong,
    NormalCodeWrong,
    Transferred,
    Unknown
};
TransferMeaning transferMeaning(quint8 code);

// One row per code the server gives: for the log and for the operator's documentation.
struct ReplyRow {
    quint8 command;
    quint8 code;
    const char *name;
};
std::span<const ReplyRow> replyTable();
// The name of a reply, or "unknown".
const char *replyName(quint8 command, quint8 code);

constexpr quint8 code(RegisterReply r) { return quint8(r); }
constexpr quint8 code(ConfirmReply r) { return quint8(r); }
constexpr quint8 code(TransferReply r) { return quint8(r); }

} // namespace protocol
