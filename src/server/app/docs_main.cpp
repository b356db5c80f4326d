// zazirod-server-docs: writes the option tables out for the build: the configuration file the
// package installs, the manual page from its template, the README's option list.
#include "BuildSettings.h"
#include "server/app/OptionDocs.h"
#include "server/app/Options.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

namespace {

bool write(const QString &path, const QString &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text.toUtf8()) >= 0 && f.flush();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList a = QCoreApplication::arguments();
    QTextStream err(stderr);
    if (a.size() == 4 && a[1] == QLatin1String("conf")) {
        // conf OUT DATABASE: the package's file, with its store's place set.
        return write(a[2], server::configFileText(server::packagedOptions(a[3]), server::packagedSettings())) ? 0 : 1;
    }
    if (a.size() == 4 && a[1] == QLatin1String("man")) {
        // man TEMPLATE OUT
        QFile in(a[2]);
        if (!in.open(QIODevice::ReadOnly)) {
            err << "cannot read " << a[2] << "\n";
            return 1;
        }
        QString page = QString::fromUtf8(in.readAll());
        page.replace(QLatin1String("@VERSION@"), QLatin1String(ZAZ_VERSION));
        page.replace(QLatin1String("@CONFIG@"), server::defaultConfigFile());
        page.replace(QLatin1String("@COMMANDS@\n"), server::manCommands());
        page.replace(QLatin1String("@OPTIONS@\n"), server::manOptions());
        return write(a[3], page) ? 0 : 1;
    }
    if (a.size() == 2 && a[1] == QLatin1String("markdown")) {
        QTextStream(stdout) << server::markdownOptions();
        return 0;
    }
    err << "usage: zazirod-server-docs conf OUT DATABASE | man TEMPLATE OUT | markdown\n";
    return 2;
}
