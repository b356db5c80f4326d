// The points transfer without widgets: the checks of "İleri >>" on the request page, in the
// order in which they are made, the fields of request 110, and what each reply leads to.
#pragma once

#include "protocol/Replies.h"
#include "protocol/Requests.h"
#include "security/SecurityCodeAnswers.h"
#include "support/HiddenText.h"

#include <QByteArray>

#include <optional>

namespace transfer {

inline constexpr qsizetype kMinFieldLength = 3;
inline constexpr int kNickMaxLength = 20;
inline constexpr int kPasswordMaxLength = 15;

// The four edits of the request page, as typed (untrimmed), in the order of the checks.
struct TransferEntries {
    QByteArray decoratedNick;
    QByteArray decoratedPassword;
    QByteArray normalNick;
    QByteArray normalPassword;
};
enum TransferField { DecoratedNick, DecoratedPassword, NormalNick, NormalPassword, FieldCount };

enum class TransferRefusal {
    None,
    FillIn,               // a field is empty or holds only blanks
    Quote,                // a double quote in a field
    TooShort,             // fewer than 3 characters after trimming: the fill-in notice, and focus
    DecoratedCodeMissing, // slot 1 not entered
    NormalCodeMissing,    // slot 2 not entered
    DecoratedCodeNumber,  // a date answer of slot 1 is not a number
    NormalCodeNumber,     // a date answer of slot 2 is not a number
};

struct TransferCheck {
    TransferRefusal refusal = TransferRefusal::None;
    TransferField field = FieldCount; // the field to focus after TooShort
    BirthNumbers decoratedDate;       // valid when refusal is None
    BirthNumbers normalDate;
};

// True as soon as one of the seven answers, in their order, is empty.
bool SlotHasEmptyAnswer(const SecurityCodeAnswers &slot);

TransferCheck checkTransfer(const TransferEntries &entries, const SecurityCodeAnswers &decoratedCode,
                            const SecurityCodeAnswers &normalCode);

// A nick or password as it is sent: ASCII letters in capitals, then trimmed.
QByteArray wireText(const QByteArray &typed);

// The request 110 of checked entries, taken as typed: wireText is applied to nicks and
// passwords, and the birth dates are those of the check.
protocol::TransferRequest transferRequest(const QByteArray &fingerprint, const QByteArray &version,
                                          const TransferEntries &entries, const SecurityCodeAnswers &decoratedCode,
                                          const SecurityCodeAnswers &normalCode, const TransferCheck &check);

inline constexpr quint8 kReplyServerFault = protocol::code(protocol::TransferReply::ServerFault);
inline constexpr quint8 kReplyTransferred = protocol::code(protocol::TransferReply::Transferred);

// Replies that send the user back to the request page after their notice.
struct ReturningReply {
    QByteArray notice;
    bool emptyNormalPassword = false; // the decorated nick's password is always emptied
    bool clearSlots = false;
};
// The row of a code from 201 to 207; nullopt for every other code.
std::optional<ReturningReply> returningReply(quint8 code);

inline constexpr auto kDecoratedCodeMissing = hidden::hide<35>(u8"Süslü nickin güvenlik kodunu girin!");
inline constexpr auto kNormalCodeMissing = hidden::hide<36>(u8"Normal nickin güvenlik kodunu girin!");
inline constexpr auto kDecoratedCodeNumber =
    hidden::hide<66>(u8"Süslü nickin güvenlik kodundaki doğum tarihi hatalı. Tekrar girin.");
inline constexpr auto kNormalCodeNumber =
    hidden::hide<67>(u8"Normal nickin güvenlik kodundaki doğum tarihi hatalı. Tekrar girin.");
inline constexpr auto kTransferQuestion =
    hidden::hide<80>(u8"Normal nickinizin bütün puanları süslü nickinize aktarılacak. Onaylıyor musunuz?");

// The notices of the server's answers (protocol::TransferReply says when each is given).
inline constexpr auto kReply201 = hidden::hide<28>(u8"Süslü nickin şifresi yanlış!");
inline constexpr auto kReply202 = hidden::hide<30>(u8"Normal nick için şifre yanlış!");
inline constexpr auto kReply203 = hidden::hide<42>(u8"Süslü nick henüz satın alınmamış görünüyor");
inline constexpr auto kReply204 = hidden::hide<26>(u8"Normal nick kayıtlı değil!");
inline constexpr auto kReply205 = hidden::hide<27>(u8"Aktarım daha önce yapılmış!");
inline constexpr auto kReply206 = hidden::hide<32>(u8"Süslü nick güvenlik kodu hatalı!");
inline constexpr auto kReply207 = hidden::hide<33>(u8"Normal nick güvenlik kodu hatalı!");
inline constexpr auto kReply208 = hidden::hide<32>(u8"Puanlarınız başarıyla aktarıldı!");

} // namespace transfer
