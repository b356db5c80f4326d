/*
 * Builds the bytes of a request by appending to the caller's buffer: integers go out least
 * significant byte first, and a text as one length byte followed by its content, plain or masked.
 */
#include "net/Framing.h"

#include <string>

namespace net {

MaskOffsets DrawMaskOffsets(std::mt19937 &random)
{
    std::uniform_int_distribution<qint32> offset(kMaskOffsetMin, kMaskOffsetMax);
    MaskOffsets out;
    out.MaskOffset1 = offset(random);
    out.MaskOffset2 = offset(random);
    return out;
}

FieldTooLong::FieldTooLong(qsizetype length)
    : std::length_error("request field of " + std::to_string(length) + " bytes does not fit its length byte")
{
}

void WriteByte(quint8 value, QByteArray &request)
{
    request.append(char(value));
}

void WriteInteger(qint32 value, QByteArray &request)
{
    const auto u = quint32(value);
    const char le[4] = {char(u & 0xFF), char((u >> 8) & 0xFF), char((u >> 16) & 0xFF), char((u >> 24) & 0xFF)};
    request.append(le, 4);
}

void WritePlainField(const QByteArray &text, QByteArray &request)
{
    if (text.size() > kMaxFieldLength)
        throw FieldTooLong(text.size());
    WriteByte(quint8(text.size()), request);
    request.append(text);
}

void WriteMaskedField(qint32 MaskOffset1, qint32 MaskOffset2, const QByteArray &text, QByteArray &request)
{
    // Checked before the first append, so a refused text leaves the request as it was.
    if (text.size() > kMaxFieldLength)
        throw FieldTooLong(text.size());
    request.reserve(request.size() + 1 + 4 * text.size());
    WriteByte(quint8(text.size()), request);
    // Unsigned sums wrap where signed ones would overflow. Were the offsets 10 and 20, 'A' (65)
    // would go out as 95 0 0 0.
    for (char c : text)
        WriteInteger(qint32(quint32(MaskOffset1) + quint32(MaskOffset2) + static_cast<unsigned char>(c)), request);
}

} // namespace net
