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

// roff for the manual page's COMMANDS and OPTIONS sections.
QString manCommands();
QString manOptions();

// The README's option list (Markdown).
QString markdownOptions();

} // namespace server
