/*
 * Parses strict decimal text into an int, gathering the digits in a wider type so that the range
 * can be checked before narrowing.
 */
#include "support/Decimal.h"

#include <limits>

namespace support {

std::optional<int> decimalToInt(const QByteArray &text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
        // Lets 2147483648 through, since "-2147483648" is valid; without the minus it is refused
        // after the loop. Stopping here also keeps value from overflowing.
        if (value > std::numeric_limits<int>::max() + 1LL)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(value);
}

} // namespace support
