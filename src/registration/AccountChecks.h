// The checks of the account page (password, e-mail address, security code, agreement),
// on Windows-1254 bytes, in the order in which they are made, and their notices.
#pragma once

#include "support/HiddenText.h"

#include <QByteArray>

namespace registration {

using hidden::hide;

inline constexpr qsizetype kMaxPasswordLength = 15;
inline constexpr qsizetype kMinPasswordLength = 5;
inline constexpr qsizetype kMaxMailLength = 35;

// Words that an account may not use. They are compared with the upper-cased address (and,
// for the password word, with the password as typed), so they are written in capitals.
// Change them here; each must keep its length.
namespace blocked {
// A password may not begin with this.
inline constexpr auto kPasswordStart = hide<5>(u8"12345");
// An address may not contain any of these: the site itself and the names of its staff.
inline constexpr auto kMailSite = hide<11>(u8"ZAZIROD.NET");
inline constexpr auto kMailAdmin = hide<5>(u8"ADMIN");
inline constexpr auto kMailManagement = hide<7>(u8"YONETIM");
inline constexpr auto kMailSupport = hide<6>(u8"DESTEK");
inline constexpr auto kMailOperator = hide<5>(u8"SYSOP");
// An address may not begin with this (it may stand further on).
inline constexpr auto kMailStart = hide<4>(u8"ROOT");
// An address may not contain this anywhere: two dots in a row are never a valid address.
inline constexpr auto kMailAnywhere = hide<2>(u8"..");
} // namespace blocked

// Blank, ı İ ö Ö ü Ü ç Ç ş Ş ğ Ğ / , ' " > — walked in this order.
inline constexpr char ForbiddenChars[] = "\x20\xFD\xDD\xF6\xD6\xFC\xDC\xE7\xC7\xFE\xDE\xF0\xD0\x2F\x2C\x27\x22\x3E";

// True when any character of ForbiddenChars occurs in the text.
bool HasForbiddenChar(const QByteArray &text);
// The number of at signs in the text.
int CountAtSigns(const QByteArray &mail);
// The shape check of an e-mail address, on the text as typed.
bool MailShapeIsValid(const QByteArray &mail);

struct AccountEntries {
    QByteArray password;
    QByteArray passwordRepeat;
    QByteArray mail;
    QByteArray mailRepeat;
    bool securityCodeComplete = false; // all seven answers of the registration's code are there
    bool agreed = false;
};

// The first check that the entries fail.
enum class AccountRefusal {
    None,
    FillIn,          // a field is empty, blanks not counted
    Quote,           // a double quote in the password or the address
    PasswordRepeat,  // the two passwords differ (case counts)
    MailRepeat,      // the two addresses differ
    PasswordTooLong,
    PasswordTooShort,
    PasswordWord,    // the password begins with the blocked word
    MailShape,
    SecurityCode,    // no complete security code yet
    Agreement,       // the agreement is not ticked
};
AccountRefusal checkAccount(const AccountEntries &entries);

inline constexpr auto kPasswordRepeat = hide<52>(u8"Şifreniz ile tekrar girdiğiniz şifre aynı olmalıdır!");
inline constexpr auto kMailRepeat = hide<58>(u8"Mail adresiniz ile tekrar girdiğiniz adres aynı olmalıdır!");
// The password-length notice carries the limit itself as plain digits: head, "15", tail.
inline constexpr auto kPasswordTooLongHead = hide<6>(u8"Şifre ");
inline constexpr auto kPasswordTooLongTail = hide<26>(u8" karakterden fazla olamaz!");
QByteArray passwordTooLongNotice();
inline constexpr auto kPasswordTooShort = hide<30>(u8"Şifre en az 5 karakter olmalı!");
inline constexpr auto kPasswordWord = hide<37>(u8"Lütfen tahmini zor bir şifre seçiniz!");
inline constexpr auto kMailInvalid = hide<21>(u8"Mail adresiniz hatalı");
inline constexpr auto kSecurityCodeMissing = hide<36>(u8"Lütfen önce güvenlik kodu oluşturun!");
inline constexpr auto kAgreementNotTicked = hide<41>(u8"Devam etmek için sözleşmeyi kabul ediniz!");

} // namespace registration
