/*
 * Turns CSV lines into members of the store, all of them or none. importMembers works in phases:
 * it parses each line through parseMember and collects the errors, hashes the passwords and
 * security codes on a thread pool, then adds the members inside one transaction. The store is not
 * touched until parsing and hashing have both succeeded. Problems go to `err`, and the result is
 * an ExitCode that tells bad input from a failure of the store.
 */
#include "server/app/MembersCsv.h"

#include "security/SecurityAnswerRules.h"
#include "server/app/Cli.h"
#include "server/base/Hasher.h"
#include "server/life/Policy.h"
#include "server/store/LookAlike.h"
#include "server/store/Store.h"
#include "support/Cp1254.h"

#include <QDate>
#include <QIODevice>
#include <QRegularExpression>
#include <QTextStream>
#include <QThreadPool>

#include <array>
#include <atomic>
#include <map>
#include <optional>

namespace server {

namespace {

// One CSV line split into fields; "..." quotes a field, "" inside it is a quote.
std::optional<QStringList> splitCsv(const QString &line)
{
    // The line "a ""b""",c gives two fields: a "b" and c. A comma at the end gives an empty last
    // field. The caller hands over one line at a time, so a quoted field cannot hold a line break.
    QStringList fields;
    QString field;
    bool quoted = false;
    bool wasQuoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < line.size() && line[i + 1] == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"') && field.isEmpty() && !wasQuoted) {
            // A quote opens a quoted field only as its first character; later in a plain field it
            // is ordinary text. wasQuoted stays set until the next comma, so that "ab"c is refused
            // instead of read as abc.
            quoted = wasQuoted = true;
        } else if (c == QLatin1Char(',')) {
            fields << field;
            field.clear();
            wasQuoted = false;
        } else if (wasQuoted) {
            return std::nullopt; // text after a closing quote
        } else {
            field += c;
        }
    }
    if (quoted)
        return std::nullopt;
    fields << field;
    return fields;
}

// The member has no hashes yet after parsing; importMembers fills them in from password and code.
struct MemberLine {
    NewMember member;
    QByteArray password;
    QByteArray code;
};

std::optional<MemberLine> parseMember(const QString &line, int year, QString *error)
{
    const auto fields = splitCsv(line);
    if (!fields) {
        *error = QStringLiteral("unbalanced quotes");
        return std::nullopt;
    }
    // The points may be empty, but the comma before them must be there.
    if (fields->size() != 10) {
        *error = QStringLiteral("%1 fields, 10 expected").arg(fields->size());
        return std::nullopt;
    }
    std::array<QByteArray, 9> b;
    static const char *names[] = {"nick", "password", "surname letters", "grandfather letters", "father letters",
                                  "birth day", "birth month", "birth year", "city letters"};
    // The first nine fields become Windows-1254 bytes, one byte a character, so the length checks
    // below count characters. The points stay Unicode, and their game names are held to ASCII
    // further down.
    for (int i = 0; i < 9; ++i) {
        const auto bytes = cp1254::fromUnicode((*fields)[i]);
        if (!bytes) {
            *error = QStringLiteral("%1: a character outside the Turkish code page").arg(QLatin1String(names[i]));
            return std::nullopt;
        }
        b[std::size_t(i)] = *bytes;
    }
    MemberLine m;
    m.member.nick = cp1254::trimmed(b[0]);
    if (m.member.nick.size() < 3 || m.member.nick.size() > 20 || m.member.nick.contains('"')) {
        *error = QStringLiteral("nick: 3 to 20 characters without a double quote");
        return std::nullopt;
    }
    // Without the cast, a signed char would make Turkish letters negative and so less than 0x20.
    for (char c : m.member.nick)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            *error = QStringLiteral("nick: a control character");
            return std::nullopt;
        }
    // The length is checked on what passwordForHash returns, the same bytes that are hashed later.
    m.password = passwordForHash(b[1]);
    if (m.password.size() < 3 || m.password.size() > 15) {
        *error = QStringLiteral("password: 3 to 15 characters");
        return std::nullopt;
    }
    const std::array<QByteArray, SecurityCodeAnswers::kCount> answers{b[2], b[3], b[4], b[5], b[6], b[7], b[8]};
    const security::AnswerCheck check = security::CheckAnswers(answers, year);
    if (check.outcome != security::AnswerCheck::Pass) {
        *error = QStringLiteral("%1: not a valid security-code answer").arg(QLatin1String(names[check.index + 1]));
        return std::nullopt;
    }
    m.code = securityCodeForHash(b[2], b[3], b[4], b[5].toLongLong(), b[6].toLongLong(), b[7].toLongLong(), b[8]);
    const QString points = (*fields)[9].trimmed();
    if (!points.isEmpty()) {
        // With "chess=5;go=12" the member gets two entries in that order. A semicolon at the end
        // leaves an empty pair, which has no "=" and is refused.
        for (const QString &pair : points.split(QLatin1Char(';'))) {
            const qsizetype eq = pair.indexOf(QLatin1Char('='));
            const QString game = pair.left(eq).trimmed();
            bool ok = false;
            const qint64 n = pair.mid(eq + 1).trimmed().toLongLong(&ok);
            static const QRegularExpression gameName(QStringLiteral("^[A-Za-z0-9_-]{1,40}$"));
            // A missing "=" leaves eq at -1; left(-1) and mid(0) then both give the whole text,
            // and the line is refused here.
            if (eq < 0 || !gameName.match(game).hasMatch() || !ok || n < 0) {
                *error = QStringLiteral("points: \"%1\" is not game=number").arg(pair);
                return std::nullopt;
            }
            m.member.points.emplace_back(game, n);
        }
    }
    return m;
}

// The header line the usage text shows: its first two fields are enough to know it.
bool isHeader(const QString &line)
{
    const auto fields = splitCsv(line);
    return fields && fields->size() >= 2 && (*fields)[0].trimmed().compare(QLatin1String("nick"), Qt::CaseInsensitive) == 0 &&
           (*fields)[1].trimmed().compare(QLatin1String("password"), Qt::CaseInsensitive) == 0;
}

} // namespace

// `oneMember`: add-member, which takes exactly one.
int importMembers(Store &store, const Hasher &hasher, int hashThreads, QIODevice &in, const QString &source,
                  bool oneMember, const Printer &out, const Printer &err)
{
    // Taken once, so that every line is checked against the same year even when the import runs
    // past midnight.
    const int year = QDate::currentDate().year();
    std::vector<std::pair<int, MemberLine>> members;
    std::map<QByteArray, std::pair<int, QByteArray>> firstOfKey; // look-alike key -> line and nick
    int errors = 0;
    int lineNo = 0;
    while (!in.atEnd()) {
        ++lineNo;
        QByteArray bytes = in.readLine();
        if (bytes.endsWith('\n'))
            bytes.chop(1);
        if (bytes.endsWith('\r'))
            bytes.chop(1);
        // Spreadsheets save UTF-8 with a byte-order mark.
        if (lineNo == 1 && bytes.startsWith("\xEF\xBB\xBF"))
            bytes.remove(0, 3);
        const QString line = QString::fromUtf8(bytes);
        // "//" starts a comment: no nick can begin with it ("#" and the other palette signs can).
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1String("//")) || (lineNo == 1 && isHeader(line)))
            continue;
        QString error;
        // A bad line does not end the loop: one run reports the errors of the whole file.
        if (auto m = parseMember(line, year, &error)) {
            // try_emplace keeps the entry already there, so a third nick with the same key is also
            // reported against the first line that had it.
            const auto [first, fresh] =
                firstOfKey.try_emplace(lookAlikeKey(m->member.nick), lineNo, m->member.nick);
            if (!fresh) {
                err << source << ":" << lineNo << ": the nick " << m->member.nick << " repeats line "
                    << first->second.first << " (" << first->second.second << ")\n";
                ++errors;
                continue;
            }
            members.emplace_back(lineNo, std::move(*m));
        } else {
            err << source << ":" << lineNo << ": " << error << "\n";
            ++errors;
        }
    }
    if (errors)
        return ExitBadInput;
    // No line at all is refused here too. Without oneMember, an input with no members ends as a
    // success with 0 added.
    if (oneMember && members.size() != 1) {
        err << "zazirod-server: add-member takes one member line on standard input, " << members.size()
            << " given (import-members takes a file)\n";
        return ExitBadInput;
    }
    // Hashing first, on every core: registrations wait while the members go in.
    QThreadPool pool;
    // With 0 or less the pool keeps Qt's default, which follows the number of cores.
    if (hashThreads > 0)
        pool.setMaxThreadCount(hashThreads);
    // Jobs only ever set this to false, so the order in which they end does not matter.
    std::atomic<bool> hashed{true};
    // Each job writes to its own element through a reference, so the vector must not grow or
    // shrink until waitForDone returns. The one Hasher is used by several threads at once.
    for (auto &entry : members)
        pool.start([&hasher, &hashed, &m = entry.second] {
            const auto p = hasher.hash(m.password);
            const auto c = hasher.hash(m.code);
            if (!p || !c) {
                hashed = false;
                return;
            }
            m.member.passwordHash = *p;
            m.member.codeHash = *c;
        });
    // Neither `hashed` nor the hashes may be read before this wait is over.
    pool.waitForDone();
    if (!hashed) {
        err << "zazirod-server: hashing failed\n";
        return ExitFailure;
    }
    if (!store.begin()) {
        err << "zazirod-server: store failure\n";
        return ExitFailure;
    }
    for (auto &[no, m] : members) {
        const auto added = store.addMember(m.member, QDateTime::currentDateTimeUtc());
        if (!added) {
            store.rollback();
            err << "zazirod-server: store failure\n";
            return ExitFailure;
        }
        // The check by look-alike key above covers the input only; a clash with what the store
        // already holds shows up here, and the rollback takes back the members added before it.
        if (*added == Store::AddResult::NickTaken) {
            store.rollback();
            err << source << ":" << no << ": the nick " << m.member.nick
                << " is already a member or applied for; nothing imported\n";
            return ExitBadInput;
        }
    }
    if (!store.commit()) {
        store.rollback();
        err << "zazirod-server: store failure\n";
        return ExitFailure;
    }
    out << members.size() << " member(s) added\n";
    return ExitOk;
}

} // namespace server
