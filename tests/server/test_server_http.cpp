// The server's HTTP listener over real sockets, against the real zazirod-server: the headers
// every response carries, the limits (body, connections per client, the request's deadline
// however slowly it comes), requests framed two ways, TLS and HSTS, health; the shop's API, the payment notice form and the metrics (in a server of the
// test's own process, whose clock the test moves); and the parsing and escaping the routes
// rely on.
#include "Client.h"
#include "HttpClient.h"
#include "LogCapture.h"
#include "ServerFixture.h"
#include "ServerProcess.h"

#include "BuildSettings.h"
#include "server/base/Metrics.h"
#include "server/http/Http.h"
#include "server/http/HttpServer.h"
#include "server/http/Templates.h"
#include "server/life/NickLife.h"
#include "support/Cp1254.h"

#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <mutex>

namespace {

using server::http::parseCookies;
using server::http::parseForm;

// Compared byte for byte in four tests here, so a changed order, blank or semicolon in the
// server's policy fails them all; a deliberate change of the policy is made in both places.
const QByteArray kCsp = "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; "
                        "frame-ancestors 'none'; base-uri 'none'";

// A server with HTTP on an ephemeral loopback port; `extra`: more options.
struct WebServer {
    // Declared before `process`, whose arguments are built from its path. Members are destroyed in
    // reverse order, so the directory with the database and outbox outlives the process object
    // that uses them.
    QTemporaryDir dir;
    ServerProcess process;
    // An empty `database` means a new SQLite file in `dir`; healthFollowsTheStore passes a
    // PostgreSQL URL instead. `extra` comes after the options set here, so a test can give one
    // again: connectionsPerAddress repeats `--http` with an IPv6 address.
    explicit WebServer(QStringList extra = {}, QString database = {})
        : process(database.isEmpty() ? dir.filePath(QStringLiteral("z.sqlite")) : database,
                  listsIn(dir.path()) +
                      QStringList{QStringLiteral("--outbox"), dir.filePath(QStringLiteral("outbox")),
                                  QStringLiteral("--http"), QStringLiteral("127.0.0.1:0")} +
                      extra)
    {
    }
    // The listener asks for port 0, so the system picks the real one and the process reports it. A
    // started process without an HTTP port counts as a failure. Until start() has run, port()
    // gives 0, which hstsFollowsTheChannel uses to tell whether a server is up.
    bool start() { return process.start() && process.httpPort() != 0; }
    quint16 port() const { return process.httpPort(); }
};

// A socket that has sent `bytes` and waits; from `from` when given, to `to`.
std::unique_ptr<QTcpSocket> openWith(quint16 port, const QByteArray &bytes = {}, const QHostAddress &from = {},
                                     const QHostAddress &to = QHostAddress(QHostAddress::LocalHost))
{
    // The caller owns the socket and must check for null, the result when binding or connecting
    // fails. A socket that is returned may still be refused: the system completes a TCP connection
    // before the server has taken it, so the connection limits show as a later close and not as a
    // null here.
    auto s = std::make_unique<QTcpSocket>();
    if (!from.isNull() && !s->bind(from))
        return nullptr;
    s->connectToHost(to, port);
    if (!s->waitForConnected(10000))
        return nullptr;
    if (!bytes.isEmpty()) {
        // write() only fills Qt's buffer, and no event loop runs here to empty it; without the
        // wait the bytes might not leave before the caller's next step.
        s->write(bytes);
        s->waitForBytesWritten(10000);
    }
    return s;
}

// Every application these tests add carries the same answers, and no test here looks at them
// again.
const SecurityCodeAnswers kCode{"ABC", "ABC", "ABC", "01", "02", "1990", "ABC"};

// A fixture serving HTTP with store lanes.
FixtureOptions withHttp()
{
    // The other options keep their defaults. Tests that need more, such as
    // refusedNoticesWriteOncePerFlush with its driver, change the returned copy before they build
    // the fixture from it.
    FixtureOptions o;
    o.storeReaders = 2;
    o.http = true;
    return o;
}

// An application of `nick` approved with `key`; `deadline` days to buy it.
bool approvedWithKey(ServerFixture &f, const QByteArray &nick, const QByteArray &mail, const QByteArray &key,
                     int deadlineDays = 4)
{
    // The application is added as confirmed, the state that approve() then takes further, and the
    // && skips the approval if adding failed. The store gets only the key's hash. The deadline
    // counts from the fixture's own clock, so a test lets it pass by moving `f.now`.
    return f.addApplication(nick, mail, "GIZLI5", kCode, QStringLiteral("confirmed")) &&
           f.store.approve(nick, f.now, f.now.addDays(deadlineDays), server::paymentKeyHash(key), {}) ==
               server::Store::StepResult::Done;
}

// One complete header line, as the request helpers take them. shopApi passes `token + "x"` for a
// wrong token and writes the Basic scheme out by hand.
QList<QByteArray> bearer(const QByteArray &token)
{
    return {"Authorization: Bearer " + token};
}

// The value of a Prometheus sample (its name with labels), or -1.
double sample(const QByteArray &text, const QByteArray &name)
{
    // The blank after the name makes the match exact: "zazirod_store_up" does not match a longer
    // name that begins the same way, nor the same name followed by labels. A name with labels must
    // therefore be given with its labels in the order the server prints them.
    for (const QByteArray &line : text.split('\n'))
        if (line.startsWith(name + ' '))
            return line.mid(name.size() + 1).toDouble();
    // A labelled counter may be missing until its first event, so callers comparing before and
    // after wrap this in std::max(0.0, ...): a missing counter then reads as 0, and one event
    // makes it 1.
    return -1;
}

// Whether the server closes the connection within `ms`, and what it sent before.
bool closedByServer(QTcpSocket &s, QByteArray *got, int ms = 20000)
{
    // Waits in slices of 200 ms because waitForReadyRead() returns false both for a slice without
    // data and for a closed connection; only the state tells the two apart. Bytes are appended to
    // `*got`, so a caller that reuses its buffer clears it first.
    QElapsedTimer t;
    t.start();
    while (s.state() == QAbstractSocket::ConnectedState && t.elapsed() < ms) {
        s.waitForReadyRead(200);
        *got += s.readAll();
    }
    *got += s.readAll();
    // False means the time ran out with the connection still open. The read just before takes what
    // arrived together with the close, also when the connection had ended before this was called.
    return s.state() != QAbstractSocket::ConnectedState;
}

// How many replies the bytes a server sent hold.
int repliesIn(const QByteArray &got)
{
    // Counts the starts of status lines. The blank after the version matters: a request line ends
    // in "HTTP/1.1" and a line break, so a request echoed back would not be taken for a reply.
    return int(got.count("HTTP/1.1 ")) + int(got.count("HTTP/1.0 "));
}

// Whether this machine has IPv6 on loopback.
bool haveIpv6Loopback()
{
    // Listens on a port the system picks, so it cannot collide with a server under test; the probe
    // closes when the function returns.
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6);
}

// `request` sent through `openssl s_client` speaking only `version` ("-tls1_1"), and what came
// back: status -1 when the handshake failed.
HttpReply overTlsVersion(quint16 port, const QString &version, const QByteArray &request)
{
    // An outside client is used because the version has to be forced to exactly one, old ones
    // included. Only the reply on standard output is judged, not the exit code of openssl.
    QProcess openssl;
    // The lowest security level, so that the client itself is willing to speak old versions.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("s_client"), QStringLiteral("-connect"), QStringLiteral("127.0.0.1:%1").arg(port),
                   version, QStringLiteral("-cipher"), QStringLiteral("DEFAULT:@SECLEVEL=0"), QStringLiteral("-quiet")});
    if (!openssl.waitForStarted(10000))
        return {};
    openssl.write(request);
    // Ends the input after the one request. With -quiet, s_client goes on reading after its input
    // has ended and prints no session or certificate details, so standard output holds the HTTP
    // reply and nothing before it.
    openssl.closeWriteChannel();
    // A client that hangs is killed, and the second wait lets it end before the QProcess is
    // destroyed.
    if (!openssl.waitForFinished(30000)) {
        openssl.kill();
        openssl.waitForFinished(5000);
        return {};
    }
    // After a refused handshake there is no output, and tls() expects that to parse as status -1.
    return parseHttpReply(openssl.readAllStandardOutput());
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot with a `_data` partner
// once for each row. Several tests keep their server in a static local, started by the first row
// and shared by the rest, so a row must leave that server able to serve the next one.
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
    void ambiguousFramingIsRefused_data();
    void ambiguousFramingIsRefused();
    void connectionCap_data();
    void connectionCap();
    void connectionsPerAddress_data();
    void connectionsPerAddress();
    void trustedProxyKeepsOthersCapped();
    void slowClientsAreCut_data();
    void slowClientsAreCut();
    void tls_data();
    void tls();
    void hstsFollowsTheChannel_data();
    void hstsFollowsTheChannel();
    void certAndKeyGoTogether();
    void forwardedAddresses_data();
    void forwardedAddresses();
    void shopApi();
    void paymentForm();
    void paymentFormThrottlesAnAddress();
    // Supplies the "driver" column that the test fetches, so that the same counts are checked on
    // each database driver the rows name.
    void refusedNoticesWriteOncePerFlush_data() { addDriverRows(); }
    void refusedNoticesWriteOncePerFlush();
    void metricsCount();
    void metricsForTheOperator();
    void requestLogIsBoundedPerAddress();
};

// The expected value carries two facts: a null string says the name must be absent, while an empty
// one says it is there without a value. The "" of "a name without a value" is empty but not null,
// which forms() relies on.
void TestServerHttp::forms_data()
{
    QTest::addColumn<QByteArray>("encoded");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected"); // a null string: the name is absent

    QTest::newRow("plus is a blank") << QByteArray("nick=a+b") << "nick" << "a b";
    QTest::newRow("%2B is a plus") << QByteArray("nick=a%2Bb") << "nick" << "a+b";
    // Each letter is two escaped bytes: %C4%9E is Ğ, %C3%BC is ü and %C5%9F is ş. The escapes have
    // to become bytes before those are read as UTF-8; decoding one escape at a time into
    // characters would give six wrong ones.
    QTest::newRow("UTF-8 letters") << QByteArray("nick=%C4%9E%C3%BC%C5%9F") << "nick" << QStringLiteral("Ğüş");
    // "%zz" has no hex digits and "%4" stops one short; both stay as typed, and the rest of the
    // value is not lost.
    QTest::newRow("a broken escape stays") << QByteArray("n=%zz%4") << "n" << "%zz%4";
    QTest::newRow("the first of a repeated name") << QByteArray("n=1&n=2") << "n" << "1";
    QTest::newRow("a name without a value") << QByteArray("a&b=2") << "a" << "";
    // Splitting at & and = has to come before unescaping. Then %26 and %3D end up inside the
    // value, giving n = "&x=y", and the later x=z stays a field of its own. The other way round, x
    // would be "y".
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
    // The presence is compared by itself because QString treats null and empty as equal: the
    // comparison below would pass for an absent name where an empty value was expected.
    QCOMPARE(fields.contains(name), !expected.isNull());
    QCOMPARE(fields.value(name), expected);
}

void TestServerHttp::cookies_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    QTest::newRow("second of two") << QByteArray("a=1; b=2") << "b" << "2";
    // Blanks are dropped around the name and around the value, not only after the semicolon.
    QTest::newRow("blanks around") << QByteArray("  a = 1 ;b=2") << "a" << "1";
    QTest::newRow("quoted") << QByteArray("s=\"xyz\"") << "s" << "xyz";
    QTest::newRow("first of a repeated name") << QByteArray("s=1; s=2") << "s" << "1";
    // Only the first = divides name from value, so a value with = in it, such as padded base64,
    // comes through whole.
    QTest::newRow("a value holding =") << QByteArray("s=a=b") << "s" << "a=b";
    // The name is compared as a whole: session_old stands first, and a search for the text
    // "session" would find it and return 1.
    QTest::newRow("a name that is a prefix") << QByteArray("session_old=1; session=2") << "session" << "2";
    QTest::newRow("absent") << QByteArray("a=1") << "s" << QString();
}

void TestServerHttp::cookies()
{
    QFETCH(QByteArray, header);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    // value() gives a null string for an absent name, and null equals empty here, so these rows do
    // not tell a missing cookie from one with an empty value.
    QCOMPARE(parseCookies(header).value(name), expected);
}

void TestServerHttp::templatesEscape()
{
    using server::http::TemplateValues;
    // Holds the five characters that can end a text or a quoted attribute in HTML. The expected
    // output also shows that each is escaped once: the & gives "&amp;", while the & of "&lt;" is
    // not escaped again.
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
    // Checked raw and escaped, since the text must be left out entirely. Escaping it in that place
    // would hide a template that was given the wrong kind of value.
    QVERIFY(!layout.contains(hostile));
    QVERIFY(!layout.contains(QStringLiteral("&lt;b&gt;")));
    const QString fragment = server::http::renderTemplate(
        QStringLiteral("layout"), TemplateValues()
                                      .text(QStringLiteral("title"), QStringLiteral("t"))
                                      .html(QStringLiteral("nav"), QString())
                                      .html(QStringLiteral("content"), QStringLiteral("<p>ok</p>")));
    // The same placeholder with a value set through html(): the fragment is inserted unchanged
    // between the two tags.
    QVERIFY(fragment.contains(QStringLiteral("<main>\n<p>ok</p>\n</main>")));
    QVERIFY(fragment.startsWith(QStringLiteral("<!DOCTYPE html>\n<html lang=\"tr\">")));
    // A cookie is set with every attribute it is given.
    server::http::Response r;
    // Only Secure and the age are asked for. The expected header also has Path=/, HttpOnly and
    // SameSite=Strict, so a caller gets those without naming them. The comparison is of the whole
    // text and so fixes the order of the attributes too.
    server::http::CookieOptions o;
    o.secure = true;
    o.maxAgeSecs = 600;
    r.setCookie(QStringLiteral("oturum"), QStringLiteral("abc-123"), o);
    QCOMPARE(r.headers.size(), std::size_t(1));
    QCOMPARE(r.headers[0].second, QByteArray("oturum=abc-123; Path=/; Max-Age=600; HttpOnly; Secure; SameSite=Strict"));
}

// The rows take different ways to an answer: a route, no route, a wrong method, a static file, a
// refused body and HEAD. The common headers have to be on each of them. An empty `allow` means
// that the header must not be there.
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
    // The one row with a response that may be cached, for an hour; everything else here is
    // no-store.
    QTest::newRow("style sheet") << httpRequest("GET", "/static/site.css") << 200
                                 << QByteArray("public, max-age=3600") << QByteArray();
    // Unescaped, the name would be ../http/templates/layout.html, outside the static files. It
    // gets the same 404 as a name that does not exist.
    QTest::newRow("no such static file") << httpRequest("GET", "/static/..%2Fhttp%2Ftemplates%2Flayout.html") << 404
                                         << QByteArray("no-store") << QByteArray();
    // This server runs without --http-max-body, so the row also holds the default cap below 70000
    // bytes; bodyCap sets its own and tests the exact edge.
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
    // Static, so one process serves all rows. `started` keeps the result of the single attempt: if
    // it fails, each row fails with the process's log and does not try to start it again.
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
    // Plain HTTP with no proxy named must not announce HSTS; tls and hstsFollowsTheChannel cover
    // the cases where it is sent.
    QCOMPARE(r.header("strict-transport-security"), QByteArray());
    // A reply to HEAD has the headers of the GET but no body. For the others, an answer that calls
    // itself HTML must be a page built on the Turkish layout, the error pages included.
    if (request.startsWith("HEAD"))
        QVERIFY(r.body.isEmpty());
    else if (r.header("content-type").startsWith("text/html"))
        QVERIFY(r.body.contains("<html lang=\"tr\">"));
}

void TestServerHttp::healthFollowsTheStore()
{
    // Declared before the server, so that it is destroyed after it and the server does not lose
    // its database while shutting down.
    PgCluster pg;
    QVERIFY2(pg.start(), qPrintable(pg.errorString()));
    QVERIFY(pg.createDatabase(QStringLiteral("health")));
    WebServer web({}, pg.url(QStringLiteral("health")));
    QVERIFY2(web.start(), qPrintable(web.process.log()));
    QCOMPARE(httpGet(web.port(), "/healthz").status, 200);
    pg.stop();
    // The first request after the stop must already say 503: the health route has to ask the store
    // and may not report what was true earlier.
    QCOMPARE(httpGet(web.port(), "/healthz").status, 503);
    QVERIFY2(pg.start(), qPrintable(pg.errorString()));
    // The store's lanes open their connections again by themselves.
    int status = 0;
    // At most 100 tries with 100 ms between them, so recovery has about ten seconds. The server is
    // not restarted; the same process must come back to 200.
    for (int i = 0; i < 100 && status != 200; ++i) {
        status = httpGet(web.port(), "/healthz").status;
        if (status != 200)
            QThread::msleep(100);
    }
    QCOMPARE(status, 200);
}

void TestServerHttp::bodyCap()
{
    // A small cap of its own, so that 256 and 257 bytes fall on either side of the edge.
    WebServer web({QStringLiteral("--http-max-body"), QStringLiteral("256")});
    QVERIFY2(web.start(), qPrintable(web.process.log()));
    // At the cap the request is routed (there is no POST /healthz); one byte more is refused unread.
    QCOMPARE(httpPost(web.port(), "/healthz", QByteArray(256, 'x'), "text/plain").status, 405);
    const HttpReply over = httpPost(web.port(), "/healthz", QByteArray(257, 'x'), "text/plain");
    QCOMPARE(over.status, 413);
    // The body was not read, so its bytes would be taken for the next request if the connection
    // stayed open.
    QCOMPARE(over.header("connection"), QByteArray("close"));
    // A chunked body that grows past the cap is cut off.
    const QByteArray chunk = QByteArray::number(200, 16) + "\r\n" + QByteArray(200, 'x') + "\r\n";
    const HttpReply chunked = httpRaw(web.port(), "POST /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                                                  "Content-Type: text/plain\r\n\r\n" +
                                                      chunk + chunk + "0\r\n\r\n");
    // No status at all, unlike the 413 above: the connection ends without a reply.
    QCOMPARE(chunked.status, -1);
}

void TestServerHttp::ambiguousFramingIsRefused_data()
{
    QTest::addColumn<QByteArray>("headers"); // of a POST whose body would hide the second request
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("ours"); // answered by the server, not by the library before it

    // 34 bytes long. The lengths in the rows are built on that: with five more bytes, either
    // "XXXXX" after it or the closing chunk "0\r\n\r\n" before it, the body is the 39 that the
    // headers name.
    const QByteArray smuggled = "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n";
    // Read with length 0, the GET is a request of its own; read with 39, it is part of the body.
    // Two programs that choose differently would disagree about where the next request starts, so
    // neither reading is taken.
    QTest::newRow("two Content-Length") << QByteArray("Content-Length: 0\r\nContent-Length: 39\r\n")
                                        << smuggled + "XXXXX" << 400 << true;
    // By its length the body is all 39 bytes, while by chunks it ends after the first five and the
    // GET follows.
    QTest::newRow("Content-Length and chunked")
        << QByteArray("Content-Length: 39\r\nTransfer-Encoding: chunked\r\n") << "0\r\n\r\n" + smuggled << 400 << true;
    // Both framings agree on five bytes here. It is refused all the same: having both headers is
    // enough, whatever they say.
    QTest::newRow("chunked and Content-Length")
        << QByteArray("Transfer-Encoding: chunked\r\nContent-Length: 5\r\n") << "0\r\n\r\n" + smuggled << 400 << true;
    QTest::newRow("chunked twice") << QByteArray("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n")
                                   << "0\r\n\r\n" + smuggled << 400 << true;
    QTest::newRow("a coding besides chunked") << QByteArray("Transfer-Encoding: gzip, chunked\r\n")
                                              << "0\r\n\r\n" + smuggled << 400 << true;
    QTest::newRow("a coding that is not chunked") << QByteArray("Transfer-Encoding: identity\r\n") << smuggled << 400
                                                  << true;
    // Some parsers accept a name with a blank before the colon and others ignore the line, so the
    // same bytes could have a body for one and none for the other.
    QTest::newRow("a blank before the colon") << QByteArray("Content-Length : 39\r\n") << smuggled << 400 << true;
    // The library parses Content-Length before the server sees the request.
    QTest::newRow("one Content-Length listing two") << QByteArray("Content-Length: 0, 39\r\n") << smuggled << 400
                                                    << false;
    // 23 digits, more than a 64-bit number can hold (about 1.8 times 10 to the 19th). It must not
    // wrap round to a small length.
    QTest::newRow("a Content-Length past any number")
        << QByteArray("Content-Length: 99999999999999999999999\r\n") << smuggled << 413 << false;
}

void TestServerHttp::ambiguousFramingIsRefused()
{
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(bool, ours);
    static WebServer web;
    static const bool started = web.start();
    QVERIFY2(started, qPrintable(web.process.log()));

    // Headers, body and the hidden request go out together, so the second request is already
    // waiting when the server decides about the first.
    auto s = openWith(web.port(), "POST /healthz HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n" + headers +
                                      "\r\n" + body);
    QVERIFY(s);
    QByteArray got;
    QVERIFY(closedByServer(*s, &got));
    // A refusal, and the connection closed: what came after the request is never answered.
    const HttpReply r = parseHttpReply(got);
    QCOMPARE(r.status, status);
    // The hidden GET asks for /healthz, which would answer 200, so a 200 anywhere in the bytes
    // shows that it was run.
    QVERIFY2(!got.contains("HTTP/1.1 200"), got.constData());
    // The number of replies and the headers are checked only where the server itself refuses; for
    // the library's answers the status, the close and the missing 200 are all that is asked.
    if (ours) {
        // With every header of ours. (The library's own answers have none: see HttpServer.cpp.)
        QVERIFY2(repliesIn(got) == 1, got.constData());
        QCOMPARE(r.header("content-security-policy"), kCsp);
        QCOMPARE(r.header("x-frame-options"), QByteArray("DENY"));
        QCOMPARE(r.header("connection"), QByteArray("close"));
    }
}

// Each row is a sequence, and the outcome for a peer depends on those before it. `admitted` has
// one sign per peer. No connection ends until the whole sequence has been offered.
void TestServerHttp::connectionCap_data()
{
    QTest::addColumn<int>("cap");
    QTest::addColumn<QString>("proxy");       // the exempt address, or empty
    QTest::addColumn<QStringList>("peers");   // connections, in the order they come
    QTest::addColumn<QString>("admitted");    // per peer: + taken, - refused

    const auto list = [](const char *text) { return QString::fromLatin1(text).split(QLatin1Char(' ')); };
    QTest::newRow("IPv4 by address") << 2 << QString() << list("10.0.0.1 10.0.0.1 10.0.0.2 10.0.0.1") << "+++-";
    QTest::newRow("an IPv4 client in its IPv6 form")
        << 2 << QString() << list("10.0.0.1 ::ffff:10.0.0.1 10.0.0.1") << "++-";
    // The first four groups, 64 bits, are equal in all three, so they share one count and the
    // third is over the cap of 2. A single IPv6 client commonly has a whole /64 to pick addresses
    // from, and counting each address would not hold it.
    QTest::newRow("IPv6 by /64") << 2 << QString() << list("2001:db8:5:6::1 2001:db8:5:6::2 2001:db8:5:6:ffff:1:2:3")
                                 << "++-";
    QTest::newRow("another /64 is another client")
        << 2 << QString() << list("2001:db8:5:6::1 2001:db8:5:6::2 2001:db8:5:7::1 2001:db8:5:6::9") << "+++-";
    QTest::newRow("the proxy is not counted") << 1 << "127.0.0.1" << list("127.0.0.1 127.0.0.1 127.0.0.1") << "+++";
    QTest::newRow("the proxy in its IPv6 form")
        << 1 << "127.0.0.1" << list("::ffff:127.0.0.1 127.0.0.1 ::ffff:127.0.0.1") << "+++";
    QTest::newRow("beside the proxy every other address keeps its cap")
        << 2 << "127.0.0.1" << list("127.0.0.2 127.0.0.1 127.0.0.2 127.0.0.1 127.0.0.2") << "++++-";
    // With a cap of 1, the proxy's two connections are free and ::2 takes the only place of the
    // /64, so ::3 is refused. The exemption compares the whole address, though the counting goes
    // by /64.
    QTest::newRow("an IPv6 proxy frees itself, not its /64")
        << 1 << "2001:db8::1" << list("2001:db8::1 2001:db8::1 2001:db8::2 2001:db8::3") << "+++-";
    // A cap of 0 switches the limit off; it does not refuse everyone.
    QTest::newRow("no cap") << 0 << QString() << list("10.0.0.1 10.0.0.1 10.0.0.1") << "+++";
}

void TestServerHttp::connectionCap()
{
    QFETCH(int, cap);
    QFETCH(QString, proxy);
    QFETCH(QStringList, peers);
    QFETCH(QString, admitted);
    // The loop indexes `admitted` by the peer's position, so a row with unequal lengths has to
    // stop here.
    QCOMPARE(admitted.size(), peers.size());
    // A null address stands for no proxy, so that no peer is exempt.
    server::http::ConnectionCap counter(cap, proxy.isEmpty() ? QHostAddress() : QHostAddress(proxy));
    QStringList held;
    for (qsizetype i = 0; i < peers.size(); ++i) {
        const QHostAddress peer(peers[i]);
        QVERIFY2(!peer.isNull(), qPrintable(peers[i]));
        const bool expected = admitted[i] == QLatin1Char('+');
        // The look before a connection is set up agrees with the count itself.
        QVERIFY2(counter.full(peer) == !expected, qPrintable(peers[i]));
        // The key is what release() needs later, and no key means refused. Exempt peers and those
        // under a cap of 0 get a key too, so the caller can treat every admitted connection alike.
        const std::optional<QString> key = counter.take(peer);
        QVERIFY2(key.has_value() == expected, qPrintable(QStringLiteral("%1 (connection %2)").arg(peers[i]).arg(i + 1)));
        if (key)
            held.append(*key);
    }
    // Every place comes back when the connections end.
    for (const QString &key : held)
        counter.release(key);
    // After one release for each key, no peer may find its count full, which would show a release
    // that went to another count than its take.
    for (const QString &p : peers)
        QVERIFY2(!counter.full(QHostAddress(p)), qPrintable(p));
}

void TestServerHttp::connectionsPerAddress_data()
{
    QTest::addColumn<QString>("listen");
    QTest::addColumn<QString>("client");
    QTest::newRow("IPv4") << "127.0.0.1:0" << "127.0.0.1";
    QTest::newRow("IPv6") << "[::1]:0" << "::1";
}

void TestServerHttp::connectionsPerAddress()
{
    QFETCH(QString, listen);
    QFETCH(QString, client);
    // Only the IPv6 row is skipped, and with a message, so that a machine without IPv6 does not
    // report a failure of the server.
    if (client.contains(QLatin1Char(':')) && !haveIpv6Loopback())
        QSKIP("this machine has no IPv6 loopback");
    const QHostAddress to(client);
    // One thread, so that the connections are taken in the order they came.
    WebServer web({QStringLiteral("--http"), listen, QStringLiteral("--http-connections-per-address"),
                   QStringLiteral("2"), QStringLiteral("--http-threads"), QStringLiteral("1")});
    QVERIFY2(web.start(), qPrintable(web.process.log()));
    // The request stops before its headers are complete, so the server has nothing to answer and
    // must keep the connection. Two such connections fill the cap of 2.
    auto first = openWith(web.port(), "GET /healthz HTTP/1.1\r\n", {}, to);
    auto second = openWith(web.port(), "GET /healthz HTTP/1.1\r\n", {}, to);
    QVERIFY(first && second);
    const QByteArray whole = "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    auto third = openWith(web.port(), whole, {}, to);
    QVERIFY(third);
    QByteArray got;
    // The socket did connect, since the system accepts before the server looks at the peer. The
    // refusal is a close without a byte sent, although the request was complete; the cap applies
    // to the connection and no request is read for it.
    QVERIFY(closedByServer(*third, &got));
    QCOMPARE(got, QByteArray());
    // The two it holds are served.
    first->write("Host: x\r\nConnection: close\r\n\r\n");
    // `got` is still empty from the third connection, as just checked, so it can be used again
    // without clearing.
    QVERIFY(closedByServer(*first, &got));
    QCOMPARE(parseHttpReply(got).status, 200);
    // With one of them gone, another comes in.
    got.clear();
    // Sent once, without a retry: the place must be free again by the time the first client has
    // seen its connection close and a new one arrives.
    auto fourth = openWith(web.port(), whole, {}, to);
    QVERIFY(fourth && closedByServer(*fourth, &got));
    QCOMPARE(parseHttpReply(got).status, 200);
}

void TestServerHttp::trustedProxyKeepsOthersCapped()
{
    // Both are loopback addresses of this machine, told apart by the source that openWith() binds
    // to. Only the first is named as the proxy.
    const QHostAddress proxy(QStringLiteral("127.0.0.1"));
    const QHostAddress direct(QStringLiteral("127.0.0.2"));
    WebServer web({QStringLiteral("--http-connections-per-address"), QStringLiteral("2"), QStringLiteral("--http-threads"),
                   QStringLiteral("1"), QStringLiteral("--http-trusted-proxy"), proxy.toString()});
    QVERIFY2(web.start(), qPrintable(web.process.log()));
    const QByteArray partial = "GET /healthz HTTP/1.1\r\n";
    const QByteArray whole = "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    // The proxy holds more connections than the cap, a client beside it two...
    std::vector<std::unique_ptr<QTcpSocket>> held;
    // Three for the proxy and two for the direct client, all held open by unfinished headers. The
    // proxy goes over the cap of 2 on purpose, and the direct client fills its own exactly.
    for (int i = 0; i < 3; ++i)
        held.push_back(openWith(web.port(), partial, proxy));
    for (int i = 0; i < 2; ++i)
        held.push_back(openWith(web.port(), partial, direct));
    for (const auto &s : held)
        QVERIFY(s);
    // ...and not one more: closed at once, unanswered.
    auto over = openWith(web.port(), whole, direct);
    QVERIFY(over);
    QByteArray got;
    QVERIFY(closedByServer(*over, &got));
    QCOMPARE(got, QByteArray());
    // The proxy is still served, for a client of its own too.
    got.clear();
    auto forwarded = openWith(web.port(),
                              "GET /healthz HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: 10.0.0.7\r\nConnection: close\r\n\r\n",
                              proxy);
    QVERIFY(forwarded && closedByServer(*forwarded, &got));
    QCOMPARE(parseHttpReply(got).status, 200);
}

void TestServerHttp::slowClientsAreCut_data()
{
    QTest::addColumn<QByteArray>("sent");     // at once
    QTest::addColumn<QByteArray>("trickled"); // then a byte every 300 ms while the connection lasts
    QTest::addColumn<int>("replies");         // answers before the connection is cut

    // At one byte every 300 ms, 100 bytes take 30 s. That is far beyond the deadline set in the
    // test, so a server that never cut would be noticed.
    const QByteArray endless(100, 'a');
    QTest::newRow("nothing") << QByteArray() << QByteArray() << 0;
    QTest::newRow("the request line") << QByteArray() << "GET /healthz?" + endless << 0;
    QTest::newRow("a header") << QByteArray("GET /healthz HTTP/1.1\r\nHost: x\r\n") << "X-Slow: " + endless << 0;
    // The headers arrive complete and announce 1000 bytes, of which at most 105 would come
    // ("nick=" and 100 more). The deadline thus has to cover the body as well as the headers.
    QTest::newRow("the body") << QByteArray("POST /odeme-bildirim HTTP/1.1\r\nHost: x\r\nContent-Type: "
                                            "application/x-www-form-urlencoded\r\nContent-Length: 1000\r\n\r\n")
                              << "nick=" + endless << 0;
    // The first request is whole and does not ask for a close, so it gets its one reply. The
    // second, slow one must have a deadline too, on a connection that has already proved useful.
    QTest::newRow("the next request on a kept-alive connection")
        << QByteArray("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n") << "GET /healthz HTTP/1.1\r\nX-Slow: " + endless << 1;
}

void TestServerHttp::slowClientsAreCut()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, trickled);
    QFETCH(int, replies);
    static WebServer web({QStringLiteral("--http-timeout"), QStringLiteral("1")});
    static const bool started = web.start();
    QVERIFY2(started, qPrintable(web.process.log()));

    // Never idle as long as the time-out, so only the request's own deadline ends it.
    auto s = openWith(web.port(), sent);
    QVERIFY(s);
    QByteArray got;
    // Besides waiting, this lets the socket work without an event loop. The pause also gives the
    // server time to answer the complete request in the keep-alive row.
    bool cut = s->waitForDisconnected(300);
    for (qsizetype i = 0; !cut && i < trickled.size(); ++i) {
        s->write(trickled.mid(i, 1));
        s->waitForBytesWritten(1000);
        // Sets the pace of the bytes and looks for the cut at once. The reply of the keep-alive
        // row is gathered while the loop runs, since it may come at any step.
        cut = s->waitForDisconnected(300);
        got += s->readAll();
    }
    // A client that sends nothing meets the idle time-out; the others must be cut while they
    // still send, long before they are done.
    if (trickled.isEmpty())
        cut = closedByServer(*s, &got);
    got += s->readAll();
    // Reached with `cut` false only if every byte was sent, or the silent client waited out
    // closedByServer(), and the server still had not closed.
    QVERIFY2(cut, "the connection outlived its deadline");
    // A slow request is cut without an answer, so the count stays at 0, or at 1 where an earlier
    // request on the connection was served.
    QVERIFY2(repliesIn(got) == replies, got.constData());
    // A request in time still is.
    QCOMPARE(httpGet(web.port(), "/healthz").status, 200);
}

// One version per row, forced on the client, so the result shows what the server accepts and not
// what the two would agree on.
void TestServerHttp::tls_data()
{
    QTest::addColumn<QString>("version"); // openssl s_client's
    QTest::addColumn<bool>("accepted");
    QTest::newRow("TLS 1.0") << "-tls1" << false;
    QTest::newRow("TLS 1.1") << "-tls1_1" << false;
    QTest::newRow("TLS 1.2") << "-tls1_2" << true;
    QTest::newRow("TLS 1.3") << "-tls1_3" << true;
}

void TestServerHttp::tls()
{
    QFETCH(QString, version);
    QFETCH(bool, accepted);
    // Static like the server, and declared before it: the certificate and key files stay in place
    // for all rows and are removed after the server is gone.
    static QTemporaryDir dir;
    static QString cert, key;
    static const bool made = selfSignedCertificate(dir.path(), &cert, &key);
    QVERIFY(made);
    // httpRaw() below speaks TLS through Qt, so without a backend its failure would look like the
    // server's.
    QVERIFY2(QSslSocket::supportsSsl(), "Qt has no TLS backend: the test cannot speak HTTPS");
    static WebServer web({QStringLiteral("--http-cert"), cert, QStringLiteral("--http-key"), key});
    static const bool started = web.start();
    QVERIFY2(started, qPrintable(web.process.log()));
    QVERIFY(web.process.log().contains(QStringLiteral("HTTP at https://127.0.0.1:")));

    const HttpReply r = overTlsVersion(web.port(), version, httpRequest("GET", "/healthz"));
    QCOMPARE(r.status, accepted ? 200 : -1);
    if (accepted) {
        QCOMPARE(r.header("content-security-policy"), kCsp);
        // 31536000 seconds are 365 days. The header appears here because the server itself ends
        // the TLS connection, with no proxy involved.
        QCOMPARE(r.header("strict-transport-security"), QByteArray("max-age=31536000"));
    }
    // Qt's own client, whatever it picks, and plain HTTP on the TLS port, which gets no HTTP reply.
    QCOMPARE(httpRaw(web.port(), httpRequest("GET", "/healthz"), true).status, 200);
    QCOMPARE(httpGet(web.port(), "/healthz").status, -1);
}

// A null `proto` sends no X-Forwarded-Proto. The header counts only when the connection itself
// comes from the named proxy; in the last two rows it says https and is ignored.
void TestServerHttp::hstsFollowsTheChannel_data()
{
    QTest::addColumn<bool>("proxyNamed");   // --http-trusted-proxy 127.0.0.1
    QTest::addColumn<QString>("from");
    QTest::addColumn<QByteArray>("proto");  // X-Forwarded-Proto, or none
    QTest::addColumn<bool>("hsts");

    QTest::newRow("the trusted proxy says https") << true << "127.0.0.1" << QByteArray("https") << true;
    QTest::newRow("the trusted proxy says HTTPS") << true << "127.0.0.1" << QByteArray("HTTPS") << true;
    QTest::newRow("the trusted proxy says http") << true << "127.0.0.1" << QByteArray("http") << false;
    QTest::newRow("the trusted proxy says nothing") << true << "127.0.0.1" << QByteArray() << false;
    // A proxy appends to what the client sent, so the last entry is the proxy's. Taking the first
    // would let any client decide; here the last is http, hence no HSTS.
    QTest::newRow("the client's word before the proxy's") << true << "127.0.0.1" << QByteArray("https, http") << false;
    QTest::newRow("another address says https") << true << "127.0.0.2" << QByteArray("https") << false;
    QTest::newRow("no proxy named") << false << "127.0.0.1" << QByteArray("https") << false;
}

void TestServerHttp::hstsFollowsTheChannel()
{
    QFETCH(bool, proxyNamed);
    QFETCH(QString, from);
    QFETCH(QByteArray, proto);
    QFETCH(bool, hsts);
    // Two servers, because the trusted proxy is a start option. Each starts when a row first needs
    // it: port() is 0 until then, and later rows find it running.
    static WebServer behindProxy({QStringLiteral("--http-trusted-proxy"), QStringLiteral("127.0.0.1")});
    static WebServer alone;
    WebServer &web = proxyNamed ? behindProxy : alone;
    if (web.port() == 0)
        QVERIFY2(web.start(), qPrintable(web.process.log()));
    // Tests for null and not for empty, as a header with an empty value would be another case than
    // no header.
    const QList<QByteArray> headers = proto.isNull() ? QList<QByteArray>() : QList<QByteArray>{"X-Forwarded-Proto: " + proto};
    const HttpReply r = httpRaw(web.port(), httpRequest("GET", "/healthz", {}, {}, headers), false, QHostAddress(from));
    QCOMPARE(r.status, 200);
    QCOMPARE(r.header("strict-transport-security"), hsts ? QByteArray("max-age=31536000") : QByteArray());
}

void TestServerHttp::certAndKeyGoTogether()
{
    QTemporaryDir dir;
    QProcess p;
    // Started directly, since the process is expected to end by itself. /dev/null as the
    // configuration keeps settings on this machine from supplying a key. No cert.pem is ever
    // written, and the error still has to be about the missing key, so the pair is checked before
    // the file matters.
    p.start(QStringLiteral(ZAZ_SERVER_EXE),
            {QStringLiteral("serve"), QStringLiteral("--config"), QStringLiteral("/dev/null"), QStringLiteral("--database"),
             dir.filePath(QStringLiteral("z.sqlite")), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
             QStringLiteral("--http"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--http-cert"),
             dir.filePath(QStringLiteral("cert.pem"))});
    QVERIFY(p.waitForFinished(30000));
    // A server that had started to serve would still be running, and the wait above would fail
    // after 30 s; the code 2 and the message then show that it was the options that stopped it.
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("--http-cert: http-cert needs http-key")));
}

void TestServerHttp::forwardedAddresses_data()
{
    QTest::addColumn<bool>("trusted");
    QTest::newRow("behind the trusted proxy") << true;
    QTest::newRow("no proxy named") << false;
}

void TestServerHttp::forwardedAddresses()
{
    QFETCH(bool, trusted);
    // A cap of 1, so a single unfinished request is enough to fill an address. Each row has a
    // server of its own because the options differ and one request is held open in it.
    QStringList options{QStringLiteral("--http-connections-per-address"), QStringLiteral("1")};
    if (trusted)
        options << QStringLiteral("--http-trusted-proxy") << QStringLiteral("127.0.0.1");
    WebServer web(options);
    QVERIFY2(web.start(), qPrintable(web.process.log()));
    const auto from = [](const QByteArray &forwarded) {
        return httpRequest("GET", "/healthz", {}, {}, {"X-Forwarded-For: " + forwarded});
    };
    // A request in hand for 10.0.0.5: its body has not all come.
    const QByteArray partial = "POST /odeme-bildirim HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: 10.0.0.5\r\n"
                               "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 100\r\n\r\nnick=";
    auto inHand = openWith(web.port(), partial);
    QVERIFY(inHand);
    // The listener's threads may take the probe before the request in hand, which is then the
    // one refused: it is sent again until it is the one held.
    const auto probeWhileHeld = [&](const QByteArray &forwarded, int refused) {
        // Starts at 0, which is neither of the two refusals asked for (429 and -1), so giving up
        // early cannot pass for one. Otherwise the last probe's status is returned.
        int status = 0;
        for (int i = 0; i < 100 && status != refused; ++i) {
            if (!inHand)
                inHand = openWith(web.port(), partial);
            if (!inHand)
                return 0;
            status = httpRaw(web.port(), from(forwarded)).status;
            // The probe was served, so the held request may have lost the race. A reply or a close
            // within 50 ms shows that it was refused, and it is then opened again in the next
            // round; if it is silent and connected, it is kept and only the probe is repeated.
            if (status != refused && (inHand->waitForReadyRead(50) || inHand->state() != QAbstractSocket::ConnectedState))
                inHand.reset();
        }
        return status;
    };
    if (trusted) {
        // Counted by the address the proxy appended, whatever the client wrote before it.
        QCOMPARE(probeWhileHeld("10.0.0.5", 429), 429);
        QCOMPARE(httpRaw(web.port(), from("10.0.0.9, 10.0.0.5")).status, 429);
        QCOMPARE(httpRaw(web.port(), from("10.0.0.5, 10.0.0.6")).status, 200);
        // A value that is no address must not be an error, nor be counted with 10.0.0.5.
        QCOMPARE(httpRaw(web.port(), from("nonsense")).status, 200);
    } else {
        // The header is the client's word: all come from 127.0.0.1, which holds its one connection.
        QCOMPARE(probeWhileHeld("10.0.0.6", -1), -1);
    }
}

void TestServerHttp::shopApi()
{
    ServerFixture f(withHttp());
    // The store takes a nick as Windows-1254 bytes, while the API speaks UTF-8; this is the same
    // nick that the JSON and the percent-encoded path below give in UTF-8.
    const QByteArray turkish = *cp1254::fromUnicode(QStringLiteral("@ĞÜLŞ"));
    QVERIFY(approvedWithKey(f, "@ALIM", "ALI@MAIL.COM", "KEY"));
    QVERIFY(approvedWithKey(f, turkish, "GUL@MAIL.COM", "KEY"));
    QVERIFY(f.addApplication("@BEKLE", "BEK@MAIL.COM", "GIZLI5", kCode, QStringLiteral("confirmed")));
    const QByteArray token(kTestShopToken);
    const QByteArray json = "application/json";
    struct Call {
        const char *what;
        QByteArray body;
        QList<QByteArray> headers;
        int status;
        QJsonObject reply; // the fields expected in it
    };
    const QList<Call> purchases{
        {"no token", R"({"nick":"@ALIM","reference":"S-1"})", {}, 401, {}},
        {"a wrong token", R"({"nick":"@ALIM","reference":"S-1"})", bearer(token + "x"), 401, {}},
        {"a token with another scheme", R"({"nick":"@ALIM","reference":"S-1"})", {"Authorization: Basic " + token}, 401, {}},
        {"malformed JSON", R"({"nick":"@ALIM",)", bearer(token), 400, {}},
        {"not an object", R"(["@ALIM","S-1"])", bearer(token), 400, {}},
        {"no reference", R"({"nick":"@ALIM"})", bearer(token), 400, {}},
        {"a nick that is no text", R"({"nick":7,"reference":"S-1"})", bearer(token), 400, {}},
        {"a terminal escape in the reference", R"({"nick":"@ALIM","reference":"S-1\u001b]0;x\u0007\u001b[2J"})",
         bearer(token), 400, {{"error", "a reference may not hold control characters"}}},
        {"a line break in the reference", R"({"nick":"@ALIM","reference":"S-1\nS-2"})", bearer(token), 400,
         {{"error", "a reference may not hold control characters"}}},
        {"an unknown nick", R"({"nick":"@YOKYOK","reference":"S-1"})", bearer(token), 404, {}},
        {"a nick no code page holds", R"({"nick":"@日本","reference":"S-1"})", bearer(token), 404, {}},
        {"not approved", R"({"nick":"@BEKLE","reference":"S-1"})", bearer(token), 409, {{"state", "confirmed"}}},
        {"bought", R"({"nick":"@alim","reference":"S-1"})", bearer(token), 200, {{"state", "bought"}, {"again", false}}},
        {"the same reference again", R"({"nick":"@ALIM","reference":"S-1"})", bearer(token), 200,
         {{"state", "bought"}, {"again", true}}},
        {"another reference", R"({"nick":"@ALIM","reference":"S-2"})", bearer(token), 409, {{"state", "bought"}}},
        {"a Turkish nick in UTF-8", "{\"nick\":\"@ĞÜLŞ\",\"reference\":\"S-3\"}", bearer(token), 200, {{"state", "bought"}}},
    };
    for (const Call &c : purchases) {
        const HttpReply r = httpPost(f.httpPort(), "/api/purchases", c.body, json, c.headers);
        QVERIFY2(r.status == c.status, qPrintable(QStringLiteral("%1: %2 %3").arg(c.what).arg(r.status).arg(QString::fromUtf8(r.body))));
        QCOMPARE(r.header("content-type"), QByteArray("application/json"));
        // Only the fields a row lists are compared; an empty list leaves the body open.
        for (auto it = c.reply.begin(); it != c.reply.end(); ++it)
            QVERIFY2(r.json().value(it.key()) == it.value(), c.what);
        // HTTP requires a 401 to name the scheme the client should use.
        if (c.status == 401)
            QCOMPARE(r.header("www-authenticate"), QByteArray("Bearer"));
    }
    // Bought by the shop: in the nick's life, with the shop as its actor.
    const auto audit = f.store.audit("@ALIM");
    QVERIFY(audit && !audit->empty());
    // Joined into one text, so that a failure shows both parts. back() is the last entry of the
    // life, here the purchase and not one of the refused attempts.
    QCOMPARE(audit->back().actor + QLatin1Char(' ') + audit->back().action, QStringLiteral("shop bought"));

    // The path accepts the @ both escaped and bare. A reply without a `state` gives an empty
    // string, which is what the rows for 404 and 401 expect.
    const struct {
        const char *what;
        QByteArray path;
        QList<QByteArray> headers;
        int status;
        QString state;
    } states[]{
        {"bought", "/api/applications/%40ALIM", bearer(token), 200, QStringLiteral("bought")},
        {"in percent-encoded UTF-8", "/api/applications/%40%C4%9E%C3%9CL%C5%9E", bearer(token), 200, QStringLiteral("bought")},
        {"confirmed", "/api/applications/@BEKLE", bearer(token), 200, QStringLiteral("confirmed")},
        {"unknown", "/api/applications/%40YOKYOK", bearer(token), 404, QString()},
        {"no token", "/api/applications/%40ALIM", {}, 401, QString()},
    };
    for (const auto &c : states) {
        const HttpReply r = httpGet(f.httpPort(), c.path, c.headers);
        QVERIFY2(r.status == c.status, c.what);
        QCOMPARE(r.json().value(QStringLiteral("state")).toString(), c.state);
    }
    // A store that cannot look the nick up is not saying it is unknown.
    {
        // Opened and closed in a scope of its own, because QSqlDatabase::removeDatabase() needs
        // every object that uses the connection to be gone.
        QSqlDatabase own = f.ownConnection(QStringLiteral("breaker"));
        QVERIFY(own.open());
        // With the table renamed, the database still answers but the lookup fails. A 404 would
        // tell the shop that the nick does not exist, so 503 is the answer.
        QVERIFY(QSqlQuery(own).exec(QStringLiteral("ALTER TABLE applications RENAME TO applications_away")));
        own.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("breaker"));
    QCOMPARE(httpGet(f.httpPort(), "/api/applications/%40ALIM", bearer(token)).status, 503);
}

void TestServerHttp::paymentForm()
{
    ServerFixture f(withHttp());
    QVERIFY(approvedWithKey(f, "@ALIM", "ALI@MAIL.COM", "ABCD-EFGH-JKMN"));
    // The same key as @ALIM but only one day to buy, where @ALIM has the default four. Moving the
    // clock two days ahead lapses this one alone, which is why lapse() must report exactly 1.
    QVERIFY(approvedWithKey(f, "@GEC", "GEC@MAIL.COM", "ABCD-EFGH-JKMN", 1));
    QVERIFY(f.addApplication("@BEKLE", "BEK@MAIL.COM", "GIZLI5", kCode, QStringLiteral("confirmed")));
    // @GEC was not bought in time.
    f.now = f.now.addDays(2);
    QCOMPARE(*f.store.lapse(f.now, {}), 1);

    const HttpReply empty = httpGet(f.httpPort(), "/odeme-bildirim");
    QCOMPARE(empty.status, 200);
    QVERIFY(empty.body.contains("<form class=\"stacked\" method=\"post\" action=\"/odeme-bildirim\""));
    QCOMPARE(empty.header("content-security-policy"), kCsp);

    // This text would be markup if written unescaped, and is sent as a nick in the last row.
    const QString hostile = QStringLiteral("<b>&\"'");
    const struct {
        const char *what;
        QString nick, key, amount, date;
        int status;
        QString says;
        QString reference = QStringLiteral("HAVALE-7 <x>");
        QString note = QStringLiteral("Şubeden yatırdım");
    } cases[]{
        {"a field left empty", QStringLiteral("@ALIM"), QStringLiteral("ABCDEFGHJKMN"), QString(), QStringLiteral("2026-12-02"), 400,
         QStringLiteral("hepsi doldurulmalı")},
        {"an amount in words", QStringLiteral("@ALIM"), QStringLiteral("ABCDEFGHJKMN"), QStringLiteral("yüz"), QStringLiteral("2026-12-02"), 400,
         QStringLiteral("Tutarı rakamla")},
        {"a day to come", QStringLiteral("@ALIM"), QStringLiteral("ABCDEFGHJKMN"), QStringLiteral("150"), QStringLiteral("2027-01-10"), 400,
         QStringLiteral("Ödeme tarihini")},
        {"a wrong key", QStringLiteral("@ALIM"), QStringLiteral("ABCD-EFGH-JKMM"), QStringLiteral("150"), QStringLiteral("2026-12-02"), 200,
         QStringLiteral("Ödeme anahtarı yanlış")},
        {"an unknown nick", QStringLiteral("@YOKYOK"), QStringLiteral("ABCDEFGHJKMN"), QStringLiteral("150"), QStringLiteral("2026-12-02"), 200,
         QStringLiteral("Bu nickle bir başvuru bulunamadı")},
        {"not approved", QStringLiteral("@BEKLE"), QStringLiteral("ABCDEFGHJKMN"), QStringLiteral("150"), QStringLiteral("2026-12-02"), 200,
         QStringLiteral("henüz onaylanmadı")},
        {"lapsed", QStringLiteral("@GEC"), QStringLiteral("ABCDEFGHJKMN"), QStringLiteral("150"), QStringLiteral("2026-12-02"), 200,
         QStringLiteral("satın alma süresi doldu")},
        // Terminal escapes would reach the operator's audit.
        {"a terminal escape in the reference", QStringLiteral("@ALIM"), QStringLiteral("ABCDEFGHJKMN"), QStringLiteral("150"),
         QStringLiteral("2026-12-02"), 400, QStringLiteral("denetim karakteri"), QStringLiteral("H-7\x1b]0;x\x07\x1b[2J")},
        {"a line break in the reference", QStringLiteral("@ALIM"), QStringLiteral("ABCDEFGHJKMN"), QStringLiteral("150"),
         QStringLiteral("2026-12-02"), 400, QStringLiteral("denetim karakteri"), QStringLiteral("H-7\r\nsahte satır")},
        {"a terminal escape in the note", QStringLiteral("@ALIM"), QStringLiteral("ABCDEFGHJKMN"), QStringLiteral("150"),
         QStringLiteral("2026-12-02"), 400, QStringLiteral("denetim karakteri"), QStringLiteral("H-7"), QStringLiteral("\x1b[2J")},
        {"the right key, typed loosely", QStringLiteral("@alim"), QStringLiteral("abcd efgh jkmn"), QStringLiteral("150,50"),
         QStringLiteral("02.12.2026"), 200, QStringLiteral("Ödeme bildiriminiz alındı")},
        {"sent again", QStringLiteral("@ALIM"), QStringLiteral("ABCDEFGHJKMN"), QStringLiteral("150,50"), QStringLiteral("2026-12-02"), 200,
         QStringLiteral("Ödeme bildiriminiz güncellendi")},
        {"a nick of markup", hostile, QStringLiteral("ABCDEFGHJKMN"), QStringLiteral("1"), QStringLiteral("2026-12-02"), 200,
         QStringLiteral("value=\"&lt;b&gt;&amp;&quot;&#39;\"")},
    };
    // Faults in the form give 400. A form that is filled in properly but does not match an
    // application gives 200, with the reason on the page.
    for (const auto &c : cases) {
        const QByteArray body = formBody({{"nick", c.nick},
                                          {"anahtar", c.key},
                                          {"referans", c.reference},
                                          {"tutar", c.amount},
                                          {"tarih", c.date},
                                          {"not", c.note}});
        const HttpReply r = httpPost(f.httpPort(), "/odeme-bildirim", body, "application/x-www-form-urlencoded");
        const QString page = QString::fromUtf8(r.body);
        QVERIFY2(r.status == c.status, qPrintable(QStringLiteral("%1: %2").arg(c.what).arg(r.status)));
        // The text is what tells the 200 rows apart, since a refused notice and an accepted one
        // have the same status.
        QVERIFY2(page.contains(c.says), qPrintable(QStringLiteral("%1: %2").arg(c.what, page)));
        // What was typed comes back as text, never as markup; the key never comes back.
        QVERIFY2(!page.contains(QStringLiteral("<x>")) && !page.contains(hostile), c.what);
        // Looked for exactly as it was typed. Each row needs a key, as every page contains the
        // empty string and an empty key would fail here.
        QVERIFY2(!page.contains(c.key), c.what);
    }
    const auto notice = f.store.paymentNoticeOf("@ALIM");
    QVERIFY(notice.ok() && *notice);
    const auto &stored = *notice;
    // Stored as typed, with the angle brackets: escaping belongs to the page and not to the data.
    // The amount keeps its comma, and the date is in the year-first form.
    QCOMPARE(stored->reference, QStringLiteral("HAVALE-7 <x>"));
    QCOMPARE(stored->amount, QStringLiteral("150,50"));
    QCOMPARE(stored->paidOn, QStringLiteral("2026-12-02"));
    QCOMPARE(stored->note, QStringLiteral("Şubeden yatırdım"));
    // The address of the connection, as no proxy is named in this test.
    QCOMPARE(stored->sender, QStringLiteral("127.0.0.1"));
}

void TestServerHttp::paymentFormThrottlesAnAddress()
{
    ServerFixture f(withHttp());
    // Wrong keys for two nicks, so that neither nick alone reaches the limit.
    QVERIFY(approvedWithKey(f, "@BIR", "BIR@MAIL.COM", "ABCDEFGHJKMN"));
    QVERIFY(approvedWithKey(f, "@IKI", "IKI@MAIL.COM", "ABCDEFGHJKMN"));
    // Without `from` the request comes from the usual loopback address, and with it from the one
    // given. The reference, amount and date are valid throughout, so only the key and the address
    // decide.
    const auto send = [&](const QString &nick, const QString &key, const QHostAddress &from = {}) {
        return httpPost(f.httpPort(), "/odeme-bildirim",
                        formBody({{"nick", nick}, {"anahtar", key}, {"referans", QStringLiteral("R")},
                                  {"tutar", QStringLiteral("1")}, {"tarih", QStringLiteral("2026-12-01")}}),
                        "application/x-www-form-urlencoded", {}, from);
    };
    // Read from the settings' default, so the test follows if the number changes.
    const int limit = server::LifeSettings{}.noticeFailures;
    // Odd turns go to @BIR and even ones to @IKI, so each nick has about half of the failures
    // while the address has them all. Up to the limit the answer stays 200.
    for (int i = 0; i < limit; ++i)
        QCOMPARE(send(i % 2 ? QStringLiteral("@BIR") : QStringLiteral("@IKI"), QStringLiteral("WRONGWRONGWR")).status, 200);
    // Refused, the right key too, from this address; another address is served.
    const HttpReply refused = send(QStringLiteral("@BIR"), QStringLiteral("ABCDEFGHJKMN"));
    QCOMPARE(refused.status, 429);
    QVERIFY(refused.body.contains("Çok fazla hatalı deneme"));
    // The same nick and key as the refused call, from elsewhere: it was the address that was
    // blocked and not the nick.
    const HttpReply other = send(QStringLiteral("@BIR"), QStringLiteral("ABCDEFGHJKMN"), QHostAddress(QStringLiteral("127.0.0.2")));
    QCOMPARE(other.status, 200);
    QVERIFY(other.body.contains("Ödeme bildiriminiz alındı"));
}

void TestServerHttp::refusedNoticesWriteOncePerFlush()
{
    // A flood of wrong keys and unknown nicks, each from a new address: the store's writer does
    // nothing for them until the failures are flushed, and then one piece of work writes them all.
    QFETCH(Driver, driver);
    FixtureOptions o = withHttp();
    o.driver = driver;
    ServerFixture f(o);
    QVERIFY(approvedWithKey(f, "@BIR", "BIR@MAIL.COM", "ABCDEFGHJKMN"));
    const auto send = [&](const QString &nick, const QString &key, int from) {
        return httpPost(f.httpPort(), "/odeme-bildirim",
                        formBody({{"nick", nick}, {"anahtar", key}, {"referans", QStringLiteral("R")},
                                  {"tutar", QStringLiteral("1")}, {"tarih", QStringLiteral("2026-12-01")}}),
                        "application/x-www-form-urlencoded", {},
                        QHostAddress(QStringLiteral("127.0.2.%1").arg(from)));
    };
    // Read directly from the process's metrics, which the fixture's server shares; going through
    // /metrics would add an HTTP request to what is measured.
    const auto writes = [] {
        return sample(server::metrics().text().toUtf8(), "zazirod_store_jobs_total{lane=\"writer\"}");
    };
    // A failed query returns its error text in place of the number, so the comparison fails and
    // shows why. The inner scope ends the query and the connection object before removeDatabase().
    const auto rows = [&] {
        QString n;
        {
            QSqlDatabase db = f.ownConnection(QStringLiteral("rows"));
            QSqlQuery q(db);
            n = q.exec(QStringLiteral("SELECT COUNT(*) FROM failures")) && q.next() ? q.value(0).toString()
                                                                                    : q.lastError().text();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("rows"));
        return n;
    };
    const int limit = server::LifeSettings{}.noticeFailures;
    // One short of the limit, so that @BIR is not blocked during the flood and each wrong key is
    // really checked.
    const int wrongKeys = limit - 1, unknown = 40;
    // Taken after the application was added and approved, since those are writes too. The check
    // that follows catches a missing counter, whose -1 would otherwise make equal values look like
    // success.
    const double before = writes();
    QVERIFY(before >= 0);
    for (int i = 0; i < wrongKeys + unknown; ++i) {
        const HttpReply r = i < wrongKeys ? send(QStringLiteral("@BIR"), QStringLiteral("WRONGWRONGWR"), i + 1)
                                          : send(QStringLiteral("@YOK%1").arg(i), QStringLiteral("WRONGWRONGWR"), i + 1);
        QCOMPARE(r.status, 200);
        QVERIFY(r.body.contains(i < wrongKeys ? "anahtarı yanlış" : "bulunamadı"));
    }
    // Neither the counter nor the table has moved, so the failures are held in memory up to this
    // point.
    QCOMPARE(writes(), before);
    QCOMPARE(rows(), QStringLiteral("0"));
    QVERIFY(f.flushFailures());
    QCOMPARE(writes(), before + 1);
    // A sender's row for each, and the nick's for each wrong key.
    QCOMPARE(rows(), QString::number(unknown + 2 * wrongKeys));
    QVERIFY(f.flushFailures()); // nothing new: no work
    QCOMPARE(writes(), before + 1);
    // Written, they still count: the nick's last wrong key, then even the right one waits.
    QVERIFY(send(QStringLiteral("@BIR"), QStringLiteral("WRONGWRONGWR"), 200).body.contains("anahtarı yanlış"));
    // The nick has reached the limit with the call before. Address 201 is new and the key is
    // right, so only the failures counted for the nick can cause this 429.
    QCOMPARE(send(QStringLiteral("@BIR"), QStringLiteral("ABCDEFGHJKMN"), 201).status, 429);
}

void TestServerHttp::metricsCount()
{
    ServerFixture f(withHttp());
    // Gives an empty text for a wrong status or content type, so the check for emptiness covers
    // both.
    const auto scrape = [&] {
        const HttpReply r = httpGet(f.httpPort(), "/metrics");
        return r.status == 200 && r.header("content-type").startsWith("text/plain; version=0.0.4") ? r.body : QByteArray();
    };
    // Also makes the server take its counts from the store for the first time, which the
    // comparison of `pending` below depends on.
    const QByteArray before = scrape();
    QVERIFY(!before.isEmpty());
    QCOMPARE(sample(before, "zazirod_store_up"), 1.0);
    const QByteArray registered = "zazirod_requests_total{command=\"registration\",code=\"100\"}";
    const QByteArray pending = "zazirod_applications{state=\"pending\"}";
    const QByteArray latency = "zazirod_request_duration_seconds_count{command=\"108\"}";
    const QByteArray waiting = "zazirod_outbox_mails{state=\"waiting\"}";
    const QByteArray sent = "zazirod_outbox_mails{state=\"sent\"}";

    Client c(f.port());
    QVERIFY(c.connected());
    c.send(protocol::encodeRequest(testreq::registration("@SAYAC", "SAY@MAIL.COM")));
    // The server closes after its reply, so once the connection is closed `received` is complete.
    QVERIFY(QTest::qWaitFor([&] { return c.closed; }, 10000));
    QCOMPARE(replyCode(c.received), 100);
    // The confirmation mail goes out, and then counts as sent.
    QTRY_VERIFY(!f.mails().isEmpty());

    // The store's counts are taken at most every 10 s, however often it is scraped; the
    // process's own counters are always now.
    const QByteArray soon = scrape();
    // The fixture's clock has not moved, so the count of pending applications is still the earlier
    // one, although a registration was stored. The request counter belongs to the process and has
    // already gone up.
    QCOMPARE(sample(soon, pending), sample(before, pending));
    QCOMPARE(sample(soon, registered), std::max(0.0, sample(before, registered)) + 1);
    f.now = f.now.addSecs(10);
    QByteArray after;
    // Each try scrapes and compares; if the mail does not yet count as sent, the clock goes on by
    // 10 s and the expression is false. Without that step every retry would see the same kept
    // counts, because the time between counts is measured on the test's clock.
    QTRY_VERIFY((after = scrape(), sample(after, sent) == std::max(0.0, sample(before, sent)) + 1) ||
                (f.now = f.now.addSecs(10), false));
    QCOMPARE(sample(after, registered), std::max(0.0, sample(before, registered)) + 1);
    QCOMPARE(sample(after, latency), std::max(0.0, sample(before, latency)) + 1);
    QCOMPARE(sample(after, pending), sample(before, pending) + 1);
    QCOMPARE(sample(after, waiting), 0.0);
    // Every bucket holds at most the count; the last holds them all.
    QCOMPARE(sample(after, "zazirod_request_duration_seconds_bucket{command=\"108\",le=\"+Inf\"}"), sample(after, latency));
    // The scrape's own connection is open while it is being answered, so there is at least one.
    QVERIFY(sample(after, "zazirod_connections_open{port=\"http\"}") >= 1);
}

void TestServerHttp::metricsForTheOperator()
{
    ServerFixture f(withHttp());
    const auto scrape = [&] { return httpGet(f.httpPort(), "/metrics").body; };
    const QByteArray oldest = "zazirod_oldest_pending_approval_seconds";
    QByteArray m = scrape();
    // Version and schema are in the labels and the value is a constant 1. The sample is found only
    // if both labels match this build.
    QCOMPARE(sample(m, QStringLiteral("zazirod_build_info{version=\"%1\",schema=\"%2\"}")
                           .arg(QStringLiteral(ZAZ_VERSION))
                           .arg(server::Store::kSchemaVersion)
                           .toUtf8()),
             1.0);
    QCOMPARE(sample(m, oldest), 0.0); // none waits

    // Two wait for approval; the older one counts, by when it was confirmed, not registered.
    QVERIFY(f.addApplication("@BEKLER", "BEK@MAIL.COM", "GIZLI5", kCode, QStringLiteral("pending")));
    // The older application is confirmed 7200 s after it was registered. After another 600 s the
    // second one is added, and 3600 s later the older has waited 600 + 3600 = 4200 s. Counted from
    // its registration it would be 11400.
    f.now = f.now.addSecs(7200);
    QVERIFY(f.store.confirm("@BEKLER", "BEK@MAIL.COM", f.now, f.now.addDays(-1)) ==
            server::Store::ConfirmResult::Confirmed);
    f.now = f.now.addSecs(600);
    QVERIFY(f.addApplication("@SONRA", "SON@MAIL.COM", "GIZLI5", kCode, QStringLiteral("confirmed")));
    f.now = f.now.addSecs(3600);
    QCOMPARE(sample(scrape(), oldest), 4200.0);
    // Between two counts the age goes on growing.
    f.now = f.now.addSecs(5);
    // The count taken a moment ago is kept, yet the age is worked out for the present, from the
    // time the oldest was confirmed: 4200 + 5.
    QCOMPARE(sample(scrape(), oldest), 4205.0);
    // The older one approved, the other is the oldest once the counts are taken again.
    QCOMPARE(f.store.approve("@BEKLER", f.now), server::Store::StepResult::Done);
    // Approved, but still reported, as only 5 s have passed since the last count. Ten seconds
    // later the counts are renewed, and @SONRA has then waited 3600 + 5 + 10 = 3615 s.
    QCOMPARE(sample(scrape(), oldest), 4205.0);
    f.now = f.now.addSecs(10);
    QCOMPARE(sample(scrape(), oldest), 3615.0);

    // HTTP requests by route: the route's path or prefix, never the path asked for.
    const auto http = [](const QByteArray &text, const char *route, int code) {
        return std::max(0.0, sample(text, QStringLiteral("zazirod_http_requests_total{route=\"%1\",code=\"%2\"}")
                                              .arg(QLatin1String(route))
                                              .arg(code)
                                              .toUtf8()));
    };
    const QByteArray before = scrape();
    QCOMPARE(httpGet(f.httpPort(), "/healthz").status, 200);
    // Three different paths without a route all go to the one label "other". A label for each path
    // would let clients create series without end.
    for (const char *path : {"/yok", "/yok/daha", "/baska"})
        QCOMPARE(httpGet(f.httpPort(), path).status, 404);
    QCOMPARE(httpGet(f.httpPort(), "/static/yok.css").status, 404);
    // The wizard's requests by their code.
    Client c(f.port());
    QVERIFY(c.connected());
    c.send(protocol::encodeRequest(testreq::registration("@SURE", "SURE@MAIL.COM")));
    QVERIFY(QTest::qWaitFor([&] { return c.closed; }, 10000));
    Client d(f.port());
    QVERIFY(d.connected());
    d.send(protocol::encodeRequest(testreq::confirmation("@SURE", "SURE@MAIL.COM")));
    QVERIFY(QTest::qWaitFor([&] { return d.closed; }, 10000));
    const QByteArray after = scrape();
    QCOMPARE(http(after, "/healthz", 200), http(before, "/healthz", 200) + 1);
    QCOMPARE(http(after, "other", 404), http(before, "other", 404) + 3);
    QCOMPARE(http(after, "/static/", 404), http(before, "/static/", 404) + 1);
    // A scrape is counted once it has been answered, so its own text does not include it: `after`
    // shows the scrape that gave `before`, and nothing of itself.
    QCOMPARE(http(after, "/metrics", 200), http(before, "/metrics", 200) + 1); // the scrape before this one
    // Covers the unknown paths and also /static/yok.css, which may appear only under its prefix.
    QVERIFY(!after.contains("/yok"));
    // One registration and one confirmation were sent above, so each of the two commands must have
    // gone up by exactly one.
    for (const char *command : {"108", "109"}) {
        const auto count = [&](const QByteArray &text) {
            return std::max(0.0, sample(text, QByteArray("zazirod_request_duration_seconds_count{command=\"") + command + "\"}"));
        };
        QCOMPARE(count(after), count(before) + 1);
        QCOMPARE(sample(after, QByteArray("zazirod_request_duration_seconds_bucket{command=\"") + command + "\",le=\"+Inf\"}"),
                 count(after));
        // A missing sum would read as -1; its size depends on the machine and is not checked.
        QVERIFY(sample(after, QByteArray("zazirod_request_duration_seconds_sum{command=\"") + command + "\"}") >= 0);
    }

    // Every series the shipped alert rules and dashboard name is one the server gives.
    QSet<QString> exposed;
    // The name ends at the brace when there are labels and otherwise at the blank before the
    // value. Lines that start with # are help and type texts. Histograms are listed under the full
    // names of their parts, such as those ending in _bucket or _sum.
    for (const QByteArray &line : after.split('\n'))
        if (!line.isEmpty() && !line.startsWith('#'))
            exposed << QString::fromLatin1(line.left(line.indexOf(line.contains('{') ? '{' : ' ')));
    for (const char *file : {"prometheus-rules.yml", "grafana-dashboard.json"}) {
        QFile shipped(QStringLiteral(ZAZ_SOURCE_DIR "/packaging/server/") + QLatin1String(file));
        QVERIFY2(shipped.open(QIODevice::ReadOnly), file);
        const QString text = QString::fromUtf8(shipped.readAll());
        QStringList named;
        // Picks names out of the raw text of both files, whatever their format, so the expressions
        // in them need no parsing. Lower-case letters and underscores make up a name; a digit
        // would end it early.
        for (const auto &match : QRegularExpression(QStringLiteral("\\bzazirod_[a-z_]+")).globalMatch(text))
            named << match.captured();
        // Guards against an empty file or a pattern that stopped matching, for which the loop
        // below would pass without checking anything.
        QVERIFY2(named.size() >= 5, file);
        for (const QString &name : named)
            QVERIFY2(exposed.contains(name), qPrintable(QStringLiteral("%1 uses %2, which /metrics does not give")
                                                             .arg(QLatin1String(file), name)));
    }
}

void TestServerHttp::requestLogIsBoundedPerAddress()
{
    FixtureOptions o = withHttp();
    o.logLinesPerAddress = 20;
    o.logIntervalMs = 10000;
    // The interval is then measured by `logClockMs`, which only the test moves, so a slow machine
    // cannot end it in the middle of the flood.
    o.logClockOfTheTest = true;
    ServerFixture f(o);
    CategoryLog log("zazirod.http.requests");
    // Matches lines that end in the address, with its dots escaped and a blank before it. The line
    // that sums up what was left out has the address in the middle and is not counted here.
    const auto from = [&log](const QString &address) {
        return log.lines().filter(QRegularExpression(QStringLiteral(" %1$").arg(QRegularExpression::escape(address))));
    };
    const QHostAddress other(QStringLiteral("127.0.0.2"));
    const QByteArray nothing = httpRequest("GET", "/yok");
    // A flood of requests for nothing from one address within one interval.
    for (int i = 0; i < 60; ++i)
        QCOMPARE(httpRaw(f.httpPort(), nothing).status, 404);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(httpRaw(f.httpPort(), nothing, false, other).status, 404);
    // Waits for the lines of the other address first: its requests came after the flood, so the
    // flood's lines can then be counted without waiting. All three appear, as each address has an
    // allowance of its own.
    QTRY_COMPARE(from(other.toString()).size(), qsizetype(3));
    QCOMPARE(from(QStringLiteral("127.0.0.1")).size(), qsizetype(20));
    // The omission is not reported while the interval lasts, since how many were left out is not
    // final yet.
    QCOMPARE(log.lines().filter(QStringLiteral("not logged")), QStringList());

    // The interval ends: the rest is told in one line, and the address is logged again.
    f.logClockMs += 10000;
    // The first request after the interval brings the summary and is logged itself, which makes 21
    // lines. Of the 60 before it, 20 were logged, so the summary speaks of 40.
    QCOMPARE(httpRaw(f.httpPort(), nothing).status, 404);
    QTRY_COMPARE(from(QStringLiteral("127.0.0.1")).size(), qsizetype(21));
    QCOMPARE(log.lines().filter(QStringLiteral("not logged")),
             QStringList{QStringLiteral("http: 40 more requests from 127.0.0.1 not logged")});
}

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestServerHttp)
#include "test_server_http.moc"
