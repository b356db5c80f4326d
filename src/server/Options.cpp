/*
 * Turns the command line into a filled Options, or refuses it with a message on `err`. One pass
 * over the arguments takes an option to its branch, where value() and number() fetch and check
 * what follows it; words that are no option become the command and its operands. Paths left empty
 * are filled in only after the pass, since the outbox and the two word lists are placed by the
 * database finally chosen. Nothing is opened or read here: the SMTP password file, for one, is
 * kept as a path. The help text is a plain literal beside the parser.
 */
#include "server/Options.h"

#include "server/Store.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTextStream>

namespace server {

// Nothing ties this text to parse() or to the initial values in Options: a new option, a changed
// default or another limit has to be written here as well. Quotes and brackets may stand in it
// freely, except a closing bracket directly followed by a double quote, which would end the raw
// string.
const char kUsage[] = R"(Usage: zazirod-server [COMMAND] [OPTIONS]

The registration server of the decorated-nick wizard, and its operator commands.

Commands:
  serve                  answer the wizard's requests (the default)
  list [--state STATE]   applications, oldest first; STATE is one of
                         pending, confirmed, approved, bought, expired
  approve NICK           a confirmed application is approved by the site
  mark-bought NICK       an approved nick was bought: it becomes a member
  import-members FILE    add normal members from a CSV file ("-": standard input)
  add-member             add one normal member from one CSV line on standard input
  show-member NICK       a member's kind, points and transfer
  expire-now             expire the applications left unconfirmed too long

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
  --listen ADDR:PORT     where to listen (default 127.0.0.1:6990)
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
  --help                 this text

Members CSV (UTF-8, one member a line, "#" lines and a first line starting "nick," skipped):
  nick,password,surname letters,grandfather letters,father letters,birth day,birth month,
  birth year,city letters,points
  where points is "game=number;game=number" (may be empty). Fields may be quoted ("...").

Signals while serving: SIGTERM or SIGINT stop taking connections, finish the requests and
mail in hand (up to --stop-timeout), release the mail not sent, and exit; SIGHUP reads the
refused domains and reserved words again (a list that cannot be read leaves the old ones).

Exit codes: 0 done, 1 refused (unknown nick, wrong state, nick taken), 2 usage,
3 a members file with errors (nothing imported), 4 store or file failure.
)";

// `args` must come without the program's own name, which would be taken for the command. The first
// bad argument ends the parse with nullopt, so a caller never gets half-filled options; an option
// given twice keeps the later value. Neither the command word nor whether an option suits it is
// checked: `--state` is stored for `serve` too.
std::optional<Options> parse(const QStringList &args, QTextStream &err)
{
    Options o;
    bool commandSeen = false;
    for (int i = 0; i < args.size(); ++i) {
        // Messages need the option's own name, and `i` no longer points at it once value() has
        // moved on.
        const QString a = args[i];
        // Takes the argument after the option by advancing the loop's own `i`, so that the loop
        // does not read it again as an option or a command. What it looks like makes no
        // difference: in `--outbox --help` the folder is called `--help` and no help is asked for.
        const auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= args.size()) {
                err << "zazirod-server: " << a << " needs a value\n";
                return std::nullopt;
            }
            return args[++i];
        };
        // Both ends of the range are allowed. The ranges also keep the casts to int below
        // lossless: the largest value cast is a day in milliseconds, 86400000, well under
        // 2147483647.
        const auto number = [&](qint64 low, qint64 high) -> std::optional<qint64> {
            const auto v = value();
            if (!v)
                return std::nullopt;
            bool ok = false;
            const qint64 n = v->toLongLong(&ok);
            // `ok` is false for an empty value, for text such as `10s` or `1.5`, and for a number
            // beyond 64 bits. `n` is then 0, which some options allow, so the range alone would
            // let such a value through.
            if (!ok || n < low || n > high) {
                err << "zazirod-server: " << a << " takes a number from " << low << " to " << high << "\n";
                return std::nullopt;
            }
            return n;
        };
        // Does not end the parse: a bad argument further on still makes the whole line fail, with
        // or without --help.
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            o.help = true;
        } else if (a == QLatin1String("--database") || a == QLatin1String("--outbox") ||
                   a == QLatin1String("--refused-domains") || a == QLatin1String("--reserved-nicks") ||
                   a == QLatin1String("--state") || a == QLatin1String("--mail-from") ||
                   a == QLatin1String("--listen") || a == QLatin1String("--smtp") ||
                   a == QLatin1String("--smtp-user") || a == QLatin1String("--smtp-password-file") ||
                   a == QLatin1String("--smtp-ca")) {
            // The options that take text share one check for a missing value. A new one has to be
            // added both to the condition above and to the chain below; left out of the chain, it
            // would fall through to the last branch and be read as --listen.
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
            else if (a == QLatin1String("--state")) {
                // Checked while parsing, so that `o.state` is either empty (no --state given) or a
                // state that isApplicationState() knows.
                if (!isApplicationState(*v)) {
                    err << "zazirod-server: unknown state " << *v << "\n";
                    return std::nullopt;
                }
                o.state = *v;
            } else {
                // The last colon parts address and port, because an IPv6 address has colons of its
                // own: `[::1]:6990` is cut at index 5 into `[::1]` and `6990`.
                const qsizetype colon = v->lastIndexOf(QLatin1Char(':'));
                bool ok = false;
                // `ok` stays false when there is no colon or nothing stands before it, so `6990`
                // and `:6990` are both refused below.
                const uint port = colon > 0 ? v->mid(colon + 1).toUInt(&ok) : 0;
                // QHostAddress wants the bare address, hence the brackets go. It reads numeric
                // addresses and looks up no names: `localhost:6990` leaves it null and is refused.
                QHostAddress address(v->left(colon).remove(QLatin1Char('[')).remove(QLatin1Char(']')));
                // The port is compared as a uint, before the cast to quint16 could turn 70000 into
                // 4464. Port 0 passes, and QTcpServer then picks a free port itself.
                if (!ok || port > 65535 || address.isNull()) {
                    err << "zazirod-server: --listen takes ADDRESS:PORT, e.g. 127.0.0.1:6990\n";
                    return std::nullopt;
                }
                o.listen.address = address;
                o.listen.port = quint16(port);
            }
        } else if (a == QLatin1String("--deadline")) {
            // Zero is refused because the connection's timer would then fire as soon as the event
            // loop runs, before a slower client could finish its request.
            const auto n = number(1, 3600 * 1000);
            if (!n)
                return std::nullopt;
            o.listen.requestDeadlineMs = int(*n);
        } else if (a == QLatin1String("--housekeeping")) {
            const auto n = number(1, 24 * 3600);
            if (!n)
                return std::nullopt;
            // Seconds on the command line, milliseconds in the settings: 60 becomes 60000.
            o.listen.housekeepingMs = int(*n * 1000);
        } else if (a == QLatin1String("--expire-after")) {
            const auto n = number(1, 365LL * 24 * 3600);
            if (!n)
                return std::nullopt;
            o.expireAfterSecs = *n;
        } else if (a == QLatin1String("--hash-ops")) {
            // The lower bound is asked of HashCost, so a change of the minimum there moves both
            // this check and the range named in the message.
            const auto n = number(qint64(HashCost::minimum().ops), 1000);
            if (!n)
                return std::nullopt;
            o.cost.ops = quint64(*n);
        } else if (a == QLatin1String("--hash-mem")) {
            // The range is in KiB like the option, so the minimum, held in bytes, is divided
            // first. The upper end, 4194304 KiB, is 4 GiB.
            const auto n = number(qint64(HashCost::minimum().memBytes / 1024), 4 * 1024 * 1024);
            if (!n)
                return std::nullopt;
            // Back to bytes, widened before the multiplication: 65536 KiB becomes 67108864.
            o.cost.memBytes = std::size_t(*n) * 1024;
        } else if (a == QLatin1String("--hash-threads")) {
            // 0 is also the initial value and stands for the default in the help, one thread per
            // core.
            const auto n = number(0, 256);
            if (!n)
                return std::nullopt;
            o.hashThreads = int(*n);
        } else if (a == QLatin1String("--max-connections")) {
            // At least 1: with 0 the loop in RegistrationServer::accept() would never run and
            // nobody would be served.
            const auto n = number(1, 100000);
            if (!n)
                return std::nullopt;
            o.listen.maxConnections = int(*n);
        } else if (a == QLatin1String("--max-connections-per-address")) {
            // 0 turns the cap off: RegistrationServer compares the count of an address only when
            // the limit is above 0.
            const auto n = number(0, 100000);
            if (!n)
                return std::nullopt;
            o.listen.maxPerAddress = int(*n);
        } else if (a == QLatin1String("--hash-queue")) {
            const auto n = number(1, 100000);
            if (!n)
                return std::nullopt;
            o.hashQueue = int(*n);
        } else if (a == QLatin1String("--hash-queue-per-address")) {
            // Unlike --hash-queue, which must leave room for at least one piece of work, this
            // takes 0, meaning no cap.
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
            // 0 turns the limit off, as RateLimiter::admit() lets every request through when its
            // count per window is 0.
            const auto n = number(0, 1000000);
            if (!n)
                return std::nullopt;
            o.listen.registrationsPerMinute = int(*n);
        } else if (a == QLatin1String("--smtp-starttls")) {
            // A bare switch that takes no value: in `--smtp-starttls yes` the word `yes` would
            // become the command.
            o.smtp.requireStartTls = true;
        } else if (a == QLatin1String("--smtp-timeout") || a == QLatin1String("--mail-retry") ||
                   a == QLatin1String("--mail-lease") || a == QLatin1String("--mail-poll")) {
            // One range, up to a day, serves all four. A --mail-retry above an hour is accepted
            // here, but OutboxSender::retryDelayMs() cuts the wait to `retryMaxMs`, which no
            // option sets: 7200000 still waits 3600000.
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
            // Only words with two dashes are refused. A lone `-` goes on to the branches below,
            // which is how `import-members -` gets its operand for standard input.
            err << "zazirod-server: unknown option " << a << " (see --help)\n";
            return std::nullopt;
        } else if (!commandSeen) {
            // The first word that is no option replaces the initial `serve`. Options may stand on
            // either side of it: `--state pending list` means the same as `list --state pending`.
            o.command = a;
            commandSeen = true;
        } else {
            // Later words are kept in their order and uncounted; whether a command got the
            // operands it needs is not decided here.
            o.positional << a;
        }
    }
    // Qt builds this folder from the application's and organization's names, so those have to be
    // set before parse() is called.
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // An empty value counts as not given, here and for the three paths below. The database comes
    // first because their folder is derived from it.
    if (o.database.isEmpty())
        o.database = dataFolder + QStringLiteral("/zazirod.sqlite");
    // Files that go beside an SQLite file go into the data folder for a PostgreSQL store.
    const QString dir = Store::isUrl(o.database) ? dataFolder : QFileInfo(o.database).absolutePath();
    // With `--database /srv/nicks/z.sqlite` the mail goes to `/srv/nicks/outbox`; a relative
    // `z.sqlite` is taken from the current folder. A path given on the command line is left as it
    // is, wherever --database stood.
    if (o.outbox.isEmpty())
        o.outbox = dir + QStringLiteral("/outbox");
    if (o.refusedDomains.isEmpty())
        o.refusedDomains = dir + QStringLiteral("/refused-domains.txt");
    if (o.reservedNicks.isEmpty())
        o.reservedNicks = dir + QStringLiteral("/reserved-nicks.txt");
    return o;
}

} // namespace server
