// The server link: field framing, the mask offsets, and whole exchanges against a real
// loopback peer, with every way a link can fail.
#include "common/ModalDriver.h"
#include "common/TestPeer.h"
#include "shell/ServerExchange.h"
#include "protocol/Wire.h"
#include "shell/TPageControl.h"
#include "wizard/TfrmZazIrod.h"
#include "shell/WaitingPage.h"
#include "support/SharedTexts.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>
#endif

using namespace net;
using namespace protocol;

namespace {

enum class Script { Code, Quiet, CloseEarly, Refused, FieldTooLong };

int shownPage(const TfrmZazIrod &w)
{
    return w.PC->ActivePageIndex();
}

// A request of the command byte and, where the command carries them, the offsets, followed
// by the fields that `fields` appends.
std::function<QByteArray(const MaskOffsets &)> framed(quint8 command,
                                                      std::function<void(QByteArray &, const MaskOffsets &)> fields)
{
    return [command, fields](const MaskOffsets &o) {
        QByteArray request;
        WriteByte(command, request);
        if (CarriesMaskOffsets(command)) {
            WriteInteger(o.MaskOffset1, request);
            WriteInteger(o.MaskOffset2, request);
        }
        if (fields)
            fields(request, o);
        return request;
    };
}

#ifdef _WIN32
bool underWine()
{
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}
#endif

// Why the TLS rows cannot run here, or nothing when they can.
const char *noTlsPeer()
{
#ifdef _WIN32
    // Wine's Schannel does not serve TLS: the peers need the front on the host.
    if (!TestPeer::tlsFront())
        return "no TLS front (tests/common/tls_front.py) for the test peers";
#endif
    return QSslSocket::supportsSsl() ? nullptr : "no TLS backend";
}

} // namespace

class TestNet : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void framing_data();
    void framing();
    void fieldSizes_data();
    void fieldSizes();
    void overlongFieldIsRefused();
    void offsetsStayInRange();
    void requestOnTheWire_data();
    void requestOnTheWire();
    void outcomes_data();
    void outcomes();
    void codeHandledBeforeClose_data();
    void codeHandledBeforeClose();
    void closingTheWindow_data();
    void closingTheWindow();
    void shippedTimeOuts();
    void onlyIPv4();
    void tlsCertificates_data();
    void tlsCertificates();
    void tlsBelow12Refused();
    void cleanup();
};

void TestNet::cleanup()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        w->close();
}

void TestNet::framing_data()
{
    QTest::addColumn<bool>("masked");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("offset1");
    QTest::addColumn<int>("offset2");
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("plain empty") << false << QByteArray() << 0 << 0 << QByteArray(1, '\0');
    QTest::newRow("masked empty") << true << QByteArray() << 200 << 699 << QByteArray(1, '\0');
    QTest::newRow("masked A 200 699") << true << QByteArray("A") << 200 << 699
                                      << QByteArray::fromHex("01c4030000");
    QTest::newRow("plain upper half") << false << QByteArray("a\xDD\xFF") << 0 << 0
                                      << QByteArray::fromHex("0361ddff");
    // 200 + 200 + 0xFF = 655, 200 + 200 + 0x80 = 528: never negative.
    QTest::newRow("masked upper half") << true << QByteArray("\xFF\x80") << 200 << 200
                                       << QByteArray::fromHex("028f020000" "10020000");
    // Offsets at the top of their range: 699 + 699 + 0xFF = 1653.
    QTest::newRow("masked highest value") << true << QByteArray("\xFF") << 699 << 699
                                          << QByteArray::fromHex("0175060000");
}

void TestNet::framing()
{
    QFETCH(bool, masked);
    QFETCH(QByteArray, text);
    QFETCH(int, offset1);
    QFETCH(int, offset2);
    QFETCH(QByteArray, wire);
    QByteArray request("\x6C"); // fields are appended after what is there
    if (masked)
        WriteMaskedField(offset1, offset2, text, request);
    else
        WritePlainField(text, request);
    QCOMPARE(request, QByteArray("\x6C") + wire);
}

void TestNet::fieldSizes_data()
{
    QTest::addColumn<int>("length");
    for (int n : {1, 2, 35, 254, 255})
        QTest::addRow("%d", n) << n;
}

void TestNet::fieldSizes()
{
    QFETCH(int, length);
    QByteArray text;
    for (int i = 0; i < length; ++i)
        text.append(char(i + 1)); // every byte value 1..255 turns up
    QByteArray plain, masked;
    WritePlainField(text, plain);
    WriteMaskedField(345, 567, text, masked);
    QCOMPARE(plain.size(), 1 + length);
    QCOMPARE(masked.size(), 1 + 4 * length);
    QCOMPARE(quint8(plain.at(0)), quint8(length));
    QCOMPARE(quint8(masked.at(0)), quint8(length));
    QCOMPARE(WireReader(plain).plain().value_or("?"), text);
    QCOMPARE(WireReader(masked).masked(345, 567).value_or("?"), text);
}

void TestNet::overlongFieldIsRefused()
{
    const QByteArray text(256, 'x');
    QByteArray request("\x6C");
    QVERIFY_THROWS_EXCEPTION(FieldTooLong, WritePlainField(text, request));
    QVERIFY_THROWS_EXCEPTION(FieldTooLong, WriteMaskedField(200, 200, text, request));
    QCOMPARE(request, QByteArray("\x6C")); // nothing half-written
}

void TestNet::offsetsStayInRange()
{
    std::mt19937 random(12345);
    int lowest = 10000, highest = -1;
    for (int i = 0; i < 20000; ++i) {
        const MaskOffsets o = DrawMaskOffsets(random);
        for (int v : {o.MaskOffset1, o.MaskOffset2}) {
            QVERIFY2(v >= 200 && v <= 699, qPrintable(QString::number(v)));
            lowest = std::min(lowest, v);
            highest = std::max(highest, v);
        }
    }
    // Both ends of the range are drawn.
    QCOMPARE(lowest, 200);
    QCOMPARE(highest, 699);
}

void TestNet::requestOnTheWire_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<bool>("offsets");
    QTest::newRow("register") << int(CommandRegister) << true;
    QTest::newRow("confirm") << int(CommandConfirm) << false;
    QTest::newRow("transfer") << int(CommandTransfer) << true;
}

void TestNet::requestOnTheWire()
{
    QFETCH(int, command);
    QFETCH(bool, offsets);
    TestPeer peer;
    peer.answerCode(1);
    TfrmZazIrod w(peer.settings());
    w.Random.seed(7);

    QList<MaskOffsets> drawn;
    ServerRequest r;
    r.command = quint8(command);
    r.encode = framed(quint8(command), [&](QByteArray &request, const MaskOffsets &o) {
        drawn << o;
        if (offsets)
            WriteMaskedField(o.MaskOffset1, o.MaskOffset2, "Ab\xFE", request);
        WritePlainField("nick\xDD", request);
    });
    const int size = 1 + (offsets ? 8 + 13 : 0) + 6;
    peer.expectRequestSize(size);

    for (int attempt = 0; attempt < 2; ++attempt) {
        QCOMPARE(ServerExchange(&w, r), ExchangeEnd::Replied);
        QVERIFY(peer.waitFinished(attempt));
        WireReader wire(peer.received(attempt));
        QCOMPARE(wire.byte(), std::optional<quint8>(quint8(command)));
        if (offsets) {
            const MaskOffsets o = drawn.at(attempt);
            QCOMPARE(wire.integer(), std::optional<qint32>(o.MaskOffset1));
            QCOMPARE(wire.integer(), std::optional<qint32>(o.MaskOffset2));
            QVERIFY(o.MaskOffset1 >= 200 && o.MaskOffset1 <= 699);
            QVERIFY(o.MaskOffset2 >= 200 && o.MaskOffset2 <= 699);
            QCOMPARE(wire.masked(o.MaskOffset1, o.MaskOffset2), std::optional<QByteArray>("Ab\xFE"));
        }
        QCOMPARE(wire.plain(), std::optional<QByteArray>("nick\xDD"));
        QVERIFY(wire.atEnd());
        QVERIFY(peer.closedByClient(attempt));
    }
    // Drawn afresh for each request.
    if (offsets)
        QVERIFY(drawn[0].MaskOffset1 != drawn[1].MaskOffset1 || drawn[0].MaskOffset2 != drawn[1].MaskOffset2);
}

void TestNet::outcomes_data()
{
    QTest::addColumn<int>("script");
    QTest::addColumn<int>("end");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<int>("failure");
    QTest::addColumn<bool>("connects");
    QTest::addColumn<bool>("clientCloses");
    QTest::addColumn<bool>("tls");

    // Every outcome on the plain link and inside TLS: the same notice, page and bytes.
    const auto row = [](const char *name, Script s, ExchangeEnd e, const QString &notice, LinkFailure f,
                        bool connects, bool clientCloses) {
        for (const bool tls : {false, true})
            QTest::addRow("%s%s", name, tls ? " over TLS" : "")
                << int(s) << int(e) << notice << int(f) << connects << clientCloses << tls;
    };
    row("reply", Script::Code, ExchangeEnd::Replied, QString(), LinkFailure::Connect, true, true);
    row("refused", Script::Refused, ExchangeEnd::LinkFailed, texts::kConnectFailed.toQString(), LinkFailure::Connect,
        false, false);
    row("field too long", Script::FieldTooLong, ExchangeEnd::LinkFailed, texts::kSendFailed.toQString(),
        LinkFailure::Send, true, true);
    row("silent peer", Script::Quiet, ExchangeEnd::LinkFailed, texts::kReplyFailed.toQString(), LinkFailure::Reply,
        true, true);
    row("early close", Script::CloseEarly, ExchangeEnd::LinkFailed, texts::kReplyFailed.toQString(),
        LinkFailure::Reply, true, false);
}

void TestNet::initTestCase()
{
#ifdef _WIN32
    // Wine's chain engine does not look for an issuer in the store of CA certificates that Qt's
    // Schannel backend hands it, as Windows does: under Wine the test CA goes into the prefix's
    // root store, where it is found.
    if (underWine()) {
        const QByteArray der = QSslCertificate(testCertificate("ca")).toDer();
        QVERIFY(CertAddEncodedCertificateToSystemStoreW(L"ROOT", reinterpret_cast<const BYTE *>(der.constData()),
                                                        DWORD(der.size())));
    }
#endif
}

void TestNet::outcomes()
{
    QFETCH(int, script);
    QFETCH(int, end);
    QFETCH(QString, notice);
    QFETCH(int, failure);
    QFETCH(bool, connects);
    QFETCH(bool, clientCloses);
    QFETCH(bool, tls);
    if (tls && noTlsPeer())
        QSKIP(noTlsPeer());

    const QSslConfiguration serving = tlsServing("localhost");
    TestPeer peer(tls ? &serving : nullptr);
    // Only the silent peer runs into the read time-out; the others must never come near it.
    Settings settings = peer.settings(Script(script) == Script::Quiet ? 250 : 10000);
    const auto dial = [&](quint16 port) { (tls ? settings.tls.port : settings.serverPort) = port; };
    switch (Script(script)) {
    case Script::Code: peer.answerCode(201); break;
    case Script::Quiet: peer.stayQuiet(); break;
    case Script::CloseEarly: peer.closeEarly(); break;
    case Script::Refused: dial(closedPort()); break;
    case Script::FieldTooLong: peer.answerCode(201); break;
    }
    TfrmZazIrod w(settings);
    w.show();
    w.ShowWizardPage(TfrmZazIrod::PuanPage2);

    QList<LinkFailure> cleanUps;
    QList<int> codes;
    int pageAtNotice = -1;
    QString captionAtNotice;
    bool closedBeforeNotice = false;
    ServerRequest r;
    r.command = CommandConfirm;
    r.ownPage = TfrmZazIrod::PuanPage2;
    r.encode = framed(CommandConfirm, [&](QByteArray &request, const MaskOffsets &) {
        WritePlainField(Script(script) == Script::FieldTooLong ? QByteArray(300, 'x') : QByteArray("ok"), request);
    });
    r.cleanUp = [&](LinkFailure f) { cleanUps << f; };
    r.onReply = [&](quint8 code) {
        codes << code;
        pageAtNotice = shownPage(w); // the operation decides what follows the waiting page
        captionAtNotice = w.page<WaitingPage>()->PMesajPanel->text();
    };

    ModalDriver driver;
    if (!notice.isEmpty())
        driver.then([&](QWidget *modal) {
            pageAtNotice = shownPage(w);
            captionAtNotice = w.page<WaitingPage>()->PMesajPanel->text();
            closedBeforeNotice = connects && peer.waitFinished(0, 2000);
            modal->findChild<QTimer *>(QStringLiteral("Timer1"))->start(0); // its time is up
        });

    QCOMPARE(int(ServerExchange(&w, r)), end);

    // The waiting page stood on screen until the outcome.
    QCOMPARE(pageAtNotice, int(TfrmZazIrod::MesajPage));
    QCOMPARE(captionAtNotice, texts::kWaiting.toQString());
    if (notice.isEmpty()) {
        QCOMPARE(driver.records().size(), 0);
        QCOMPARE(codes, QList<int>{201});
        QVERIFY(cleanUps.isEmpty());
        QCOMPARE(shownPage(w), int(TfrmZazIrod::MesajPage));
    } else {
        QCOMPARE(driver.records().size(), 1);
        QCOMPARE(driver.records()[0].className, QStringLiteral("TfrmShowmessage"));
        QCOMPARE(driver.records()[0].text, notice);
        QCOMPARE(driver.records()[0].timerMs, 7000);
        QCOMPARE(cleanUps, QList<LinkFailure>{LinkFailure(failure)});
        QVERIFY(codes.isEmpty());
        QCOMPARE(shownPage(w), int(TfrmZazIrod::PuanPage2));
        // The connection was over before the notice came up, not after it.
        QCOMPARE(closedBeforeNotice, connects);
    }
    QCOMPARE(peer.connectionCount(), connects ? 1 : 0);
    if (connects) {
        QVERIFY(peer.waitFinished(0));
        QCOMPARE(peer.closedByClient(0), clientCloses);
        if (Script(script) == Script::FieldTooLong)
            QCOMPARE(peer.received(0), QByteArray()); // nothing of a bad request is sent
        else
            QCOMPARE(peer.received(0), QByteArray::fromHex("6d" "026f6b"));
    }

    // The next exchange starts afresh and goes through.
    if (Script(script) == Script::Refused) {
        dial(peer.port());
        w.close();
        TfrmZazIrod again(settings);
        peer.answerCode(3);
        codes.clear();
        QCOMPARE(ServerExchange(&again, r), ExchangeEnd::Replied);
        QCOMPARE(codes, QList<int>{3});
        return;
    }
    peer.answerCode(3);
    r.encode = framed(CommandConfirm, [](QByteArray &request, const MaskOffsets &) { WritePlainField("ok", request); });
    codes.clear();
    driver.clear();
    QCOMPARE(ServerExchange(&w, r), ExchangeEnd::Replied);
    QCOMPARE(codes, QList<int>{3});
    QCOMPARE(driver.records().size(), 0);
    QVERIFY(peer.waitFinished(1));
    QVERIFY(peer.closedByClient(1));
    QCOMPARE(peer.received(1), QByteArray::fromHex("6d" "026f6b"));
}

void TestNet::codeHandledBeforeClose_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("peerCloses");
    QTest::addColumn<bool>("textRead");
    QTest::addColumn<QByteArray>("text");

    // The read time-out ends only the row where the peer waits with a short text.
    QTest::newRow("text") << QByteArray("\x64\x04" "AB12") << false << true << QByteArray("AB12");
    QTest::newRow("upper-half text") << QByteArray("\x64\x02\xDD\xFE") << false << true << QByteArray("\xDD\xFE");
    // Length 0: nothing more is read, so this does not wait for a byte that never comes.
    QTest::newRow("empty text") << QByteArray("\x64\x00", 2) << false << true << QByteArray();
    QTest::newRow("short text, peer waits") << QByteArray("\x64\x05" "ab") << false << false << QByteArray();
    QTest::newRow("short text, peer hangs up") << QByteArray("\x64\x05" "ab") << true << false << QByteArray();
    QTest::newRow("no length byte") << QByteArray("\x64") << true << false << QByteArray();
    // A length byte of 128 or more is a length, not a negative number.
    const QByteArray long200(200, 'k'), long255(255, '\xFE');
    QTest::newRow("200-byte text") << QByteArray("\x64\xC8") + long200 << false << true << long200;
    QTest::newRow("255-byte text") << QByteArray("\x64\xFF") + long255 << false << true << long255;
}

void TestNet::codeHandledBeforeClose()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, peerCloses);
    QFETCH(bool, textRead);
    QFETCH(QByteArray, text);

    TestPeer peer;
    peer.answerBytes(reply, peerCloses);
    TfrmZazIrod w(peer.settings(!textRead && !peerCloses ? 250 : 10000));

    std::optional<QByteArray> readText;
    bool hookRan = false;
    QList<int> codes;
    ServerRequest r;
    r.command = CommandConfirm;
    r.encode = framed(CommandConfirm, {});
    r.ownPage = TfrmZazIrod::OnayKodPage;
    r.beforeClose = [&](quint8 code, OpenReply &open) {
        hookRan = code == 100;
        readText = open.ReadReplyText();
    };
    r.onReply = [&](quint8 code) { codes << code; };

    ModalDriver driver;
    QCOMPARE(ServerExchange(&w, r), ExchangeEnd::Replied);
    QVERIFY(hookRan);
    QCOMPARE(readText.has_value(), textRead);
    if (textRead)
        QCOMPARE(*readText, text);
    QCOMPARE(codes, QList<int>{100}); // a failed text is the operation's business, not a link failure
    QCOMPARE(driver.records().size(), 0);
    QVERIFY(peer.waitFinished(0));
    QCOMPARE(peer.closedByClient(0), !peerCloses);
}

void TestNet::closingTheWindow_data()
{
    QTest::addColumn<bool>("lastWindow");
    // As in the running program: the exchange starts from a handler of the main loop, and
    // closing the last window also quits the application.
    QTest::newRow("program ends") << true;
    // Only the window's own close: the exchange must give up by itself.
    QTest::newRow("window closes") << false;
}

void TestNet::closingTheWindow()
{
    QFETCH(bool, lastWindow);
    TestPeer peer;
    peer.stayQuiet();
    const bool quitOnLast = QApplication::quitOnLastWindowClosed();
    QApplication::setQuitOnLastWindowClosed(lastWindow);
    // A wait that ran into this time-out would end in a notice, and fail the test.
    auto w = std::make_unique<TfrmZazIrod>(peer.settings(/*readTimeoutMs=*/20000));
    w->show();
    w->ShowWizardPage(TfrmZazIrod::SifreemailPage);

    bool touched = false;
    std::optional<ExchangeEnd> end;
    ServerRequest r;
    r.command = CommandRegister;
    r.ownPage = TfrmZazIrod::SifreemailPage;
    r.encode = framed(r.command, [](QByteArray &request, const MaskOffsets &) { WritePlainField("x", request); });
    r.cleanUp = [&](LinkFailure) { touched = true; };
    r.onReply = [&](quint8) { touched = true; };
    connect(&peer, &TestPeer::requestReceived, w.get(), [&] { w->close(); });

    ModalDriver driver;
    if (lastWindow) {
        QTimer::singleShot(0, w.get(), [&] { end = ServerExchange(w.get(), r); });
        QTimer safety; // only a hang ends the loop this way
        safety.setSingleShot(true);
        connect(&safety, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        safety.start(60000);
        QCOMPARE(QApplication::exec(), 0);
    } else {
        end = ServerExchange(w.get(), r);
    }
    QApplication::setQuitOnLastWindowClosed(quitOnLast);

    QCOMPARE(end, std::optional<ExchangeEnd>(ExchangeEnd::WindowClosed));
    QVERIFY(!touched);
    QCOMPARE(driver.records().size(), 0);
    QCOMPARE(shownPage(*w), int(TfrmZazIrod::MesajPage)); // nothing switched after the close
    QVERIFY(peer.waitFinished(0));
    QVERIFY(peer.closedByClient(0));
}

void TestNet::shippedTimeOuts()
{
    TestPeer peer;
    peer.stayQuiet();
    Settings s = Settings::compiled(); // the program's own time-outs
    s.serverHost = QStringLiteral("localhost"); // a name to look up: the connect wait is sure to run
    s.serverPort = peer.port();
    s.tls.on = false; // the same time-outs hold over TLS
    TfrmZazIrod w(s);

    int connectMs = -1, readMs = -1;
    QTimer::singleShot(0, &w, [&] {
        if (auto *t = w.findChild<QTimer *>(QStringLiteral("ConnectTimer")))
            connectMs = t->interval();
    });
    // Once the request is in, the reply wait's limit is read, and its time-out made to come now.
    QTimer look;
    look.setInterval(1);
    connect(&look, &QTimer::timeout, &w, [&] {
        if (auto *t = w.findChild<QTimer *>(QStringLiteral("ReadTimer"))) {
            look.stop();
            readMs = t->interval();
            t->start(0);
        }
    });
    connect(&peer, &TestPeer::requestReceived, &look, qOverload<>(&QTimer::start));

    ServerRequest r;
    r.command = CommandConfirm;
    r.ownPage = TfrmZazIrod::OnayKodPage;
    r.encode = framed(r.command, [](QByteArray &request, const MaskOffsets &) { WritePlainField("x", request); });
    ModalDriver driver;
    driver.ok();
    QCOMPARE(ServerExchange(&w, r), ExchangeEnd::LinkFailed);
    QCOMPARE(connectMs, 10000);
    QCOMPARE(readMs, 13000);
    QCOMPARE(driver.texts(), QStringList{texts::kReplyFailed.toQString()});
}

void TestNet::onlyIPv4()
{
    // A server that is reachable over IPv6 only is not reached.
    QTcpServer v6;
    if (!v6.listen(QHostAddress::LocalHostIPv6, 0))
        QSKIP("no IPv6 loopback on this machine");
    Settings s = Settings::compiled();
    s.serverHost = QStringLiteral("::1");
    s.serverPort = v6.serverPort();
    s.tls.port = v6.serverPort();
    TfrmZazIrod w(s);
    ServerRequest r;
    r.command = CommandConfirm;
    r.encode = framed(CommandConfirm, {});
    r.ownPage = TfrmZazIrod::OnayKodPage;
    ModalDriver driver;
    driver.ok();
    QCOMPARE(ServerExchange(&w, r), ExchangeEnd::LinkFailed);
    QCOMPARE(driver.texts(), QStringList{texts::kConnectFailed.toQString()});
    QVERIFY(!v6.waitForNewConnection(0));
}

namespace {

// One confirmation exchange from the confirmation page; the replies it handled.
QList<int> confirm(TfrmZazIrod &w)
{
    QList<int> codes;
    ServerRequest r;
    r.command = CommandConfirm;
    r.ownPage = TfrmZazIrod::OnayKodPage;
    r.encode = framed(CommandConfirm, [](QByteArray &request, const MaskOffsets &) { WritePlainField("ok", request); });
    r.onReply = [&](quint8 code) { codes << code; };
    ServerExchange(&w, r);
    return codes;
}

} // namespace

void TestNet::tlsCertificates_data()
{
    QTest::addColumn<QByteArray>("served");
    QTest::addColumn<bool>("siteCa"); // the test CA compiled in; else the system's trust store
    QTest::addColumn<QString>("refusal");

    QTest::newRow("the site's CA, for this host") << QByteArray("localhost") << true << QString();
    QTest::newRow("for another host") << QByteArray("other-host") << true << QStringLiteral("server certificate refused");
    QTest::newRow("expired") << QByteArray("expired") << true << QStringLiteral("server certificate refused");
    QTest::newRow("from another CA") << QByteArray("other-ca-localhost") << true
                                     << QStringLiteral("server certificate refused");
    QTest::newRow("system trust store, unknown CA") << QByteArray("localhost") << false
                                                    << QStringLiteral("server certificate refused");
}

void TestNet::tlsCertificates()
{
    QFETCH(QByteArray, served);
    QFETCH(bool, siteCa);
    QFETCH(QString, refusal);
    if (noTlsPeer())
        QSKIP(noTlsPeer());
#ifdef _WIN32
    if (underWine() && !siteCa)
        QSKIP("the Wine prefix's root store holds the test CA");
#endif

    const QSslConfiguration serving = tlsServing(served.constData());
    TestPeer peer(&serving);
    peer.answerCode(3);
    Settings s = peer.settings();
    if (!siteCa)
        s.tls.caPem.clear();
    TfrmZazIrod w(s);
    w.show();
    ModalDriver driver;
    if (!refusal.isEmpty()) {
        driver.ok();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^no TLS link to localhost:%1: %2: ")
                                                                  .arg(peer.port())
                                                                  .arg(refusal)));
    }
    const QList<int> codes = confirm(w);

    QVERIFY(peer.handshakesStarted() >= 1); // the wizard did reach the server
    if (refusal.isEmpty()) {
        QCOMPARE(codes, QList<int>{3});
        QVERIFY(peer.waitFinished(0));
        QCOMPARE(peer.received(0), QByteArray::fromHex("6d" "026f6b"));
        return;
    }
    // Never "continue anyway": the link failed as a refused one, and nothing was sent.
    QVERIFY(codes.isEmpty());
    QCOMPARE(driver.texts(), QStringList{texts::kConnectFailed.toQString()});
    QCOMPARE(shownPage(w), int(TfrmZazIrod::OnayKodPage));
    if (TestPeer::tlsFront()) {
        // Schannel checks the certificate once the handshake is over: the front's handshake
        // succeeded and it reached the peer, which heard nothing before the wizard went away.
        for (int i = 0; i < peer.connectionCount(); ++i) {
            QVERIFY(peer.waitFinished(i));
            QCOMPARE(peer.received(i), QByteArray());
        }
        return;
    }
    QTRY_COMPARE(peer.handshakesFailed(), peer.handshakesStarted());
    QCOMPARE(peer.connectionCount(), 0);
}

void TestNet::tlsBelow12Refused()
{
    if (noTlsPeer())
        QSKIP(noTlsPeer());
    if (TestPeer::tlsFront()) {
        // The front's TLS 1.0 (its own test of that is where openssl serves it, below).
        const QSslConfiguration serving = tlsServing("localhost");
        TestPeer old(&serving, true);
        TfrmZazIrod w(old.settings());
        ModalDriver driver;
        driver.ok();
        // The words of the failure are the TLS library's (an alert, a closed connection).
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^no TLS link to localhost:%1: ").arg(old.port())));
        QVERIFY(confirm(w).isEmpty());
        QCOMPARE(driver.texts(), QStringList{texts::kConnectFailed.toQString()});
        QCOMPARE(old.handshakesFailed(), 1);
        QCOMPARE(old.connectionCount(), 0);
        return;
    }
    // A server that speaks TLS 1.0 and nothing newer, with the right certificate.
    QTemporaryDir dir;
    for (const auto &[file, bytes] : {std::pair{"localhost.pem", testCertificate("localhost")},
                                      std::pair{"localhost.key", testKey("localhost")}}) {
        QFile f(dir.filePath(QLatin1String(file)));
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    }
    const quint16 port = closedPort();
    const QString at = QStringLiteral("127.0.0.1:%1").arg(port);
    const QString oldCiphers = QStringLiteral("DEFAULT:@SECLEVEL=0");
    QProcess server;
    server.setWorkingDirectory(dir.path());
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(QStringLiteral("openssl"), {QStringLiteral("s_server"), QStringLiteral("-accept"), at,
                                             QStringLiteral("-tls1"), QStringLiteral("-cipher"), oldCiphers,
                                             QStringLiteral("-cert"), QStringLiteral("localhost.pem"),
                                             QStringLiteral("-key"), QStringLiteral("localhost.key")});
    if (!server.waitForStarted())
        QSKIP("no openssl command here");
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += server.readAll()).contains("ACCEPT"), 10000);

    // It does answer a client that asks for TLS 1.0 ...
    QProcess old;
    old.start(QStringLiteral("openssl"), {QStringLiteral("s_client"), QStringLiteral("-connect"), at,
                                          QStringLiteral("-tls1"), QStringLiteral("-cipher"), oldCiphers});
    old.closeWriteChannel();
    QVERIFY(old.waitForFinished(10000));
    QVERIFY2(old.readAllStandardOutput().contains("Protocol  : TLSv1\n"), "the TLS 1.0 server did not come up");

    // ... and the wizard will not take it.
    Settings s = tlsSettings(port);
    TfrmZazIrod w(s);
    ModalDriver driver;
    driver.ok();
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^no TLS link to localhost:%1: TLS handshake failed").arg(port)));
    QVERIFY(confirm(w).isEmpty());
    QCOMPARE(driver.texts(), QStringList{texts::kConnectFailed.toQString()});
    server.kill();
    server.waitForFinished();
}

QTEST_MAIN(TestNet)
#include "test_net.moc"
