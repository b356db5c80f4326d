// The command line of zazirod-server: serving, and the operator's commands.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class QTextStream;

namespace server {

struct Options;

// Exit codes scripts can rely on.
enum ExitCode {
    ExitOk = 0,
    ExitRefused = 1,   // the store said no: unknown nick, wrong state, nick taken
    ExitUsage = 2,     // a bad command line or configuration file: running again will not help
    ExitBadInput = 3,  // a members file with errors; nothing was imported
    ExitFailure = 4,   // the store or a file could not be used
};

// A command as --help and the manual page show it.
struct CommandHelp {
    QString synopsis; // "approve NICK"
    QString help;
};
std::vector<CommandHelp> commandHelp();

// Runs a command; `serve` runs the event loop until it is stopped.
int runCommand(const QStringList &arguments, QTextStream &out, QTextStream &err);

} // namespace server
