#include "registration/PersonalChecks.h"

#include "support/Cp1254.h"

#include <limits>

namespace registration {

std::optional<int> toInteger(const QByteArray &text)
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
        if (value > std::numeric_limits<int>::max() + 1LL)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(value);
}

PersonalRefusal checkPersonal(const PersonalEntries &e)
{
    // Only the emptiness tests look at trimmed texts; the later ones take them as they stand.
    if (cp1254::trimmed(e.firstName).isEmpty() || cp1254::trimmed(e.surname).isEmpty() || e.gender < 0 ||
        cp1254::trimmed(e.city).isEmpty())
        return PersonalRefusal::FillIn;
    if (e.ageEditText.contains(kAgeBlank))
        return PersonalRefusal::AgeNotFilled;
    if (e.firstName.contains('"') || e.surname.contains('"'))
        return PersonalRefusal::Quote;
    if (e.firstName.size() > kMaxNameLength || e.surname.size() > kMaxNameLength)
        return PersonalRefusal::NameTooLong;
    if (e.city.size() > kMaxCityLength)
        return PersonalRefusal::CityTooLong;
    const std::optional<int> age = toInteger(e.ageEditText);
    if (!age)
        return PersonalRefusal::AgeNotNumber;
    if (*age < kMinAge || *age > kMaxAge)
        return PersonalRefusal::AgeOutOfRange;
    return PersonalRefusal::None;
}

} // namespace registration
