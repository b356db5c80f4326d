/*
 * Checks the answers in order and stops at the first that fails, reporting its number counted from
 * 1.
 */
#include "security/SecurityAnswerRules.h"

#include "support/Decimal.h"

namespace security {

AnswerCheck CheckAnswers(const std::array<QByteArray, SecurityCodeAnswers::kCount> &answers, int currentYear)
{
    for (int i = 0; i < SecurityCodeAnswers::kCount; ++i)
        if (answers[i].size() != kAnswerLengths[i])
            return {AnswerCheck::SendBack, i + 1};

    struct Range {
        int index;
        int low;
        int high;
        bool yearsAgo; // compared as currentYear minus the value
    };
    static constexpr Range ranges[] = {{4, 1, 31, false}, {5, 1, 12, false}, {6, 5, 110, true}};
    for (const Range &r : ranges) {
        const std::optional<int> value = support::decimalToInt(answers[r.index - 1]);
        if (!value)
            return {AnswerCheck::NotANumber, r.index};
        // Widened to 64 bits before subtracting, so the difference cannot overflow. With
        // currentYear 2024, a birth year of 2019 gives 5 and passes; 2020 gives 4 and is sent
        // back.
        const qint64 v = r.yearsAgo ? qint64(currentYear) - *value : *value;
        if (v < r.low || v > r.high)
            return {AnswerCheck::SendBack, r.index};
    }
    return {};
}

} // namespace security
