/*
 * Defines the server's options as one table and reads the configuration file and the command line
 * through it. Each OptionSpec carries a name, a help text, a `set` that checks a text and stores
 * it in Options, and a `show` that writes the value back as text. parseOptions collects the
 * arguments, applies the file through readConfigFile, then the arguments over it, and ends with
 * completePaths, which derives what was left empty. That order makes the command line win. A `set`
 * answers with an empty string when it took the value, or else with words that fit after the
 * option's name.
 */
#include "server/app/Options.h"

#include "BuildSettings.h"
#include "server/store/Store.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTextStream>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrl>

#include <map>
#include <tuple>
#include <type_traits>

namespace server {

// Splits at the last colon, since an IPv6 address has colons of its own: "[::]:6990" gives the
// host "[::]" and the port 6990. Text without a colon, or with nothing before it, gives no result.
// Only numeric addresses pass, because QHostAddress looks up no host names.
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
    // In Qt, AnyIPv6 listens for IPv6 alone, while Any takes both families. "[::]" is therefore
    // stored as Any, and code that prints an address has to test for Any and write "[::]" itself.
    if (address == QHostAddress(QHostAddress::AnyIPv6))
        address = QHostAddress(QHostAddress::Any);
    return std::pair{address, quint16(port)};
}

QString hostAndPort(const QHostAddress &address, quint16 port)
{
    // Any is a protocol of its own in Qt and would not reach the IPv6 branch below. The remark in
    // parentheses makes this text one for people: listenAddress cannot read it back, so the listen
    // and http options write their own form.
    if (address == QHostAddress(QHostAddress::Any))
        return QStringLiteral("[::]:%1 (IPv4 and IPv6)").arg(port);
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return QStringLiteral("[%1]:%2").arg(address.toString()).arg(port);
    return QStringLiteral("%1:%2").arg(address.toString()).arg(port);
}

namespace {

// A text kept as it is; `field` gives the place it goes.
template <typename Field>
OptionSpec text(const char *name, const char *value, const char *help, Field field, const char *defaultText = nullptr)
{
    // `field` takes an Options that can be changed, because `set` assigns through the reference it
    // returns. `show` uses the same function and only reads, hence the const_cast. The lambdas
    // copy `field` and so stay usable after this function has returned.
    return {name, value, help, OptionSpec::Anywhere,
            [=](Options &o, const QString &v) {
                field(o) = v;
                return QString();
            },
            [=](const Options &o) { return field(const_cast<Options &>(o)); }, defaultText};
}

// A whole number from `low` to `high`, kept as `scale` times it (seconds kept as ms).
template <typename Field>
OptionSpec number(const char *name, const char *value, const char *help, qint64 low, qint64 high, Field field,
                  qint64 scale = 1)
{
    // The limits apply to the number as typed, before scaling. The caller must choose `high` so
    // that high times scale still fits the field, since the cast in `set` does not check it.
    return {name, value, help, OptionSpec::Anywhere,
            [=](Options &o, const QString &v) {
                bool ok = false;
                const qint64 n = v.trimmed().toLongLong(&ok);
                // Text that is no number, an empty value included, gets the same answer as a
                // number out of range. The option keeps what it had.
                if (!ok || n < low || n > high)
                    return QStringLiteral("takes a number from %1 to %2").arg(low).arg(high);
                auto &target = field(o);
                target = std::remove_reference_t<decltype(target)>(n * scale);
                // An empty string reports success to readConfigFile and parseOptions.
                return QString();
            },
            [=](const Options &o) { return QString::number(qint64(field(const_cast<Options &>(o))) / scale); }};
}

// Letter case and blanks around the word do not matter. Other text, an empty value included, gives
// no result, so that a slip such as "on" is reported and not taken for no.
std::optional<bool> yesNo(const QString &v)
{
    const QString s = v.trimmed().toLower();
    if (s == QLatin1String("yes") || s == QLatin1String("true") || s == QLatin1String("1"))
        return true;
    if (s == QLatin1String("no") || s == QLatin1String("false") || s == QLatin1String("0"))
        return false;
    return std::nullopt;
}

// The null `value` is what marks a switch. parseOptions then takes no argument for it and passes
// "yes"; the configuration file may say yes or no.
template <typename Field>
OptionSpec flag(const char *name, const char *help, Field field, OptionSpec::Where where = OptionSpec::Anywhere)
{
    return {name, nullptr, help, where,
            [=](Options &o, const QString &v) {
                const auto b = yesNo(v);
                if (!b)
                    return QStringLiteral("takes yes or no");
                field(o) = *b;
                return QString();
            },
            [=](const Options &o) { return field(const_cast<Options &>(o)) ? QStringLiteral("yes") : QStringLiteral("no"); }};
}

// An address as SMTP takes it (printable ASCII, one @, something on both sides), alone or in
// angle brackets after a name; the name may hold any letter.
bool isMailFrom(const QString &v)
{
    const QString text = v.trimmed();
    // The last "<" opens the address, so a name may itself hold one. For "Ad <a@b>" the size is 8
    // and open is 3: the address is the 8 - 3 - 2 = 3 characters from position 4, which is a@b.
    const qsizetype open = text.lastIndexOf(QLatin1Char('<'));
    QString address = text;
    if (open >= 0) {
        if (!text.endsWith(QLatin1Char('>')))
            return false;
        address = text.mid(open + 1, text.size() - open - 2).trimmed();
    }
    // The domain must start and end with a letter or digit; a single one is enough, and no dot is
    // required.
    static const QRegularExpression shape(
        QStringLiteral("^[^\\s@<>()\\[\\]\\\\,;:\"]+@[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$"));
    // The pattern lets letters outside ASCII through before the "@", so they are refused here. The
    // name in front of the brackets is not looked at and may hold them.
    for (const QChar c : address)
        if (c.unicode() < 0x21 || c.unicode() > 0x7e)
            return false;
    // The line break test covers the whole text, name included: a break inside the name would end
    // the From header and begin another line of the mail.
    return shape.match(address).hasMatch() && !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r'));
}

// The order here is the order of the help, the manual page and the configuration file. Names must
// be unique, as find returns the first match. The field lambdas need their `-> auto &`: without it
// they would return a copy, and `set` would have no field to write to.
std::vector<OptionSpec> makeTable()
{
    std::vector<OptionSpec> t;
    t.push_back(text("config", "FILE",
                     "the configuration file: one \"name = value\" a line, the names of these options without "
                     "\"--\"; \"#\" starts a remark line. The command line wins over the file. When the default "
                     "file is missing, the defaults hold",
                     [](Options &o) -> auto & { return o.config; }, ZAZ_SERVER_CONFIG));
    // text() makes an option that is allowed anywhere, so this is changed afterwards.
    // readConfigFile then refuses a config line inside a configuration file.
    t.back().where = OptionSpec::CommandLineOnly;
    // The field stays empty when nobody sets it, and completePaths works out the path. That is why
    // the default is given in words; the same holds for data-dir, outbox and the list files.
    t.push_back(text("database", "PATH|URL",
                     "the store: an SQLite file, or postgresql://user@host:port/database, where libpq options "
                     "such as ?sslmode=require may follow (the password comes from PGPASSWORD, ~/.pgpass or a "
                     "passfile=FILE option, never from the URL itself). Only serve and init create a store; "
                     "the other commands need one",
                     [](Options &o) -> auto & { return o.store.database; }, "zazirod.sqlite in the user's data folder"));
    t.push_back(text("data-dir", "DIR",
                     "the folder of the lists (refused domains, reserved words, refusal reasons) and the outbox, "
                     "whatever the store, so that the service and every operator command read the same files; "
                     "it must exist. Files a command makes in it take the folder's owner",
                     [](Options &o) -> auto & { return o.dataDir; },
                     "the database's folder for an SQLite store, else the user's data folder"));
    t.push_back(text("outbox", "DIR", "the Maildir folder outgoing mail is written to when there is no smtp",
                     [](Options &o) -> auto & { return o.outbox; }, "outbox in the data folder"));
    t.push_back({"smtp", "URL", "send mail to smtp://host:port or smtps://host:port instead", OptionSpec::Anywhere,
                 [](Options &o, const QString &v) {
                     // An empty value passes and clears the URL, so that --smtp= on the command
                     // line can undo the one in the file. Otherwise the scheme must be smtp or
                     // smtps and a host must be there.
                     const QString url = v.trimmed();
                     const QUrl u(url, QUrl::StrictMode);
                     if (!url.isEmpty() && (!u.isValid() || u.host().isEmpty() ||
                                            (u.scheme() != QLatin1String("smtp") && u.scheme() != QLatin1String("smtps"))))
                         return QStringLiteral("takes smtp://host:port or smtps://host:port");
                     o.smtp.url = url;
                     return QString();
                 },
                 [](const Options &o) { return o.smtp.url; }});
    t.push_back(flag("smtp-starttls", "require STARTTLS on smtp://", [](Options &o) -> auto & {
        return o.smtp.requireStartTls;
    }));
    t.push_back(text("smtp-user", "NAME",
                     "log in to the SMTP server as NAME; the password comes from smtp-password-file or the "
                     "environment variable ZAZIROD_SMTP_PASSWORD, never from an argument, and is never logged; "
                     "a login over smtp:// without STARTTLS is refused",
                     [](Options &o) -> auto & { return o.smtp.user; }));
    t.push_back(text("smtp-password-file", "FILE", "the file whose first line, as it stands (blanks included), is the SMTP password; readable "
                     "by the server's user only",
                     [](Options &o) -> auto & { return o.smtpPasswordFile; }));
    t.push_back(text("smtp-ca", "FILE", "a CA certificate to trust besides the system's",
                     [](Options &o) -> auto & { return o.smtp.caFile; }));
    t.push_back(number("smtp-timeout", "MS", "time for sending one mail", 1, 24 * 3600 * 1000,
                       [](Options &o) -> auto & { return o.smtp.timeoutMs; }));
    t.push_back(number("mail-retry", "MS", "the wait after a failed sending, doubled after each further failure, at most an hour", 1,
                       24 * 3600 * 1000, [](Options &o) -> auto & { return o.mail.retryMs; }));
    t.push_back(number("mail-lease", "MS",
                       "how long a server holds a mail it is sending; raised, with a warning, to twice what one "
                       "sending may take", 1,
                       24 * 3600 * 1000, [](Options &o) -> auto & { return o.mail.leaseMs; }));
    t.push_back(number("mail-poll", "MS", "how often mail that is due is looked for", 1, 24 * 3600 * 1000,
                       [](Options &o) -> auto & { return o.mail.pollMs; }));
    t.push_back(number("keep-mail", "DAYS",
                       "delivered mail (its row in the store, and its file in the Maildir folder) is deleted after "
                       "DAYS days; 0 keeps it",
                       0, 36500, [](Options &o) -> auto & { return o.keepMailDays; }));
    // The address is kept as UTF-8 in the handler's options; completePaths copies it to the ones
    // for approved nicks, so both use the same sender.
    t.push_back({"mail-from", "TEXT",
                 "the From header of the mail: an address, or a name and the address in angle brackets (\"ZazIrod "
                 "Kayit <kayit@example.com>\"); a name with Turkish letters is encoded as the subject is",
                 OptionSpec::Anywhere,
                 [](Options &o, const QString &v) {
                     if (!isMailFrom(v))
                         return QStringLiteral("takes an address, or a name and <address>, e.g. ZazIrod Kayit "
                                               "<kayit@example.com>");
                     o.handler.mailFrom = v.toUtf8();
                     return QString();
                 },
                 [](const Options &o) { return QString::fromUtf8(o.handler.mailFrom); }});
    t.push_back({"listen", "ADDR:PORT",
                 "where to listen; an IPv6 address in brackets. [::]:6990 takes connections from other "
                 "machines over IPv4 and IPv6, 0.0.0.0:6990 over IPv4 only",
                 OptionSpec::Anywhere,
                 [](Options &o, const QString &v) {
                     // Nothing is assigned until the text has been read in full, so a bad value
                     // leaves both the address and the port as they were.
                     const auto where = listenAddress(v);
                     if (!where)
                         return QStringLiteral("takes ADDRESS:PORT, e.g. 127.0.0.1:6990 or [::]:6990");
                     std::tie(o.listen.address, o.listen.port) = *where;
                     return QString();
                 },
                 [](const Options &o) {
                     // The form must be one listenAddress can read back, since configFileText
                     // writes it as a setting. Any becomes "[::]", and an address with a colon in
                     // it gets brackets.
                     if (o.listen.address == QHostAddress(QHostAddress::Any))
                         return QStringLiteral("[::]:%1").arg(o.listen.port);
                     const QString a = o.listen.address.toString();
                     return (a.contains(QLatin1Char(':')) ? QLatin1Char('[') + a + QLatin1Char(']') : a) +
                            QLatin1Char(':') + QString::number(o.listen.port);
                 }});
    t.push_back({"proxy-protocol-from", "ADDR[,ADDR...]",
                 "the TLS proxies in front of the wizard's port (their addresses as the server sees them, e.g. "
                 "127.0.0.1): their connections start with a PROXY protocol header (version 1 or 2), and the "
                 "client it names is the one every per-address cap, throttle and log line counts. From any other "
                 "peer such a header is a malformed request; from these, a connection without one is closed",
                 OptionSpec::Anywhere,
                 [](Options &o, const QString &v) {
                     QList<QHostAddress> proxies;
                     for (const QString &part : v.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                         QHostAddress a;
                         if (!a.setAddress(part.trimmed()))
                             return QStringLiteral("takes IP addresses separated by commas, e.g. 127.0.0.1,::1");
                         proxies << a;
                     }
                     o.listen.proxyProtocolFrom = proxies;
                     return QString();
                 },
                 [](const Options &o) {
                     QStringList out;
                     for (const QHostAddress &a : o.listen.proxyProtocolFrom)
                         out << a.toString();
                     return out.join(QLatin1Char(','));
                 },
                 "none"});
    t.push_back({"http", "ADDR:PORT",
                 "serve the staff console, the payment notice form, the shop's API, /healthz and /metrics over HTTP at "
                 "ADDR:PORT "
                 "(an IPv6 address in brackets); off when not given. Put a TLS proxy before it, or give "
                 "http-cert and http-key",
                 OptionSpec::Anywhere,
                 [](Options &o, const QString &v) {
                     // An empty value turns HTTP off, so --http= overrides an address in the file.
                     // The address and port are left alone; `enabled` alone decides.
                     if (v.trimmed().isEmpty()) {
                         o.http.enabled = false;
                         return QString();
                     }
                     const auto where = listenAddress(v.trimmed());
                     if (!where)
                         return QStringLiteral("takes ADDRESS:PORT, e.g. 127.0.0.1:8690");
                     std::tie(o.http.address, o.http.port) = *where;
                     o.http.enabled = true;
                     return QString();
                 },
                 [](const Options &o) {
                     // Empty stands for off, and `set` reads it that way, so a shown value can be
                     // read back.
                     if (!o.http.enabled)
                         return QString();
                     if (o.http.address == QHostAddress(QHostAddress::Any))
                         return QStringLiteral("[::]:%1").arg(o.http.port);
                     const QString a = o.http.address.toString();
                     return (a.contains(QLatin1Char(':')) ? QLatin1Char('[') + a + QLatin1Char(']') : a) +
                            QLatin1Char(':') + QString::number(o.http.port);
                 },
                 "off"});
    // This file and http-key only work as a pair. Neither option can check that alone, because the
    // other may still follow, so parseOptions does it once both sources have been read.
    t.push_back(text("http-cert", "FILE",
                     "serve HTTPS with this certificate chain (PEM); needs http-key",
                     [](Options &o) -> auto & { return o.http.certFile; }));
    t.push_back(text("http-key", "FILE",
                     "the private key (PEM) of http-cert; readable by the server's user only",
                     [](Options &o) -> auto & { return o.http.keyFile; }));
    t.push_back(number("http-timeout", "SECONDS",
                       "time an HTTP request may take from the connection's opening (or the end of the request before), "
                       "however slowly it comes; also the time a connection may stay idle",
                       1, 3600,
                       [](Options &o) -> auto & { return o.http.timeoutSecs; }));
    t.push_back(number("http-max-body", "BYTES", "the largest request body taken; a larger one is answered 413",
                       256, 16 * 1024 * 1024, [](Options &o) -> auto & { return o.http.maxBodyBytes; }));
    t.push_back(number("http-connections-per-address", "N",
                       "HTTP connections one address (an IPv6 one: its /64) may hold at once; one more is closed at "
                       "once (0: no cap)",
                       0,
                       100000, [](Options &o) -> auto & { return o.http.perAddress; }));
    t.push_back({"http-trusted-proxy", "ADDR",
                 "the reverse proxy (its address as the server sees it, e.g. 127.0.0.1) whose X-Forwarded-For "
                 "names the client; only then is that header believed (and its X-Forwarded-Proto: https answered "
                 "with HSTS). Its own connections are not capped: http-connections-per-address counts the "
                 "requests in hand of each forwarded address, and every other address keeps its cap. Without it "
                 "the header is ignored",
                 OptionSpec::Anywhere,
                 [](Options &o, const QString &v) {
                     // Empty means no proxy. A null address is the unset state, and `show` turns
                     // it back into an empty text.
                     if (v.trimmed().isEmpty()) {
                         o.http.trustedProxy.clear();
                         return QString();
                     }
                     QHostAddress a;
                     if (!a.setAddress(v.trimmed()))
                         return QStringLiteral("takes an IP address, e.g. 127.0.0.1");
                     o.http.trustedProxy = a;
                     return QString();
                 },
                 [](const Options &o) { return o.http.trustedProxy.isNull() ? QString() : o.http.trustedProxy.toString(); },
                 "none"});
    t.push_back(number("http-max-connections", "N", "HTTP connections served at once", 1, 100000,
                       [](Options &o) -> auto & { return o.http.maxConnections; }));
    t.push_back(text("shop-token-file", "FILE",
                     "the file whose first line is the token the shop sends as \"Authorization: Bearer TOKEN\" "
                     "to the shop's API (at least 16 characters); readable by the server's user only. Without "
                     "it, the API answers every call 401",
                     [](Options &o) -> auto & { return o.shopTokenFile; }));
    t.push_back(number("http-threads", "N",
                       "threads that answer HTTP requests, apart from the wizard's port", 1, 256,
                       [](Options &o) -> auto & { return o.http.threads; }));
    t.push_back(text("refused-domains", "FILE", "throwaway-mail domains, one a line; written with a default list when missing",
                     [](Options &o) -> auto & { return o.refusedDomains; },
                     "refused-domains.txt in the data folder"));
    t.push_back(text("reserved-nicks", "FILE", "words a nick may not hold (its letters and digits are compared), one a line; written "
                     "with a default list when missing",
                     [](Options &o) -> auto & { return o.reservedNicks; },
                     "reserved-nicks.txt in the data folder"));
    t.push_back(number("deadline", "MS", "time a client has for its whole request", 1, 3600 * 1000,
                       [](Options &o) -> auto & { return o.listen.requestDeadlineMs; }));
    t.push_back(number("expire-after", "SECONDS", "how long an application may stay unconfirmed", 1,
                       365LL * 24 * 3600, [](Options &o) -> auto & { return o.handler.pendingLifetimeSecs; }));
    // Given in seconds and kept in milliseconds: "60" is stored as 60000, and `show` divides it
    // back to 60. The limits are in seconds.
    t.push_back(number("housekeeping", "SECONDS", "how often expiry and the outbox run by themselves", 1, 24 * 3600,
                       [](Options &o) -> auto & { return o.listen.housekeepingMs; }, 1000));
    // The lower limit comes from HashCost::minimum(), so a smaller cost is refused. completePaths
    // hands the chosen cost on to the staff options.
    t.push_back(number("hash-ops", "N", "argon2id passes; the default is libsodium's interactive limit",
                       qint64(HashCost::minimum().ops), 1000, [](Options &o) -> auto & { return o.cost.ops; }));
    // Given in KiB and kept in bytes, with the minimum turned into KiB to match. The upper limit
    // is 4 GiB, or 4294967296 bytes, one more than an unsigned 32-bit number holds, so the field
    // must be wider than that.
    t.push_back(number("hash-mem", "KIB", "argon2id memory in KiB; the default is libsodium's interactive limit",
                       qint64(HashCost::minimum().memBytes / 1024), 4 * 1024 * 1024,
                       [](Options &o) -> auto & { return o.cost.memBytes; }, 1024));
    t.push_back(number("store-readers", "N",
                       "connections that only read (confirmations, the mail queue), beside the one that writes",
                       1, 16, [](Options &o) -> auto & { return o.store.readers; }));
    t.push_back(number("hash-threads", "N", "threads that hash passwords and codes; 0: one per core", 0, 256,
                       [](Options &o) -> auto & { return o.hashing.threads; }));
    t.push_back(number("hash-queue", "N",
                       "hashing work that may wait, all clients together; beyond it the request is answered "
                       "\"server fault\"",
                       1, 100000, [](Options &o) -> auto & { return o.hashing.maxQueued; }));
    t.push_back(number("hash-wait", "MS",
                       "the longest a request may expect to wait for hashing (its turn among the addresses "
                       "times the recent time per hash); beyond it, \"server fault\" at once rather than an answer "
                       "after the wizard has given up waiting (13 s); 0: no bound",
                       0, 600 * 1000, [](Options &o) -> auto & { return o.hashing.maxWaitMs; }));
    t.push_back(number("hash-queue-per-address", "N",
                       "hashing work one address may have waiting (a registration is two, a transfer one; 0: no "
                       "cap); beyond it, \"server fault\"",
                       0, 100000, [](Options &o) -> auto & { return o.hashing.maxPerOwner; }));
    t.push_back(number("busy-timeout", "MS", "how long to wait for a database (SQLite) or a row (PostgreSQL's lock_timeout) that another "
                       "process holds", 0, 600 * 1000,
                       [](Options &o) -> auto & { return o.store.busyTimeoutMs; }));
    t.push_back(number("max-connections", "N",
                       "connections served at once; more wait in the listen queue. Lowered, with a warning, to what "
                       "the process's limit of open files allows",
                       1, 100000, [](Options &o) -> auto & { return o.listen.maxConnections; }));
    t.push_back(number("max-connections-per-address", "N",
                       "connections one address (IPv6: one /64) may hold at once; one more is closed at once (0: no "
                       "cap)",
                       0, 100000, [](Options &o) -> auto & { return o.listen.maxPerAddress; }));
    t.push_back(number("registrations-per-minute", "N",
                       "registrations one address (IPv6: one /64) may send in a minute; one more is closed without "
                       "a reply (0: no limit)",
                       0, 1000000, [](Options &o) -> auto & { return o.listen.registrationsPerMinute; }));
    t.push_back(number("transfer-failures", "N",
                       "failed transfers one address, or one nick, may make in the window; after that its "
                       "transfers are answered \"server fault\" without checking (0: no limit)",
                       0, 1000, [](Options &o) -> auto & { return o.handler.transferFailures; }));
    t.push_back(number("transfer-window", "SECONDS", "the window of transfer-failures", 1, 24 * 3600,
                       [](Options &o) -> auto & { return o.handler.transferWindowSecs; }));
    t.push_back(number("stop-timeout", "MS", "on SIGTERM, how long requests and mail in hand may take to finish", 0,
                       600 * 1000, [](Options &o) -> auto & { return o.stopTimeoutMs; }));
    t.push_back(number("purchase-days", "N", "days an approved nick has to be bought before it lapses", 1, 365,
                       [](Options &o) -> auto & { return o.handler.life.purchaseDays; }));
    t.push_back({"time-zone", "ZONE", "the site's time zone, in which mails show the purchase deadline",
                 OptionSpec::Anywhere,
                 [](Options &o, const QString &v) {
                     // QTimeZone is built only to see whether the system knows the zone. What is
                     // kept is its name, without blanks around it.
                     if (!QTimeZone(v.trimmed().toLatin1()).isValid())
                         return QStringLiteral("takes a time zone such as Europe/Istanbul");
                     o.handler.life.timeZone = v.trimmed().toLatin1();
                     return QString();
                 },
                 [](const Options &o) { return QString::fromLatin1(o.handler.life.timeZone); }});
    t.push_back({"payment-form-url", "URL", "the payment notice form (http:// or https://), named in the approval mail",
                 OptionSpec::Anywhere,
                 [](Options &o, const QString &v) {
                     // Unlike smtp, an empty value is refused here, because an empty QUrl is not
                     // valid. The option can be changed but not cleared.
                     const QString url = v.trimmed();
                     const QUrl u(url, QUrl::StrictMode);
                     if (!u.isValid() || u.host().isEmpty() ||
                         (u.scheme() != QLatin1String("https") && u.scheme() != QLatin1String("http")))
                         return QStringLiteral("takes an http:// or https:// address, e.g. "
                                               "https://www.example.com/odeme-bildirim");
                     o.handler.life.paymentFormUrl = url;
                     return QString();
                 },
                 [](const Options &o) { return o.handler.life.paymentFormUrl; }});
    t.push_back(number("staff-idle-timeout", "SECONDS",
                       "a staff member's console session ends when it has been left this long without a request "
                       "(and after 12 hours in any case)",
                       1, 24 * 3600, [](Options &o) -> auto & { return o.staff.idleTimeoutSecs; }));
    t.push_back(text("refusal-reasons", "FILE",
                     "refusal reasons, one a line (UTF-8), which refuse takes by number; written with a default "
                     "list when missing",
                     [](Options &o) -> auto & { return o.refusalReasons; }, "refusal-reasons.txt in the data folder"));
    // Makes an option for one command from a pointer to a text member of Options. `field` is
    // captured by value, since the table outlives this function and a reference to it would
    // dangle. The lambda itself captures `t` by reference and is used only while the table is
    // being built.
    const auto commandText = [&](const char *name, const char *value, const char *help, QString Options::*field) {
        t.push_back(text(name, value, help, [field](Options &o) -> auto & { return o.*field; }));
        t.back().where = OptionSpec::CommandLineOnly;
    };
    commandText("reason", "TEXT|N", "refuse: the reason, or the number of a line of the refusal reasons",
                &Options::reason);
    commandText("key", "KEY", "payment-notice: the payment key of the approval mail", &Options::key);
    commandText("reference", "REF", "payment-notice, mark-bought: the payment's or the purchase's reference",
                &Options::reference);
    commandText("amount", "AMOUNT", "payment-notice: the amount paid", &Options::amount);
    commandText("date", "DATE", "payment-notice: the day of the payment", &Options::paidOn);
    commandText("note", "TEXT", "payment-notice: a note", &Options::note);
    commandText("dir", "DIR",
                "backup: the folder to back up into, under a name of its day and time "
                "(zazirod-YYYYMMDD-HHMMSS.sqlite, .dump for PostgreSQL)",
                &Options::backupDir);
    commandText("to", "PATH|URL",
                "copy-store: the store to copy into, in the forms database takes (an SQLite file, made when "
                "missing, or a postgresql:// URL); it must hold no rows",
                &Options::copyTo);
    // The state is checked while the command line is read, so a misspelt one is an error with the
    // list of states and not an empty listing.
    t.push_back({"state", "STATE",
                 "list: only the applications in STATE (pending, confirmed, approved, bought, expired, refused "
                 "or lapsed)",
                 OptionSpec::CommandLineOnly,
                 [](Options &o, const QString &v) {
                     if (!isApplicationState(v))
                         return QStringLiteral("takes pending, confirmed, approved, bought, expired, refused or lapsed");
                     o.state = v;
                     return QString();
                 },
                 [](const Options &o) { return o.state; }});
    t.push_back(flag("version", "print the version and end", [](Options &o) -> auto & { return o.version; },
                     OptionSpec::CommandLineOnly));
    t.push_back(flag("help", "the commands and options, with their defaults", [](Options &o) -> auto & { return o.help; }, OptionSpec::CommandLineOnly));
    return t;
}

// Compares the whole name, with letter case, and gives null when no option has it. The pointer
// goes into optionTable's vector and stays good as long as the program runs.
const OptionSpec *find(const QString &name)
{
    for (const OptionSpec &o : optionTable())
        if (name == QLatin1String(o.name))
            return &o;
    return nullptr;
}

// An option of the command line with its value ("yes" for a switch).
struct Given {
    // Points into the option table, and is never null for an unknown name: parseOptions stops
    // before it would store one.
    const OptionSpec *spec;
    QString value;
};

} // namespace

// Built on the first call and not changed afterwards. Other code keeps pointers to its elements,
// as `seen` and Given do, and a later push_back could move them.
const std::vector<OptionSpec> &optionTable()
{
    static const std::vector<OptionSpec> table = makeTable();
    return table;
}

QString defaultConfigFile()
{
    return QStringLiteral(ZAZ_SERVER_CONFIG);
}

// Stops at the first bad line with its number in `error`. The lines before it have already been
// applied to `o` by then, so a caller must drop `o` when this returns false, as parseOptions does.
bool readConfigFile(const QString &path, Options &o, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("cannot read the configuration file %1: %2").arg(path, f.errorString());
        return false;
    }
    // Remembers the line of each option, so that a second setting is refused with the place of the
    // first. On the command line a repeated option is allowed, and the last one wins.
    std::map<const OptionSpec *, int> seen;
    int lineNo = 0;
    while (!f.atEnd()) {
        ++lineNo;
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Returns false so that each check can report and leave in one statement.
        const auto bad = [&](const QString &why) {
            *error = QStringLiteral("%1:%2: %3").arg(path).arg(lineNo).arg(why);
            return false;
        };
        // The first "=" ends the name, and later ones belong to the value. A database URL ending
        // in ?sslmode=require therefore needs no quotes.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            return bad(QStringLiteral("\"name = value\" expected"));
        const QString name = line.left(eq).trimmed();
        // Blanks go from both ends before the quotes are looked at, so only blanks inside quotes
        // last. At least two characters are required, or a lone quote would count as both the
        // opening and the closing one. Quotes within the value stay as they are.
        QString value = line.mid(eq + 1).trimmed();
        // Quotes keep blanks at either end.
        const bool quoted = value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"'));
        if (quoted)
            value = value.mid(1, value.size() - 2);
        const OptionSpec *spec = find(name);
        if (!spec)
            return bad(QStringLiteral("unknown option %1").arg(name));
        if (spec->where == OptionSpec::CommandLineOnly)
            return bad(QStringLiteral("%1 is given on the command line only").arg(name));
        if (const auto before = seen.find(spec); before != seen.end())
            return bad(QStringLiteral("%1 is set on line %2 already").arg(name).arg(before->second));
        seen[spec] = lineNo;
        // A remark after a value would silently become part of a path or a name.
        static const QRegularExpression remark(QStringLiteral("\\s#"));
        // Only a "#" after a blank is refused: "data#1" is taken as it stands, while "data # old"
        // is an error. In quotes the second form is a value like another.
        if (!quoted && value.contains(remark))
            return bad(QStringLiteral("%1: a remark goes on a line of its own, starting with \"#\" (a value that "
                                      "holds \" #\" goes in quotes)")
                           .arg(name));
        const QString why = spec->set(o, value);
        if (!why.isEmpty())
            return bad(name + QLatin1Char(' ') + why);
        // Kept so that a later message can name the place to correct. A setting on the command
        // line overwrites the entry.
        o.origins[QString::fromLatin1(spec->name)] = QStringLiteral("%1:%2").arg(path).arg(lineNo);
    }
    return true;
}

QString Options::origin(const QString &name) const
{
    // An option that was not set anywhere is named as it would be typed, with "--" before it. One
    // set in the file gives the file and line.
    const auto it = origins.find(name);
    return it != origins.end() ? it->second : QStringLiteral("--") + name;
}

void completePaths(Options &o)
{
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (o.store.database.isEmpty())
        o.store.database = dataFolder + QStringLiteral("/zazirod.sqlite");
    // One folder for the lists whatever the store: a URL has no folder of its own, and the
    // user's data folder differs between the service and root.
    if (o.dataDir.isEmpty())
        o.dataDir = Store::isUrl(o.store.database) ? dataFolder : QFileInfo(o.store.database).absolutePath();
    const QString dir = o.dataDir;
    if (o.outbox.isEmpty())
        o.outbox = dir + QStringLiteral("/outbox");
    if (o.refusedDomains.isEmpty())
        o.refusedDomains = dir + QStringLiteral("/refused-domains.txt");
    if (o.reservedNicks.isEmpty())
        o.reservedNicks = dir + QStringLiteral("/reserved-nicks.txt");
    if (o.refusalReasons.isEmpty())
        o.refusalReasons = dir + QStringLiteral("/refusal-reasons.txt");
    // These two are copies. A sender or hash cost changed after this call does not reach them, so
    // the call has to come after the last setting.
    o.handler.life.mailFrom = o.handler.mailFrom;
    o.staff.cost = o.cost;
}

// Takes the arguments without the program's name, since the first word becomes the command. Gives
// nothing when something is wrong, after writing one message to `err`. The arguments are first
// only collected: the configuration file has to be applied before them, and its name may stand
// anywhere among them.
std::optional<Options> parseOptions(const QStringList &args, QTextStream &err)
{
    std::vector<Given> given;
    QStringList words;
    bool wordsOnly = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        // After "--" everything is a word: a nick may start with "-".
        if (wordsOnly || a == QLatin1String("--")) {
            // The first "--" is dropped and only switches the mode; a second one is a word like
            // the rest.
            if (wordsOnly)
                words << a;
            wordsOnly = true;
            continue;
        }
        if (a == QLatin1String("-h")) {
            given.push_back({find(QStringLiteral("help")), QStringLiteral("yes")});
            continue;
        }
        // A single dash does not make an option: apart from -h, such an argument is a word.
        if (!a.startsWith(QLatin1String("--"))) {
            words << a;
            continue;
        }
        // In "--listen=[::]:6990" the "=" is at 8, so the name is the 6 characters from position
        // 2. Without an "=" the length is -1, which means up to the end.
        const qsizetype eq = a.indexOf(QLatin1Char('='));
        const QString name = a.mid(2, eq < 0 ? -1 : eq - 2);
        const OptionSpec *spec = find(name);
        if (!spec) {
            err << "zazirod-server: unknown option --" << name << " (see --help)\n";
            return std::nullopt;
        }
        // A switch can only be turned on here; "--smtp-starttls=no" is refused, and the "no"
        // belongs in the file.
        if (!spec->value) {
            if (eq >= 0) {
                err << "zazirod-server: --" << name << " takes no value\n";
                return std::nullopt;
            }
            given.push_back({spec, QStringLiteral("yes")});
        } else if (eq >= 0) {
            given.push_back({spec, a.mid(eq + 1)});
        } else if (i + 1 < args.size()) {
            // The next argument is the value whatever it looks like, even when it starts with
            // "--". Moving `i` on keeps it from being read again as an option or a word.
            given.push_back({spec, args[++i]});
        } else {
            err << "zazirod-server: --" << name << " needs a value\n";
            return std::nullopt;
        }
    }

    Options o;
    // The first word is the command and the rest are its arguments, wherever options stand between
    // them. Without words the command keeps its default.
    if (!words.isEmpty()) {
        o.command = words.takeFirst();
        o.positional = words;
    }
    QString config;
    bool configGiven = false;
    // When --config is given more than once, the last one counts and only that file is read.
    for (const Given &g : given)
        if (g.spec->name == QLatin1String("config")) {
            config = g.value;
            configGiven = true;
        }
    if (!configGiven)
        config = defaultConfigFile();
    // The default file is read when it is there; a file named on the command line must be.
    if (configGiven || QFileInfo::exists(config)) {
        QString error;
        if (!readConfigFile(config, o, &error)) {
            err << "zazirod-server: " << error << "\n";
            return std::nullopt;
        }
        // Set only when a file was really read, so without one it keeps its initial value.
        o.config = config;
    }
    // Runs after the file, which lets each argument replace the file's value. config is skipped,
    // as its work is already done.
    for (const Given &g : given) {
        if (g.spec->name == QLatin1String("config"))
            continue;
        const QString why = g.spec->set(o, g.value);
        if (!why.isEmpty()) {
            err << "zazirod-server: --" << g.spec->name << ' ' << why << "\n";
            return std::nullopt;
        }
        o.origins[QString::fromLatin1(g.spec->name)] = QStringLiteral("--") + QLatin1String(g.spec->name);
    }
    // Options that go together, named where the one given was set.
    if (o.http.certFile.isEmpty() != o.http.keyFile.isEmpty()) {
        // Exactly one of the two is set here. The message starts with where that one came from,
        // the file and line or the command line, since that is the place to look at.
        const bool cert = !o.http.certFile.isEmpty();
        err << "zazirod-server: " << o.origin(cert ? QStringLiteral("http-cert") : QStringLiteral("http-key")) << ": "
            << (cert ? "http-cert needs http-key" : "http-key needs http-cert") << " (both or neither)\n";
        return std::nullopt;
    }
    // Has to wait until both sources have been applied: a database named on the command line also
    // moves the data folder and the lists in it.
    completePaths(o);
    return o;
}

} // namespace server
