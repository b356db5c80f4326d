#include "server/store/LookAlike.h"

#include <array>
#include <string_view>

namespace server {

namespace {

// What each byte becomes; an empty entry keeps the byte.
constexpr std::array<std::string_view, 256> makeTable()
{
    std::array<std::string_view, 256> t{};
    constexpr std::string_view upper[26] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
                                            "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z"};
    for (int i = 0; i < 26; ++i) {
        t[std::size_t('A' + i)] = upper[i];
        t[std::size_t('a' + i)] = upper[i];
    }
    const auto set = [&t](std::initializer_list<unsigned char> bytes, std::string_view to) {
        for (unsigned char b : bytes)
            t[b] = to;
    };
    // Lower-case l is a capital I, and case folds l into L: all of them are one letter.
    set({'I', 'i', 'L', 'l', '1', '|', 0xDD, 0xFD, 0xCC, 0xCD, 0xCE, 0xCF, 0xEC, 0xED, 0xEE, 0xEF, 0xA1, 0xA6, 0xB9},
        "I");                                                              // İ ı Ì Í Î Ï ì í î ï ¡ ¦ ¹
    set({'O', 'o', '0', 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD8, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF8, 0xBA},
        "O");                                                              // Ò Ó Ô Õ Ö Ø ò ó ô õ ö ø º
    set({'S', 's', '5', '$', 0xDE, 0xFE, 0x8A, 0x9A}, "S");                 // Ş ş Š š
    set({0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xAA}, "A"); // À…Å à…å ª
    set({0xC6, 0xE6}, "AE");                                               // Æ æ
    set({0x8C, 0x9C}, "OE");                                               // Œ œ
    set({0xC7, 0xE7, 0xA2, 0xA9}, "C");                                    // Ç ç ¢ ©
    set({0xC8, 0xC9, 0xCA, 0xCB, 0xE8, 0xE9, 0xEA, 0xEB}, "E");            // È É Ê Ë è é ê ë
    set({0xD0, 0xF0}, "G");                                                // Ğ ğ
    set({0xD1, 0xF1}, "N");                                                // Ñ ñ
    set({0xD9, 0xDA, 0xDB, 0xDC, 0xF9, 0xFA, 0xFB, 0xFC, 0xB5}, "U");      // Ù Ú Û Ü ù ú û ü µ
    set({0xFF, 0x9F, 0xA5}, "Y");                                          // ÿ Ÿ ¥
    set({0xDF}, "B");                                                      // ß is read as a B
    set({0xAE}, "R");                                                      // ®
    set({0xD7}, "X");                                                      // ×
    set({0x83}, "F");                                                      // ƒ
    set({0xB2}, "2");                                                      // ²
    set({0xB3}, "3");                                                      // ³
    return t;
}

constexpr std::array<std::string_view, 256> kTable = makeTable();

} // namespace

QByteArray lookAlikeKey(const QByteArray &nick)
{
    QByteArray key;
    key.reserve(nick.size());
    for (char c : nick) {
        const std::string_view to = kTable[static_cast<unsigned char>(c)];
        if (to.empty())
            key.append(c);
        else
            key.append(to.data(), qsizetype(to.size()));
    }
    return key;
}

qint32 lookAlikeLockKey(const QByteArray &key)
{
    // FNV-1a: fixed, unlike qHash, which is seeded per process.
    quint32 h = 2166136261u;
    for (char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return qint32(h);
}

} // namespace server
