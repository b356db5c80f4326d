// The option and command tables written out for people: --help, the configuration file the
// package installs, the manual page and the README's list.
#pragma once

#include <QString>
#include <QStringList>

namespace server {

struct Options;

// What --help prints.
QString usageText();

// A configuration file that lists every option the file may hold with its help, commented
// out with the value it has in `values`; the options named in `set` stand uncommented.
QString configFileText(const Options &values, const QStringList &set);
// What the package's configuration file sets (the rest stand commented with their defaults):
// the store in the service's state directory, and HTTP on 127.0.0.1:8690 for a proxy before it.
Options packagedOptions(const QString &database);
QStringList packagedSettings();

// roff for the manual page's COMMANDS and OPTIONS sections.
QString manCommands();
QString manOptions();

// The README's option list (Markdown).
QString markdownOptions();

} // namespace server
