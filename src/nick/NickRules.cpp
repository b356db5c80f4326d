/*
 * Judges a nick by its Windows-1254 bytes and computes where palette buttons stand. Lengths count
 * bytes, which here equal characters, and checkNick leans on HasSpecialChar for its last test.
 */
#include "nick/NickRules.h"

namespace nick {

const QByteArray StandardChars = QByteArrayLiteral("!$%()*-<=>[]^_{}~0123456789");

// Written as bytes, row by row as the palette shows them, so that no source encoding
// can change them.
const QByteArray SpecialChars = QByteArrayLiteral(
    "\xC0\xC1\xC2\xC3\xC4\xC5\xC6\xE0\xE1\xE2\xE3\xE4\xE5"
    "\xE6\xAA\x40\xDF\xA9\xA2\xC8\xC9\xCA\xCB\xE8\xE9\xEA"
    "\xEB\xCC\xCD\xCE\xCF\xA1\xEC\xED\xEE\xBF\xA6\x7C\xA3"
    "\xB5\xD1\xF1\xD2\xD3\xD4\xD5\xD8\xF2\xF3\xF4\xF5\xF8"
    "\xBA\xAE\xA7\xD9\xDA\xDB\xF9\xFA\xFB\xFF\xA5\x23\xA4"
    "\xAB\xBB\xB6\xAC\xB0\xA8\xB2\xB3\xB7\xB8\xB9\xBC\xBD"
    "\xBE\xF7\xB1");

bool HasSpecialChar(const QByteArray &nick)
{
    for (char c : nick)
        if (SpecialChars.contains(c))
            return true;
    return false;
}

Refusal checkNick(const QByteArray &nick)
{
    // Length goes first, so an empty nick is TooShort rather than NoSpecialChar; 3 and 15 bytes
    // both pass.
    if (nick.size() < kMinLength)
        return Refusal::TooShort;
    if (nick.size() > kMaxLength)
        return Refusal::TooLong;
    if (!HasSpecialChar(nick))
        return Refusal::NoSpecialChar;
    return Refusal::None;
}

bool canAppend(const QByteArray &nick)
{
    // At 14 bytes one more fits; at 15 none does, so a nick grown under this check cannot become
    // TooLong.
    return nick.size() < kMaxLength;
}

QList<QPoint> paletteLayout(int left, int top, int count)
{
    QList<QPoint> places;
    places.reserve(count);
    int x = left;
    int y = top;
    int inRow = 0;
    for (int i = 0; i < count; ++i) {
        places.append(QPoint(x, y));
        // With left 10, the 13th button stands at x 430 and the 14th returns to x 10, 35 pixels
        // lower.
        if (++inRow >= kButtonsPerRow) {
            inRow = 0;
            x = left;
            y += kButtonSize + kButtonGap;
        } else {
            x += kButtonSize + kButtonGap;
        }
    }
    return places;
}

} // namespace nick
