// The wire format shared by the wizard and the registration server: command bytes, field
// kinds, and the writers and the reader of those fields (each request's layout is its type's,
// in Requests.h). A request has no length prefix, so both ends walk the same layout field by
// field.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <random>
#include <span>
#include <stdexcept>
#include <vector>

namespace protocol {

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

enum class FieldKind : quint8 {
    Byte,    // one unsigned byte
    Integer, // signed 32 bits, least significant byte first
    Plain,   // length byte, then the bytes
    Masked,  // length byte, then per character MaskOffset1 + MaskOffset2 + its byte, as an Integer
};

// The fields of a command after its command byte and offsets; empty for an unknown command.
// The layouts are those of the request types (Requests.h).
std::span<const FieldKind> requestLayout(quint8 command);

// One field's value: a number for Byte and Integer, bytes for Plain and Masked.
struct FieldValue {
    qint64 number = 0;
    QByteArray text;
    static FieldValue of(qint64 n) { return {n, {}}; }
    static FieldValue of(const QByteArray &t) { return {0, t}; }
};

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

// Appends the values in the command's layout (not the command byte, not the offsets).
// Throws FieldTooLong, and std::invalid_argument when the values do not fit the layout.
void WriteFields(quint8 command, const std::vector<FieldValue> &values, const MaskOffsets &offsets,
                 QByteArray &request);

// A whole request as the server reads it.
struct Request {
    quint8 command = 0;
    MaskOffsets offsets;
    std::vector<FieldValue> values; // in layout order
};

// The whole request in one byte string, as the wizard sends it.
QByteArray encodeRequest(const Request &request);

// Reads one request byte by byte, as it arrives, with nothing buffered beyond the field in
// hand. It never reads past what it was given and refuses at the first byte that cannot be
// part of a valid request: an unknown command, an offset outside 200..699, or a masked
// value whose character lies outside 0..255.
class RequestReader {
public:
    enum class Status { NeedMore, Complete, Malformed };

    // Takes bytes until the request is complete or malformed; returns how many it used.
    qsizetype feed(QByteArrayView bytes);
    Status status() const { return status_; }
    // Why the request was refused, for the log.
    const char *refusal() const { return refusal_; }
    // The request; complete once status() is Complete.
    const Request &request() const { return request_; }
    // Bytes taken so far.
    qsizetype consumed() const { return consumed_; }

private:
    void take(quint8 byte);
    void malformed(const char *why);
    void startField();
    void fieldDone(FieldValue value);

    enum class Stage { Command, Offset1, Offset2, FieldLength, FieldBody, Done };
    Status status_ = Status::NeedMore;
    const char *refusal_ = "";
    Stage stage_ = Stage::Command;
    std::span<const FieldKind> layout_;
    Request request_;
    qsizetype consumed_ = 0;
    // The field in hand.
    int remaining_ = 0;       // bytes of the current integer, or characters of a text
    quint32 integer_ = 0;     // the integer being assembled
    int integerBytes_ = 0;
    QByteArray text_;
};

} // namespace protocol
