/*
 * Decides whether a points transfer may be sent, builds its request and sorts the server's
 * replies. checkTransfer takes the entries as typed and returns the first refusal, or None with
 * both birth dates as numbers. transferRequest relies on that result, so it belongs after a check
 * of the same entries and codes that ended in None. returningReply turns a reply code into a
 * notice and the entries to empty. Nothing is kept between calls.
 */
#include "transfer/TransferChecks.h"

#include "protocol/Replies.h"
#include "support/Cp1254.h"

#include <array>

namespace transfer {

namespace {

// The order must match TransferField, since checkTransfer turns an index of this array into the
// field to focus.
std::array<QByteArray, FieldCount> inOrder(const TransferEntries &e)
{
    return {e.decoratedNick, e.decoratedPassword, e.normalNick, e.normalPassword};
}

// One nick's side of request 110: nick, password, then its security code.
protocol::TransferRequest::Side side(const QByteArray &nick, const QByteArray &password,
                                     const SecurityCodeAnswers &code, const BirthNumbers &date)
{
    // The form admits only 01..31 and 01..12 here, so the low byte is the whole number.
    return {wireText(nick), wireText(password),
            {code.SurnameLetters, code.GrandfatherLetters, code.FatherLetters, quint8(date.day & 0xFF),
             quint8(date.month & 0xFF), qint32(date.year), code.CityLetters}};
}

} // namespace

// Nothing is trimmed here: an answer of blanks alone counts as given.
bool SlotHasEmptyAnswer(const SecurityCodeAnswers &slot)
{
    for (const QByteArray &answer : slot.toArray())
        if (answer.isEmpty())
            return true;
    return false;
}

TransferCheck checkTransfer(const TransferEntries &entries, const SecurityCodeAnswers &decoratedCode,
                            const SecurityCodeAnswers &normalCode)
{
    const auto typed = inOrder(entries);
    std::array<QByteArray, FieldCount> trimmed;
    for (int i = 0; i < FieldCount; ++i)
        trimmed[i] = cp1254::trimmed(typed[i]);

    TransferCheck out;
    // Each rule runs over all four fields before the next begins, so an empty last field is
    // reported ahead of a quote in the first.
    for (const QByteArray &t : trimmed)
        if (t.isEmpty()) {
            out.refusal = TransferRefusal::FillIn;
            return out;
        }
    // Looked for in the texts as typed: a quote between blanks counts too.
    for (const QByteArray &t : typed)
        if (t.contains('"')) {
            out.refusal = TransferRefusal::Quote;
            return out;
        }
    // Measured after trimming: ' ab ' has 4 characters as typed but 2 here, below the minimum of
    // 3.
    for (int i = 0; i < FieldCount; ++i)
        if (trimmed[i].size() < kMinFieldLength) {
            out.refusal = TransferRefusal::TooShort;
            out.field = TransferField(i);
            return out;
        }
    if (SlotHasEmptyAnswer(decoratedCode)) {
        out.refusal = TransferRefusal::DecoratedCodeMissing;
        return out;
    }
    if (SlotHasEmptyAnswer(normalCode)) {
        out.refusal = TransferRefusal::NormalCodeMissing;
        return out;
    }
    const auto decoratedDate = decoratedCode.birthNumbers();
    if (!decoratedDate) {
        out.refusal = TransferRefusal::DecoratedCodeNumber;
        return out;
    }
    const auto normalDate = normalCode.birthNumbers();
    if (!normalDate) {
        out.refusal = TransferRefusal::NormalCodeNumber;
        return out;
    }
    // Reached only when both codes gave numbers, so a refusal leaves neither date filled in.
    out.decoratedDate = *decoratedDate;
    out.normalDate = *normalDate;
    return out;
}

QByteArray wireText(const QByteArray &typed)
{
    // Capitals replace ASCII letters one for one, so the length checked before still holds: ' abc1
    // ' is sent as 'ABC1'.
    return cp1254::trimmed(cp1254::upperAscii(typed));
}

protocol::TransferRequest transferRequest(const QByteArray &fingerprint, const QByteArray &version,
                                          const TransferEntries &e, const SecurityCodeAnswers &decoratedCode,
                                          const SecurityCodeAnswers &normalCode, const TransferCheck &check)
{
    protocol::TransferRequest r;
    r.fingerprint = fingerprint;
    r.version = version;
    r.decorated = side(e.decoratedNick, e.decoratedPassword, decoratedCode, check.decoratedDate);
    r.normal = side(e.normalNick, e.normalPassword, normalCode, check.normalDate);
    return r;
}

std::optional<ReturningReply> returningReply(quint8 code)
{
    using protocol::TransferMeaning;
    switch (protocol::transferMeaning(code)) {
    // The two flags are emptyNormalPassword and clearSlots. 201 leaves the normal nick's password
    // alone, 202 to 205 empty it, and 206 and 207 clear both security codes as well.
    case TransferMeaning::DecoratedPasswordWrong: return ReturningReply{kReply201.bytes(), false, false};
    case TransferMeaning::NormalPasswordWrong: return ReturningReply{kReply202.bytes(), true, false};
    case TransferMeaning::NotBought: return ReturningReply{kReply203.bytes(), true, false};
    case TransferMeaning::NormalUnknown: return ReturningReply{kReply204.bytes(), true, false};
    case TransferMeaning::AlreadyTransferred: return ReturningReply{kReply205.bytes(), true, false};
    case TransferMeaning::DecoratedCodeWrong: return ReturningReply{kReply206.bytes(), true, true};
    case TransferMeaning::NormalCodeWrong: return ReturningReply{kReply207.bytes(), true, true};
    case TransferMeaning::OutOfOrder:
    case TransferMeaning::Transferred:
    case TransferMeaning::Unknown:
        break;
    }
    return std::nullopt;
}

} // namespace transfer
