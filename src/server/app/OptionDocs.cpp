/*
 * Writes the option and command tables out as help text, configuration file, manual page and
 * Markdown. The texts are built from optionTable() and commandHelp(), so a new option or command
 * appears in them without a change here, in the order of its table. shownDefault, synopsis and
 * wrapped are the shared pieces. For the packaged configuration, packagedOptions gives the values
 * and packagedSettings the names to leave uncommented, and configFileText takes both.
 */
#include "server/app/OptionDocs.h"

#include "server/app/Cli.h"
#include "server/app/Options.h"

#include <QFileInfo>

namespace server {

namespace {

// The default as the help shows it; empty when there is none worth showing.
QString shownDefault(const OptionSpec &spec)
{
    // A default in words goes first: it stands for values that depend on the user or the folder,
    // which a fresh Options cannot show.
    if (spec.defaultText)
        return QString::fromUtf8(spec.defaultText);
    if (!spec.value || spec.where == OptionSpec::CommandLineOnly)
        return {};
    // completePaths has not run on this Options, so a path it would fill in still shows as it was
    // constructed.
    return spec.show(Options{});
}

QString helpWithDefault(const OptionSpec &spec)
{
    const QString d = shownDefault(spec);
    return QString::fromUtf8(spec.help) + (d.isEmpty() ? QString() : QStringLiteral(" (default: %1)").arg(d));
}

QString synopsis(const OptionSpec &spec)
{
    return QStringLiteral("--") + QString::fromLatin1(spec.name) +
           (spec.value ? QLatin1Char(' ') + QString::fromLatin1(spec.value) : QString());
}

// `text` in lines of at most `width` characters, each after `indent`; the first line's indent
// is the caller's.
QString wrapped(const QString &text, int width, const QString &indent)
{
    // At width 10, "alpha beta gamma" breaks before gamma: 5 + 1 + 4 is 10 and fits, 10 + 1 + 5
    // does not. The indent is not counted in the width, runs of blanks become one, and a word
    // longer than the width gets a line of its own and sticks out.
    QString out;
    int used = 0;
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (used > 0 && used + 1 + word.size() > width) {
            out += QLatin1Char('\n') + indent;
            used = 0;
        } else if (used > 0) {
            out += QLatin1Char(' ');
            ++used;
        }
        out += word;
        used += int(word.size());
    }
    return out;
}

// Two columns: a name of up to 22 characters, then the text wrapped beside it.
QString helpRow(const QString &name, const QString &text)
{
    // The text starts at column 25 and takes up to 75, so a row ends by column 100. A name of 12
    // characters gets 11 blanks: 2 + 12 + 11 = 25. A name over 22 has its own line, with the text
    // starting on the next.
    const QString indent(25, QLatin1Char(' '));
    QString row = QStringLiteral("  ") + name;
    if (name.size() > 22)
        row += QLatin1Char('\n') + indent;
    else
        row += QString(23 - name.size(), QLatin1Char(' '));
    return row + wrapped(text, 75, indent) + QLatin1Char('\n');
}

QStringList commandLineOnly()
{
    QStringList names;
    for (const OptionSpec &spec : optionTable())
        if (spec.where == OptionSpec::CommandLineOnly)
            names << QStringLiteral("--") + QString::fromLatin1(spec.name);
    return names;
}

QString roff(QString text)
{
    // Backslashes must go first, or those added for the hyphens would be escaped again. A dot or
    // an apostrophe at the start of a line would be read as a roff request; the \& before it
    // prevents that. Only the start of the text is looked at, so it must be a single line.
    text.replace(QLatin1Char('\\'), QLatin1String("\\e"));
    text.replace(QLatin1Char('-'), QLatin1String("\\-"));
    if (text.startsWith(QLatin1Char('.')) || text.startsWith(QLatin1Char('\'')))
        text.prepend(QLatin1String("\\&"));
    return text;
}

} // namespace

QString usageText()
{
    QString s = QStringLiteral("Usage: zazirod-server [COMMAND] [OPTIONS]\n\n"
                               "The registration server of the decorated-nick wizard, and its operator commands.\n\n"
                               "Commands:\n");
    for (const CommandHelp &c : commandHelp())
        s += helpRow(c.synopsis, c.help);
    QStringList only = commandLineOnly();
    // takeLast needs a list that is not empty: the table must keep at least one option for the
    // command line only, as config is.
    const QString last = only.takeLast();
    s += QLatin1Char('\n') +
         wrapped(QStringLiteral("Options (all but %1 and %2 may also be set in the configuration file, as \"name = "
                                "value\"; the command line wins):")
                     .arg(only.join(QStringLiteral(", ")), last),
                 100, QString()) +
         QLatin1Char('\n');
    for (const OptionSpec &spec : optionTable())
        s += helpRow(synopsis(spec), helpWithDefault(spec));
    s += QStringLiteral(
        "\nMembers CSV (UTF-8, one member a line, \"#\" lines and a first line starting \"nick,\" skipped):\n"
        "  nick,password,surname letters,grandfather letters,father letters,birth day,birth month,\n"
        "  birth year,city letters,points\n"
        "  where points is \"game=number;game=number\" (may be empty). Fields may be quoted (\"...\").\n"
        "\n"
        "Signals while serving: SIGTERM or SIGINT stop taking connections, finish the requests and\n"
        "mail in hand (up to --stop-timeout), release the mail not sent, and exit; SIGHUP reads the\n"
        "refused domains and reserved words again (a list that cannot be read leaves the old ones).\n"
        "\n"
        "Exit codes: 0 done, 1 refused (unknown nick, wrong state, nick taken), 2 a bad command line\n"
        "or configuration file, 3 a members file with errors (nothing imported), 4 store or file failure.\n");
    return s;
}

QString configFileText(const Options &values, const QStringList &set)
{
    QString s = QStringLiteral(
        "# The configuration of zazirod-server, read by the service and by every operator command\n"
        "# (zazirod-server list, approve, backup, ...). One \"name = value\" a line; a line that\n"
        "# starts with \"#\" is a remark. Each option stands here with its default; remove the \"#\"\n"
        "# before one to change it. An option on the command line wins over this file.\n"
        "# The service reads this file when it starts: systemctl restart zazirod-server.\n"
        "# See zazirod-server(8).\n");
    for (const OptionSpec &spec : optionTable()) {
        if (spec.where == OptionSpec::CommandLineOnly)
            continue;
        // The name is compared with `set` exactly as the table spells it.
        const QString name = QString::fromLatin1(spec.name);
        // The value's name says its unit (MS, SECONDS, DAYS).
        const QString head = name + (spec.value ? QLatin1Char(' ') + QString::fromLatin1(spec.value) : QString());
        s += QStringLiteral("\n# ") +
             wrapped(head + QStringLiteral(": ") + QString::fromUtf8(spec.help), 76, QStringLiteral("# ")) +
             QLatin1Char('\n');
        // With http in `set` the line reads "http = ..."; without it, "# http = ...". The value
        // comes from show, so show must write a form that the option's set can read back.
        s += (set.contains(name) ? QString() : QStringLiteral("# ")) + name + QStringLiteral(" = ") +
             spec.show(values) + QLatin1Char('\n');
    }
    // A value with blanks at an end would need quotes; none of the defaults has them.
    s.replace(QStringLiteral(" = \n"), QStringLiteral(" =\n"));
    return s;
}

Options packagedOptions(const QString &database)
{
    // An option given a value here must also be named in packagedSettings. Otherwise its line is
    // written as a remark, and the service runs with the default instead of the value shown.
    Options o;
    o.store.database = database;
    // Named, so that a PostgreSQL store later keeps the lists where they are.
    o.dataDir = QFileInfo(database).absolutePath();
    // The http option shows an empty value while HTTP is not enabled, whatever the address and
    // port.
    o.http.enabled = true;
    o.http.address = QHostAddress::LocalHost;
    o.http.port = 8690;
    // Fills in the paths that follow from the data folder, so that the file shows them in full.
    completePaths(o);
    return o;
}

QStringList packagedSettings()
{
    // These must be names from the option table. One that matches no option has no effect and
    // raises no error.
    return {QStringLiteral("database"), QStringLiteral("data-dir"), QStringLiteral("http")};
}

QString manCommands()
{
    QString s;
    for (const CommandHelp &c : commandHelp())
        s += QStringLiteral(".TP\n.B ") + roff(c.synopsis) + QLatin1Char('\n') + roff(c.help) + QLatin1Char('\n');
    return s;
}

QString manOptions()
{
    QString s;
    for (const OptionSpec &spec : optionTable()) {
        s += QStringLiteral(".TP\n");
        // .BI sets its arguments in bold and italic by turns: the name bold, the value italic. The
        // quotes keep the blank between them inside the first argument.
        if (spec.value)
            s += QStringLiteral(".BI \"\\-\\-%1 \" %2\n")
                     .arg(roff(QString::fromLatin1(spec.name)), roff(QString::fromLatin1(spec.value)));
        else
            s += QStringLiteral(".B \\-\\-%1\n").arg(roff(QString::fromLatin1(spec.name)));
        s += roff(helpWithDefault(spec)) + QLatin1Char('\n');
    }
    return s;
}

QString markdownOptions()
{
    QString s;
    for (const OptionSpec &spec : optionTable()) {
        // For an option without a default worth showing this is empty, and the parentheses are
        // left out.
        const QString d = shownDefault(spec);
        s += QStringLiteral("- `") + synopsis(spec) + QLatin1Char('`') +
             (d.isEmpty() ? QString()
              // A default in words stands as it is; a value or a path as code.
              : spec.defaultText && !d.startsWith(QLatin1Char('/')) ? QStringLiteral(" (default: %1)").arg(d)
                                                                   : QStringLiteral(" (default `%1`)").arg(d)) +
             QStringLiteral(": ") +
             QString::fromUtf8(spec.help) +
             (spec.where == OptionSpec::CommandLineOnly ? QStringLiteral("; command line only") : QString()) +
             QStringLiteral(".\n");
    }
    return s;
}

} // namespace server
