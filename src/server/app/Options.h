// The options of zazirod-server: one table drives the command line, the configuration file,
// --help, the manual page and the README's list. Each value starts as the default its
// settings struct holds, then the configuration file sets it, then the command line. The
// structs are the components' own, each in a settings header of its folder.
#pragma once

#include "server/base/WorkSettings.h"
#include "server/console/ConsoleSettings.h"
#include "server/http/HttpSettings.h"
#include "server/mail/MailSettings.h"
#include "server/port/PortSettings.h"
#include "server/store/StoreSettings.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

class QTextStream;

namespace server {

struct Options {
    QString command;
    QStringList positional;
    QString config; // the configuration file that was read; empty when none
    // Where each option given was set: "file:line", or "--name" on the command line.
    std::map<QString, QString> origins;
    // Where `name` was set, for a message about its value ("--name" when it holds its default).
    QString origin(const QString &name) const;

    StoreLaneSettings store; // database, busy time-out
    QString dataDir; // the lists and the outbox, whatever the store
    QString outbox;
    QString refusedDomains;
    QString reservedNicks;
    ListenSettings listen;
    http::HttpSettings http; // off unless --http names an address
    QString shopTokenFile;
    QByteArray shopToken; // read from shopTokenFile when serving
    HandlerSettings handler; // expiry, the mail's From, transfer throttling
    HashCost cost = HashCost::interactive();
    // The wizard waits 13 s for an answer; a second goes to the store and the way back.
    WorkerLimits hashing{0, 256, 16, 12000};
    int stopTimeoutMs = 5000;
    SmtpSettings smtp;
    QString smtpPasswordFile;
    OutboxSettings mail;
    int keepMailDays = 30; // delivered mail is deleted after this; 0 keeps it

    console::SessionSettings staff; // the console's sessions and sign-in throttling

    QString refusalReasons; // the file refuse takes numbered reasons from
    // The nick's life commands: refuse --reason, payment-notice --key --reference --amount
    // --date --note, mark-bought --reference.
    QString reason, key, reference, amount, paidOn, note;

    QString state; // list --state
    QString copyTo; // copy-store --to
    QString backupDir; // backup --dir
    bool help = false;
    bool version = false;
};

struct OptionSpec {
    enum Where { Anywhere, CommandLineOnly };
    const char *name;  // without "--"; the key in the configuration file
    const char *value; // the value's name in the help ("MS"); nullptr: a switch
    const char *help;  // one paragraph
    Where where = Anywhere;
    // Takes the value (a switch: "yes" or "no"); why it cannot, or empty.
    std::function<QString(Options &, const QString &)> set;
    // The value as the configuration file would hold it.
    std::function<QString(const Options &)> show;
    // The default in words, where it depends on other options or on the user.
    const char *defaultText = nullptr;
};

const std::vector<OptionSpec> &optionTable();

// ADDRESS:PORT, an IPv6 address in brackets ([::1]:6990) or bare (::1:6990, the last colon
// ends it). The IPv6 any-address listens on both stacks, so that IPv4 clients are served too;
// 0.0.0.0 stays IPv4 only and a named IPv6 address IPv6 only.
std::optional<std::pair<QHostAddress, quint16>> listenAddress(const QString &text);
// How an address and port are shown: an IPv6 address in brackets.
QString hostAndPort(const QHostAddress &address, quint16 port);

// Where the configuration file is read from when --config does not say.
QString defaultConfigFile();

// The command line, over the configuration file (--config FILE, or the default one when it
// exists), over the defaults; then the paths that follow from the database. nullopt, said
// on `err`, when either has a mistake.
std::optional<Options> parseOptions(const QStringList &args, QTextStream &err);

// Reads `path` over `o`; false with "path:line: why" in `error`.
bool readConfigFile(const QString &path, Options &o, QString *error);

// Fills the database, the data folder, the outbox and the lists when they were not given.
void completePaths(Options &o);

} // namespace server
