#include "registration/RegistrationRequest.h"

#include "support/Cp1254.h"
#include "support/SharedTexts.h"

#include "protocol/Replies.h"

namespace registration {

namespace {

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

void WriteRegistrationFields(const RegistrationData &d, const net::MaskOffsets &o, QByteArray &request)
{
    using protocol::FieldValue;
    std::vector<FieldValue> v(protocol::RegisterFieldCount);
    v[protocol::RegFingerprint] = FieldValue::of(d.fingerprint);
    v[protocol::RegVersion] = FieldValue::of(d.version);
    v[protocol::RegNick] = FieldValue::of(d.nick);
    v[protocol::RegPassword] = FieldValue::of(cp1254::upperAscii(d.password));
    v[protocol::RegMail] = FieldValue::of(cp1254::upperAscii(d.mail));
    v[protocol::RegFirstName] = FieldValue::of(d.firstName);
    v[protocol::RegSurname] = FieldValue::of(d.surname);
    v[protocol::RegGender] = FieldValue::of(d.gender);
    v[protocol::RegAge] = FieldValue::of(d.age);
    v[protocol::RegCity] = FieldValue::of(d.city);
    v[protocol::RegSurnameLetters] = FieldValue::of(d.code.SurnameLetters);
    v[protocol::RegGrandfatherLetters] = FieldValue::of(d.code.GrandfatherLetters);
    v[protocol::RegFatherLetters] = FieldValue::of(d.code.FatherLetters);
    v[protocol::RegBirthDay] = FieldValue::of(d.birth.day);
    v[protocol::RegBirthMonth] = FieldValue::of(d.birth.month);
    v[protocol::RegBirthYear] = FieldValue::of(d.birth.year);
    v[protocol::RegCityLetters] = FieldValue::of(d.code.CityLetters);
    protocol::WriteFields(protocol::CommandRegister, v, o, request);
}

RegisterReply registerReply(quint8 code)
{
    using protocol::RegisterMeaning;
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
