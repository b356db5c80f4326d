/*
 * Turns raw request text into lookup maps and builds the responses sent back. Form bodies and
 * cookie headers are split on their raw separators first, and for a repeated name the first value
 * wins. A request parses its form once and keeps it, but reads the cookie header anew at each
 * lookup. The response builders fill in status, type and body; error pages go through the page
 * templates, and cookies are added as headers afterwards.
 */
#include "server/http/Http.h"

#include "server/http/Templates.h"

namespace server::http {

namespace {

// Gives -1 for anything but a hex digit, which decode() relies on to leave a malformed escape
// alone.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Percent-decoding; a '%' not followed by two hex digits stays as it is.
QByteArray decode(const QByteArray &in, bool plusIsBlank)
{
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '+' && plusIsBlank) {
            // A plus is a blank in form encoding; a real plus arrives as %2B and takes the branch
            // below.
            out += ' ';
        } else if (c == '%' && i + 2 < in.size() && hexValue(in[i + 1]) >= 0 && hexValue(in[i + 2]) >= 0) {
            // Yields one byte, not a character: "%C3%A7" becomes two bytes that the caller's
            // fromUtf8 joins into "ç".
            out += char(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Admits ASCII letters, digits, "-", "_" and ".", so a value can't end the cookie early or add
// attributes. Unpadded base64url passes; a trailing "=" wouldn't.
bool cookieSafe(const QString &s)
{
    for (QChar c : s)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('-') && c != QLatin1Char('_') &&
            c != QLatin1Char('.'))
            return false;
    return true;
}

} // namespace

QHash<QString, QString> parseForm(const QByteArray &encoded)
{
    QHash<QString, QString> fields;
    // Split before decoding, so an encoded "%26" or "%3D" stays part of its value. "a=1&a=2&b"
    // gives a the value "1" and b a null string.
    for (const QByteArray &pair : encoded.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        const QString name = QString::fromUtf8(decode(eq < 0 ? pair : pair.left(eq), true));
        const QString value = eq < 0 ? QString() : QString::fromUtf8(decode(pair.mid(eq + 1), true));
        if (!fields.contains(name))
            fields.insert(name, value);
    }
    return fields;
}

QHash<QString, QString> parseCookies(const QByteArray &header)
{
    QHash<QString, QString> cookies;
    for (QByteArray part : header.split(';')) {
        part = part.trimmed();
        // The first "=" divides name from value, so "a=b=c" gives "b=c"; a part without a name is
        // skipped.
        const qsizetype eq = part.indexOf('=');
        if (eq <= 0)
            continue;
        QByteArray value = part.mid(eq + 1).trimmed();
        // The size check keeps a lone quote, which both starts and ends with one, from being
        // stripped. Values aren't percent-decoded.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        const QString name = QString::fromUtf8(part.left(eq).trimmed());
        if (!cookies.contains(name))
            cookies.insert(name, QString::fromUtf8(value));
    }
    return cookies;
}

// Works in one pass, so the "&" of an entity it has just written isn't escaped again. Both quote
// marks are covered, which lets the result stand inside a quoted attribute.
QString htmlEscape(const QString &text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (QChar c : text) {
        switch (c.unicode()) {
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '&': out += QLatin1String("&amp;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&#39;"); break;
        default: out += c;
        }
    }
    return out;
}

// Encodes "/" as well, so "a/b" becomes "a%2Fb" and stays a single path segment.
QByteArray urlSegment(const QString &text)
{
    return text.toUtf8().toPercentEncoding();
}

QString Request::cookie(const QString &name) const
{
    return parseCookies(header("cookie")).value(name);
}

const QHash<QString, QString> &Request::form() const
{
    if (!formParsed_) {
        // Set before the type is looked at, so a body of another type is also settled once, as an
        // empty map. Later changes to the body don't show here.
        formParsed_ = true;
        // Parameters such as "; charset=utf-8" are cut off and case is ignored before comparing.
        const QByteArray type = header("content-type").split(';').first().trimmed().toLower();
        if (type == "application/x-www-form-urlencoded")
            form_ = parseForm(body);
    }
    return form_;
}

Response Response::html(const QString &page, int status)
{
    Response r;
    r.status = status;
    r.body = page.toUtf8();
    return r;
}

Response Response::text(const QString &text, int status)
{
    Response r;
    r.status = status;
    r.contentType = "text/plain; charset=utf-8";
    r.body = text.toUtf8();
    return r;
}

Response Response::json(const QJsonObject &object, int status)
{
    Response r;
    r.status = status;
    r.contentType = "application/json";
    r.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return r;
}

Response Response::redirect(const QString &location)
{
    Response r;
    // 303 makes the browser fetch the location with GET, so reloading after a POST doesn't send
    // the form again.
    r.status = 303;
    r.contentType = "text/plain; charset=utf-8";
    r.addHeader("Location", location.toUtf8());
    return r;
}

Response Response::error(int status, const QString &message)
{
    QString title;
    switch (status) {
    case 400: title = QStringLiteral("Geçersiz istek"); break;
    case 403: title = QStringLiteral("İzin verilmedi"); break;
    case 404: title = QStringLiteral("Sayfa bulunamadı"); break;
    case 405: title = QStringLiteral("Bu yöntem desteklenmiyor"); break;
    case 408: title = QStringLiteral("İstek zaman aşımına uğradı"); break;
    case 413: title = QStringLiteral("İstek çok büyük"); break;
    case 429: title = QStringLiteral("Çok fazla deneme"); break;
    case 503: title = QStringLiteral("Hizmet şu anda verilemiyor"); break;
    // Other statuses get this general title but are still sent with their own number.
    default: title = QStringLiteral("Hata");
    }
    return page(title, QStringLiteral("error"),
                TemplateValues()
                    .text(QStringLiteral("title"), title)
                    .text(QStringLiteral("message"),
                          message.isEmpty() ? QStringLiteral("Lütfen daha sonra yeniden deneyin.") : message),
                status);
}

void Response::setCookie(const QString &name, const QString &value, const CookieOptions &o)
{
    Q_ASSERT(cookieSafe(name) && cookieSafe(value));
    // Where asserts are compiled out, an unsafe name or value means no cookie is sent at all.
    if (!cookieSafe(name) || !cookieSafe(value))
        return;
    QString c = name + QLatin1Char('=') + value + QStringLiteral("; Path=") + o.path;
    // Zero is sent and makes the browser drop the cookie at once; a negative age leaves the
    // attribute out, giving a cookie that lasts for the browser session.
    if (o.maxAgeSecs >= 0)
        c += QStringLiteral("; Max-Age=%1").arg(o.maxAgeSecs);
    if (o.httpOnly)
        c += QStringLiteral("; HttpOnly");
    if (o.secure)
        c += QStringLiteral("; Secure");
    if (!o.sameSite.isEmpty())
        c += QStringLiteral("; SameSite=") + o.sameSite;
    addHeader("Set-Cookie", c.toUtf8());
}

const std::vector<std::pair<QByteArray, QByteArray>> &securityHeaders()
{
    // Built on first use and shared by reference from then on. With default-src 'none' and no
    // script-src, pages can run no scripts, and inline styles are refused too.
    static const std::vector<std::pair<QByteArray, QByteArray>> h{
        {"Content-Security-Policy", "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; "
                                    "frame-ancestors 'none'; base-uri 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        // Older browsers that know no frame-ancestors.
        {"X-Frame-Options", "DENY"},
    };
    return h;
}

} // namespace server::http
