/*
 * Recognises a PROXY protocol header, in its text or binary form, at the start of a connection's
 * bytes and takes the client's address and port from it. feed() gathers bytes in buffer_ until the
 * first ones settle the version, then calls parseV1() or parseV2(), which start again from the
 * first byte on each call until the header is whole. Malformed and Complete are final. On Complete
 * the bytes past the header are in rest_, and later ones are appended there.
 */
#include "server/port/ProxyHeader.h"

#include "server/base/RateLimiter.h"

#include <QList>

#include <algorithm>

namespace server {

namespace {

constexpr QByteArrayView kV1Start("PROXY ");
constexpr char kV2SignatureBytes[] = "\r\n\r\n\0\r\nQUIT\n";
// The fifth byte of the signature is a NUL, so the length is spelled out; measured as a C string
// it would end after 4 bytes.
constexpr QByteArrayView kV2Signature(kV2SignatureBytes, 12);
// The longest version 1 line, CR LF included.
constexpr qsizetype kV1Longest = 107;
constexpr qsizetype kV2Fixed = 16;
// Room for the addresses and a few TLVs; a proxy sending more is not one we know.
constexpr qsizetype kV2LongestBody = 1024;

// True while the shorter of the two matches the start of the other: "PRO" and "PROXY TCP4" both
// pass against "PROXY ", "GET" does not.
bool isPrefixOf(QByteArrayView have, QByteArrayView whole)
{
    return whole.startsWith(have.first(std::min(have.size(), whole.size())));
}

// A port in decimal, without a sign or leading zeros.
bool parsePort(QByteArrayView text, quint16 *port)
{
    if (text.isEmpty() || text.size() > 5 || (text.size() > 1 && text.front() == '0'))
        return false;
    quint32 value = 0;
    for (const char ch : text) {
        if (ch < '0' || ch > '9')
            return false;
        value = value * 10 + quint32(ch - '0');
    }
    if (value > 65535)
        return false;
    *port = quint16(value);
    return true;
}

bool parseAddress(QByteArrayView text, QAbstractSocket::NetworkLayerProtocol family, QHostAddress *address)
{
    QHostAddress a;
    if (!a.setAddress(QString::fromLatin1(text)) || a.protocol() != family || !a.scopeId().isEmpty())
        return false;
    *address = a;
    return true;
}

} // namespace

ProxyHeaderReader::Status ProxyHeaderReader::fail(const char *why)
{
    // Only the pointer is kept, so the text has to outlive the reader, as a string literal does.
    refusal_ = why;
    return status_ = Status::Malformed;
}

ProxyHeaderReader::Status ProxyHeaderReader::feed(QByteArrayView bytes)
{
    if (status_ == Status::Malformed)
        return status_;
    if (status_ == Status::Complete) {
        rest_.append(bytes);
        return status_;
    }
    buffer_.append(bytes);
    if (isPrefixOf(buffer_, kV1Start))
        return buffer_.size() < kV1Start.size() ? status_ : parseV1();
    if (isPrefixOf(buffer_, kV2Signature))
        return buffer_.size() < kV2Fixed ? status_ : parseV2();
    return fail("no PROXY header from the proxy");
}

ProxyHeaderReader::Status ProxyHeaderReader::parseV1()
{
    const qsizetype end = buffer_.indexOf("\r\n");
    // A line within the limit would have shown its CR LF in the first 107 bytes, so there is
    // nothing left to wait for.
    if (end < 0)
        return buffer_.size() >= kV1Longest ? fail("PROXY header too long") : status_;
    if (end + 2 > kV1Longest)
        return fail("PROXY header too long");
    const QList<QByteArray> parts = buffer_.first(end).split(' ');
    headerSize_ = end + 2;
    rest_ = buffer_.mid(headerSize_);
    buffer_.clear();
    // UNKNOWN is accepted whatever follows it on the line, and client_ stays null.
    if (parts.size() >= 2 && parts[1] == "UNKNOWN")
        return status_ = Status::Complete;
    if (parts.size() != 6)
        return fail("malformed PROXY header");
    const auto family = parts[1] == "TCP4"   ? QAbstractSocket::IPv4Protocol
                        : parts[1] == "TCP6" ? QAbstractSocket::IPv6Protocol
                                             : QAbstractSocket::UnknownNetworkLayerProtocol;
    QHostAddress source, destination;
    quint16 sourcePort = 0, destinationPort = 0;
    if (family == QAbstractSocket::UnknownNetworkLayerProtocol || !parseAddress(parts[2], family, &source) ||
        !parseAddress(parts[3], family, &destination) || !parsePort(parts[4], &sourcePort) ||
        !parsePort(parts[5], &destinationPort))
        return fail("malformed PROXY header");
    client_ = plainAddress(source);
    clientPort_ = sourcePort;
    return status_ = Status::Complete;
}

ProxyHeaderReader::Status ProxyHeaderReader::parseV2()
{
    const auto *b = reinterpret_cast<const quint8 *>(buffer_.constData());
    const quint8 version = b[12] >> 4, command = b[12] & 0x0F;
    if (version != 2 || command > 1)
        return fail("malformed PROXY header");
    // The length is big-endian and leaves out the 16 fixed bytes: 0x00 0x0C is 12, a header of 28
    // bytes in all.
    const qsizetype length = qsizetype(b[14]) << 8 | b[15];
    if (length > kV2LongestBody)
        return fail("PROXY header too long");
    if (buffer_.size() < kV2Fixed + length)
        return status_;
    const quint8 family = b[13];
    const quint8 *body = b + kV2Fixed;
    if (command == 1 && family == 0x11) { // TCP over IPv4
        // Two 4-byte addresses and two 2-byte ports, source first, make 12; further bytes are
        // skipped as part of the header. Port bytes 0x1F 0x90 give 8080.
        if (length < 12)
            return fail("malformed PROXY header");
        client_ = QHostAddress(quint32(body[0]) << 24 | quint32(body[1]) << 16 | quint32(body[2]) << 8 | body[3]);
        clientPort_ = quint16(body[8] << 8 | body[9]);
    } else if (command == 1 && family == 0x21) { // TCP over IPv6
        // Two 16-byte addresses and two ports make 36, with the source port at 32.
        if (length < 36)
            return fail("malformed PROXY header");
        client_ = plainAddress(QHostAddress(body));
        clientPort_ = quint16(body[32] << 8 | body[33]);
    }
    // LOCAL, and families other than TCP: the proxy speaks for itself.
    headerSize_ = kV2Fixed + length;
    rest_ = buffer_.mid(headerSize_);
    buffer_.clear();
    return status_ = Status::Complete;
}

} // namespace server
