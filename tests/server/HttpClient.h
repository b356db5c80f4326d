// HTTP/1.1 by hand over a blocking socket, for the tests of the server's HTTP listener: each
// exchange is one connection ("Connection: close"), so that a test controls every byte sent
// and sees every header that came back.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslSocket>
#include <QTcpSocket>

#include <memory>

struct HttpReply {
    int status = -1; // -1: the connection closed without a reply
    QHash<QByteArray, QByteArray> headers; // names in lower case; repeated ones joined by "\n"
    QByteArray body;

    QByteArray header(const QByteArray &lowerName) const { return headers.value(lowerName); }
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    // The value of a cookie the reply sets (its first Set-Cookie of that name), or a null array.
    QByteArray cookie(const QByteArray &name) const
    {
        for (const QByteArray &line : header("set-cookie").split('\n'))
            if (line.startsWith(name + '='))
                return line.mid(name.size() + 1).split(';').first();
        return {};
    }
};

// A self-signed certificate for localhost and its key, made by openssl in `folder`; false when
// openssl failed.
inline bool selfSignedCertificate(const QString &folder, QString *cert, QString *key)
{
    *cert = folder + QStringLiteral("/cert.pem");
    *key = folder + QStringLiteral("/key.pem");
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=localhost"), QStringLiteral("-keyout"), *key, QStringLiteral("-out"), *cert});
    return openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
}

inline HttpReply parseHttpReply(const QByteArray &raw)
{
    HttpReply r;
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0)
        return r;
    const QList<QByteArray> lines = raw.left(end).split('\n');
    const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
    if (statusLine.size() < 2 || !statusLine[0].startsWith("HTTP/1."))
        return r;
    r.status = statusLine[1].toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        r.headers[name] = r.headers.contains(name) ? r.headers[name] + '\n' + value : value;
    }
    r.body = raw.mid(end + 4);
    return r;
}

// Sends `raw` as it stands and reads until the server closes the connection; from another
// loopback address (127.0.0.2) when `from` names one.
inline HttpReply httpRaw(quint16 port, const QByteArray &raw, bool tls = false, const QHostAddress &from = {})
{
    std::unique_ptr<QTcpSocket> s;
    if (tls) {
        auto ssl = std::make_unique<QSslSocket>();
        // The tests' certificate is their own; what they check is that TLS is spoken.
        ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
        ssl->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        if (!ssl->waitForEncrypted(10000))
            return {};
        s = std::move(ssl);
    } else {
        s = std::make_unique<QTcpSocket>();
        if (!from.isNull())
            s->bind(from);
        s->connectToHost(QHostAddress::LocalHost, port);
        if (!s->waitForConnected(10000))
            return {};
    }
    s->write(raw);
    QByteArray got;
    QElapsedTimer t;
    t.start();
    // Long enough for a sanitizer build on a busy machine; an answer ends the wait at once.
    constexpr qint64 kWaitMs = 90000;
    while (s->state() == QAbstractSocket::ConnectedState && t.elapsed() < kWaitMs) {
        s->waitForReadyRead(1000);
        got += s->readAll();
    }
    got += s->readAll();
    HttpReply r = parseHttpReply(got);
    if (r.status < 0)
        qWarning("no HTTP reply after %lld ms (%s, %lld bytes read): %s", t.elapsed(),
                 s->state() == QAbstractSocket::ConnectedState ? "still connected" : "closed by the server",
                 qint64(got.size()), raw.left(raw.indexOf('\r')).constData());
    return r;
}

inline QByteArray httpRequest(const QByteArray &method, const QByteArray &path, const QByteArray &body = {},
                              const QByteArray &contentType = {}, const QList<QByteArray> &headers = {})
{
    QByteArray r = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const QByteArray &h : headers)
        r += h + "\r\n";
    if (!contentType.isEmpty())
        r += "Content-Type: " + contentType + "\r\n";
    if (!body.isEmpty() || method == "POST")
        r += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

inline HttpReply httpGet(quint16 port, const QByteArray &path, const QList<QByteArray> &headers = {})
{
    return httpRaw(port, httpRequest("GET", path, {}, {}, headers));
}

inline HttpReply httpPost(quint16 port, const QByteArray &path, const QByteArray &body, const QByteArray &contentType,
                          const QList<QByteArray> &headers = {}, const QHostAddress &from = {})
{
    return httpRaw(port, httpRequest("POST", path, body, contentType, headers), false, from);
}

// A form's fields as a browser sends them.
inline QByteArray formBody(const QList<std::pair<QByteArray, QString>> &fields)
{
    QByteArray out;
    for (const auto &[name, value] : fields)
        out += (out.isEmpty() ? "" : "&") + name + '=' + value.toUtf8().toPercentEncoding();
    return out;
}
