// Text for the operator's terminal: control characters escaped (ESC as \x1B), never raw.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTextStream>

#include <concepts>

namespace server {

QString printable(const QString &text);
QString printable(const QByteArray &cp1254Text);

// A command's output. Whatever may come from outside (the store, a file, an argument) is a
// QString or a QByteArray and goes out through printable(); the command's own words are
// literals and go out as they are. A stored reference holding a terminal escape or a line
// break then cannot clear the screen or forge a line, whichever command shows it.
class Printer {
public:
    explicit Printer(QTextStream &stream)
        : stream_(stream)
    {
    }
    const Printer &operator<<(const char *own) const
    {
        stream_ << own;
        return *this;
    }
    const Printer &operator<<(char own) const
    {
        stream_ << own;
        return *this;
    }
    template <std::integral N>
    const Printer &operator<<(N number) const
    {
        stream_ << number;
        return *this;
    }
    const Printer &operator<<(const QString &text) const
    {
        stream_ << printable(text);
        return *this;
    }
    const Printer &operator<<(const QByteArray &cp1254Text) const
    {
        stream_ << printable(cp1254Text);
        return *this;
    }

private:
    QTextStream &stream_;
};

} // namespace server
