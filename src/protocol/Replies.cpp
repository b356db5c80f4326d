/*
 * Turns reply bytes into meanings and into names for the log. Each command has its own switch,
 * because the same number can mean different things under different commands. The name table is
 * separate from the switches and is searched by command and code together. A new reply code
 * therefore needs its enumerator, a case in its switch and a row in the table.
 */
#include "protocol/Replies.h"

#include "protocol/Wire.h"

#include <array>

namespace protocol {

RegisterMeaning registerMeaning(quint8 c)
{
    // The enum has a fixed underlying type, so any byte may be cast to it. A byte without an
    // enumerator, such as 150, matches no case and leaves the switch for Unknown.
    switch (RegisterReply(c)) {
    case RegisterReply::Registered:
        return RegisterMeaning::Registered;
    case RegisterReply::ServerFault:
        return RegisterMeaning::OutOfOrder;
    case RegisterReply::NickTaken:
        return RegisterMeaning::NickTaken;
    // Four reasons merge into one meaning here, so a caller that needs the exact rule broken must
    // look at the code itself.
    case RegisterReply::NickLength:
    case RegisterReply::NickNoSpecialChar:
    case RegisterReply::NickForeignChar:
    case RegisterReply::NickReserved:
        return RegisterMeaning::NickRefused;
    case RegisterReply::MailTaken:
        return RegisterMeaning::MailTaken;
    case RegisterReply::MailShape:
    case RegisterReply::MailDomainRefused:
    case RegisterReply::MailForeignChar:
    case RegisterReply::MailTooLong:
        return RegisterMeaning::MailRefused;
    // Codes 0 and 211 lie far apart but share one outcome. Zero is a real reply here, not a sign
    // that nothing arrived.
    case RegisterReply::PasswordRefused:
    case RegisterReply::DetailsRefused:
        return RegisterMeaning::NotRegistered;
    }
    return RegisterMeaning::Unknown;
}

ConfirmMeaning confirmMeaning(quint8 c)
{
    // Only 0, 1 and 2 have cases, so 100, which means registered under command 108, is Unknown
    // here.
    switch (ConfirmReply(c)) {
    case ConfirmReply::Confirmed:
        return ConfirmMeaning::Confirmed;
    case ConfirmReply::NotPending:
        return ConfirmMeaning::NotPending;
    case ConfirmReply::Expired:
        return ConfirmMeaning::Expired;
    }
    return ConfirmMeaning::Unknown;
}

TransferMeaning transferMeaning(quint8 c)
{
    // The numbers overlap with the registration replies: 201 is NickTaken there and
    // DecoratedPasswordWrong here, so the caller must know which command the reply answers.
    switch (TransferReply(c)) {
    case TransferReply::ServerFault:
        return TransferMeaning::OutOfOrder;
    case TransferReply::DecoratedPasswordWrong:
        return TransferMeaning::DecoratedPasswordWrong;
    case TransferReply::NormalPasswordWrong:
        return TransferMeaning::NormalPasswordWrong;
    case TransferReply::NotBought:
        return TransferMeaning::NotBought;
    case TransferReply::NormalUnknown:
        return TransferMeaning::NormalUnknown;
    case TransferReply::AlreadyTransferred:
        return TransferMeaning::AlreadyTransferred;
    case TransferReply::DecoratedCodeWrong:
        return TransferMeaning::DecoratedCodeWrong;
    case TransferReply::NormalCodeWrong:
        return TransferMeaning::NormalCodeWrong;
    case TransferReply::Transferred:
        return TransferMeaning::Transferred;
    }
    return TransferMeaning::Unknown;
}

namespace {

// The enum type of the argument selects the overload and with it the command byte, so a row cannot
// pair a code with the wrong command.
constexpr ReplyRow row(RegisterReply r, const char *name) { return {CommandRegister, code(r), name}; }
constexpr ReplyRow row(ConfirmReply r, const char *name) { return {CommandConfirm, code(r), name}; }
constexpr ReplyRow row(TransferReply r, const char *name) { return {CommandTransfer, code(r), name}; }

// The array's size is deduced from the rows. The order carries no meaning, as lookups compare
// command and code.
constexpr std::array kReplies{
    row(RegisterReply::Registered, "registered"),
    row(RegisterReply::ServerFault, "store fault"),
    row(RegisterReply::NickTaken, "nick taken"),
    row(RegisterReply::NickLength, "nick length"),
    row(RegisterReply::NickNoSpecialChar, "nick without special character"),
    row(RegisterReply::NickForeignChar, "nick with a character outside the palettes"),
    row(RegisterReply::NickReserved, "nick holds a reserved word"),
    row(RegisterReply::MailTaken, "address taken"),
    row(RegisterReply::MailShape, "address shape"),
    row(RegisterReply::MailDomainRefused, "address domain refused"),
    row(RegisterReply::MailForeignChar, "address character"),
    row(RegisterReply::MailTooLong, "address too long"),
    row(RegisterReply::DetailsRefused, "personal details or security code refused"),
    row(RegisterReply::PasswordRefused, "password refused"),
    row(ConfirmReply::Confirmed, "confirmed"),
    row(ConfirmReply::NotPending, "no such application"),
    row(ConfirmReply::Expired, "expired"),
    row(TransferReply::Transferred, "transferred"),
    row(TransferReply::ServerFault, "store fault"),
    row(TransferReply::DecoratedPasswordWrong, "decorated password wrong"),
    row(TransferReply::NormalPasswordWrong, "normal password wrong"),
    row(TransferReply::NotBought, "decorated nick not bought"),
    row(TransferReply::NormalUnknown, "normal nick unknown"),
    row(TransferReply::AlreadyTransferred, "transferred before"),
    row(TransferReply::DecoratedCodeWrong, "decorated security code wrong"),
    row(TransferReply::NormalCodeWrong, "normal security code wrong"),
};

} // namespace

std::span<const ReplyRow> replyTable()
{
    // The table has static storage, so the span stays valid after the return.
    return kReplies;
}

const char *replyName(quint8 command, quint8 c)
{
    // Both keys must match: 1 is "confirmed" under command 109 but "unknown" under 108.
    for (const ReplyRow &r : kReplies)
        if (r.command == command && r.code == c)
            return r.name;
    return "unknown";
}

} // namespace protocol
