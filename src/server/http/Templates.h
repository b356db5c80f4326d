// Pages from template files kept apart from the code (templates/NAME.html, compiled in as
// :/http/templates/NAME.html; a route set elsewhere adds its own with qt_add_resources(zaz_server
// ... PREFIX "/http" BASE <its folder> FILES <its folder>/templates/NAME.html)).
// "{{name}}" takes a text value and shows it HTML-escaped; "{{{name}}}" takes only a fragment
// set with html(), which the code built and escaped itself. A name with no value of its kind
// shows nothing and is logged, so that a text can never reach the page unescaped.
#pragma once

#include "server/http/Http.h"

#include <QHash>
#include <QString>

#include <optional>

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
    const QString *textOf(const QString &name) const;
    const QString *htmlOf(const QString &name) const;

private:
    QHash<QString, QString> texts_;
    QHash<QString, QString> fragments_;
};

// The template `name` (without ".html") filled in; empty, and logged, when there is none.
QString renderTemplate(const QString &name, const TemplateValues &values);

// A whole page: the template `name` inside the shared layout (Turkish, UTF-8, the site's CSS),
// under `title`. The layout shows the values "nav" (html) above the content when set.
Response page(const QString &title, const QString &name, const TemplateValues &values, int status = 200);

// A file of static/ (CSS, images) as a cacheable response; nullopt when there is none.
std::optional<Response> staticFile(const QString &name);

} // namespace server::http
