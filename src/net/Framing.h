// Framing of the requests to the registration server and of its replies. A request is one
// byte string built in memory: the command byte, for some requests two mask offsets, then
// the fields. There is no length prefix, so every field must be exactly what the server
// parses.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <random>
#include <stdexcept>

namespace net {

inline constexpr quint8 CommandRegister = 108;
inline constexpr quint8 CommandConfirm = 109;
inline constexpr quint8 CommandTransfer = 110;

// Requests that carry MaskOffset1 and MaskOffset2 right after the command byte.
constexpr bool CarriesMaskOffsets(quint8 command)
{
    return command == CommandRegister || command == CommandTransfer;
}

inline constexpr int kMaskOffsetMin = 200;
inline constexpr int kMaskOffsetMax = 699;

struct MaskOffsets {
    qint32 MaskOffset1 = 0;
    qint32 MaskOffset2 = 0;
};

// Draws both offsets afresh, each uniform over 200..699, the first one first.
MaskOffsets DrawMaskOffsets(std::mt19937 &random);

// A field that its one length byte cannot describe. Framing it would shift every later
// field on the server's side, so it is refused instead.
class FieldTooLong : public std::length_error {
public:
    explicit FieldTooLong(qsizetype length);
};

inline constexpr qsizetype kMaxFieldLength = 255;

// One unsigned byte.
void WriteByte(quint8 value, QByteArray &request);
// A signed 32-bit integer, least significant byte first.
void WriteInteger(qint32 value, QByteArray &request);
// Length byte, then the text's bytes. Throws FieldTooLong and leaves the request unchanged.
void WritePlainField(const QByteArray &text, QByteArray &request);
// Length byte, then per character the integer MaskOffset1 + MaskOffset2 + its unsigned byte
// value. Throws FieldTooLong and leaves the request unchanged.
void WriteMaskedField(qint32 MaskOffset1, qint32 MaskOffset2, const QByteArray &text, QByteArray &request);

} // namespace net
