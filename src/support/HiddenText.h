// The program's own texts are not kept as plain strings in the binary: each is a sequence
// of integers, the character's code plus a fixed offset, and is rebuilt when it is used.
// The encoding happens at compile time, and so does the check of each text's length,
// counted in characters of the code page (code points), not in UTF-8 bytes, and the check
// that every character has a place in the code page.
#pragma once

#include "support/Cp1254.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>

namespace hidden {

inline constexpr char32_t kOffset = 0x3A7;

namespace detail {

// Reports a bad text at compile time: calling a non-constexpr function in a consteval
// context is an error that names this function.
void hidden_text_length_differs_from_declared_length();
void hidden_text_is_not_valid_utf8();
void hidden_text_has_a_character_outside_windows_1254();

// The characters of Windows-1254 above 127 that are not at their Latin-1 place: the
// printable ones of 80..9F and the six Turkish letters that replace Ð Ý Þ ð ý þ. (The
// conversion itself goes through the platform's codec; a test keeps the two in step.)
inline constexpr char32_t kMovedFromLatin1[] = {
    0x20AC, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039,
    0x0152, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161,
    0x203A, 0x0153, 0x0178, 0x011E, 0x0130, 0x015E, 0x011F, 0x0131, 0x015F};

constexpr bool inWindows1254(char32_t cp)
{
    if (cp < 0x80)
        return true;
    for (char32_t moved : kMovedFromLatin1)
        if (cp == moved)
            return true;
    // The bytes that the code page leaves undefined stand for their own C1 controls.
    if (cp == 0x81 || cp == 0x8D || cp == 0x8E || cp == 0x8F || cp == 0x90 || cp == 0x9D || cp == 0x9E)
        return true;
    const bool replacedLatin1 = cp == 0xD0 || cp == 0xDD || cp == 0xDE || cp == 0xF0 || cp == 0xFD || cp == 0xFE;
    return cp >= 0xA0 && cp <= 0xFF && !replacedLatin1;
}

template <std::size_t B>
consteval std::size_t countCodePoints(const char8_t (&s)[B])
{
    std::size_t count = 0;
    for (std::size_t i = 0; i + 1 < B; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if ((c & 0xC0) != 0x80)
            ++count;
    }
    return count;
}

} // namespace detail

template <std::size_t N>
struct HiddenText {
    std::array<char32_t, N> codes{};

    static constexpr std::size_t length() { return N; }

    QString toQString() const
    {
        QString out;
        out.reserve(qsizetype(N));
        for (char32_t code : codes) {
            const char32_t c = code - kOffset;
            out.append(QString::fromUcs4(&c, 1));
        }
        return out;
    }

    // The text as Windows-1254 bytes, the form in which the program uses it.
    QByteArray bytes() const { return cp1254::fromUnicodeLossy(toQString()); }
};

// hide<N>(u8"...") encodes a text that must be N characters long; a text of another
// length does not compile.
template <std::size_t N, std::size_t B>
consteval HiddenText<N> hide(const char8_t (&s)[B])
{
    if (detail::countCodePoints(s) != N)
        detail::hidden_text_length_differs_from_declared_length();
    HiddenText<N> out;
    std::size_t k = 0;
    for (std::size_t i = 0; i + 1 < B;) {
        const auto c = static_cast<unsigned char>(s[i]);
        char32_t cp = 0;
        std::size_t extra = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            detail::hidden_text_is_not_valid_utf8();
        }
        if (i + extra + 1 >= B)
            detail::hidden_text_is_not_valid_utf8();
        for (std::size_t j = 1; j <= extra; ++j)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + j]) & 0x3F);
        if (!detail::inWindows1254(cp))
            detail::hidden_text_has_a_character_outside_windows_1254();
        out.codes[k++] = cp + kOffset;
        i += 1 + extra;
    }
    return out;
}

// The bytes of a hidden text as a function, for tables that name a text without rebuilding
// it: &bytesOf<texts::kFillIn>.
template <const auto &Text>
QByteArray bytesOf()
{
    return Text.bytes();
}

template <std::size_t B>
consteval std::size_t lengthOf(const char8_t (&s)[B])
{
    return detail::countCodePoints(s);
}

} // namespace hidden

// For texts whose length is a setting rather than a rule (the web addresses).
#define ZAZ_HIDE_ANY_LENGTH(literal) ::hidden::hide<::hidden::lengthOf(u8"" literal)>(u8"" literal)
