/*
 * Writes requests to bytes and reads them back one byte at a time, both driven by requestLayout.
 * Writing goes from encodeRequest through WriteFields to the writer for each field kind. Reading
 * goes from feed through take, a state machine in which startField picks the next stage and
 * fieldDone stores a value and moves on. The offsets travel ahead of the fields because the reader
 * needs them to recover masked text.
 */
#include "protocol/Wire.h"

#include <string>

namespace protocol {

MaskOffsets DrawMaskOffsets(std::mt19937 &random)
{
    std::uniform_int_distribution<qint32> offset(kMaskOffsetMin, kMaskOffsetMax);
    MaskOffsets out;
    // Two separate statements fix the order of the draws, so a given generator state gives the
    // same pair.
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
    // Shifting the unsigned form keeps negative values well defined. For example, 1000 (0x3E8)
    // goes out as E8 03 00 00.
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
    // Checked before anything is written, so a throw leaves the request untouched.
    if (text.size() > kMaxFieldLength)
        throw FieldTooLong(text.size());
    request.reserve(request.size() + 1 + 4 * text.size());
    WriteByte(quint8(text.size()), request);
    // The unsigned char cast keeps bytes above 127 from turning negative where char is signed.
    // With offsets 200 and 300, byte 65 becomes 565, sent as 35 02 00 00. The length byte counts
    // characters, not these four-byte groups.
    for (char c : text)
        WriteInteger(qint32(quint32(MaskOffset1) + quint32(MaskOffset2) + static_cast<unsigned char>(c)), request);
}

void WriteFields(quint8 command, const std::vector<FieldValue> &values, const MaskOffsets &o, QByteArray &request)
{
    const std::span<const FieldKind> layout = requestLayout(command);
    // An empty layout means an unknown command, which is refused even when there are no values.
    if (layout.empty() || values.size() != layout.size())
        throw std::invalid_argument("values do not match the request's layout");
    // Built aside, so that a field that cannot be framed leaves the request as it was.
    QByteArray out;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        const FieldValue &v = values[i];
        switch (layout[i]) {
        case FieldKind::Byte:
            if (v.number < 0 || v.number > 255)
                throw std::invalid_argument("byte field out of range");
            WriteByte(quint8(v.number), out);
            break;
        case FieldKind::Integer:
            if (v.number < INT32_MIN || v.number > INT32_MAX)
                throw std::invalid_argument("integer field out of range");
            WriteInteger(qint32(v.number), out);
            break;
        case FieldKind::Plain:
            WritePlainField(v.text, out);
            break;
        case FieldKind::Masked:
            WriteMaskedField(o.MaskOffset1, o.MaskOffset2, v.text, out);
            break;
        }
    }
    request.append(out);
}

QByteArray encodeRequest(const Request &r)
{
    QByteArray out;
    WriteByte(r.command, out);
    if (CarriesMaskOffsets(r.command)) {
        WriteInteger(r.offsets.MaskOffset1, out);
        WriteInteger(r.offsets.MaskOffset2, out);
    }
    WriteFields(r.command, r.values, r.offsets, out);
    return out;
}

qsizetype RequestReader::feed(QByteArrayView bytes)
{
    qsizetype used = 0;
    // Stops right after the byte that completes or spoils the request; any later bytes stay
    // unused, and the return value tells the caller where they begin.
    while (status_ == Status::NeedMore && used < bytes.size())
        take(quint8(bytes[used++]));
    consumed_ += used;
    return used;
}

void RequestReader::malformed(const char *why)
{
    status_ = Status::Malformed;
    refusal_ = why;
    stage_ = Stage::Done;
}

void RequestReader::startField()
{
    // The count of values stored so far doubles as the index of the next field, so no separate
    // position is kept.
    const std::size_t index = request_.values.size();
    if (index == layout_.size()) {
        stage_ = Stage::Done;
        status_ = Status::Complete;
        return;
    }
    // An Integer field leaves its bytes in integer_, so the next field must start from zero.
    integer_ = 0;
    integerBytes_ = 0;
    text_.clear();
    switch (layout_[index]) {
    case FieldKind::Byte:
    case FieldKind::Integer:
        stage_ = Stage::FieldBody;
        break;
    case FieldKind::Plain:
    case FieldKind::Masked:
        stage_ = Stage::FieldLength;
        break;
    }
}

void RequestReader::fieldDone(FieldValue value)
{
    request_.values.push_back(std::move(value));
    startField();
}

void RequestReader::take(quint8 byte)
{
    // Assembles a little-endian integer; true once its fourth byte is in.
    const auto integerComplete = [&] {
        integer_ |= quint32(byte) << (8 * integerBytes_);
        return ++integerBytes_ == 4;
    };
    const auto offsetInRange = [](qint32 v) { return v >= kMaskOffsetMin && v <= kMaskOffsetMax; };

    switch (stage_) {
    case Stage::Command:
        layout_ = requestLayout(byte);
        if (layout_.empty())
            return malformed("unknown command");
        request_.command = byte;
        if (CarriesMaskOffsets(byte))
            stage_ = Stage::Offset1;
        else
            startField();
        return;
    case Stage::Offset1:
    case Stage::Offset2: {
        if (!integerComplete())
            return;
        // Cleared at once, because the second offset is assembled in the same variables without
        // passing through startField.
        const auto value = qint32(integer_);
        integer_ = 0;
        integerBytes_ = 0;
        if (!offsetInRange(value))
            return malformed("mask offset out of range");
        if (stage_ == Stage::Offset1) {
            request_.offsets.MaskOffset1 = value;
            stage_ = Stage::Offset2;
        } else {
            request_.offsets.MaskOffset2 = value;
            startField();
        }
        return;
    }
    case Stage::FieldLength:
        // An empty text has no body; waiting for one would swallow the first byte of the next
        // field.
        if (byte == 0)
            return fieldDone(FieldValue::of(QByteArray()));
        remaining_ = byte;
        text_.reserve(byte);
        stage_ = Stage::FieldBody;
        return;
    case Stage::FieldBody:
        switch (layout_[request_.values.size()]) {
        case FieldKind::Byte:
            return fieldDone(FieldValue::of(qint64(byte)));
        case FieldKind::Integer:
            if (integerComplete())
                fieldDone(FieldValue::of(qint64(qint32(integer_))));
            return;
        case FieldKind::Plain:
            text_.append(char(byte));
            if (--remaining_ == 0)
                fieldDone(FieldValue::of(text_));
            return;
        case FieldKind::Masked: {
            if (!integerComplete())
                return;
            // Widened to 64 bits first, so a hostile integer cannot overflow the subtraction. With
            // offsets 200 and 300, 565 gives back 65.
            const qint64 c = qint64(qint32(integer_)) - request_.offsets.MaskOffset1 - request_.offsets.MaskOffset2;
            // Reset for each character, since startField runs only between fields.
            integer_ = 0;
            integerBytes_ = 0;
            if (c < 0 || c > 255)
                return malformed("masked value out of range");
            text_.append(char(c));
            // Counts characters, so it drops once per four bytes taken.
            if (--remaining_ == 0)
                fieldDone(FieldValue::of(text_));
            return;
        }
        }
        return;
    case Stage::Done:
        return;
    }
}

} // namespace protocol
