// What a route sees of an HTTP request and what it gives back. Routes run on the listener's
// threads (never the event loop's); they reach the store through callStore (StoreCall.h).
// Texts are UTF-8 here: a nick is converted from and to Windows-1254 only where it meets the store.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMultiHash>
#include <QString>

#include <utility>
#include <vector>

namespace server::http {

// application/x-www-form-urlencoded (a form's body, a query string): '+' is a blank, %XX a
// byte, the bytes UTF-8. A name given twice keeps its first value.
QHash<QString, QString> parseForm(const QByteArray &encoded);
// A Cookie header: "a=b; c=d". A name given twice keeps its first value.
QHash<QString, QString> parseCookies(const QByteArray &header);
// Text made safe inside HTML, also inside a quoted attribute.
QString htmlEscape(const QString &text);
// A path segment as a URL holds it (a nick in a link): UTF-8, percent-encoded.
QByteArray urlSegment(const QString &text);

struct Request {
    QByteArray method;          // "GET", "POST"; HEAD is routed as GET
    QString path;               // percent-decoded, without the query
    QString rest;               // for a prefix route: what follows the prefix
    QHash<QString, QString> query;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    QHostAddress peer;          // the client (the proxy's forwarded one when it is trusted)
    bool secure = false;        // came over TLS

    QByteArray header(const QByteArray &lowerName) const { return headers.value(lowerName); }
    QString cookie(const QString &name) const;
    // The fields of a form's body (empty when the body is not a form).
    const QHash<QString, QString> &form() const;
    QString field(const QString &name) const { return form().value(name); }

private:
    mutable bool formParsed_ = false;
    mutable QHash<QString, QString> form_;
};

struct CookieOptions {
    QString path = QStringLiteral("/");
    qint64 maxAgeSecs = -1; // -1: until the browser closes; 0: delete it now
    bool httpOnly = true;
    bool secure = false;    // set it when the request came over TLS
    QString sameSite = QStringLiteral("Strict");
};

struct Response {
    int status = 200;
    QByteArray contentType = "text/html; charset=utf-8";
    QByteArray body;
    std::vector<std::pair<QByteArray, QByteArray>> headers; // besides the ones every response carries
    bool cacheable = false; // static files; dynamic pages are "no-store"

    static Response html(const QString &page, int status = 200);
    static Response text(const QString &text, int status = 200);
    static Response json(const QJsonObject &object, int status = 200);
    // 303 See Other to `location` (a path of this site).
    static Response redirect(const QString &location);
    // A short Turkish page for refusals (404, 405, 413, 503), in the shared layout.
    static Response error(int status, const QString &message = {});

    void addHeader(const QByteArray &name, const QByteArray &value) { headers.emplace_back(name, value); }
    // Name and value must be cookie-safe (letters, digits, "-_."): tokens, not user text.
    void setCookie(const QString &name, const QString &value, const CookieOptions &options = {});
};

// The headers every response carries, dynamic or not.
const std::vector<std::pair<QByteArray, QByteArray>> &securityHeaders();

} // namespace server::http
