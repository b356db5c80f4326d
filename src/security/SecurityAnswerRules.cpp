#include "security/SecurityAnswerRules.h"

#include <limits>

namespace security {

std::optional<int> decimalValue(const QByteArray &text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<int>::max())
            return std::nullopt;
    }
    return int(negative ? -value : value);
}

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
        const std::optional<int> value = decimalValue(answers[r.index - 1]);
        if (!value)
            return {AnswerCheck::NotANumber, r.index};
        const qint64 v = r.yearsAgo ? qint64(currentYear) - *value : *value;
        if (v < r.low || v > r.high)
            return {AnswerCheck::SendBack, r.index};
    }
    return {};
}

} // namespace security
