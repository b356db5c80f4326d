// zazirod-server: the registration server and its operator commands.
#include "server/Cli.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char *argv[])
{
    // The loop only watches sockets and a few timers: Qt's own dispatcher does that with less
    // work per event than GLib's.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zazirod-server"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    const int rc = server::runCommand(args, out, err);
    out.flush();
    err.flush();
    return rc;
}
