// The command line of zazirod-server: serving, and the operator's subcommands.
#pragma once

#include <QStringList>

class QTextStream;

namespace server {

// Exit codes scripts can rely on.
enum ExitCode {
    ExitOk = 0,
    ExitRefused = 1,   // the store said no: unknown nick, wrong state, nick taken
    ExitUsage = 2,     // bad command line
    ExitBadInput = 3,  // a members file with errors; nothing was imported
    ExitFailure = 4,   // the store or a file could not be used
};

// Runs everything but serving; `serve` is run by main, which owns the event loop.
int runCommand(const QStringList &arguments, QTextStream &out, QTextStream &err);

} // namespace server
