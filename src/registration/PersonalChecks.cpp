/*
 * Checks the personal details in a fixed order, from missing entries through quotes and lengths to
 * the age, and returns the first refusal.
 */
#include "registration/PersonalChecks.h"

#include "support/Cp1254.h"
#include "support/Decimal.h"

namespace registration {

PersonalRefusal checkPersonal(const PersonalEntries &e)
{
    // Only the emptiness tests look at trimmed texts; the later ones take them as they stand.
    if (cp1254::trimmed(e.firstName).isEmpty() || cp1254::trimmed(e.surname).isEmpty() || e.gender < 0 ||
        cp1254::trimmed(e.city).isEmpty())
        return PersonalRefusal::FillIn;
    // Comes before the conversion, or an age not yet filled in would be refused as AgeNotNumber.
    if (e.ageEditText.contains(kAgeBlank))
        return PersonalRefusal::AgeNotFilled;
    if (e.firstName.contains('"') || e.surname.contains('"'))
        return PersonalRefusal::Quote;
    if (e.firstName.size() > kMaxNameLength || e.surname.size() > kMaxNameLength)
        return PersonalRefusal::NameTooLong;
    if (e.city.size() > kMaxCityLength)
        return PersonalRefusal::CityTooLong;
    const std::optional<int> age = support::decimalToInt(e.ageEditText);
    if (!age)
        return PersonalRefusal::AgeNotNumber;
    // Both limits are themselves allowed ages. The value is read only after the test for an empty
    // result.
    if (*age < kMinAge || *age > kMaxAge)
        return PersonalRefusal::AgeOutOfRange;
    return PersonalRefusal::None;
}

} // namespace registration
