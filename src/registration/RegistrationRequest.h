// The registration request (command 108) as the pages' entries make it, and what the
// program does with each reply code.
#pragma once

#include "protocol/Replies.h"
#include "protocol/Requests.h"
#include "security/SecurityCodeAnswers.h"
#include "support/HiddenText.h"

#include <QByteArray>

#include <optional>

namespace registration {

using hidden::hide;

struct BirthDate {
    quint8 day = 0;
    quint8 month = 0;
    qint32 year = 0;
};

// The birth date of a security code as numbers; nullopt when an answer is not a decimal
// number or a day or month does not fit its byte.
std::optional<BirthDate> convertBirthDate(const SecurityCodeAnswers &code);

struct RegistrationData {
    QByteArray fingerprint;
    QByteArray version;
    QByteArray nick;     // as accepted, in capitals
    QByteArray password; // as typed; sent upper-cased
    QByteArray mail;     // as typed; sent upper-cased
    QByteArray firstName;
    QByteArray surname;
    quint8 gender = 0; // 0 male, 1 female
    quint8 age = 0;
    QByteArray city;
    SecurityCodeAnswers code;
    BirthDate birth;
};

// The request that carries the data: password and address go in capitals.
protocol::RegistrationRequest registrationRequest(const RegistrationData &data);

// What follows a reply code of the registration server.
struct RegisterReply {
    enum Kind {
        ConfirmationCode, // 100: the reply text is the confirmation code; on to page 7
        OutOfOrder,       // 200: the server cannot register now; the waiting page says so
        BackToNick,       // the nick was refused: notice, then the nick composer
        BackToAccount,    // the address was refused: notice, page 6, the repeated address emptied
        Unknown,          // anything else: the waiting page stays
    };
    Kind kind = Unknown;
    QByteArray text; // the notice, or for OutOfOrder the waiting page's caption
};
RegisterReply registerReply(quint8 code);

inline constexpr quint8 kReplyConfirmationCode = protocol::code(protocol::RegisterReply::Registered);

// The security code typed a second time differs from the one created.
inline constexpr auto kReentryMismatch = hide<102>(
    u8"Tekrar girdiğiniz güvenlik kodu oluşturduğunuz kodla aynı değil. Lütfen kontrol edip tekrar deneyiniz.");
inline constexpr auto kBirthDateInvalid = hide<53>(u8"Güvenlik kodunuzdaki doğum tarihi hatalı, düzeltiniz.");
// Reply 100 whose code could not be read: the waiting page's last word.
inline constexpr auto kConfirmationCodeUnreadable =
    hide<68>(u8"Onay kodu okunamadı. Lütfen programı kapatıp sonra tekrar deneyiniz.");
inline constexpr auto kNickTaken = hide<50>(u8"Bu nick daha önce alınmış. Başka bir nick seçiniz!");
inline constexpr auto kNickRefused = hide<49>(u8"Nickiniz kabul edilmedi. Lütfen başka nick seçin.");
inline constexpr auto kMailTaken = hide<46>(u8"Bu mail adresiyle daha önce kayıt yapılmıştır!");
inline constexpr auto kMailRefused = hide<63>(u8"Mail adresiniz kabul edilmedi. Lütfen farklı bir adres giriniz.");
inline constexpr auto kRegistrationFailed =
    hide<77>(u8"Kaydınız yapılamadı. Bilgilerinizi kontrol edip mail adresinizi tekrar yazın.");

} // namespace registration
