// Rules of the nick being composed, on Windows-1254 bytes: the character sets of the
// palettes, the checks before a nick is accepted, and where palette buttons stand.
#pragma once

#include "support/HiddenText.h"

#include <QByteArray>
#include <QList>
#include <QPoint>

namespace nick {

inline constexpr qsizetype kMinLength = 3;
inline constexpr qsizetype kMaxLength = 15;

// The second palette: signs and digits.
extern const QByteArray StandardChars;
// The third palette, and the set of which a nick must hold at least one character.
extern const QByteArray SpecialChars;

// True when some character of the nick is one of SpecialChars.
bool HasSpecialChar(const QByteArray &nick);

// The first check that a nick fails, in the order in which they are made.
enum class Refusal { None, TooShort, TooLong, NoSpecialChar };
Refusal checkNick(const QByteArray &nick);

// True while the nick has room for one more character.
bool canAppend(const QByteArray &nick);

// Places of the buttons of one palette: rows of 13, 35 pixels apart both ways, from
// (left, top) on.
inline constexpr int kButtonSize = 25;
inline constexpr int kButtonGap = 10;
inline constexpr int kButtonsPerRow = 13;
QList<QPoint> paletteLayout(int left, int top, int count);

// Notices and the question of the nick page.
inline constexpr auto kNickTooShort = hidden::hide<34>(u8"Nick en az 3 karakterden oluşmalı!");
inline constexpr auto kNoSpecialChar = hidden::hide<46>(u8"Nickte en az bir tane özel karakter olmalıdır!");
// Asked after the nick in upper case and two blanks.
inline constexpr auto kAcceptQuestion = hidden::hide<43>(u8"Bu nicki almak istediğinizden emin misiniz?");

} // namespace nick
