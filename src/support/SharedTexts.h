// Texts that more than one page uses. Each shared text is one constant, so the pages
// cannot drift apart.
#pragma once

#include "support/HiddenText.h"

namespace texts {

using hidden::hide;

// Rule pages and the transfer warnings: the box is not ticked.
inline constexpr auto kNotTicked = hide<20>(u8"Kutuyu işaretleyiniz");
// A required field is empty (personal details, account page, transfer page).
inline constexpr auto kFillIn = hide<44>(u8"Lütfen boş bıraktığınız alanları doldurunuz!");
// A double quote in a field.
inline constexpr auto kQuote = hide<44>(u8"Bilgilerinizde tırnak (\") karakteri olmasın!");
// The nick has more than 15 characters.
inline constexpr auto kNickTooLong = hide<35>(u8"Nick en fazla 15 karakter olabilir!");
// Caption and prompt of the box that shows a nick label's text.
inline constexpr auto kNickBoxTitle = hide<5>(u8"Nick:");

// Server link: the waiting page and the three failures of an exchange.
inline constexpr auto kWaiting = hide<41>(u8"İşleminiz yapılıyor. Lütfen bekleyiniz...");
inline constexpr auto kConnectFailed =
    hide<89>(u8"Sunucuya bağlanılamadı. İnternet bağlantınızı kontrol edip daha sonra tekrar deneyiniz...");
inline constexpr auto kSendFailed =
    hide<66>(u8"Bilgiler sunucuya gönderilemedi. Lütfen daha sonra tekrar deneyin.");
inline constexpr auto kReplyFailed = hide<26>(u8"Sunucudan cevap alınamadı.");
// Reply 200 of the registration and of the transfer: the server is out of order.
inline constexpr auto kServerOutOfOrder =
    hide<71>(u8"Sistemde bir arıza oluştu! Lütfen programı kapatıp daha sonra deneyiniz");

// The browser could not be opened; the address follows it.
inline constexpr auto kBrowserFailed = hide<20>(u8"Tarayıcı açılamadı: ");

} // namespace texts
