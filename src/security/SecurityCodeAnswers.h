// The seven answers of a security code, as Windows-1254 texts.
#pragma once

#include "support/Decimal.h"

#include <QByteArray>

#include <array>
#include <optional>

// The date answers of a security code as numbers.
struct BirthNumbers {
    int day = 0;
    int month = 0;
    int year = 0;
};

struct SecurityCodeAnswers {
    QByteArray SurnameLetters;     // 2 letters
    QByteArray GrandfatherLetters; // 2 letters
    QByteArray FatherLetters;      // 3 letters
    QByteArray BirthDay;           // 2 digits
    QByteArray BirthMonth;         // 2 digits
    QByteArray BirthYear;          // 4 digits
    QByteArray CityLetters;        // 3 letters

    static constexpr int kCount = 7;

    // The answers in their fixed order, the order of the form's edits E1..E7.
    std::array<QByteArray, kCount> toArray() const
    {
        return {SurnameLetters, GrandfatherLetters, FatherLetters, BirthDay, BirthMonth, BirthYear, CityLetters};
    }
    static SecurityCodeAnswers fromArray(const std::array<QByteArray, kCount> &a)
    {
        return {a[0], a[1], a[2], a[3], a[4], a[5], a[6]};
    }
    void clear() { *this = SecurityCodeAnswers{}; }
    // An empty first answer means that no code has been entered yet.
    bool entered() const { return !SurnameLetters.isEmpty(); }

    // The day, month and year as numbers; nullopt when one of them is not a decimal number.
    std::optional<BirthNumbers> birthNumbers() const
    {
        const std::optional<int> day = support::decimalToInt(BirthDay);
        const std::optional<int> month = support::decimalToInt(BirthMonth);
        const std::optional<int> year = support::decimalToInt(BirthYear);
        if (!day || !month || !year)
            return std::nullopt;
        return BirthNumbers{*day, *month, *year};
    }

    bool operator==(const SecurityCodeAnswers &) const = default;
};
