#include "server/http/Templates.h"

#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <mutex>

namespace server::http {

Q_LOGGING_CATEGORY(lcTemplates, "zazirod.http")

namespace {

// Read once from the compiled-in resources; the listener's threads share them.
QString source(const QString &name)
{
    static std::mutex mutex;
    static QHash<QString, QString> cache;
    std::lock_guard lock(mutex);
    const auto found = cache.constFind(name);
    if (found != cache.constEnd())
        return *found;
    QFile f(QStringLiteral(":/http/templates/%1.html").arg(name));
    const QString text = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    cache.insert(name, text);
    return text;
}

} // namespace

const QString *TemplateValues::textOf(const QString &name) const
{
    const auto it = texts_.constFind(name);
    return it == texts_.constEnd() ? nullptr : &*it;
}

const QString *TemplateValues::htmlOf(const QString &name) const
{
    const auto it = fragments_.constFind(name);
    return it == fragments_.constEnd() ? nullptr : &*it;
}

QString renderTemplate(const QString &name, const TemplateValues &values)
{
    const QString in = source(name);
    if (in.isEmpty()) {
        qCWarning(lcTemplates).noquote() << QStringLiteral("no template %1").arg(name);
        return {};
    }
    // Three braces first, so that "{{{x}}}" is never read as "{" "{{x}}" "}".
    static const QRegularExpression placeholder(QStringLiteral("\\{\\{\\{([a-zA-Z0-9_]+)\\}\\}\\}|\\{\\{([a-zA-Z0-9_]+)\\}\\}"));
    QString out;
    out.reserve(in.size() * 2);
    qsizetype at = 0;
    for (auto it = placeholder.globalMatch(in); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(in).mid(at, m.capturedStart() - at);
        at = m.capturedEnd();
        const bool raw = m.hasCaptured(1);
        const QString key = raw ? m.captured(1) : m.captured(2);
        if (const QString *v = raw ? values.htmlOf(key) : values.textOf(key))
            out += raw ? *v : htmlEscape(*v);
        else
            qCWarning(lcTemplates).noquote() << QStringLiteral("template %1: no %2 value %3")
                                                    .arg(name, raw ? QStringLiteral("html") : QStringLiteral("text"), key);
    }
    out += QStringView(in).mid(at);
    return out;
}

Response page(const QString &title, const QString &name, const TemplateValues &values, int status)
{
    TemplateValues layout;
    layout.text(QStringLiteral("title"), title);
    layout.html(QStringLiteral("nav"), values.htmlOf(QStringLiteral("nav")) ? *values.htmlOf(QStringLiteral("nav")) : QString());
    layout.html(QStringLiteral("content"), renderTemplate(name, values));
    return Response::html(renderTemplate(QStringLiteral("layout"), layout), status);
}

std::optional<Response> staticFile(const QString &name)
{
    static const QRegularExpression safe(QStringLiteral("^[a-z0-9][a-z0-9._-]*$"));
    if (!safe.match(name).hasMatch())
        return std::nullopt;
    QFile f(QStringLiteral(":/http/static/") + name);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    Response r;
    r.body = f.readAll();
    r.cacheable = true;
    if (name.endsWith(QLatin1String(".css")))
        r.contentType = "text/css; charset=utf-8";
    else if (name.endsWith(QLatin1String(".svg")))
        r.contentType = "image/svg+xml";
    else if (name.endsWith(QLatin1String(".png")))
        r.contentType = "image/png";
    else
        r.contentType = "application/octet-stream";
    return r;
}

} // namespace server::http
