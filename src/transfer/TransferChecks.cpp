#include "transfer/TransferChecks.h"

#include "support/Cp1254.h"

#include <array>

namespace transfer {

namespace {

std::array<QByteArray, FieldCount> inOrder(const TransferEntries &e)
{
    return {e.decoratedNick, e.decoratedPassword, e.normalNick, e.normalPassword};
}

void writeNick(const QByteArray &nick, const QByteArray &password, const SecurityCodeAnswers &code,
               const BirthNumbers &date, const net::MaskOffsets &o, QByteArray &out)
{
    net::WriteMaskedField(o.MaskOffset1, o.MaskOffset2, wireText(nick), out);
    net::WriteMaskedField(o.MaskOffset1, o.MaskOffset2, wireText(password), out);
    net::WriteMaskedField(o.MaskOffset1, o.MaskOffset2, code.SurnameLetters, out);
    net::WriteMaskedField(o.MaskOffset1, o.MaskOffset2, code.GrandfatherLetters, out);
    net::WriteMaskedField(o.MaskOffset1, o.MaskOffset2, code.FatherLetters, out);
    // The form admits only 01..31 and 01..12 here, so the low byte is the whole number.
    net::WriteByte(quint8(date.day & 0xFF), out);
    net::WriteByte(quint8(date.month & 0xFF), out);
    net::WriteInteger(date.year, out);
    net::WritePlainField(code.CityLetters, out);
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
    net::WriteMaskedField(o.MaskOffset1, o.MaskOffset2, r.fingerprint, out);
    net::WriteMaskedField(o.MaskOffset1, o.MaskOffset2, r.version, out);
    writeNick(r.entries.decoratedNick, r.entries.decoratedPassword, r.decoratedCode, r.decoratedDate, o, out);
    writeNick(r.entries.normalNick, r.entries.normalPassword, r.normalCode, r.normalDate, o, out);
}

std::optional<ReturningReply> returningReply(quint8 code)
{
    switch (code) {
    case 201: return ReturningReply{kReply201.bytes(), false, false};
    case 202: return ReturningReply{kReply202.bytes(), true, false};
    case 203: return ReturningReply{kReply203.bytes(), true, false};
    case 204: return ReturningReply{kReply204.bytes(), true, false};
    case 205: return ReturningReply{kReply205.bytes(), true, false};
    case 206: return ReturningReply{kReply206.bytes(), true, true};
    case 207: return ReturningReply{kReply207.bytes(), true, true};
    default: return std::nullopt;
    }
}

} // namespace transfer
