#include "registration/RegistrationRequest.h"

#include "support/Cp1254.h"
#include "support/SharedTexts.h"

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
    using namespace net;
    const auto masked = [&](const QByteArray &text) { WriteMaskedField(o.MaskOffset1, o.MaskOffset2, text, request); };
    masked(d.fingerprint);
    masked(d.version);
    masked(d.nick);
    masked(cp1254::upperAscii(d.password));
    masked(cp1254::upperAscii(d.mail));
    WritePlainField(d.firstName, request);
    WritePlainField(d.surname, request);
    WriteByte(d.gender, request);
    WriteByte(d.age, request);
    WritePlainField(d.city, request);
    WritePlainField(d.code.SurnameLetters, request);
    WritePlainField(d.code.GrandfatherLetters, request);
    WritePlainField(d.code.FatherLetters, request);
    WriteByte(d.birth.day, request);
    WriteByte(d.birth.month, request);
    WriteInteger(d.birth.year, request);
    WritePlainField(d.code.CityLetters, request);
}

RegisterReply registerReply(quint8 code)
{
    switch (code) {
    case kReplyConfirmationCode:
        return {RegisterReply::ConfirmationCode, {}};
    case 200:
        return {RegisterReply::OutOfOrder, texts::kServerOutOfOrder.bytes()};
    case 201:
        return {RegisterReply::BackToNick, kNickTaken.bytes()};
    case 202:
    case 203:
    case 204:
    case 205:
        return {RegisterReply::BackToNick, kNickRefused.bytes()};
    case 206:
        return {RegisterReply::BackToAccount, kMailTaken.bytes()};
    case 207:
    case 208:
    case 209:
    case 210:
        return {RegisterReply::BackToAccount, kMailRefused.bytes()};
    case 0:
    case 211:
        return {RegisterReply::BackToAccount, kRegistrationFailed.bytes()};
    default:
        return {RegisterReply::Unknown, {}};
    }
}

} // namespace registration
