#include "transfer/TransferChecks.h"

#include "protocol/Replies.h"
#include "support/Cp1254.h"

#include <array>

namespace transfer {

namespace {

std::array<QByteArray, FieldCount> inOrder(const TransferEntries &e)
{
    return {e.decoratedNick, e.decoratedPassword, e.normalNick, e.normalPassword};
}

// One nick's block of request 110: nick, password, then its security code.
void putNick(std::vector<protocol::FieldValue> &v, int block, const QByteArray &nick, const QByteArray &password,
             const SecurityCodeAnswers &code, const BirthNumbers &date)
{
    using protocol::FieldValue;
    const auto at = [&](int field) -> FieldValue & { return v[std::size_t(field + block)]; };
    at(protocol::TrDecoratedNick) = FieldValue::of(wireText(nick));
    at(protocol::TrDecoratedPassword) = FieldValue::of(wireText(password));
    at(protocol::TrDecoratedSurnameLetters) = FieldValue::of(code.SurnameLetters);
    at(protocol::TrDecoratedGrandfatherLetters) = FieldValue::of(code.GrandfatherLetters);
    at(protocol::TrDecoratedFatherLetters) = FieldValue::of(code.FatherLetters);
    // The form admits only 01..31 and 01..12 here, so the low byte is the whole number.
    at(protocol::TrDecoratedBirthDay) = FieldValue::of(date.day & 0xFF);
    at(protocol::TrDecoratedBirthMonth) = FieldValue::of(date.month & 0xFF);
    at(protocol::TrDecoratedBirthYear) = FieldValue::of(date.year);
    at(protocol::TrDecoratedCityLetters) = FieldValue::of(code.CityLetters);
}

} // namespace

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
    out.decoratedDate = *decoratedDate;
    out.normalDate = *normalDate;
    return out;
}

QByteArray wireText(const QByteArray &typed)
{
    return cp1254::trimmed(cp1254::upperAscii(typed));
}

void WriteTransferFields(const TransferRequest &r, const net::MaskOffsets &o, QByteArray &out)
{
    std::vector<protocol::FieldValue> v(protocol::TransferFieldCount);
    v[protocol::TrFingerprint] = protocol::FieldValue::of(r.fingerprint);
    v[protocol::TrVersion] = protocol::FieldValue::of(r.version);
    putNick(v, 0, r.entries.decoratedNick, r.entries.decoratedPassword, r.decoratedCode, r.decoratedDate);
    putNick(v, protocol::kTransferBlock, r.entries.normalNick, r.entries.normalPassword, r.normalCode,
            r.normalDate);
    protocol::WriteFields(protocol::CommandTransfer, v, o, out);
}

std::optional<ReturningReply> returningReply(quint8 code)
{
    using protocol::TransferMeaning;
    switch (protocol::transferMeaning(code)) {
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
