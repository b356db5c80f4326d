// An operator command run in the test's process, as the operator would type it, without the
// machine's configuration file.
#pragma once

#include "server/app/Cli.h"

#include <QStringList>
#include <QTextStream>

struct Run {
    int code = -1;
    QString out, err;
};

inline Run command(const QStringList &args)
{
    Run r;
    QTextStream out(&r.out), err(&r.err);
    r.code = server::runCommand(QStringList{QStringLiteral("--config"), QStringLiteral("/dev/null")} + args, out, err);
    out.flush();
    err.flush();
    return r;
}
