#include "server/base/Printable.h"

#include "support/Cp1254.h"

namespace server {

// Stored text for the operator's terminal: control characters escaped, never raw.
QString printable(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            out += QStringLiteral("\\x") + QString::number(c.unicode(), 16).toUpper().rightJustified(2, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString printable(const QByteArray &cp1254Text)
{
    return printable(cp1254::toUnicode(cp1254Text));
}

} // namespace server
