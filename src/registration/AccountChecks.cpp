/*
 * Judges the entries of the account page and names the first check they fail; it shows nothing and
 * changes none of them. checkAccount works from missing entries down to the agreement and hands
 * the address to MailShapeIsValid, which relies on HasForbiddenChar and CountAtSigns. No function
 * here keeps state between calls.
 */
#include "registration/AccountChecks.h"

#include "support/Cp1254.h"

namespace registration {

QByteArray passwordTooLongNotice()
{
    const QByteArray notice =
        kPasswordTooLongHead.bytes() + QByteArray::number(kMaxPasswordLength) + kPasswordTooLongTail.bytes();
    // The head gives 6 bytes, the limit 2 digits and the tail 26, together 34; a one-digit limit
    // or a reworded piece needs a new number here.
    Q_ASSERT(notice.size() == 34);
    return notice;
}

bool HasForbiddenChar(const QByteArray &text)
{
    // The walk also meets the zero that ends the literal; it is skipped, or a zero byte in the
    // text would count as forbidden.
    for (const char c : ForbiddenChars)
        if (c != '\0' && text.contains(c))
            return true;
    return false;
}

int CountAtSigns(const QByteArray &mail)
{
    return int(mail.count('@'));
}

bool MailShapeIsValid(const QByteArray &mail)
{
    if (mail.size() > kMaxMailLength || !mail.contains('@') || mail.contains(' ') || !mail.contains('.') ||
        mail.endsWith('.') || HasForbiddenChar(mail))
        return false;
    const QByteArray upper = cp1254::upperAscii(mail);
    for (const QByteArray &word : {blocked::kMailSite.bytes(), blocked::kMailAdmin.bytes(),
                                   blocked::kMailManagement.bytes(), blocked::kMailSupport.bytes(),
                                   blocked::kMailOperator.bytes()})
        if (upper.contains(word))
            return false;
    if (upper.startsWith(blocked::kMailStart.bytes()) || upper.contains(blocked::kMailAnywhere.bytes()))
        return false;
    // The first test already demands one at sign, so this leaves exactly one.
    return CountAtSigns(mail) <= 1;
}

AccountRefusal checkAccount(const AccountEntries &e)
{
    for (const QByteArray *field : {&e.mail, &e.mailRepeat, &e.password, &e.passwordRepeat})
        if (cp1254::trimmed(*field).isEmpty())
            return AccountRefusal::FillIn;
    if (e.password.contains('"') || e.mail.contains('"'))
        return AccountRefusal::Quote;
    if (e.password != e.passwordRepeat)
        return AccountRefusal::PasswordRepeat;
    if (e.mail != e.mailRepeat)
        return AccountRefusal::MailRepeat;
    // Both passwords are equal by now, so testing one covers both; 5 to 15 bytes pass.
    if (e.password.size() > kMaxPasswordLength)
        return AccountRefusal::PasswordTooLong;
    if (e.password.size() < kMinPasswordLength)
        return AccountRefusal::PasswordTooShort;
    // As typed: the word is compared before any upper-casing.
    if (e.password.startsWith(blocked::kPasswordStart.bytes()))
        return AccountRefusal::PasswordWord;
    if (!MailShapeIsValid(e.mail))
        return AccountRefusal::MailShape;
    if (!e.securityCodeComplete)
        return AccountRefusal::SecurityCode;
    if (!e.agreed)
        return AccountRefusal::Agreement;
    return AccountRefusal::None;
}

} // namespace registration
