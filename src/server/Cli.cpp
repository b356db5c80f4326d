#include "server/Cli.h"

#include "security/SecurityAnswerRules.h"
#include "server/Hasher.h"
#include "server/LookAlike.h"
#include "server/Mail.h"
#include "server/NickLife.h"
#include "server/Outbox.h"
#include "server/Policy.h"
#include "server/RegistrationServer.h"
#include "server/RequestHandler.h"
#include "server/Smtp.h"
#include "server/Store.h"
#include "server/StoreRunner.h"
#include "server/ThreadPoolWorker.h"
#include "support/Cp1254.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThreadPool>
#include <QUrl>
#include <QTextStream>
#include <QTimeZone>

#include <atomic>
#ifdef Q_OS_UNIX
#include <cerrno>
#include <signal.h>
#include <sys/resource.h>
#endif
#include <csignal>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

namespace server {

namespace {

const char kUsage[] = R"(Usage: zazirod-server [COMMAND] [OPTIONS]

The registration server of the decorated-nick wizard, and its operator commands.

Commands:
  serve                  answer the wizard's requests (the default)
  list [--state STATE]   applications, oldest first; STATE is one of pending, confirmed,
                         approved, bought, expired, refused, lapsed
  approve NICK           a confirmed application is approved by the site; the applicant gets
                         a mail with the purchase deadline and a payment key
  refuse NICK --reason R a confirmed or approved application is refused, with a mail; R is a
                         text, or the number of a line of the refusal reasons file
  refusal-reasons        the refusal reasons file, numbered
  payment-notice NICK --key KEY --reference R --amount A --date D [--note N]
                         the member's payment notice (the key from the approval mail)
  mark-bought NICK [--reference R]
                         an approved nick was bought: it becomes a member, with a welcome mail;
                         the same reference again is the same purchase
  audit [NICK]           every step of a nick's life (of all nicks without NICK)
  import-members FILE    add normal members from a CSV file ("-": standard input)
  add-member             add one normal member from one CSV line on standard input
                         (no line, or more than one, is an error: status 3)
  show-member NICK       a member's kind, points and transfer
  expire-now             expire the applications left unconfirmed too long, and lapse the
                         approved nicks not bought in time

Options:
  --database PATH|URL    the SQLite file (default: zazirod.sqlite in the user's data folder),
                         or postgresql://user@host:port/database (the password from
                         PGPASSWORD or ~/.pgpass)
  --outbox DIR           Maildir folder for outgoing mail when there is no --smtp
                         (default: outbox beside the database)
  --smtp URL             send mail to smtp://host:port or smtps://host:port
  --smtp-starttls        require STARTTLS on smtp://
  --smtp-user NAME       log in; the password comes from --smtp-password-file FILE
                         or the environment variable ZAZIROD_SMTP_PASSWORD
  --smtp-password-file FILE
  --smtp-ca FILE         a CA certificate to trust besides the system's
  --smtp-timeout MS      time for sending one mail (default 30000)
  --mail-retry MS        wait after a failed sending, doubled after each (default 30000,
                         at most an hour)
  --mail-lease MS        how long a server holds a mail it is sending (default 120000)
  --mail-poll MS         how often mail that is due is looked for (default 5000)
  --listen ADDR:PORT     where to listen (default 127.0.0.1:6990); an IPv6 address in brackets;
                         [::]:PORT listens on IPv4 and IPv6, 0.0.0.0:PORT on IPv4 only
  --refused-domains FILE throwaway-mail domains (default: refused-domains.txt beside the database)
  --reserved-nicks FILE  words a nick may not hold (default: reserved-nicks.txt beside the database)
  --deadline MS          time a client has for its whole request (default 10000)
  --expire-after SECONDS how long an application may stay unconfirmed (default 86400)
  --housekeeping SECONDS how often expiry and the outbox run by themselves (default 60)
  --hash-ops N           argon2id passes (default: libsodium's interactive limit)
  --hash-mem KIB         argon2id memory in KiB (default: libsodium's interactive limit)
  --mail-from TEXT       the From header of the mail
  --busy-timeout MS      how long to wait for a database another process holds (default 5000)
  --hash-threads N       threads that hash passwords and codes (default: one per core)
  --max-connections N    connections served at once; more wait in the queue (default 256;
                         lowered, with a warning, to what the process's file limit allows)
  --max-connections-per-address N
                         connections one address (IPv6: one /64) may hold at once; one more is
                         closed at once (default 16, 0: no cap)
  --hash-queue N         hashing work that may wait, all clients together (default 256);
                         beyond it the request is answered "server fault"
  --hash-queue-per-address N
                         hashing work one address may have waiting (default 16: a registration
                         is two, a transfer one; 0: no cap); beyond it, "server fault"
  --transfer-failures N  failed transfers one address, or one nick, may make in the window;
                         after that its transfers are answered "server fault" without checking
                         (default 5, 0: no limit)
  --transfer-window SECONDS
                         the window of --transfer-failures (default 900)
  --stop-timeout MS      on SIGTERM, how long requests and mail in hand may take to finish
                         (default 5000)
  --registrations-per-minute N
                         registrations one address (IPv6: one /64) may send in a minute; one more is
                         closed without a reply (default 10, 0: no limit)
  --purchase-days N      days an approved nick has to be bought (default 4)
  --time-zone ZONE       the site's time zone, for the deadline in mails (default Europe/Istanbul)
  --payment-form-url URL the payment notice form, named in the approval mail
                         (default https://www.zazirod.net/odeme-bildirim)
  --refusal-reasons FILE refusal reasons, one a line (default: refusal-reasons.txt beside the
                         database)
  --help                 this text

Members CSV (UTF-8, one member a line; lines starting "//" and a first line "nick,password,..."
are skipped; a nick may start with any palette sign, "#" included; a nick may be written once):
  nick,password,surname letters,grandfather letters,father letters,birth day,birth month,
  birth year,city letters,points
  where points is "game=number;game=number" (may be empty). Fields may be quoted ("...").

Signals while serving: SIGTERM or SIGINT stop taking connections, finish the requests and
mail in hand (up to --stop-timeout), release the mail not sent, and exit; SIGHUP reads the
refused domains and reserved words again (a list that cannot be read leaves the old ones).

Exit codes: 0 done, 1 refused (unknown nick, wrong state, nick taken), 2 usage,
3 a members file with errors (nothing imported), 4 store or file failure.
)";

struct Options {
    QString command = QStringLiteral("serve");
    QStringList positional;
    QString database;
    QString outbox;
    QString refusedDomains;
    QString reservedNicks;
    QString state;
    ListenSettings listen;
    qint64 expireAfterSecs = 24 * 3600;
    HashCost cost = HashCost::interactive();
    QByteArray mailFrom = "ZazIrod Kayit <kayit@localhost>";
    int busyTimeoutMs = 5000;
    int hashThreads = 0;
    int hashQueue = 256;
    int hashPerAddress = 16;
    int stopTimeoutMs = 5000;
    int transferFailures = 5;
    qint64 transferWindowSecs = 15 * 60;
    SmtpSettings smtp;
    QString smtpPasswordFile;
    OutboxSettings mail;
    bool help = false;
    LifeSettings life;
    QString refusalReasons;
    QString reason, key, reference, amount, paidOn, note;
};

// ADDRESS:PORT, an IPv6 address in brackets ([::1]:6990) or bare (::1:6990, the last colon
// ends it). The IPv6 any-address listens on both stacks, so that IPv4 clients are served too;
// 0.0.0.0 stays IPv4 only and a named IPv6 address IPv6 only.
std::optional<std::pair<QHostAddress, quint16>> listenAddress(const QString &text)
{
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    QString host = text.left(colon);
    const bool bracketed = host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'));
    if (bracketed)
        host = host.mid(1, host.size() - 2);
    QHostAddress address;
    if (!ok || port > 65535 || host.contains(QLatin1Char('[')) || host.contains(QLatin1Char(']')) ||
        !address.setAddress(host) || (bracketed && address.protocol() != QAbstractSocket::IPv6Protocol))
        return std::nullopt;
    if (address == QHostAddress(QHostAddress::AnyIPv6))
        address = QHostAddress(QHostAddress::Any);
    return std::pair{address, quint16(port)};
}

// How an address and port are shown: an IPv6 address in brackets.
QString hostAndPort(const QHostAddress &address, quint16 port)
{
    if (address == QHostAddress(QHostAddress::Any))
        return QStringLiteral("[::]:%1 (IPv4 and IPv6)").arg(port);
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return QStringLiteral("[%1]:%2").arg(address.toString()).arg(port);
    return QStringLiteral("%1:%2").arg(address.toString()).arg(port);
}

// Stored text for the operator's terminal: control characters escaped, never raw.
QString printable(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            out += QStringLiteral("\\x") + QString::number(c.unicode(), 16).toUpper().rightJustified(2, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString printable(const QByteArray &cp1254Text)
{
    return printable(cp1254::toUnicode(cp1254Text));
}

std::optional<Options> parse(const QStringList &args, QTextStream &err)
{
    Options o;
    bool commandSeen = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args[i];
        const auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= args.size()) {
                err << "zazirod-server: " << a << " needs a value\n";
                return std::nullopt;
            }
            return args[++i];
        };
        const auto number = [&](qint64 low, qint64 high) -> std::optional<qint64> {
            const auto v = value();
            if (!v)
                return std::nullopt;
            bool ok = false;
            const qint64 n = v->toLongLong(&ok);
            if (!ok || n < low || n > high) {
                err << "zazirod-server: " << a << " takes a number from " << low << " to " << high << "\n";
                return std::nullopt;
            }
            return n;
        };
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            o.help = true;
        } else if (a == QLatin1String("--database") || a == QLatin1String("--outbox") ||
                   a == QLatin1String("--refused-domains") || a == QLatin1String("--reserved-nicks") ||
                   a == QLatin1String("--state") || a == QLatin1String("--mail-from") ||
                   a == QLatin1String("--listen") || a == QLatin1String("--smtp") ||
                   a == QLatin1String("--smtp-user") || a == QLatin1String("--smtp-password-file") ||
                   a == QLatin1String("--smtp-ca") || a == QLatin1String("--time-zone") ||
                   a == QLatin1String("--payment-form-url") || a == QLatin1String("--refusal-reasons") ||
                   a == QLatin1String("--reason") || a == QLatin1String("--key") ||
                   a == QLatin1String("--reference") || a == QLatin1String("--amount") ||
                   a == QLatin1String("--date") || a == QLatin1String("--note")) {
            const auto v = value();
            if (!v)
                return std::nullopt;
            if (a == QLatin1String("--database"))
                o.database = *v;
            else if (a == QLatin1String("--outbox"))
                o.outbox = *v;
            else if (a == QLatin1String("--refused-domains"))
                o.refusedDomains = *v;
            else if (a == QLatin1String("--reserved-nicks"))
                o.reservedNicks = *v;
            else if (a == QLatin1String("--mail-from"))
                o.mailFrom = v->toUtf8();
            else if (a == QLatin1String("--smtp"))
                o.smtp.url = *v;
            else if (a == QLatin1String("--smtp-user"))
                o.smtp.user = *v;
            else if (a == QLatin1String("--smtp-password-file"))
                o.smtpPasswordFile = *v;
            else if (a == QLatin1String("--smtp-ca"))
                o.smtp.caFile = *v;
            else if (a == QLatin1String("--payment-form-url"))
                o.life.paymentFormUrl = *v;
            else if (a == QLatin1String("--refusal-reasons"))
                o.refusalReasons = *v;
            else if (a == QLatin1String("--reason"))
                o.reason = *v;
            else if (a == QLatin1String("--key"))
                o.key = *v;
            else if (a == QLatin1String("--reference"))
                o.reference = *v;
            else if (a == QLatin1String("--amount"))
                o.amount = *v;
            else if (a == QLatin1String("--date"))
                o.paidOn = *v;
            else if (a == QLatin1String("--note"))
                o.note = *v;
            else if (a == QLatin1String("--time-zone")) {
                if (!QTimeZone(v->toLatin1()).isValid()) {
                    err << "zazirod-server: unknown time zone " << *v << "\n";
                    return std::nullopt;
                }
                o.life.timeZone = v->toLatin1();
            }
            else if (a == QLatin1String("--state")) {
                if (!isApplicationState(*v)) {
                    err << "zazirod-server: unknown state " << *v << "\n";
                    return std::nullopt;
                }
                o.state = *v;
            } else {
                const auto where = listenAddress(*v);
                if (!where) {
                    err << "zazirod-server: --listen takes ADDRESS:PORT, e.g. 127.0.0.1:6990 or [::]:6990\n";
                    return std::nullopt;
                }
                std::tie(o.listen.address, o.listen.port) = *where;
            }
        } else if (a == QLatin1String("--deadline")) {
            const auto n = number(1, 3600 * 1000);
            if (!n)
                return std::nullopt;
            o.listen.requestDeadlineMs = int(*n);
        } else if (a == QLatin1String("--housekeeping")) {
            const auto n = number(1, 24 * 3600);
            if (!n)
                return std::nullopt;
            o.listen.housekeepingMs = int(*n * 1000);
        } else if (a == QLatin1String("--expire-after")) {
            const auto n = number(1, 365LL * 24 * 3600);
            if (!n)
                return std::nullopt;
            o.expireAfterSecs = *n;
        } else if (a == QLatin1String("--hash-ops")) {
            const auto n = number(qint64(HashCost::minimum().ops), 1000);
            if (!n)
                return std::nullopt;
            o.cost.ops = quint64(*n);
        } else if (a == QLatin1String("--hash-mem")) {
            const auto n = number(qint64(HashCost::minimum().memBytes / 1024), 4 * 1024 * 1024);
            if (!n)
                return std::nullopt;
            o.cost.memBytes = std::size_t(*n) * 1024;
        } else if (a == QLatin1String("--hash-threads")) {
            const auto n = number(0, 256);
            if (!n)
                return std::nullopt;
            o.hashThreads = int(*n);
        } else if (a == QLatin1String("--max-connections")) {
            const auto n = number(1, 100000);
            if (!n)
                return std::nullopt;
            o.listen.maxConnections = int(*n);
        } else if (a == QLatin1String("--max-connections-per-address")) {
            const auto n = number(0, 100000);
            if (!n)
                return std::nullopt;
            o.listen.maxPerAddress = int(*n);
        } else if (a == QLatin1String("--hash-queue")) {
            const auto n = number(1, 100000);
            if (!n)
                return std::nullopt;
            o.hashQueue = int(*n);
        } else if (a == QLatin1String("--purchase-days")) {
            const auto n = number(1, 365);
            if (!n)
                return std::nullopt;
            o.life.purchaseDays = int(*n);
        } else if (a == QLatin1String("--hash-queue-per-address")) {
            const auto n = number(0, 100000);
            if (!n)
                return std::nullopt;
            o.hashPerAddress = int(*n);
        } else if (a == QLatin1String("--transfer-failures")) {
            const auto n = number(0, 1000);
            if (!n)
                return std::nullopt;
            o.transferFailures = int(*n);
        } else if (a == QLatin1String("--transfer-window")) {
            const auto n = number(1, 24 * 3600);
            if (!n)
                return std::nullopt;
            o.transferWindowSecs = *n;
        } else if (a == QLatin1String("--stop-timeout")) {
            const auto n = number(0, 600 * 1000);
            if (!n)
                return std::nullopt;
            o.stopTimeoutMs = int(*n);
        } else if (a == QLatin1String("--registrations-per-minute")) {
            const auto n = number(0, 1000000);
            if (!n)
                return std::nullopt;
            o.listen.registrationsPerMinute = int(*n);
        } else if (a == QLatin1String("--smtp-starttls")) {
            o.smtp.requireStartTls = true;
        } else if (a == QLatin1String("--smtp-timeout") || a == QLatin1String("--mail-retry") ||
                   a == QLatin1String("--mail-lease") || a == QLatin1String("--mail-poll")) {
            const auto n = number(1, 24 * 3600 * 1000);
            if (!n)
                return std::nullopt;
            if (a == QLatin1String("--smtp-timeout"))
                o.smtp.timeoutMs = int(*n);
            else if (a == QLatin1String("--mail-retry"))
                o.mail.retryMs = *n;
            else if (a == QLatin1String("--mail-lease"))
                o.mail.leaseMs = *n;
            else
                o.mail.pollMs = int(*n);
        } else if (a == QLatin1String("--busy-timeout")) {
            const auto n = number(0, 600 * 1000);
            if (!n)
                return std::nullopt;
            o.busyTimeoutMs = int(*n);
        } else if (a.startsWith(QLatin1String("--"))) {
            err << "zazirod-server: unknown option " << a << " (see --help)\n";
            return std::nullopt;
        } else if (!commandSeen) {
            o.command = a;
            commandSeen = true;
        } else {
            o.positional << a;
        }
    }
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (o.database.isEmpty())
        o.database = dataFolder + QStringLiteral("/zazirod.sqlite");
    // Files that go beside an SQLite file go into the data folder for a PostgreSQL store.
    const QString dir = Store::isUrl(o.database) ? dataFolder : QFileInfo(o.database).absolutePath();
    if (o.outbox.isEmpty())
        o.outbox = dir + QStringLiteral("/outbox");
    if (o.refusedDomains.isEmpty())
        o.refusedDomains = dir + QStringLiteral("/refused-domains.txt");
    if (o.reservedNicks.isEmpty())
        o.reservedNicks = dir + QStringLiteral("/reserved-nicks.txt");
    if (o.refusalReasons.isEmpty())
        o.refusalReasons = dir + QStringLiteral("/refusal-reasons.txt");
    o.life.mailFrom = o.mailFrom;
    return o;
}

bool openStore(Store &store, const Options &o, QTextStream &err)
{
    if (!Store::isUrl(o.database))
        QDir().mkpath(QFileInfo(o.database).absolutePath());
    QString error;
    if (!store.open(o.database, o.busyTimeoutMs, &error)) {
        err << "zazirod-server: " << error << "\n";
        return false;
    }
    return true;
}

// A nick typed by the operator, in the wizard's code page.
std::optional<QByteArray> nickArgument(const Options &o, QTextStream &err)
{
    if (o.positional.size() != 1) {
        err << "zazirod-server: " << o.command << " takes one NICK\n";
        return std::nullopt;
    }
    const auto nick = cp1254::fromUnicode(o.positional[0]);
    if (!nick || nick->isEmpty()) {
        err << "zazirod-server: the nick holds a character outside the Turkish code page\n";
        return std::nullopt;
    }
    return nick;
}

int stepResult(Store::StepResult r, const QString &nick, const char *needed, QTextStream &out, QTextStream &err)
{
    switch (r) {
    case Store::StepResult::Done:
        out << "done\n";
        return ExitOk;
    case Store::StepResult::UnknownNick:
        err << "zazirod-server: no application for the nick " << nick << "\n";
        return ExitRefused;
    case Store::StepResult::WrongState:
        err << "zazirod-server: the application of " << nick << " is not " << needed << "\n";
        return ExitRefused;
    case Store::StepResult::Fault:
        break;
    }
    err << "zazirod-server: store failure\n";
    return ExitFailure;
}

// One CSV line split into fields; "..." quotes a field, "" inside it is a quote.
std::optional<QStringList> splitCsv(const QString &line)
{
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
    if (fields->size() != 10) {
        *error = QStringLiteral("%1 fields, 10 expected").arg(fields->size());
        return std::nullopt;
    }
    std::array<QByteArray, 9> b;
    static const char *names[] = {"nick", "password", "surname letters", "grandfather letters", "father letters",
                                  "birth day", "birth month", "birth year", "city letters"};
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
    for (char c : m.member.nick)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            *error = QStringLiteral("nick: a control character");
            return std::nullopt;
        }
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
        for (const QString &pair : points.split(QLatin1Char(';'))) {
            const qsizetype eq = pair.indexOf(QLatin1Char('='));
            const QString game = pair.left(eq).trimmed();
            bool ok = false;
            const qint64 n = pair.mid(eq + 1).trimmed().toLongLong(&ok);
            static const QRegularExpression gameName(QStringLiteral("^[A-Za-z0-9_-]{1,40}$"));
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

// `oneMember`: add-member, which takes exactly one.
int importMembers(Store &store, const Hasher &hasher, int hashThreads, QIODevice &in, const QString &source,
                  bool oneMember, QTextStream &out, QTextStream &err)
{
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
        if (auto m = parseMember(line, year, &error)) {
            const auto [first, fresh] =
                firstOfKey.try_emplace(lookAlikeKey(m->member.nick), lineNo, m->member.nick);
            if (!fresh) {
                err << source << ":" << lineNo << ": the nick " << printable(m->member.nick) << " repeats line "
                    << first->second.first << " (" << printable(first->second.second) << ")\n";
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
    if (oneMember && members.size() != 1) {
        err << "zazirod-server: add-member takes one member line on standard input, " << members.size()
            << " given (import-members takes a file)\n";
        return ExitBadInput;
    }
    // Hashing first, on every core: registrations wait while the members go in.
    QThreadPool pool;
    if (hashThreads > 0)
        pool.setMaxThreadCount(hashThreads);
    std::atomic<bool> hashed{true};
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
        switch (store.addMember(m.member, QDateTime::currentDateTimeUtc())) {
        case Store::AddResult::Added:
            break;
        case Store::AddResult::NickTaken:
            store.rollback();
            err << source << ":" << no << ": the nick " << printable(m.member.nick)
                << " is already a member or applied for; nothing imported\n";
            return ExitBadInput;
        case Store::AddResult::Fault:
            store.rollback();
            err << "zazirod-server: store failure\n";
            return ExitFailure;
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

volatile std::sig_atomic_t stopRequested = 0;
volatile std::sig_atomic_t reloadRequested = 0;

// Both lists, or neither: a list that cannot be read leaves the ones in use. A start writes a
// missing list with the defaults, to be edited; a reload never does (the operator deleted it).
bool loadPolicy(const Options &o, bool atStart, Policy *policy, QString *error)
{
    Policy p;
    if (!p.refusedDomains.load(o.refusedDomains, atStart ? kDefaultRefusedDomains : nullptr, error) ||
        !p.reservedWords.load(o.reservedNicks, atStart ? kDefaultReservedWords : nullptr, error))
        return false;
    *policy = std::move(p);
    return true;
}

// The SMTP password: from its file (first line) or the environment; never an argument.
bool smtpPassword(Options &o, QTextStream &err)
{
    if (o.smtp.user.isEmpty())
        return true;
    if (!o.smtpPasswordFile.isEmpty()) {
        QFile f(o.smtpPasswordFile);
        if (!f.open(QIODevice::ReadOnly)) {
            err << "zazirod-server: cannot read " << o.smtpPasswordFile << "\n";
            return false;
        }
        // Only the line's end goes: blanks may be part of a password.
        QByteArray line = f.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        o.smtp.password = line;
    } else {
        o.smtp.password = qgetenv("ZAZIROD_SMTP_PASSWORD");
    }
    return true;
}

// This machine, as the first part of a mail claim's owner (host/pid/random).
QString ownerHost()
{
    QString host = QSysInfo::machineHostName();
    host.replace(QLatin1Char('/'), QLatin1Char('_'));
    return host;
}

void releaseClaimsOfTheDead(Store &store, QTextStream &err)
{
#ifdef Q_OS_UNIX
    const auto owners = store.claimOwners();
    if (!owners)
        return;
    for (const QString &owner : *owners) {
        const QStringList parts = owner.split(QLatin1Char('/'));
        bool ok = false;
        const qint64 pid = parts.size() == 3 ? parts[1].toLongLong(&ok) : 0;
        if (parts.size() != 3 || parts[0] != ownerHost() || !ok || pid <= 0)
            continue;
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue; // running (or not ours to tell)
        const int n = store.releaseClaims(owner);
        if (n > 0)
            err << n << " mail(s) held by a stopped server (process " << pid << ") released\n";
    }
#else
    Q_UNUSED(store);
    Q_UNUSED(err);
#endif
}

// Descriptors besides the connections: the store's connections, the listener, mail, logs.
constexpr int kSpareDescriptors = 64;

// Raises the soft limit on open files towards the hard one, and lowers the connection cap to
// what then fits; false when not even a few connections fit.
bool fitConnections(ListenSettings &listen, QTextStream &err)
{
#ifdef Q_OS_UNIX
    rlimit l{};
    if (getrlimit(RLIMIT_NOFILE, &l) != 0)
        return true;
    const rlim_t wanted = rlim_t(listen.maxConnections) + kSpareDescriptors;
    if (l.rlim_cur < wanted && l.rlim_cur < l.rlim_max) {
        l.rlim_cur = std::min(wanted, l.rlim_max);
        setrlimit(RLIMIT_NOFILE, &l);
        getrlimit(RLIMIT_NOFILE, &l);
    }
    if (l.rlim_cur == RLIM_INFINITY || l.rlim_cur >= wanted)
        return true;
    const qint64 fits = qint64(l.rlim_cur) - kSpareDescriptors;
    if (fits < 8) {
        err << "zazirod-server: the process may open only " << qint64(l.rlim_cur)
            << " files: too few to serve (raise LimitNOFILE or ulimit -n)\n";
        return false;
    }
    err << "warning: --max-connections lowered from " << listen.maxConnections << " to " << fits
        << ": the process may open only " << qint64(l.rlim_cur) << " files\n";
    listen.maxConnections = int(fits);
#else
    Q_UNUSED(listen);
    Q_UNUSED(err);
#endif
    return true;
}

int serve(Options o, QTextStream &out, QTextStream &err)
{
    if (!fitConnections(o.listen, err))
        return ExitFailure;
    if (!Store::isUrl(o.database))
        QDir().mkpath(QFileInfo(o.database).absolutePath());
    {
        // Mail held by a server of this machine that is no longer running goes back at once,
        // rather than when its claims run out.
        Store store;
        QString error;
        if (!store.open(o.database, o.busyTimeoutMs, &error)) {
            err << "zazirod-server: " << error << "\n";
            return ExitFailure;
        }
        releaseClaimsOfTheDead(store, err);
    }
    StoreLaneSettings lanes;
    lanes.database = o.database;
    lanes.busyTimeoutMs = o.busyTimeoutMs;
    StoreLanes store(lanes);
    QString error;
    if (!store.open(&error)) {
        err << "zazirod-server: " << error << "\n";
        return ExitFailure;
    }
    std::unique_ptr<MailTransport> transport;
    QString mailShown;
    if (!o.smtp.url.isEmpty()) {
        if (!smtpPassword(o, err))
            return ExitFailure;
        o.smtp.envelopeFrom = mailAddress(o.mailFrom);
        const QString wrong = SmtpTransport::check(o.smtp);
        if (!wrong.isEmpty()) {
            err << "zazirod-server: " << wrong << "\n";
            return ExitUsage;
        }
        if (!SmtpTransport::initialise()) {
            err << "zazirod-server: libcurl cannot start\n";
            return ExitFailure;
        }
        transport = std::make_unique<SmtpTransport>(o.smtp);
        mailShown = QStringLiteral("mail: ") + QUrl(o.smtp.url).toString(QUrl::RemoveUserInfo);
    } else {
        auto folder = std::make_unique<MaildirOutbox>(o.outbox);
        if (!folder->prepare(&error)) {
            err << "zazirod-server: " << error << "\n";
            return ExitFailure;
        }
        transport = std::move(folder);
        mailShown = QStringLiteral("outbox: ") + QFileInfo(o.outbox).absoluteFilePath() + QStringLiteral("/new");
    }
    Policy policy;
    if (!loadPolicy(o, true, &policy, &error)) {
        err << "zazirod-server: " << error << "\n";
        return ExitFailure;
    }
    Hasher hasher(o.cost);
    ThreadPoolWorker worker(WorkerLimits{o.hashThreads, o.hashQueue, o.hashPerAddress});
    // Mail goes out on its own threads: a slow SMTP server holds up no hashing.
    o.mail.senders = 2;
    ThreadPoolWorker mailWorker(o.mail.senders);
    // A claim must outlast one sending (and the wait for the store's writer before it), or a
    // second server could send the mail again.
    const qint64 oneSending = (o.smtp.url.isEmpty() ? 1000 : qint64(o.smtp.timeoutMs)) + o.busyTimeoutMs;
    if (o.mail.leaseMs < 2 * oneSending) {
        if (o.mail.leaseMs != OutboxSettings{}.leaseMs)
            err << "warning: --mail-lease raised to " << 2 * oneSending << " ms: twice what one sending may take\n";
        o.mail.leaseMs = 2 * oneSending;
    }
    o.mail.owner = QStringLiteral("%1/%2/%3")
                       .arg(ownerHost())
                       .arg(QCoreApplication::applicationPid())
                       .arg(QString::fromLatin1(newConfirmationCode()));
    OutboxSender sender(store, *transport, mailWorker, {}, o.mail);
    HandlerSettings hs;
    hs.pendingLifetimeSecs = o.expireAfterSecs;
    hs.mailFrom = o.mailFrom;
    hs.life = o.life;
    hs.transferFailures = o.transferFailures;
    hs.transferWindowSecs = o.transferWindowSecs;
    RequestHandler handler(store, hasher, worker, sender, policy, hs);
    // Mail recorded before a crash goes out before anything else happens.
    sender.flush();
    sender.start();
    handler.expireNow();

    RegistrationServer server(handler, o.listen);
    if (!server.listen(&error)) {
        err << "zazirod-server: " << error << "\n";
        return ExitFailure;
    }
    err << "database: " << (Store::isUrl(o.database) ? o.database : QFileInfo(o.database).absoluteFilePath()) << "\n"
        << mailShown << "\n"
        << "listening on " << hostAndPort(server.address(), server.port()) << "\n";
    err.flush();
    out.flush();

    // SIGTERM and SIGINT stop the server; SIGHUP reads the lists again.
    const auto onSignal = [](int) { stopRequested = 1; };
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
#ifdef SIGHUP
    std::signal(SIGHUP, [](int) { reloadRequested = 1; });
#endif
    bool stopping = false;
    QTimer stopBound;
    stopBound.setSingleShot(true);
    int mailCut = 0;
    bool requestsDone = false;
    bool mailDone = false;
    const auto finish = [&] {
        if (requestsDone && mailDone)
            QCoreApplication::quit();
    };
    QObject::connect(&server, &RegistrationServer::drained, [&] {
        requestsDone = true;
        finish();
    });
    QObject::connect(&sender, &OutboxSender::idle, [&] {
        mailDone = true;
        finish();
    });
    QObject::connect(&stopBound, &QTimer::timeout, [&] {
        // What has not finished in time is cut short, and said so.
        const int requests = server.cutShort();
        mailCut = sender.inFlight();
        transport->abort();
        if (requests > 0 || mailCut > 0)
            err << "stopping: " << requests << " request(s) and " << mailCut
                << " mail sending(s) cut short after " << o.stopTimeoutMs << " ms\n";
        err.flush();
        QCoreApplication::quit();
    });
    QTimer stopCheck;
    QObject::connect(&stopCheck, &QTimer::timeout, [&] {
        if (stopRequested && !stopping) {
            stopping = true;
            err << "stopping: " << server.activeConnections() << " connection(s) and " << sender.inFlight()
                << " mail(s) in hand\n";
            err.flush();
            stopBound.start(o.stopTimeoutMs);
            sender.stop();
            server.stopListening();
        }
        if (!reloadRequested)
            return;
        reloadRequested = 0;
        Policy fresh;
        QString why;
        if (loadPolicy(o, false, &fresh, &why)) {
            err << "lists read again: " << fresh.refusedDomains.entries.size() << " refused domain(s), "
                << fresh.reservedWords.entries.size() << " reserved word(s)\n";
            handler.setPolicy(std::move(fresh));
        } else {
            err << "lists not read again, the old ones stay: " << why << "\n";
        }
        err.flush();
    });
    stopCheck.start(200);
    const int rc = QCoreApplication::exec();
    // Mail this server holds and has not sent goes back for anyone to send. A sending that was
    // cut short may yet have gone out: sent twice is better than never.
    {
        Store last;
        QString why;
        int released = 0;
        if (last.open(o.database, o.busyTimeoutMs, &why, true) && (released = last.releaseClaims(o.mail.owner)) >= 0) {
            if (released > 0)
                err << "stopping: " << released << " mail(s) released for sending later\n";
        } else {
            err << "stopping: the mail this server held could not be released (its claims run out by themselves): "
                << (why.isEmpty() ? last.lastError() : why) << "\n";
        }
    }
    err << "stopped\n";
    err.flush();
    return rc == 0 ? ExitOk : ExitFailure;
}

// Reasons a site gives most often; the operator edits the file.
const char *const kDefaultRefusalReasons[] = {
    "Nick, sitemizdeki başka bir üyenin nickine çok benziyor.",
    "Nick, genel ahlaka aykırı ya da kırıcı bir söz içeriyor.",
    "Nick, bir marka, kurum ya da tanınmış bir kişinin adını içeriyor.",
    "Başvurudaki bilgiler eksik ya da yanlış.",
    nullptr,
};

// The refusal reasons file, written with the defaults when missing.
std::optional<QStringList> refusalReasons(const Options &o, QTextStream &err)
{
    if (!QFile::exists(o.refusalReasons)) {
        QDir().mkpath(QFileInfo(o.refusalReasons).absolutePath());
        QFile f(o.refusalReasons);
        if (f.open(QIODevice::WriteOnly | QIODevice::Text)) {
            f.write("# One refusal reason a line (UTF-8), given to refuse by its number. Lines starting with # are"
                    " ignored.\n");
            for (const char *const *r = kDefaultRefusalReasons; *r; ++r)
                f.write(QByteArray(*r) + '\n');
        }
    }
    QFile f(o.refusalReasons);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        err << "zazirod-server: cannot read " << o.refusalReasons << "\n";
        return std::nullopt;
    }
    QStringList reasons;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed().remove(QChar(0xFEFF));
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
            reasons << line;
    }
    return reasons;
}

// --reason: a text, or the number of a line of the reasons file.
std::optional<QString> refusalReason(const Options &o, QTextStream &err)
{
    const QString given = o.reason.trimmed();
    if (given.isEmpty()) {
        err << "zazirod-server: refuse needs --reason TEXT or --reason NUMBER (see refusal-reasons)\n";
        return std::nullopt;
    }
    bool isNumber = false;
    const int n = given.toInt(&isNumber);
    if (!isNumber)
        return given;
    const auto reasons = refusalReasons(o, err);
    if (!reasons)
        return std::nullopt;
    if (n < 1 || n > reasons->size()) {
        err << "zazirod-server: there is no refusal reason " << n << " (see refusal-reasons)\n";
        return std::nullopt;
    }
    return (*reasons)[n - 1];
}

int paymentNotice(NickLife &life, const QByteArray &nick, const Options &o, const QDateTime &now, QTextStream &out,
                  QTextStream &err)
{
    if (o.key.isEmpty() || o.reference.trimmed().isEmpty() || o.amount.trimmed().isEmpty() ||
        o.paidOn.trimmed().isEmpty()) {
        err << "zazirod-server: payment-notice needs --key, --reference, --amount and --date\n";
        return ExitUsage;
    }
    const PaymentNotice notice{o.reference.trimmed(), o.amount.trimmed(), o.paidOn.trimmed(), o.note.trimmed(),
                               QStringLiteral("operator")};
    using R = Store::NoticeResult;
    switch (life.paymentNotice(nick, o.key.toLatin1(), notice, now, QStringLiteral("operator"))) {
    case R::Stored:
        out << "payment notice stored\n";
        return ExitOk;
    case R::Amended:
        out << "payment notice amended\n";
        return ExitOk;
    case R::UnknownNick:
        err << "zazirod-server: no application for the nick " << printable(nick) << "\n";
        return ExitRefused;
    case R::NotApproved:
        err << "zazirod-server: the nick " << printable(nick) << " is not approved\n";
        return ExitRefused;
    case R::Lapsed:
        err << "zazirod-server: the nick " << printable(nick) << " lapsed: it was not bought in time\n";
        return ExitRefused;
    case R::Bought:
        err << "zazirod-server: the nick " << printable(nick) << " is bought already\n";
        return ExitRefused;
    case R::WrongKey:
        err << "zazirod-server: wrong payment key\n";
        return ExitRefused;
    case R::Throttled:
        err << "zazirod-server: too many wrong payment keys; try again later\n";
        return ExitRefused;
    case R::Fault:
        break;
    }
    err << "zazirod-server: store failure\n";
    return ExitFailure;
}

} // namespace

int runCommand(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    const auto parsed = parse(arguments, err);
    if (!parsed)
        return ExitUsage;
    const Options &o = *parsed;
    if (o.help) {
        out << kUsage;
        return ExitOk;
    }
    if (!Hasher::initialise()) {
        err << "zazirod-server: libsodium cannot start\n";
        return ExitFailure;
    }
    if (o.command == QLatin1String("serve")) {
        if (!o.positional.isEmpty()) {
            err << "zazirod-server: serve takes no arguments\n";
            return ExitUsage;
        }
        return serve(o, out, err);
    }

    const QStringList known{QStringLiteral("list"),           QStringLiteral("approve"),
                            QStringLiteral("mark-bought"),    QStringLiteral("import-members"),
                            QStringLiteral("add-member"),     QStringLiteral("show-member"),
                            QStringLiteral("expire-now"),     QStringLiteral("refuse"),
                            QStringLiteral("refusal-reasons"), QStringLiteral("payment-notice"),
                            QStringLiteral("audit")};
    if (!known.contains(o.command)) {
        err << "zazirod-server: unknown command " << o.command << " (see --help)\n";
        return ExitUsage;
    }
    const bool takesNick = o.command == QLatin1String("approve") || o.command == QLatin1String("mark-bought") ||
                           o.command == QLatin1String("show-member") || o.command == QLatin1String("refuse") ||
                           o.command == QLatin1String("payment-notice") ||
                           (o.command == QLatin1String("audit") && !o.positional.isEmpty());
    std::optional<QByteArray> nick;
    if (takesNick && !(nick = nickArgument(o, err)))
        return ExitUsage;
    if (o.command == QLatin1String("import-members") && o.positional.size() != 1) {
        err << "zazirod-server: import-members takes one FILE\n";
        return ExitUsage;
    }
    if (!takesNick && o.command != QLatin1String("import-members") && !o.positional.isEmpty()) {
        err << "zazirod-server: " << o.command << " takes no arguments\n";
        return ExitUsage;
    }

    if (o.command == QLatin1String("refusal-reasons")) {
        const auto reasons = refusalReasons(o, err);
        if (!reasons)
            return ExitFailure;
        for (qsizetype i = 0; i < reasons->size(); ++i)
            out << i + 1 << '\t' << (*reasons)[i] << '\n';
        return ExitOk;
    }

    Store store;
    if (!openStore(store, o, err))
        return ExitFailure;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString nickText = nick ? printable(*nick) : QString();

    if (o.command == QLatin1String("list")) {
        bool ok = false;
        const auto rows = store.applications(o.state, &ok);
        if (!ok) {
            err << "zazirod-server: store failure\n";
            return ExitFailure;
        }
        for (const ApplicationRow &r : rows)
            out << r.id << '\t' << r.state << '\t' << printable(r.nick) << '\t' << printable(r.mail) << '\t'
                << storedTime(r.createdAt) << '\t' << storedTime(r.changedAt)
                << '\n';
        return ExitOk;
    }
    NickLife life(store, o.life);
    const QString operatorName = QStringLiteral("operator");
    if (o.command == QLatin1String("approve"))
        return stepResult(life.approve(*nick, now, operatorName), nickText, "confirmed", out, err);
    if (o.command == QLatin1String("refuse")) {
        const auto reason = refusalReason(o, err);
        if (!reason)
            return ExitUsage;
        return stepResult(life.refuse(*nick, *reason, now, operatorName), nickText, "confirmed or approved", out, err);
    }
    if (o.command == QLatin1String("mark-bought")) {
        bool again = false;
        const int rc = stepResult(life.markBought(*nick, o.reference, now, operatorName, &again), nickText,
                                  "approved (or bought with this reference)", out, err);
        if (again)
            out << "bought before with this reference: nothing changed\n";
        return rc;
    }
    if (o.command == QLatin1String("payment-notice"))
        return paymentNotice(life, *nick, o, now, out, err);
    if (o.command == QLatin1String("audit")) {
        const auto rows = store.audit(nick.value_or(QByteArray()));
        if (!rows) {
            err << "zazirod-server: store failure\n";
            return ExitFailure;
        }
        for (const AuditRow &r : *rows)
            out << storedTime(r.at) << '\t' << printable(r.nick) << '\t' << r.actor << '\t' << r.action
                << (r.detail.isEmpty() ? QString() : QLatin1Char('\t') + r.detail) << '\n';
        return ExitOk;
    }
    if (o.command == QLatin1String("expire-now")) {
        const int n = store.expire(now, now.addSecs(-o.expireAfterSecs));
        const int lapsed = n < 0 ? -1 : life.lapse(now);
        if (n < 0 || lapsed < 0) {
            err << "zazirod-server: store failure\n";
            return ExitFailure;
        }
        out << n << " application(s) expired, " << lapsed << " approved nick(s) lapsed\n";
        return ExitOk;
    }
    if (o.command == QLatin1String("show-member")) {
        bool ok = false;
        const auto m = store.member(*nick, &ok);
        if (!ok) {
            err << "zazirod-server: store failure\n";
            return ExitFailure;
        }
        if (!m) {
            err << "zazirod-server: no member with the nick " << nickText << "\n";
            return ExitRefused;
        }
        out << "nick: " << printable(m->nick) << "\nkind: " << m->kind << "\n";
        if (!m->mail.isEmpty())
            out << "e-mail: " << printable(m->mail) << "\n";
        out << "member since: " << storedTime(m->createdAt) << "\n";
        for (const auto &[game, points] : m->points)
            out << "points " << game << ": " << points << "\n";
        out << "transfer: " << (m->transfer.isEmpty() ? QStringLiteral("none") : printable(m->transfer)) << "\n";
        return ExitOk;
    }

    Hasher hasher(o.cost);
    if (o.command == QLatin1String("add-member")) {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly)) {
            err << "zazirod-server: cannot read standard input\n";
            return ExitFailure;
        }
        return importMembers(store, hasher, o.hashThreads, in, QStringLiteral("<stdin>"), true, out, err);
    }
    const QString path = o.positional[0];
    QFile in;
    const bool opened = path == QLatin1String("-") ? in.open(stdin, QIODevice::ReadOnly) : (in.setFileName(path), in.open(QIODevice::ReadOnly));
    if (!opened) {
        err << "zazirod-server: cannot read " << path << "\n";
        return ExitFailure;
    }
    return importMembers(store, hasher, o.hashThreads, in, path, false, out, err);
}

} // namespace server
