// The checks of the personal details page, on Windows-1254 bytes, in the order in which
// they are made.
#pragma once

#include "support/HiddenText.h"

#include <QByteArray>

#include <optional>

namespace registration {

inline constexpr qsizetype kMaxNameLength = 30;
inline constexpr qsizetype kMaxCityLength = 20;
inline constexpr int kMinAge = 10;
inline constexpr int kMaxAge = 78;
// What the age edit shows in a place that is not filled.
inline constexpr char kAgeBlank = '_';

struct PersonalEntries {
    QByteArray firstName;
    QByteArray surname;
    int gender = -1; // 0 male, 1 female, -1 none chosen
    QByteArray city; // empty when none is chosen
    QByteArray ageEditText; // as the edit shows it, kAgeBlank in every empty place
};

// The first check that the entries fail.
enum class PersonalRefusal {
    None,
    FillIn,        // a name, the gender or the city is missing
    AgeNotFilled,  // a place of the age is empty
    Quote,         // a double quote in a name
    NameTooLong,
    CityTooLong,
    AgeNotNumber,
    AgeOutOfRange,
};
PersonalRefusal checkPersonal(const PersonalEntries &entries);

inline constexpr auto kNameTooLong = hidden::hide<42>(u8"Ad ve soyad en fazla 30 karakter olabilir!");
inline constexpr auto kCityTooLong = hidden::hide<33>(u8"Şehir adı 20 karakteri geçmemeli!");
// Both for an age that is not a number and for one outside 10..78.
inline constexpr auto kAgeInvalid = hidden::hide<11>(u8"Yaş hatalı!");

} // namespace registration
