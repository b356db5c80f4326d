// Rules for the seven answers of a security code, on Windows-1254 bytes.
#pragma once

#include "security/SecurityCodeAnswers.h"

#include <QByteArray>

#include <array>
#include <optional>

namespace security {

// Lengths of the answers E1..E7.
inline constexpr std::array<int, SecurityCodeAnswers::kCount> kAnswerLengths = {2, 2, 3, 2, 2, 4, 3};

// Answers 4..6 (day, month, year of birth) take digits; the others take letters.
constexpr bool isDateAnswer(int index)
{
    return index >= 4 && index <= 6;
}

struct AnswerCheck {
    enum Outcome {
        Pass,       // every answer is acceptable
        SendBack,   // answer `index` (1..7) must be corrected
        NotANumber, // a date part is not a number: the check just ends
    };
    Outcome outcome = Pass;
    int index = 0;
};

// The save check of the security-code form: first the lengths, then day 1..31, month
// 1..12, and a birth year 5 to 110 years before `currentYear`. The day is not compared
// with the length of the month.
AnswerCheck CheckAnswers(const std::array<QByteArray, SecurityCodeAnswers::kCount> &answers, int currentYear);

} // namespace security
