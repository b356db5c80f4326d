/*
 * Decides whether a registration may be stored, and puts passwords and security codes into the
 * exact bytes that are hashed. refuseRegistration runs the nick, password, mail, personal and
 * security-answer checks in that order and returns the first refusal as a reply code. The nick and
 * mail checks compare against operator lists that WordList::load reads from disk, with entries
 * folded to capitals beforehand. passwordForHash serves both the registration check and
 * transferSides, so both see a password in one form.
 */
#include "server/life/Policy.h"

#include "nick/NickRules.h"
#include "protocol/Requests.h"
#include "registration/AccountChecks.h"
#include "registration/PersonalChecks.h"
#include "security/SecurityAnswerRules.h"
#include "server/store/Backup.h"
#include "server/store/LookAlike.h"
#include "support/Cp1254.h"

#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QStringDecoder>

#include <sys/stat.h>

namespace server {

using protocol::RegisterReply;

// The closing nullptr is what stops the loop in WordList::load. These entries are only written to
// a list file that is missing, so a change here does not reach an existing file.
const char *const kDefaultRefusedDomains[] = {
    "10minutemail.com", "dispostable.com", "getnada.com",      "guerrillamail.com", "maildrop.cc",
    "mailinator.com",   "mintemail.com",   "sharklasers.com",  "temp-mail.org",     "tempmail.com",
    "throwawaymail.com", "trashmail.com",  "yopmail.com",      nullptr,
};

const char *const kDefaultReservedWords[] = {
    "ADMIN", "DESTEK", "MODERATOR", "OPERATOR", "ROOT", "SYSOP", "YONETIM", "ZAZIROD", nullptr,
};

// Folds case as load does but neither trims nor decodes, so the words must already be ASCII or
// Windows-1254 bytes.
WordList WordList::of(std::initializer_list<const char *> words)
{
    WordList l;
    for (const char *w : words)
        l.entries << cp1254::upperAscii(QByteArray(w));
    return l;
}

bool createListFile(const QString &path, const QByteArray &text, QString *error)
{
    const QString folder = QFileInfo(path).absolutePath();
    struct stat dir {};
    // stat follows symbolic links, so a link to a folder is accepted as well.
    if (::stat(QFile::encodeName(folder).constData(), &dir) != 0 || !S_ISDIR(dir.st_mode)) {
        *error = QStringLiteral("cannot create %1: the folder %2 does not exist").arg(path, folder);
        return false;
    }
    // A reader (the console, another process's command) sees no file or all of it, and a file
    // that another made first is kept. Root's file takes the folder's owner, so that the service
    // may change it.
    const Written made = writeNewFile(
        path,
        [&](const QByteArray &partial, QString *why) {
            // NewOnly makes the open fail if the partial file is already there. The size
            // comparison catches a short write, and flush brings out a full disk here, while the
            // error can still be reported.
            QFile f(QFile::decodeName(partial));
            if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly) && f.write(text) == text.size() && f.flush())
                return true;
            *why = QStringLiteral("cannot create %1: %2").arg(path, f.errorString());
            return false;
        },
        error, 0644);
    // Every outcome but Failed counts as success, and load then reads whatever file stands at the
    // path.
    return made != Written::Failed;
}

bool WordList::load(const QString &path, const char *const *defaults, QString *error)
{
    if (!QFile::exists(path)) {
        if (!defaults) {
            *error = QStringLiteral("%1 is missing").arg(path);
            return false;
        }
        QByteArray text = "# One entry a line; lines starting with # are ignored. Read when the server starts and on SIGHUP.\n";
        for (const char *const *d = defaults; *d; ++d)
            text += QByteArray(*d) + '\n';
        // There is no return after success: the new file is read back below, so the defaults pass
        // through the same parsing as an operator's own entries.
        if (!createListFile(path, text, error))
            return false;
    }
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("cannot read %1").arg(path);
        return false;
    }
    // Entries are gathered aside and moved in only once the whole file has parsed, so a failed
    // reload leaves the list in use as it was.
    QList<QByteArray> read;
    for (int lineNo = 1; !in.atEnd(); ++lineNo) {
        QByteArray line = in.readLine();
        // Editors on Windows start a UTF-8 file with a byte-order mark.
        if (lineNo == 1 && line.startsWith("\xEF\xBB\xBF"))
            line.remove(0, 3);
        // Trimming comes after the byte-order mark is gone, otherwise a "#" on the first line
        // would not be seen as a comment. Skipped lines still count in lineNo, so errors point at
        // the line an editor shows.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // The encoding is chosen line by line. "À" saved as UTF-8 is C3 80 and is converted to the
        // single byte C0; a lone C0 is not valid UTF-8, so that line is kept as the Windows-1254
        // bytes it already is.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8.decode(line);
        if (!utf8.hasError()) {
            const auto bytes = cp1254::fromUnicode(text);
            if (!bytes) {
                *error = QStringLiteral("%1:%2: a character outside the Turkish code page").arg(path).arg(lineNo);
                return false;
            }
            line = *bytes;
        }
        read << cp1254::upperAscii(line);
    }
    entries = std::move(read);
    return true;
}

namespace {

bool isPaletteChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || nick::StandardChars.contains(c) ||
           nick::SpecialChars.contains(c);
}

// Checks length and special characters first, then foreign characters, then reserved words. An
// empty reserved list refuses nothing.
std::optional<RegisterReply> refuseNick(const QByteArray &n, const WordList &reserved)
{
    switch (nick::checkNick(n)) {
    case nick::Refusal::TooShort:
    case nick::Refusal::TooLong:
        return RegisterReply::NickLength;
    case nick::Refusal::NoSpecialChar:
        return RegisterReply::NickNoSpecialChar;
    case nick::Refusal::None:
        break;
    }
    for (char c : n)
        if (!isPaletteChar(c))
            return RegisterReply::NickForeignChar;
    // Compared by their look-alike keys ("ÀDMÌN" and "ADM1N" are ADMIN), letters and digits
    // only: signs between the letters do not hide a word ("@DM!N" is not ADMIN, "A@DMIN" is).
    // The nick is read twice: with its accented letters as letters, and with them as signs
    // ("ADMÀIN" holds ADMIN that way).
    const auto plain = [](const QByteArray &text) {
        QByteArray p;
        for (char c : lookAlikeKey(text))
            if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
                p.append(c);
        return p;
    };
    QByteArray ascii = n;
    // The cast matters where char is signed: "À" (C0) would be negative there and never reach
    // 0x80. For "ADMÀIN" this leaves "ADMIN".
    ascii.removeIf([](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    const QByteArray readings[] = {plain(n), plain(ascii)};
    for (const QByteArray &entry : reserved.entries) {
        // The entry is reduced the same way as the nick, so signs or look-alikes in the operator's
        // spelling make no difference.
        const QByteArray word = plain(entry);
        // A word without letters or digits would be in every nick.
        if (!word.isEmpty() && (readings[0].contains(word) || readings[1].contains(word)))
            return RegisterReply::NickReserved;
    }
    return std::nullopt;
}

// Takes letters, digits and inner hyphens, up to the 63 bytes that DNS allows a label.
bool isDomainLabel(const QByteArray &label)
{
    if (label.isEmpty() || label.size() > 63 || label.startsWith('-') || label.endsWith('-'))
        return false;
    for (char c : label)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    return true;
}

bool hasAddressShape(const QByteArray &mail)
{
    if (!registration::MailShapeIsValid(mail) || mail.count('@') != 1)
        return false;
    const qsizetype at = mail.indexOf('@');
    const QByteArray local = mail.left(at);
    const QByteArray domain = mail.mid(at + 1);
    if (local.isEmpty() || local.startsWith('.') || local.endsWith('.'))
        return false;
    // split keeps empty parts, so "b..com" yields an empty label, which isDomainLabel refuses.
    const QList<QByteArray> labels = domain.split('.');
    if (labels.size() < 2)
        return false;
    for (const QByteArray &l : labels)
        if (!isDomainLabel(l))
            return false;
    // The last label needs two or more letters and nothing else, which also turns away a bare IPv4
    // address such as 10.0.0.1.
    const QByteArray &top = labels.last();
    if (top.size() < 2)
        return false;
    for (char c : top)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    return true;
}

} // namespace

// Each step relies on the one before: the domain is cut out at the "@" only after the shape check
// has found exactly one. Bytes above 0x7E fail the character test whether char is signed or not,
// since as negative values they fall below 0x21.
std::optional<RegisterReply> refuseMail(const QByteArray &mail, const WordList &refusedDomains)
{
    if (mail.size() > registration::kMaxMailLength)
        return RegisterReply::MailTooLong;
    // Printable ASCII without the characters that only quoted addresses may hold.
    for (char c : mail)
        if (c < 0x21 || c > 0x7E || QByteArrayView("\"(),:;<>[\\]").contains(c))
            return RegisterReply::MailForeignChar;
    if (!hasAddressShape(mail))
        return RegisterReply::MailShape;
    const QByteArray domain = cp1254::upperAscii(mail.mid(mail.indexOf('@') + 1));
    // The added dot keeps the match on label borders: with "mailinator.com" listed,
    // "x.mailinator.com" is refused but "notmailinator.com" is not.
    for (const QByteArray &refused : refusedDomains.entries)
        if (domain == refused || domain.endsWith('.' + refused))
            return RegisterReply::MailDomainRefused;
    return std::nullopt;
}

std::array<TransferSide, 2> transferSides(const protocol::Request &r)
{
    // The decoded value is taken without a test, hence the need for a complete request.
    const protocol::TransferRequest q = protocol::TransferRequest::decode(r).value();
    const auto side = [](const protocol::TransferRequest::Side &s) {
        const protocol::SecurityCodeFields &c = s.code;
        return TransferSide{s.nick, passwordForHash(s.password), securityCodeForHash(c)};
    };
    return {side(q.decorated), side(q.normal)};
}

// Whatever is hashed or compared must come through here; a change to this form would stop
// passwords hashed under the old one from matching.
QByteArray passwordForHash(const QByteArray &password)
{
    return cp1254::trimmed(cp1254::upperAscii(password));
}

QByteArray securityCodeForHash(const protocol::SecurityCodeFields &c)
{
    return securityCodeForHash(c.surnameLetters, c.grandfatherLetters, c.fatherLetters, c.birthDay, c.birthMonth,
                               c.birthYear, c.cityLetters);
}

// The separator keeps neighbouring answers apart, so "AB" and "C" differ from "A" and "BC".
// Numbers are written without padding: day 5 is "5", unlike the "05" that refuseRegistration
// builds for the answer check.
QByteArray securityCodeForHash(const QByteArray &surname, const QByteArray &grandfather, const QByteArray &father,
                               qint64 day, qint64 month, qint64 year, const QByteArray &city)
{
    const char sep = '\x1F'; // no answer can hold it
    return surname + sep + grandfather + sep + father + sep + QByteArray::number(day) + sep +
           QByteArray::number(month) + sep + QByteArray::number(year) + sep + city;
}

std::optional<RegisterReply> refuseRegistration(const protocol::RegistrationRequest &in, const Policy &policy)
{
    if (const auto n = refuseNick(in.nick, policy.reservedWords))
        return n;

    const QByteArray password = passwordForHash(in.password);
    // The limits apply to the hashed form, so blanks at the ends do not count towards the length.
    // A password that differs from the nick only in ASCII case is refused.
    if (password.size() < registration::kMinPasswordLength || password.size() > registration::kMaxPasswordLength ||
        password.startsWith(registration::blocked::kPasswordStart.bytes()) || password == cp1254::upperAscii(in.nick))
        return RegisterReply::PasswordRefused;

    if (const auto m = refuseMail(in.mail, policy.refusedDomains))
        return m;

    registration::PersonalEntries personal;
    personal.firstName = in.firstName;
    personal.surname = in.surname;
    personal.gender = in.gender;
    personal.city = in.city;
    personal.ageEditText = QByteArray::number(in.age);
    // A gender above 1 is refused before checkPersonal is called.
    if (in.gender > 1 || registration::checkPersonal(personal) != registration::PersonalRefusal::None)
        return RegisterReply::DetailsRefused;

    // Day 5 becomes "05" and 12 stays "12".
    const auto twoDigits = [](qint64 v) { return QByteArray::number(v).rightJustified(2, '0'); };
    // The answers stand in the same order as in securityCodeForHash: surname, grandfather, father,
    // day, month, year, city.
    const std::array<QByteArray, SecurityCodeAnswers::kCount> answers{
        in.code.surnameLetters, in.code.grandfatherLetters, in.code.fatherLetters, twoDigits(in.code.birthDay),
        twoDigits(in.code.birthMonth), QByteArray::number(in.code.birthYear), in.code.cityLetters};
    // Any outcome but Pass gives the same reply as a refused personal detail. The year comes from
    // the policy, so the result does not hang on a clock read here.
    if (security::CheckAnswers(answers, policy.currentYear).outcome != security::AnswerCheck::Pass)
        return RegisterReply::DetailsRefused;
    return std::nullopt;
}

} // namespace server
