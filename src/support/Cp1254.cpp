/*
 * Converts between Windows-1254 bytes and Unicode, through the system's converter on Windows and
 * Qt's codecs elsewhere, and offers byte-wise helpers for text already in the code page. The
 * strict fromUnicode is the base: canEncode asks whether it succeeds, and fromUnicodeLossy falls
 * back to it one character at a time.
 */
#include "support/Cp1254.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <QStringDecoder>
#include <QStringEncoder>
#endif

namespace cp1254 {

namespace {
constexpr unsigned kCodePage = 1254;
} // namespace

#ifdef _WIN32
// Qt builds for Windows usually lack ICU; the system's own converter knows the code page.
QString toUnicode(const QByteArray &bytes)
{
    // The system call treats a length of zero as an error, so empty text is answered here.
    if (bytes.isEmpty())
        return {};
    // The first call only measures. The length is passed explicitly, so no terminator is needed or
    // counted.
    const int n = MultiByteToWideChar(kCodePage, 0, bytes.constData(), int(bytes.size()), nullptr, 0);
    std::wstring wide(size_t(n), L'\0');
    MultiByteToWideChar(kCodePage, 0, bytes.constData(), int(bytes.size()), wide.data(), n);
    return QString::fromStdWString(wide);
}

std::optional<QByteArray> fromUnicode(const QString &text)
{
    if (text.isEmpty())
        return QByteArray();
    const std::wstring wide = text.toStdWString();
    BOOL usedDefault = FALSE;
    // The flag forbids look-alike replacements, which would otherwise alter a character without
    // setting usedDefault.
    const int n = WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()),
                                      nullptr, 0, nullptr, &usedDefault);
    QByteArray out(n, '\0');
    WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()), out.data(), n,
                        nullptr, &usedDefault);
    // Also catches a failed call, which returns 0 for text that is not empty.
    if (usedDefault || n != int(wide.size()))
        return std::nullopt;
    return out;
}
#else
QString toUnicode(const QByteArray &bytes)
{
    (void)kCodePage;
    // The codec is found by name, which takes a Qt build with ICU.
    QStringDecoder decoder("windows-1254");
    Q_ASSERT(decoder.isValid());
    return decoder.decode(bytes);
}

std::optional<QByteArray> fromUnicode(const QString &text)
{
    QStringEncoder encoder("windows-1254");
    Q_ASSERT(encoder.isValid());
    QByteArray out = encoder.encode(text);
    // One byte per character: anything else (a surrogate pair, a substitute) is refused.
    if (encoder.hasError() || out.size() != text.size())
        return std::nullopt;
    return out;
}
#endif

QByteArray fromUnicodeLossy(const QString &text)
{
    if (auto bytes = fromUnicode(text))
        return *bytes;
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text) {
        auto one = fromUnicode(QString(c));
        out.append(one ? *one : QByteArray("?"));
    }
    return out;
}

bool canEncode(const QString &text)
{
    return fromUnicode(text).has_value();
}

QByteArray upperAscii(QByteArray bytes)
{
    // Letters above 127 fall outside the range whether char is signed or not.
    for (char &c : bytes)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return bytes;
}

QByteArray lowerAscii(QByteArray bytes)
{
    for (char &c : bytes)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return bytes;
}

QByteArray trimmed(const QByteArray &bytes)
{
    // Without the cast a signed char would make bytes from 128 up negative, and letters such as
    // 0xDD would be trimmed as blanks.
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    qsizetype begin = 0;
    qsizetype end = bytes.size();
    while (begin < end && blank(bytes[begin]))
        ++begin;
    while (end > begin && blank(bytes[end - 1]))
        --end;
    // For " a " begin is 1 and end is 2, leaving "a"; for blanks alone both meet at the end and
    // the result is empty.
    return bytes.mid(begin, end - begin);
}

} // namespace cp1254
