// Pages from template files kept apart from the code (templates/NAME.html, compiled in as
// :/http/templates/NAME.html; a route set elsewhere adds its own with qt_add_resources(zaz_server
// ... PREFIX "/http" BASE <its folder> FILES <its folder>/templates/NAME.html)). The markup is in
// the files; the code gives only values:
//   {{name}}               a text, HTML-escaped;
//   {{{name}}}             a fragment set with html(), which the code built and escaped itself;
//   {{#name}}…{{/name}}    once per item of a list (each item's values first, then the outer
//                          ones), or once when a flag is set or a text is not empty;
//   {{^name}}…{{/name}}    once when the list is empty, the flag unset or the text empty;
//   {{>name}}              the template `name`, with the values in hand (a partial).
// A name with no value of its kind shows nothing and is logged, so that a text can never reach
// the page unescaped. A template file's last line break is not part of it.
#pragma once

#include "server/http/Http.h"

#include <QHash>
#include <QString>

#include <optional>
#include <vector>

namespace server::http {

class TemplateValues {
public:
    // Shown escaped.
    TemplateValues &text(const QString &name, const QString &value)
    {
        texts_.insert(name, value);
        return *this;
    }
    // Shown as it is: only fragments made of escaped values and fixed markup.
    TemplateValues &html(const QString &name, const QString &fragment)
    {
        fragments_.insert(name, fragment);
        return *this;
    }
    TemplateValues &flag(const QString &name, bool on)
    {
        flags_.insert(name, on);
        return *this;
    }
    TemplateValues &list(const QString &name, std::vector<TemplateValues> items)
    {
        lists_.insert(name, std::move(items));
        return *this;
    }
    const QString *textOf(const QString &name) const;
    const QString *htmlOf(const QString &name) const;
    const bool *flagOf(const QString &name) const;
    const std::vector<TemplateValues> *listOf(const QString &name) const;

private:
    QHash<QString, QString> texts_;
    QHash<QString, QString> fragments_;
    QHash<QString, bool> flags_;
    QHash<QString, std::vector<TemplateValues>> lists_;
};

// The template `name` (without ".html") filled in; empty, and logged, when there is none.
QString renderTemplate(const QString &name, const TemplateValues &values);

// A whole page: the template `name` inside the shared layout (Turkish, UTF-8, the site's CSS),
// under `title`. The layout shows the values "nav" (html) above the content when set.
Response page(const QString &title, const QString &name, const TemplateValues &values, int status = 200);

// A file of static/ (CSS, images) as a cacheable response; nullopt when there is none.
std::optional<Response> staticFile(const QString &name);

} // namespace server::http
