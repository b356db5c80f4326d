// zazirod-server: the registration server and its operator commands.
#include "server/app/Cli.h"
#include "server/app/Service.h"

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
    // A command's complaints (serving logs on its own); under journald they are marked as errors.
    QString complaints;
    QTextStream err(&complaints);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    const int rc = server::runCommand(args, out, err);
    out.flush();
    err.flush();
    if (!complaints.isEmpty()) {
        const bool journal = server::stderrIsJournal();
        QByteArray text;
        for (const QString &line : complaints.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            text += (journal ? QByteArray("<3>") : QByteArray()) + line.toUtf8() + '\n';
        std::fwrite(text.constData(), 1, std::size_t(text.size()), stderr);
    }
    return rc;
}
