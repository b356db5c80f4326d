// Windows-1254 (Turkish) text. Inside the program every text is a byte string in this
// code page; Unicode exists only at the screen, and this unit is the one place that converts.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace cp1254 {

// Bytes to screen text. Every byte has a meaning, so this never fails.
QString toUnicode(const QByteArray &bytes);

// Screen text to bytes; nullopt when a character has no place in the code page.
std::optional<QByteArray> fromUnicode(const QString &text);

// Like fromUnicode, for texts known to fit (a label filled from bytes); unmappable
// characters come out as '?'.
QByteArray fromUnicodeLossy(const QString &text);

bool canEncode(const QString &text);

// Only 'a'..'z' and 'A'..'Z' change; Turkish and accented letters keep their case.
QByteArray upperAscii(QByteArray bytes);
QByteArray lowerAscii(QByteArray bytes);

// Removes leading and trailing bytes 0..32 (blanks and control characters).
QByteArray trimmed(const QByteArray &bytes);

} // namespace cp1254
