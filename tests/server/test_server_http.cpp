// The server's HTTP listener over real sockets, against the real zazirod-server: the headers
// every response carries, the limits (body, connections per address, the request's deadline),
// TLS, health; and the parsing and escaping the routes rely on.
#include "HttpClient.h"
#include "PgCluster.h"
#include "ServerProcess.h"

#include "server/http/Http.h"
#include "server/http/Templates.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace {

using server::http::parseCookies;
using server::http::parseForm;

const QByteArray kCsp = "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; "
                        "frame-ancestors 'none'; base-uri 'none'";

// A server with HTTP on an ephemeral loopback port; `extra`: more options.
struct WebServer {
    QTemporaryDir dir;
    ServerProcess process;
    explicit WebServer(QStringList extra = {}, QString database = {})
        : process(database.isEmpty() ? dir.filePath(QStringLiteral("z.sqlite")) : database,
                  listsIn(dir.path()) +
                      QStringList{QStringLiteral("--outbox"), dir.filePath(QStringLiteral("outbox")),
                                  QStringLiteral("--http"), QStringLiteral("127.0.0.1:0")} +
                      extra)
    {
    }
    bool start() { return process.start() && process.httpPort() != 0; }
    quint16 port() const { return process.httpPort(); }
};

// A socket that has sent `bytes` and waits.
std::unique_ptr<QTcpSocket> openWith(quint16 port, const QByteArray &bytes = {})
{
    auto s = std::make_unique<QTcpSocket>();
    s->connectToHost(QHostAddress::LocalHost, port);
    if (!s->waitForConnected(10000))
        return nullptr;
    if (!bytes.isEmpty()) {
        s->write(bytes);
        s->waitForBytesWritten(10000);
    }
    return s;
}

// Whether the server closes the connection within `ms`, and what it sent before.
bool closedByServer(QTcpSocket &s, QByteArray *got, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (s.state() == QAbstractSocket::ConnectedState && t.elapsed() < ms) {
        s.waitForReadyRead(200);
        *got += s.readAll();
    }
    *got += s.readAll();
    return s.state() != QAbstractSocket::ConnectedState;
}

} // namespace

class TestServerHttp : public QObject {
    Q_OBJECT
private slots:
    void forms_data();
    void forms();
    void cookies_data();
    void cookies();
    void templatesEscape();
    void everyResponseCarriesTheHeaders_data();
    void everyResponseCarriesTheHeaders();
    void healthFollowsTheStore();
    void bodyCap();
    void connectionsPerAddress();
    void slowRequestsAreNotServed();
    void tls();
    void certAndKeyGoTogether();
};

void TestServerHttp::forms_data()
{
    QTest::addColumn<QByteArray>("encoded");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected"); // a null string: the name is absent

    QTest::newRow("plus is a blank") << QByteArray("nick=a+b") << "nick" << "a b";
    QTest::newRow("%2B is a plus") << QByteArray("nick=a%2Bb") << "nick" << "a+b";
    QTest::newRow("UTF-8 letters") << QByteArray("nick=%C4%9E%C3%BC%C5%9F") << "nick" << QStringLiteral("Ğüş");
    QTest::newRow("a broken escape stays") << QByteArray("n=%zz%4") << "n" << "%zz%4";
    QTest::newRow("the first of a repeated name") << QByteArray("n=1&n=2") << "n" << "1";
    QTest::newRow("a name without a value") << QByteArray("a&b=2") << "a" << "";
    QTest::newRow("an escaped ampersand is data") << QByteArray("n=%26x%3Dy&x=z") << "n" << "&x=y";
    QTest::newRow("empty pairs") << QByteArray("&&n=1&") << "n" << "1";
    QTest::newRow("absent") << QByteArray("a=1") << "b" << QString();
}

void TestServerHttp::forms()
{
    QFETCH(QByteArray, encoded);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    const auto fields = parseForm(encoded);
    QCOMPARE(fields.contains(name), !expected.isNull());
    QCOMPARE(fields.value(name), expected);
}

void TestServerHttp::cookies_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    QTest::newRow("second of two") << QByteArray("a=1; b=2") << "b" << "2";
    QTest::newRow("blanks around") << QByteArray("  a = 1 ;b=2") << "a" << "1";
    QTest::newRow("quoted") << QByteArray("s=\"xyz\"") << "s" << "xyz";
    QTest::newRow("first of a repeated name") << QByteArray("s=1; s=2") << "s" << "1";
    QTest::newRow("a value holding =") << QByteArray("s=a=b") << "s" << "a=b";
    QTest::newRow("a name that is a prefix") << QByteArray("session_old=1; session=2") << "session" << "2";
    QTest::newRow("absent") << QByteArray("a=1") << "s" << QString();
}

void TestServerHttp::cookies()
{
    QFETCH(QByteArray, header);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(parseCookies(header).value(name), expected);
}

void TestServerHttp::templatesEscape()
{
    using server::http::TemplateValues;
    const QString hostile = QStringLiteral("<b>&\"'");
    const QString page = server::http::renderTemplate(
        QStringLiteral("error"), TemplateValues().text(QStringLiteral("title"), hostile).text(QStringLiteral("message"), QStringLiteral("x")));
    QVERIFY2(page.contains(QStringLiteral("&lt;b&gt;&amp;&quot;&#39;")), qPrintable(page));
    QVERIFY(!page.contains(hostile));
    // "{{{content}}}" takes only a fragment set as html: a text of that name never reaches the page.
    QTest::ignoreMessage(QtWarningMsg, "template layout: no html value content");
    const QString layout = server::http::renderTemplate(
        QStringLiteral("layout"), TemplateValues()
                                      .text(QStringLiteral("title"), QStringLiteral("t"))
                                      .html(QStringLiteral("nav"), QString())
                                      .text(QStringLiteral("content"), hostile));
    QVERIFY(!layout.contains(hostile));
    QVERIFY(!layout.contains(QStringLiteral("&lt;b&gt;")));
    const QString fragment = server::http::renderTemplate(
        QStringLiteral("layout"), TemplateValues()
                                      .text(QStringLiteral("title"), QStringLiteral("t"))
                                      .html(QStringLiteral("nav"), QString())
                                      .html(QStringLiteral("content"), QStringLiteral("<p>ok</p>")));
    QVERIFY(fragment.contains(QStringLiteral("<main>\n<p>ok</p>\n</main>")));
    QVERIFY(fragment.startsWith(QStringLiteral("<!DOCTYPE html>\n<html lang=\"tr\">")));
    // A cookie is set with every attribute it is given.
    server::http::Response r;
    server::http::CookieOptions o;
    o.secure = true;
    o.maxAgeSecs = 600;
    r.setCookie(QStringLiteral("oturum"), QStringLiteral("abc-123"), o);
    QCOMPARE(r.headers.size(), std::size_t(1));
    QCOMPARE(r.headers[0].second, QByteArray("oturum=abc-123; Path=/; Max-Age=600; HttpOnly; Secure; SameSite=Strict"));
}

void TestServerHttp::everyResponseCarriesTheHeaders_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("cacheControl");
    QTest::addColumn<QByteArray>("allow");

    QTest::newRow("health") << httpRequest("GET", "/healthz") << 200 << QByteArray("no-store") << QByteArray();
    QTest::newRow("unknown path") << httpRequest("GET", "/yok") << 404 << QByteArray("no-store") << QByteArray();
    QTest::newRow("wrong method") << httpRequest("POST", "/healthz", "x", "text/plain") << 405
                                  << QByteArray("no-store") << QByteArray("GET, HEAD");
    QTest::newRow("style sheet") << httpRequest("GET", "/static/site.css") << 200
                                 << QByteArray("public, max-age=3600") << QByteArray();
    QTest::newRow("no such static file") << httpRequest("GET", "/static/..%2Fhttp%2Ftemplates%2Flayout.html") << 404
                                         << QByteArray("no-store") << QByteArray();
    QTest::newRow("body over the cap") << httpRequest("POST", "/healthz", QByteArray(70000, 'x'), "text/plain") << 413
                                       << QByteArray("no-store") << QByteArray();
    QTest::newRow("head") << httpRequest("HEAD", "/healthz") << 200 << QByteArray("no-store") << QByteArray();
}

void TestServerHttp::everyResponseCarriesTheHeaders()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, cacheControl);
    QFETCH(QByteArray, allow);
    static WebServer web;
    static const bool started = web.start();
    QVERIFY2(started, qPrintable(web.process.log()));

    const HttpReply r = httpRaw(web.port(), request);
    QCOMPARE(r.status, status);
    QCOMPARE(r.header("content-security-policy"), kCsp);
    QCOMPARE(r.header("x-content-type-options"), QByteArray("nosniff"));
    QCOMPARE(r.header("referrer-policy"), QByteArray("no-referrer"));
    QCOMPARE(r.header("cache-control"), cacheControl);
    QCOMPARE(r.header("allow"), allow);
    if (request.startsWith("HEAD"))
        QVERIFY(r.body.isEmpty());
    else if (r.header("content-type").startsWith("text/html"))
        QVERIFY(r.body.contains("<html lang=\"tr\">"));
}

void TestServerHttp::healthFollowsTheStore()
{
    PgCluster pg;
    QVERIFY2(pg.start(), qPrintable(pg.errorString()));
    QVERIFY(pg.createDatabase(QStringLiteral("health")));
    WebServer web({}, pg.url(QStringLiteral("health")));
    QVERIFY2(web.start(), qPrintable(web.process.log()));
    QCOMPARE(httpGet(web.port(), "/healthz").status, 200);
    pg.stop();
    QCOMPARE(httpGet(web.port(), "/healthz").status, 503);
    QVERIFY2(pg.start(), qPrintable(pg.errorString()));
    // The store's lanes open their connections again by themselves.
    int status = 0;
    for (int i = 0; i < 100 && status != 200; ++i) {
        status = httpGet(web.port(), "/healthz").status;
        if (status != 200)
            QThread::msleep(100);
    }
    QCOMPARE(status, 200);
}

void TestServerHttp::bodyCap()
{
    WebServer web({QStringLiteral("--http-max-body"), QStringLiteral("256")});
    QVERIFY2(web.start(), qPrintable(web.process.log()));
    // At the cap the request is routed (there is no POST /healthz); one byte more is refused unread.
    QCOMPARE(httpPost(web.port(), "/healthz", QByteArray(256, 'x'), "text/plain").status, 405);
    const HttpReply over = httpPost(web.port(), "/healthz", QByteArray(257, 'x'), "text/plain");
    QCOMPARE(over.status, 413);
    QCOMPARE(over.header("connection"), QByteArray("close"));
    // A chunked body that grows past the cap is cut off.
    const QByteArray chunk = QByteArray::number(200, 16) + "\r\n" + QByteArray(200, 'x') + "\r\n";
    const HttpReply chunked = httpRaw(web.port(), "POST /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                                                  "Content-Type: text/plain\r\n\r\n" +
                                                      chunk + chunk + "0\r\n\r\n");
    QCOMPARE(chunked.status, -1);
}

void TestServerHttp::connectionsPerAddress()
{
    // One thread, so that the connections are taken in the order they came.
    WebServer web({QStringLiteral("--http-connections-per-address"), QStringLiteral("2"), QStringLiteral("--http-threads"),
                   QStringLiteral("1")});
    QVERIFY2(web.start(), qPrintable(web.process.log()));
    auto first = openWith(web.port(), "GET /healthz HTTP/1.1\r\n");
    auto second = openWith(web.port(), "GET /healthz HTTP/1.1\r\n");
    QVERIFY(first && second);
    auto third = openWith(web.port(), "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    QVERIFY(third);
    QByteArray got;
    QVERIFY(closedByServer(*third, &got));
    QCOMPARE(got, QByteArray());
    // The two it holds are served.
    first->write("Host: x\r\nConnection: close\r\n\r\n");
    QVERIFY(closedByServer(*first, &got));
    QCOMPARE(parseHttpReply(got).status, 200);
    // With one of them gone, another comes in.
    QCOMPARE(httpGet(web.port(), "/healthz").status, 200);
}

void TestServerHttp::slowRequestsAreNotServed()
{
    WebServer web({QStringLiteral("--http-timeout"), QStringLiteral("1")});
    QVERIFY2(web.start(), qPrintable(web.process.log()));
    // A connection that sends nothing is closed.
    auto idle = openWith(web.port());
    QVERIFY(idle);
    QByteArray got;
    QVERIFY(closedByServer(*idle, &got));
    QCOMPARE(got, QByteArray());
    // Headers that trickle in, never idle long, are not served once their time is up: 408, or
    // closed when a pause outlasted the idle time-out.
    auto slow = openWith(web.port(), "GET /healthz HTTP/1.1\r\nHost: x\r\n");
    QVERIFY(slow);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 1500 && slow->state() == QAbstractSocket::ConnectedState) {
        slow->write("X-Slow: 1\r\n");
        slow->waitForBytesWritten(1000);
        QThread::msleep(200);
    }
    slow->write("Connection: close\r\n\r\n");
    slow->waitForBytesWritten(1000);
    got.clear();
    QVERIFY(closedByServer(*slow, &got));
    const int status = parseHttpReply(got).status;
    QVERIFY2(status == 408 || status == -1, got.constData());
    // A request in time still is.
    QCOMPARE(httpGet(web.port(), "/healthz").status, 200);
}

void TestServerHttp::tls()
{
    QTemporaryDir dir;
    const QString cert = dir.filePath(QStringLiteral("cert.pem"));
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=localhost"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert});
    QVERIFY(openssl.waitForFinished(60000));
    QCOMPARE(openssl.exitCode(), 0);
    QVERIFY2(QSslSocket::supportsSsl(), "Qt has no TLS backend: the test cannot speak HTTPS");

    WebServer web({QStringLiteral("--http-cert"), cert, QStringLiteral("--http-key"), key});
    QVERIFY2(web.start(), qPrintable(web.process.log()));
    QVERIFY(web.process.log().contains(QStringLiteral("HTTP at https://127.0.0.1:")));
    const HttpReply r = httpRaw(web.port(), httpRequest("GET", "/healthz"), true);
    QCOMPARE(r.status, 200);
    QCOMPARE(r.header("content-security-policy"), kCsp);
    // Plain HTTP on the TLS port gets no HTTP reply.
    QCOMPARE(httpGet(web.port(), "/healthz").status, -1);
}

void TestServerHttp::certAndKeyGoTogether()
{
    QTemporaryDir dir;
    QProcess p;
    p.start(QStringLiteral(ZAZ_SERVER_EXE),
            {QStringLiteral("serve"), QStringLiteral("--config"), QStringLiteral("/dev/null"), QStringLiteral("--database"),
             dir.filePath(QStringLiteral("z.sqlite")), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
             QStringLiteral("--http"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--http-cert"),
             dir.filePath(QStringLiteral("cert.pem"))});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("--http-cert and --http-key go together")));
}

QTEST_GUILESS_MAIN(TestServerHttp)
#include "test_server_http.moc"
