/*
 * Turns the collected entries into the protocol's request and a reply code into the wizard's next
 * step. convertBirthDate comes first: its result belongs in RegistrationData::birth before
 * registrationRequest copies the fields.
 */
#include "registration/RegistrationRequest.h"

#include "support/Cp1254.h"
#include "support/SharedTexts.h"

namespace registration {

namespace {

// Guards the narrowing to quint8, which keeps the low eight bits: a month of 268 would turn into
// 12.
bool fitsByte(int value)
{
    return value >= 0 && value <= 255;
}

} // namespace

std::optional<BirthDate> convertBirthDate(const SecurityCodeAnswers &code)
{
    const std::optional<BirthNumbers> n = code.birthNumbers();
    // A day or month outside a byte would reach the server as another number.
    if (!n || !fitsByte(n->day) || !fitsByte(n->month))
        return std::nullopt;
    return BirthDate{quint8(n->day), quint8(n->month), n->year};
}

protocol::RegistrationRequest registrationRequest(const RegistrationData &d)
{
    protocol::RegistrationRequest r;
    r.fingerprint = d.fingerprint;
    r.version = d.version;
    r.nick = d.nick;
    r.password = cp1254::upperAscii(d.password);
    r.mail = cp1254::upperAscii(d.mail);
    r.firstName = d.firstName;
    r.surname = d.surname;
    r.gender = d.gender;
    r.age = d.age;
    r.city = d.city;
    // The order follows the seven answers, but day, month and year come from d.birth as numbers
    // and not from the typed texts in d.code. Both must stem from the same code.
    r.code = {d.code.SurnameLetters, d.code.GrandfatherLetters, d.code.FatherLetters, d.birth.day, d.birth.month,
              d.birth.year, d.code.CityLetters};
    return r;
}

RegisterReply registerReply(quint8 code)
{
    using protocol::RegisterMeaning;
    // Several meanings share a kind and differ in the notice alone. Unknown leaves the switch and
    // gets the empty reply at the end.
    switch (protocol::registerMeaning(code)) {
    case RegisterMeaning::Registered:
        return {RegisterReply::ConfirmationCode, {}};
    case RegisterMeaning::OutOfOrder:
        return {RegisterReply::OutOfOrder, texts::kServerOutOfOrder.bytes()};
    case RegisterMeaning::NickTaken:
        return {RegisterReply::BackToNick, kNickTaken.bytes()};
    case RegisterMeaning::NickRefused:
        return {RegisterReply::BackToNick, kNickRefused.bytes()};
    case RegisterMeaning::MailTaken:
        return {RegisterReply::BackToAccount, kMailTaken.bytes()};
    case RegisterMeaning::MailRefused:
        return {RegisterReply::BackToAccount, kMailRefused.bytes()};
    case RegisterMeaning::NotRegistered:
        return {RegisterReply::BackToAccount, kRegistrationFailed.bytes()};
    case RegisterMeaning::Unknown:
        break;
    }
    return {RegisterReply::Unknown, {}};
}

} // namespace registration
