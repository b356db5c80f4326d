/*
 * Fills page templates with values and serves the compiled-in static files. renderTemplate() takes
 * a template's token list from source() and gives it to a Renderer, which appends to one output
 * string and calls itself for sections and partials, pushing a scope for each list item. page()
 * renders twice: the content first, then the layout that receives it as a ready fragment. The
 * token cache is shared between threads behind a mutex, while values, scopes and output belong to
 * a single call. Template mistakes are logged and leave a gap in the page instead of failing the
 * request.
 */
#include "server/http/Templates.h"

#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <memory>
#include <mutex>

namespace server::http {

Q_LOGGING_CATEGORY(lcTemplates, "zazirod.http")

namespace {

// Section and Inverted are openers that a later Close of the same name ends. The list stays flat;
// pairs are matched while rendering, so an unclosed section is found then and not when the file is
// read.
struct Token {
    enum Kind { Text, Escaped, Raw, Section, Inverted, Close, Partial } kind;
    QString value; // the text itself, or the name
};
using Tokens = std::vector<Token>;

// Cuts the text at each tag and keeps what lies between as Text: "Hi {{x}}!" gives Text "Hi ",
// Escaped "x", Text "!". A tag with blanks inside, such as "{{ x }}", does not match and stays
// literal text.
Tokens tokenize(const QString &in)
{
    // Three braces first, so that "{{{x}}}" is never read as "{" "{{x}}" "}".
    static const QRegularExpression tag(
        QStringLiteral("\\{\\{\\{([a-zA-Z0-9_-]+)\\}\\}\\}|\\{\\{([#^/>]?)([a-zA-Z0-9_-]+)\\}\\}"));
    Tokens out;
    qsizetype at = 0;
    for (auto it = tag.globalMatch(in); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.capturedStart() > at)
            out.push_back({Token::Text, in.mid(at, m.capturedStart() - at)});
        at = m.capturedEnd();
        // Group 1 exists in the three-brace alternative alone, so a capture there settles the
        // kind.
        if (m.hasCaptured(1)) {
            out.push_back({Token::Raw, m.captured(1)});
            continue;
        }
        const QString sigil = m.captured(2);
        // A tag without a sigil ends up as Escaped, which makes escaping the default and raw
        // output something a template must ask for.
        const Token::Kind kind = sigil == QLatin1String("#")   ? Token::Section
                                 : sigil == QLatin1String("^") ? Token::Inverted
                                 : sigil == QLatin1String("/") ? Token::Close
                                 : sigil == QLatin1String(">") ? Token::Partial
                                                               : Token::Escaped;
        out.push_back({kind, m.captured(3)});
    }
    if (at < in.size())
        out.push_back({Token::Text, in.mid(at)});
    return out;
}

// Read and taken apart once, from the compiled-in resources; the listener's threads share them.
// nullptr when there is no such template.
const Tokens *source(const QString &name)
{
    static std::mutex mutex;
    static QHash<QString, std::shared_ptr<const Tokens>> cache;
    // Held through reading and tokenizing too, so two threads asking first for the same name
    // cannot both insert it and free tokens the other is already using.
    std::lock_guard lock(mutex);
    const auto found = cache.constFind(name);
    if (found != cache.constEnd())
        return found->get();
    QFile f(QStringLiteral(":/http/templates/%1.html").arg(name));
    std::shared_ptr<const Tokens> tokens;
    if (f.open(QIODevice::ReadOnly)) {
        QString text = QString::fromUtf8(f.readAll());
        // One break goes at most: a file ending in two keeps one. A file holding nothing but a
        // break yields no tokens, which renderTemplate() treats like a missing template.
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        tokens = std::make_shared<const Tokens>(tokenize(text));
    }
    // A missing file is stored as a null entry, so later calls do not try to open it again.
    // Entries are never removed or replaced, and the tokens live behind a shared_ptr, so the
    // returned pointer stays valid after the lock is gone and when the hash grows.
    cache.insert(name, tokens);
    return tokens.get();
}

using Scopes = std::vector<const TemplateValues *>; // the innermost last

// `get` returns null when a scope lacks the name in the kind asked for. An item's text therefore
// hides an outer text of the same name, but an item's flag does not.
template <typename Get>
auto lookUp(const Scopes &scopes, Get get) -> decltype(get(*scopes.back()))
{
    for (auto it = scopes.rbegin(); it != scopes.rend(); ++it)
        if (const auto *v = get(**it))
            return v;
    return nullptr;
}

// Stops templates that include each other in a circle. The page's template runs at depth 0 and a
// partial at depth 8 may not open another; sections pass the depth on unchanged and do not count.
constexpr int kMaxPartialDepth = 8;

class Renderer {
public:
    explicit Renderer(QString &out)
        : out_(out)
    {
    }

    // Renders the tokens from `from` up to but not including `to`, so a section's body runs in
    // place within the same list. `name` serves the log messages alone. `scopes` is one vector
    // shared by the whole recursion: whoever pushes must pop.
    void render(const QString &name, const Tokens &t, std::size_t from, std::size_t to, Scopes &scopes, int depth)
    {
        for (std::size_t i = from; i < to; ++i) {
            const Token &k = t[i];
            switch (k.kind) {
            case Token::Text:
                out_ += k.value;
                break;
            case Token::Escaped:
                if (const QString *v = lookUp(scopes, [&](const TemplateValues &s) { return s.textOf(k.value); }))
                    out_ += htmlEscape(*v);
                else
                    missing(name, "text", k.value);
                break;
            case Token::Raw:
                if (const QString *v = lookUp(scopes, [&](const TemplateValues &s) { return s.htmlOf(k.value); }))
                    out_ += *v;
                else
                    missing(name, "html", k.value);
                break;
            case Token::Partial: {
                // The partial works on the scopes in hand, so inside a list it sees the current
                // item. Its sections must close within its own file, since its token range ends
                // there.
                const Tokens *p = source(k.value);
                if (!p || depth >= kMaxPartialDepth)
                    qCWarning(lcTemplates).noquote() << QStringLiteral("template %1: no partial %2").arg(name, k.value);
                else
                    render(k.value, *p, 0, p->size(), scopes, depth + 1);
                break;
            }
            case Token::Section:
            case Token::Inverted: {
                const std::size_t end = closing(t, i, to);
                // Without a closing tag the rest of this range is dropped; what was already
                // written stays.
                if (end == to) {
                    qCWarning(lcTemplates).noquote() << QStringLiteral("template %1: %2 is not closed").arg(name, k.value);
                    return;
                }
                section(name, t, i, end, scopes, depth);
                // Lands on the Close token, which the loop's ++i then steps over. A Close that
                // reaches the switch therefore has no opener in this range.
                i = end;
                break;
            }
            case Token::Close:
                qCWarning(lcTemplates).noquote() << QStringLiteral("template %1: %2 closed, not open").arg(name, k.value);
                break;
            }
        }
    }

private:
    // Finds the Close that belongs to the opener, counting openers of the same name in between.
    // For {{#a}}{{#a}}{{/a}}{{/a}} depth goes to 1, the first Close brings it back to 0 and the
    // second, at index 3, is returned. Other names are ignored, and `to` means none was found.
    static std::size_t closing(const Tokens &t, std::size_t open, std::size_t to)
    {
        int depth = 0;
        for (std::size_t i = open + 1; i < to; ++i) {
            if (t[i].value != t[open].value)
                continue;
            if (t[i].kind == Token::Section || t[i].kind == Token::Inverted)
                ++depth;
            else if (t[i].kind == Token::Close && depth-- == 0)
                return i;
        }
        return to;
    }

    void section(const QString &name, const Tokens &t, std::size_t open, std::size_t close, Scopes &scopes, int depth)
    {
        const QString &key = t[open].value;
        const bool inverted = t[open].kind == Token::Inverted;
        // The innermost scope that has the name in any kind decides.
        for (auto it = scopes.rbegin(); it != scopes.rend(); ++it) {
            const TemplateValues &s = **it;
            // Within one scope a list comes before a flag, and a flag before a text.
            if (const auto *items = s.listOf(key)) {
                if (inverted) {
                    if (items->empty())
                        render(name, t, open + 1, close, scopes, depth);
                    return;
                }
                for (const TemplateValues &item : *items) {
                    // The push may move the vector's storage and invalidate `it`, which is why the
                    // function returns after the loop instead of going on with the scopes. `items`
                    // points into the values and is not affected.
                    scopes.push_back(&item);
                    render(name, t, open + 1, close, scopes, depth);
                    scopes.pop_back();
                }
                return;
            }
            // A name set with html() alone does not count here and is logged as missing.
            const bool *on = s.flagOf(key);
            const QString *text = s.textOf(key);
            if (on || text) {
                const bool shown = on ? *on : !text->isEmpty();
                if (shown != inverted)
                    render(name, t, open + 1, close, scopes, depth);
                return;
            }
        }
        // An unknown name shows neither the plain nor the inverted section: unset is not the same
        // as empty.
        missing(name, "section", key);
    }

    static void missing(const QString &name, const char *kind, const QString &key)
    {
        qCWarning(lcTemplates).noquote() << QStringLiteral("template %1: no %2 value %3").arg(name, QLatin1String(kind), key);
    }

    QString &out_;
};

} // namespace

// Null means not set, which differs from set but empty. The pointer leads into this object's hash,
// so it must not be kept across a later change to the values; the three look-ups below work alike.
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

const bool *TemplateValues::flagOf(const QString &name) const
{
    const auto it = flags_.constFind(name);
    return it == flags_.constEnd() ? nullptr : &*it;
}

const std::vector<TemplateValues> *TemplateValues::listOf(const QString &name) const
{
    const auto it = lists_.constFind(name);
    return it == lists_.constEnd() ? nullptr : &*it;
}

QString renderTemplate(const QString &name, const TemplateValues &values)
{
    const Tokens *t = source(name);
    if (!t || t->empty()) {
        qCWarning(lcTemplates).noquote() << QStringLiteral("no template %1").arg(name);
        return {};
    }
    QString out;
    Scopes scopes{&values};
    Renderer(out).render(name, *t, 0, t->size(), scopes, 0);
    return out;
}

// The layout gets a value set of its own with title, nav and content, so the page's other values
// are not visible in it. An absent nav is set to an empty fragment, which keeps the layout from
// logging it. When the content template is missing, the layout still goes out, with `status`
// unchanged.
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
    // No slash and no leading dot, so a name cannot leave the static folder. Capitals are refused
    // too: "Logo.png" gets nullopt.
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
