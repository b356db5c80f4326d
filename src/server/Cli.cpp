/*
 * Carries out one operator command per call and reports the outcome as an exit code. runCommand
 * parses the arguments, answers a help request, starts libsodium and hands "serve" over to
 * serve(). For the other commands it checks the name and the arguments before openStore touches
 * the database, then runs the matching branch. Results go to out and messages about failures to
 * err.
 */
#include "server/Cli.h"

#include "server/Hasher.h"
#include "server/MembersCsv.h"
#include "server/Options.h"
#include "server/Serve.h"
#include "server/Store.h"
#include "support/Cp1254.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <optional>

namespace server {

namespace {

// Prints the reason itself when opening fails, so the caller just returns its exit code.
bool openStore(Store &store, const Options &o, QTextStream &err)
{
    // A database given as a URL has no folder to create; for a file path the missing parent
    // folders are made first, because opening a database file does not create them.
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
    // An empty optional means that a character has no place in the code page. An empty nick is
    // turned away here too, so the store commands get at least one byte.
    if (!nick || nick->isEmpty()) {
        err << "zazirod-server: the nick holds a character outside the Turkish code page\n";
        return std::nullopt;
    }
    return nick;
}

// Maps the result of a state change to a message and an exit code. `needed` names the state the
// application must be in: approve passes "confirmed", so a WrongState result prints that the
// application is not confirmed and returns ExitRefused.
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
        // Leaves the switch for the store failure below; a result value without a case of its own
        // would end there as well.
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
    // Help comes before the libsodium start and the command checks, so it works without either.
    if (o.help) {
        out << kUsage;
        return ExitOk;
    }
    // libsodium has to be initialised before its functions are used. It is done once here, ahead
    // of both serve and the commands that hash.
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

    // A new command needs an entry here and a branch below. One that is listed without a branch
    // would run on into the import at the end.
    const QStringList known{QStringLiteral("list"),           QStringLiteral("approve"),
                            QStringLiteral("mark-bought"),    QStringLiteral("import-members"),
                            QStringLiteral("add-member"),     QStringLiteral("show-member"),
                            QStringLiteral("expire-now")};
    if (!known.contains(o.command)) {
        err << "zazirod-server: unknown command " << o.command << " (see --help)\n";
        return ExitUsage;
    }
    const bool takesNick = o.command == QLatin1String("approve") || o.command == QLatin1String("mark-bought") ||
                           o.command == QLatin1String("show-member");
    std::optional<QByteArray> nick;
    // nick is filled for the three commands that take one and stays empty for the others, so *nick
    // may be used only in their branches.
    if (takesNick && !(nick = nickArgument(o, err)))
        return ExitUsage;
    if (o.command == QLatin1String("import-members") && o.positional.size() != 1) {
        err << "zazirod-server: import-members takes one FILE\n";
        return ExitUsage;
    }
    // What remains after the nick commands and import-members takes no arguments; a stray word is
    // refused and not silently ignored.
    if (!takesNick && o.command != QLatin1String("import-members") && !o.positional.isEmpty()) {
        err << "zazirod-server: " << o.command << " takes no arguments\n";
        return ExitUsage;
    }

    Store store;
    if (!openStore(store, o, err))
        return ExitFailure;
    // Read once, so that the time of a change and the expiry limit derived from it belong to the
    // same moment.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString nickText = nick ? cp1254::toUnicode(*nick) : QString();

    if (o.command == QLatin1String("list")) {
        bool ok = false;
        const auto rows = store.applications(o.state, &ok);
        // ok tells a failed query from an empty result: without any rows the command prints
        // nothing and returns ExitOk.
        if (!ok) {
            err << "zazirod-server: store failure\n";
            return ExitFailure;
        }
        for (const ApplicationRow &r : rows)
            out << r.id << '\t' << r.state << '\t' << cp1254::toUnicode(r.nick) << '\t'
                << cp1254::toUnicode(r.mail) << '\t' << storedTime(r.createdAt) << '\t' << storedTime(r.changedAt)
                << '\n';
        return ExitOk;
    }
    if (o.command == QLatin1String("approve"))
        return stepResult(store.approve(*nick, now), nickText, "confirmed", out, err);
    if (o.command == QLatin1String("mark-bought"))
        return stepResult(store.markBought(*nick, now), nickText, "approved", out, err);
    if (o.command == QLatin1String("expire-now")) {
        // The second argument is the cut-off time: with expireAfterSecs at 3600 it lies one hour
        // before now. A negative count means failure, while 0 is a normal result and is printed.
        const int n = store.expire(now, now.addSecs(-o.expireAfterSecs));
        if (n < 0) {
            err << "zazirod-server: store failure\n";
            return ExitFailure;
        }
        out << n << " application(s) expired\n";
        return ExitOk;
    }
    if (o.command == QLatin1String("show-member")) {
        bool ok = false;
        const auto m = store.member(*nick, &ok);
        // ok is tested before m, because a failed query and an unknown nick need different exit
        // codes: ExitFailure and ExitRefused.
        if (!ok) {
            err << "zazirod-server: store failure\n";
            return ExitFailure;
        }
        if (!m) {
            err << "zazirod-server: no member with the nick " << nickText << "\n";
            return ExitRefused;
        }
        out << "nick: " << cp1254::toUnicode(m->nick) << "\nkind: " << m->kind << "\n";
        if (!m->mail.isEmpty())
            out << "e-mail: " << cp1254::toUnicode(m->mail) << "\n";
        out << "member since: " << storedTime(m->createdAt) << "\n";
        for (const auto &[game, points] : m->points)
            out << "points " << game << ": " << points << "\n";
        out << "transfer: " << (m->transfer.isEmpty() ? QStringLiteral("none") : m->transfer) << "\n";
        return ExitOk;
    }

    // Reached only by add-member and import-members; the other commands have returned by now.
    Hasher hasher(o.cost);
    if (o.command == QLatin1String("add-member")) {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly)) {
            err << "zazirod-server: cannot read standard input\n";
            return ExitFailure;
        }
        return importMembers(store, hasher, o.hashThreads, in, QStringLiteral("<stdin>"), out, err);
    }
    // Reading element 0 relies on the check above that import-members has exactly one argument.
    const QString path = o.positional[0];
    QFile in;
    // "-" stands for standard input. In the other case the comma operator sets the file name first
    // and then yields the result of open, so both ways give one bool.
    const bool opened = path == QLatin1String("-") ? in.open(stdin, QIODevice::ReadOnly) : (in.setFileName(path), in.open(QIODevice::ReadOnly));
    if (!opened) {
        err << "zazirod-server: cannot read " << path << "\n";
        return ExitFailure;
    }
    return importMembers(store, hasher, o.hashThreads, in, path, out, err);
}

} // namespace server
