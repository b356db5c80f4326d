// The server against raw bytes on a real socket: every way a request can be cut short or
// be wrong ends in a closed connection without a reply, and nothing after a complete
// request is read.
#include "Client.h"
#include "LogCapture.h"
#include "Requests.h"
#include "ServerFixture.h"

#include "protocol/Replies.h"
#include "server/base/RateLimiter.h"
#include "server/base/ThreadPoolWorker.h"
#include "server/port/ProxyHeader.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <sys/resource.h>
#include <unistd.h>

using protocol::encodeRequest;

class TestServerWire : public QObject {
    Q_OBJECT
private slots:
    void truncatedAtEveryField_data();
    void truncatedAtEveryField();
    void refusedAtOnce_data();
    void refusedAtOnce();
    void silencePastTheDeadline();
    void oneByteAtATime();
    void bytesAfterTheRequestAreIgnored();
    void hugeGarbage();
    void repliesOnlyRawBytesReach_data();
    void repliesOnlyRawBytesReach();
    void oneLogLineWithoutSecrets();
    void confirmationOvertakesHashing();
    void connectionsBeyondTheCapWait();
    void outOfDescriptorsAcceptingRests();
    void registrationsPerAddressAreLimited();
    void rateLimiterWindow();
    void hashingWaitIsForeseen();
    void hashingTurnJudgedAgain();
    void proxyHeaderReader_data();
    void proxyHeaderReader();
    void proxyProtocol_data();
    void proxyProtocol();
    void proxiedClientsAreCountedApart();
    void listFileLines_data();
    void listFileLines();
};

void TestServerWire::truncatedAtEveryField_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("108") << encodeRequest(testreq::registration());
    QTest::newRow("109") << encodeRequest(testreq::confirmation());
    QTest::newRow("110") << encodeRequest(testreq::transfer());
}

void TestServerWire::truncatedAtEveryField()
{
    QFETCH(QByteArray, request);
    ServerFixture f(150);
    // Cut at the start of every field and one byte into it (inside a length-prefixed text,
    // that leaves the length byte promising more than came); all at once, one deadline.
    const QList<qsizetype> starts = testreq::fieldStarts(request);
    QCOMPARE(starts.last(), request.size());
    QList<qsizetype> cuts;
    for (qsizetype s : starts.mid(0, starts.size() - 1))
        cuts << s << s + 1;
    std::vector<std::unique_ptr<Client>> clients;
    for (qsizetype cut : cuts) {
        clients.push_back(std::make_unique<Client>(f.port()));
        QVERIFY(clients.back()->connected());
        if (cut > 0)
            clients.back()->send(request.left(cut));
    }
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(clients.begin(), clients.end(), [](auto &c) { return c->closed; }), 5000);
    for (std::size_t i = 0; i < clients.size(); ++i)
        QVERIFY2(clients[i]->received.isEmpty(), qPrintable(QStringLiteral("cut at %1").arg(cuts[qsizetype(i)])));
    QTRY_COMPARE(f.drops.size(), qsizetype(cuts.size()));
    QCOMPARE(f.drops.count(QStringLiteral("deadline passed")), qsizetype(cuts.size()));
    QVERIFY(f.replies.isEmpty());

    // The whole request, in the same conditions, is answered.
    Client whole(f.port());
    QVERIFY(whole.connected());
    whole.send(request);
    QTRY_VERIFY(whole.closed);
    QVERIFY(!whole.received.isEmpty());
}

void TestServerWire::refusedAtOnce_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("why");

    const QByteArray reg = encodeRequest(testreq::registration());
    const QByteArray tr = encodeRequest(testreq::transfer());
    const auto withInteger = [](QByteArray b, qsizetype at, qint32 v) {
        QByteArray i;
        protocol::WriteInteger(v, i);
        return b.replace(at, 4, i);
    };
    QTest::newRow("unknown command 0") << QByteArray(1, '\0') << QStringLiteral("unknown command");
    QTest::newRow("unknown command 107") << QByteArray("\x6b") << QStringLiteral("unknown command");
    QTest::newRow("unknown command 111") << QByteArray("\x6f") + reg.mid(1) << QStringLiteral("unknown command");
    QTest::newRow("unknown command 255") << QByteArray("\xff") << QStringLiteral("unknown command");
    QTest::newRow("first offset 199") << withInteger(reg, 1, 199) << QStringLiteral("mask offset out of range");
    QTest::newRow("first offset 700") << withInteger(reg, 1, 700) << QStringLiteral("mask offset out of range");
    QTest::newRow("second offset 199") << withInteger(tr, 5, 199) << QStringLiteral("mask offset out of range");
    QTest::newRow("second offset 700") << withInteger(tr, 5, 700) << QStringLiteral("mask offset out of range");
    // The fingerprint's first character: offsets 321 + 654, so 974 is -1 and 1231 is 256.
    QTest::newRow("masked value -1") << withInteger(reg, 10, 974) << QStringLiteral("masked value out of range");
    QTest::newRow("masked value 256") << withInteger(reg, 10, 1231) << QStringLiteral("masked value out of range");
    // The last masked field of the transfer (the normal nick's father letters, the fifth field
    // from the end), last character.
    const QList<qsizetype> starts = testreq::fieldStarts(tr);
    const qsizetype lastMasked = starts[starts.size() - 6] + 1 + 4 * 2;
    QTest::newRow("last masked value huge") << withInteger(tr, lastMasked, INT32_MAX)
                                            << QStringLiteral("masked value out of range");
}

void TestServerWire::refusedAtOnce()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, why);
    // A deadline far beyond the test's wait: the close must come from the bad byte.
    ServerFixture f(60000);
    Client c(f.port());
    QVERIFY(c.connected());
    c.send(bytes);
    QTRY_VERIFY_WITH_TIMEOUT(c.closed, 3000);
    QVERIFY(c.received.isEmpty());
    QTRY_COMPARE(f.drops, QStringList{why});
    QVERIFY(f.replies.isEmpty());
}

void TestServerWire::silencePastTheDeadline()
{
    ServerFixture f(100);
    Client c(f.port());
    QVERIFY(c.connected());
    QElapsedTimer t;
    t.start();
    QTRY_VERIFY_WITH_TIMEOUT(c.closed, 3000);
    QVERIFY(t.elapsed() >= 90);
    QVERIFY(c.received.isEmpty());
    QCOMPARE(f.drops, QStringList{QStringLiteral("deadline passed")});
}

void TestServerWire::oneByteAtATime()
{
    ServerFixture f(5000);
    const QByteArray request = encodeRequest(testreq::registration());
    Client c(f.port());
    QVERIFY(c.connected());
    for (char b : request) {
        c.send(QByteArray(1, b));
        QTest::qWait(1);
    }
    QTRY_VERIFY(c.closed);
    // 100, the code's length, the code.
    QCOMPARE(c.received.size(), 2 + 6);
    QCOMPARE(quint8(c.received[0]), quint8(100));
    QCOMPARE(quint8(c.received[1]), quint8(6));
    QCOMPARE(f.replies.size(), 1);
    QVERIFY(f.drops.isEmpty());
}

void TestServerWire::bytesAfterTheRequestAreIgnored()
{
    ServerFixture f;
    Client c(f.port());
    QVERIFY(c.connected());
    // A second request right behind the first: only the first is answered.
    c.send(encodeRequest(testreq::confirmation()) + encodeRequest(testreq::registration()) + QByteArray(100000, 'x'));
    QTRY_VERIFY(c.closed);
    QCOMPARE(c.received, QByteArray(1, '\0'));
    QCOMPARE(f.replies, (QList<std::pair<quint8, quint8>>{{109, 0}}));
    const auto applications = f.store.applications(QString());
    QVERIFY(applications.ok());
    QVERIFY(applications->empty());
}

void TestServerWire::hugeGarbage()
{
    ServerFixture f(60000);
    std::mt19937 random(9);
    QByteArray garbage(32 * 1024 * 1024, '\0');
    for (char &b : garbage)
        b = char(random());
    // Starts like a registration with its offsets at their limits, so the reader takes
    // field after field until a masked value falls out of range.
    garbage.replace(0, 9, QByteArray::fromHex("6c" "c8000000" "c8000000"));
    Client c(f.port());
    QVERIFY(c.connected());
    c.socket.write(garbage);
    QTRY_VERIFY_WITH_TIMEOUT(c.closed, 10000);
    QVERIFY(c.received.isEmpty());
    QCOMPARE(f.drops.size(), 1);
    QVERIFY(f.replies.isEmpty());
    // The reader gave up within the longest request there can be, not at the stream's end.
    QVERIFY2(f.dropReads[0] > 9 && f.dropReads[0] < 7000, qPrintable(QString::number(f.dropReads[0])));
}

void TestServerWire::repliesOnlyRawBytesReach_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("code");
    // The wizard's own limits keep these from its pages; the server still refuses them.
    QTest::newRow("address of 36 characters") << encodeRequest(testreq::registration("@KARIA", QByteArray(27, 'A') + "@MAIL.COM"))
                                              << 210;
    QTest::newRow("nick of 16 characters") << encodeRequest(testreq::registration(QByteArray(15, 'A') + "@")) << 202;
    QTest::newRow("password of 4 characters") << encodeRequest(testreq::registration("@KARIA", "ALI@MAIL.COM", "ABCD"))
                                              << 0;
    QTest::newRow("password of 16 characters")
        << encodeRequest(testreq::registration("@KARIA", "ALI@MAIL.COM", QByteArray(16, 'B'))) << 0;
    auto teen = testreq::registrationFields();
    teen.age = 9;
    QTest::newRow("age 9") << encodeRequest(testreq::framed(teen)) << 211;
    auto old = testreq::registrationFields();
    old.age = 79;
    QTest::newRow("age 79") << encodeRequest(testreq::framed(old)) << 211;
    // The fixture reserves ADMIN; its look-alikes hold it too.
    QTest::newRow("ADMIN@") << encodeRequest(testreq::registration("ADMIN@")) << 205;
    QTest::newRow("ÀDMÌN@") << encodeRequest(testreq::registration("\xC0" "DM\xCC" "N@")) << 205;
    QTest::newRow("ADM1N@") << encodeRequest(testreq::registration("ADM1N@")) << 205;
    QTest::newRow("admín@") << encodeRequest(testreq::registration("adm\xEDn@")) << 205;
    auto third = testreq::registrationFields();
    third.gender = 2;
    QTest::newRow("gender 2") << encodeRequest(testreq::framed(third)) << 211;
}

void TestServerWire::repliesOnlyRawBytesReach()
{
    QFETCH(QByteArray, request);
    QFETCH(int, code);
    ServerFixture f;
    Client c(f.port());
    QVERIFY(c.connected());
    c.send(request);
    QTRY_VERIFY(c.closed);
    QCOMPARE(c.received, QByteArray(1, char(code)));
    QVERIFY(f.store.applications(QString())->empty());
}

void TestServerWire::oneLogLineWithoutSecrets()
{
    ServerFixture f;
    QStringList logLines;
    Client c(f.port());
    {
        CategoryLog log("zazirod.requests");
        QVERIFY(c.connected());
        c.send(encodeRequest(testreq::registration("@KARIA", "SECRETBOX@MAIL.COM", "PASSWORD1")));
        QTRY_VERIFY(c.closed);
        Client bad(f.port());
        QVERIFY(bad.connected());
        bad.send(QByteArray("\x6c\x01"));
        bad.socket.disconnectFromHost();
        QTRY_COMPARE(log.lines().size(), 2);
        logLines = log.lines();
    }

    QVERIFY2(logLines[0].contains(QStringLiteral("command=108 reply=100 (registered) bytes=")), qPrintable(logLines[0]));
    QVERIFY(logLines[0].startsWith(QStringLiteral("peer=127.0.0.1:")));
    QVERIFY2(logLines[1].contains(QStringLiteral("command=108 closed: peer closed")), qPrintable(logLines[1]));
    const QByteArray code = c.received.mid(2);
    for (const QString &line : logLines)
        for (const QByteArray &secret : {QByteArray("PASSWORD1"), QByteArray("SECRETBOX"), code})
            QVERIFY2(!line.contains(QString::fromLatin1(secret), Qt::CaseInsensitive), qPrintable(line));
}

void TestServerWire::confirmationOvertakesHashing()
{
    // Hashing at a real cost on two threads: twenty registrations keep them busy for a while.
    FixtureOptions o;
    o.cost = {2, 32 * 1024 * 1024};
    o.hashThreads = 2;
    o.registrationsPerMinute = 0;
    ServerFixture f(o);
    const SecurityCodeAnswers code{"AB", "CD", "EFG", "01", "02", "1980", "VAN"};
    QVERIFY(f.addApplication("@BEKLE", "B@MAIL.COM", "GIZLI5", code, QStringLiteral("pending")));
    auto *pool = dynamic_cast<server::ThreadPoolWorker *>(f.worker);
    QVERIFY(pool);

    int registrationsBefore = -1;
    int hashingThen = -1;
    QObject::connect(f.server, &server::RegistrationServer::replied, [&](quint8 command, quint8) {
        if (command == protocol::CommandConfirm) {
            registrationsBefore = int(f.replies.count({protocol::CommandRegister, 100}));
            hashingThen = pool->pending();
        }
    });
    constexpr int kRegistrations = 20;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kRegistrations; ++i) {
        const QByteArray n = QByteArray::number(i);
        clients.push_back(std::make_unique<Client>(f.port()));
        QVERIFY(clients.back()->connected());
        clients.back()->send(encodeRequest(testreq::registration("@R" + n, "R" + n + "@MAIL.COM")));
    }
    // Every registration has been read and its two hashes handed to the pool.
    QTRY_COMPARE(pool->handedOut(), 2 * kRegistrations);
    Client confirm(f.port());
    QVERIFY(confirm.connected());
    confirm.send(encodeRequest(testreq::confirmation("@BEKLE", "B@MAIL.COM")));
    QTRY_VERIFY(confirm.closed);
    QCOMPARE(confirm.received, QByteArray(1, '\1'));
    // Answered while registrations were still hashing, ahead of them.
    QVERIFY2(hashingThen > 0, qPrintable(QStringLiteral("%1 still hashing").arg(hashingThen)));
    QVERIFY(registrationsBefore < kRegistrations);
    QTRY_COMPARE_WITH_TIMEOUT(f.replies.count({protocol::CommandRegister, 100}), qsizetype(kRegistrations), 60000);
}

void TestServerWire::connectionsBeyondTheCapWait()
{
    FixtureOptions o;
    o.maxConnections = 2;
    ServerFixture f(o);
    const SecurityCodeAnswers code{"AB", "CD", "EFG", "01", "02", "1980", "VAN"};
    QVERIFY(f.addApplication("@BEKLE", "B@MAIL.COM", "GIZLI5", code, QStringLiteral("pending")));
    const QByteArray known = encodeRequest(testreq::confirmation("@BEKLE", "B@MAIL.COM"));  // answered 1
    const QByteArray unknown = encodeRequest(testreq::confirmation("@YOK", "Y@MAIL.COM")); // answered 0

    // Two connections hold both places, each with half a request.
    Client first(f.port()), second(f.port());
    QVERIFY(first.connected());
    QVERIFY(second.connected());
    first.send(known.left(3));
    second.send(known.left(3));
    QTRY_COMPARE(f.server->activeConnections(), 2);
    // A third is taken by the kernel's queue, with its whole request, and waits.
    Client third(f.port());
    QVERIFY(third.connected());
    third.send(unknown);
    QTest::qWait(100); // the server's chance to get it wrong
    QVERIFY(third.received.isEmpty());
    QVERIFY(!third.closed);
    QCOMPARE(f.server->activeConnections(), 2);
    // One place frees: the third is served after it, and the first still holds its place.
    second.send(known.mid(3));
    QTRY_VERIFY(second.closed);
    QTRY_VERIFY(third.closed);
    QCOMPARE(second.received, QByteArray(1, '\1'));
    QCOMPARE(third.received, QByteArray(1, '\0'));
    QCOMPARE(f.replies, (QList<std::pair<quint8, quint8>>{{protocol::CommandConfirm, 1}, {protocol::CommandConfirm, 0}}));
    QTRY_COMPARE(f.server->activeConnections(), 1);
    QVERIFY(!first.closed);
}

void TestServerWire::outOfDescriptorsAcceptingRests()
{
    // The process runs out of descriptors for a reason of its own, far below the server's cap:
    // accepting rests a while and tries again, instead of spinning on a listener that stays
    // readable.
    ServerFixture f;
    Client c(f.port());
    QVERIFY(c.connected()); // in the listen queue; the loop has not turned since
    c.send(encodeRequest(testreq::confirmation()));
    rlimit before{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &before) == 0);
    const int lowestFree = ::dup(0);
    QVERIFY(lowestFree >= 0);
    ::close(lowestFree);
    rlimit none = before;
    none.rlim_cur = rlim_t(lowestFree); // every number below it is taken
    CategoryLog log("zazirod.requests");
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &none) == 0);
    QTest::qWait(350);
    ::setrlimit(RLIMIT_NOFILE, &before);
    const int refused = int(log.lines().filter(QStringLiteral("cannot take a connection")).size());
    QTRY_VERIFY(c.closed);
    // One try at first, then one after each rest of 100 ms.
    QVERIFY2(refused >= 1 && refused <= 6, qPrintable(QString::number(refused)));
    QCOMPARE(c.received, QByteArray(1, '\0'));
}

void TestServerWire::registrationsPerAddressAreLimited()
{
    ServerFixture f; // 10 a minute
    const auto registration = [&](int i) {
        const QByteArray n = QByteArray::number(i);
        auto c = std::make_unique<Client>(f.port());
        c->connected();
        c->send(encodeRequest(testreq::registration("@L" + n, "L" + n + "@MAIL.COM")));
        return c;
    };
    for (int i = 0; i < 10; ++i) {
        auto c = registration(i);
        QTRY_VERIFY(c->closed);
        QCOMPARE(c->received.left(1), QByteArray(1, char(100)));
    }
    // The eleventh is closed without a reply: the wizard shows that no reply came.
    auto refused = registration(10);
    QTRY_VERIFY(refused->closed);
    QVERIFY(refused->received.isEmpty());
    QCOMPARE(f.drops, QStringList{QStringLiteral("too many registrations from this address")});
    QCOMPARE(f.store.applications(QString())->size(), std::size_t(10));
    // Confirmations from the same address are not limited.
    Client confirm(f.port());
    QVERIFY(confirm.connected());
    confirm.send(encodeRequest(testreq::confirmation("@L0", "L0@MAIL.COM")));
    QTRY_VERIFY(confirm.closed);
    QCOMPARE(confirm.received, QByteArray(1, '\1'));
}

namespace {

const QByteArray kV2Signature("\r\n\r\n\0\r\nQUIT\n", 12);

// A version 2 header: command (0 LOCAL, 1 PROXY), family byte, then the address block.
QByteArray proxyV2(quint8 command, quint8 family, const QByteArray &block)
{
    QByteArray h = kV2Signature;
    h += char(0x20 | command);
    h += char(family);
    h += char(block.size() >> 8);
    h += char(block.size() & 0xff);
    return h + block;
}

QByteArray v2IPv4(const char *source, quint16 sourcePort)
{
    QByteArray block;
    const quint32 ip = QHostAddress(QLatin1String(source)).toIPv4Address();
    for (int shift : {24, 16, 8, 0})
        block += char(ip >> shift);
    block += QByteArray::fromHex("7f000001");
    block += char(sourcePort >> 8);
    block += char(sourcePort & 0xff);
    return block + QByteArray::fromHex("1b4e");
}

QByteArray v2IPv6(const char *source, quint16 sourcePort)
{
    const Q_IPV6ADDR ip = QHostAddress(QLatin1String(source)).toIPv6Address();
    QByteArray block(reinterpret_cast<const char *>(ip.c), 16);
    block += QByteArray(15, '\0') + '\1';
    block += char(sourcePort >> 8);
    block += char(sourcePort & 0xff);
    return block + QByteArray::fromHex("1b4e");
}

} // namespace

void TestServerWire::proxyHeaderReader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("byteByByte");
    QTest::addColumn<QString>("client"); // empty: the proxy spoke for itself; "-": refused
    QTest::addColumn<int>("clientPort");
    QTest::addColumn<QByteArray>("rest");

    const QByteArray request("\x6d\x02ok");
    const auto row = [&](const char *name, const QByteArray &header, const char *client, int port) {
        for (const bool bytewise : {false, true})
            QTest::addRow("%s%s", name, bytewise ? ", a byte at a time" : "")
                << header + request << bytewise << QString::fromLatin1(client) << port
                << (client[0] == '-' ? QByteArray() : request);
    };
    row("v1 TCP4", "PROXY TCP4 203.0.113.7 127.0.0.1 40000 6991\r\n", "203.0.113.7", 40000);
    row("v1 TCP6", "PROXY TCP6 2001:db8::7 ::1 65535 6991\r\n", "2001:db8::7", 65535);
    row("v1 TCP6 naming an IPv4 client", "PROXY TCP6 ::ffff:198.51.100.9 ::1 1 6991\r\n", "198.51.100.9", 1);
    row("v1 UNKNOWN", "PROXY UNKNOWN\r\n", "", 0);
    row("v1 UNKNOWN with addresses", "PROXY UNKNOWN ff::1 ff::2 1 2\r\n", "", 0);
    row("v1 longest line", "PROXY TCP6 ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff 65535 65535\r\n",
        "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 65535);
    row("v2 IPv4", proxyV2(1, 0x11, v2IPv4("203.0.113.7", 40000)), "203.0.113.7", 40000);
    row("v2 IPv6", proxyV2(1, 0x21, v2IPv6("2001:db8::7", 443)), "2001:db8::7", 443);
    row("v2 IPv4 with a TLV", proxyV2(1, 0x11, v2IPv4("203.0.113.8", 7) + QByteArray::fromHex("0400020000")),
        "203.0.113.8", 7);
    row("v2 LOCAL", proxyV2(0, 0x00, {}), "", 0);
    row("v2 UNIX socket", proxyV2(1, 0x31, QByteArray(216, '\0')), "", 0);

    row("a request, no header", {}, "-", 0);
    row("v1 lower case", "proxy TCP4 203.0.113.7 127.0.0.1 40000 6991\r\n", "-", 0);
    row("v1 IPv6 address as TCP4", "PROXY TCP4 2001:db8::7 127.0.0.1 1 2\r\n", "-", 0);
    row("v1 port 65536", "PROXY TCP4 203.0.113.7 127.0.0.1 65536 6991\r\n", "-", 0);
    row("v1 port with a leading zero", "PROXY TCP4 203.0.113.7 127.0.0.1 040000 6991\r\n", "-", 0);
    row("v1 missing a field", "PROXY TCP4 203.0.113.7 127.0.0.1 40000\r\n", "-", 0);
    row("v1 two blanks", "PROXY TCP4  203.0.113.7 127.0.0.1 40000 6991\r\n", "-", 0);
    row("v1 without CR LF within 107 bytes", "PROXY TCP4 " + QByteArray(120, '1'), "-", 0);
    row("v1 bare LF", "PROXY TCP4 203.0.113.7 127.0.0.1 40000 6991\n" + QByteArray(100, 'x'), "-", 0);
    row("v2 version 1", proxyV2(1, 0x11, v2IPv4("203.0.113.7", 1)).replace(12, 1, "\x11"), "-", 0);
    row("v2 command 2", proxyV2(2, 0x11, v2IPv4("203.0.113.7", 1)), "-", 0);
    row("v2 IPv4 block too short", proxyV2(1, 0x11, QByteArray(11, '\1')), "-", 0);
    row("v2 IPv6 block too short", proxyV2(1, 0x21, QByteArray(35, '\1')), "-", 0);
    row("v2 body beyond 1024 bytes", proxyV2(1, 0x11, v2IPv4("203.0.113.7", 1) + QByteArray(1013, '\0')), "-", 0);
}

void TestServerWire::proxyHeaderReader()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, byteByByte);
    QFETCH(QString, client);
    QFETCH(int, clientPort);
    QFETCH(QByteArray, rest);

    server::ProxyHeaderReader r;
    using Status = server::ProxyHeaderReader::Status;
    if (byteByByte) {
        for (qsizetype i = 0; i < bytes.size() && r.status() != Status::Malformed; ++i)
            r.feed(QByteArrayView(bytes).sliced(i, 1));
    } else {
        r.feed(bytes);
    }
    if (client == QLatin1String("-")) {
        QCOMPARE(r.status(), Status::Malformed);
        QVERIFY(r.refusal());
        return;
    }
    QCOMPARE(r.status(), Status::Complete);
    QCOMPARE(r.client().isNull() ? QString() : r.client().toString(), client);
    QCOMPARE(int(r.clientPort()), clientPort);
    QCOMPARE(r.rest(), rest);
    QCOMPARE(r.headerSize(), bytes.size() - rest.size());
}

void TestServerWire::proxyProtocol_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QByteArrayList>("pieces"); // sent one after the other
    QTest::addColumn<QString>("drop");          // empty: answered
    QTest::addColumn<QString>("peer");          // as the log line names it

    const QString proxy = QStringLiteral("127.0.0.2"), other = QStringLiteral("127.0.0.1");
    const QByteArray request = encodeRequest(testreq::confirmation());
    const QByteArray v1 = "PROXY TCP4 203.0.113.7 127.0.0.1 40000 6991\r\n";
    const QByteArray v2 = proxyV2(1, 0x21, v2IPv6("2001:db8::7", 443));
    QTest::newRow("v1 from the proxy, with the request") << proxy << QByteArrayList{v1 + request} << QString()
                                                        << QStringLiteral("203.0.113.7:40000");
    QTest::newRow("v2 from the proxy, split across reads")
        << proxy << QByteArrayList{v2.left(5), v2.mid(5, 20), v2.mid(25) + request.left(2), request.mid(2)}
        << QString() << QStringLiteral("2001:db8::7:443");
    QTest::newRow("v2 LOCAL: the proxy itself") << proxy << QByteArrayList{proxyV2(0, 0, {}), request} << QString()
                                               << proxy + QLatin1Char(':');
    QTest::newRow("no header from the proxy") << proxy << QByteArrayList{request}
                                              << QStringLiteral("no PROXY header from the proxy") << proxy + QLatin1Char(':');
    QTest::newRow("a header that never ends") << proxy << QByteArrayList{"PROXY TCP4 203.0.113.7"}
                                              << QStringLiteral("deadline passed") << proxy + QLatin1Char(':');
    QTest::newRow("v1 from another peer") << other << QByteArrayList{v1 + request} << QStringLiteral("unknown command")
                                          << other + QLatin1Char(':');
    QTest::newRow("v2 from another peer") << other << QByteArrayList{v2 + request} << QStringLiteral("unknown command")
                                          << other + QLatin1Char(':');
}

void TestServerWire::proxyProtocol()
{
    QFETCH(QString, from);
    QFETCH(QByteArrayList, pieces);
    QFETCH(QString, drop);
    QFETCH(QString, peer);

    FixtureOptions o;
    o.deadlineMs = 300;
    o.proxyProtocolFrom = {QHostAddress(QStringLiteral("127.0.0.2"))};
    ServerFixture f(o);
    QStringList logLines;
    Client c(f.port(), QHostAddress(from));
    {
        CategoryLog log("zazirod.requests");
        QVERIFY(c.connected());
        for (const QByteArray &piece : pieces) {
            c.send(piece);
            QTest::qWait(5);
        }
        QTRY_VERIFY(c.closed);
        QTRY_COMPARE(log.lines().size(), 1);
        logLines = log.lines();
    }

    if (drop.isEmpty()) {
        QCOMPARE(c.received, QByteArray(1, '\0'));
        QCOMPARE(f.replies.size(), 1);
    } else {
        QVERIFY(c.received.isEmpty());
        QCOMPARE(f.drops, QStringList{drop});
    }
    QVERIFY2(logLines[0].startsWith(QStringLiteral("peer=") + peer), qPrintable(logLines[0]));
    QCOMPARE(f.server->activeConnections(), 0);
}

void TestServerWire::proxiedClientsAreCountedApart()
{
    // Through one proxy, the per-address cap and the registration throttle meet each client
    // by its own address: one client's flood leaves another served.
    FixtureOptions o;
    o.deadlineMs = 60000;
    o.maxPerAddress = 2;
    o.registrationsPerMinute = 1;
    const QHostAddress proxy(QStringLiteral("127.0.0.2"));
    o.proxyProtocolFrom = {proxy};
    ServerFixture f(o);
    const auto via = [&](const char *client) {
        auto c = std::make_unique<Client>(f.port(), proxy);
        c->connected();
        c->send("PROXY TCP4 " + QByteArray(client) + " 127.0.0.1 5000 6991\r\n");
        return c;
    };
    // The flooding client holds its two places with half a request each.
    auto a1 = via("203.0.113.1"), a2 = via("203.0.113.1");
    a1->send(encodeRequest(testreq::confirmation()).left(3));
    a2->send(encodeRequest(testreq::confirmation()).left(3));
    QTRY_COMPARE(f.server->activeConnections(), 2);
    auto a3 = via("203.0.113.1");
    QTRY_VERIFY(a3->closed);
    QCOMPARE(f.drops, QStringList{QStringLiteral("too many connections from this address")});

    // Another client through the same proxy is served, and its registration is its own.
    auto b = via("203.0.113.2");
    b->send(encodeRequest(testreq::registration("@BIRI", "B@MAIL.COM")));
    QTRY_VERIFY(b->closed);
    QCOMPARE(b->received.left(1), QByteArray(1, char(100)));
    auto a4 = via("203.0.113.3");
    a4->send(encodeRequest(testreq::registration("@UCU", "U@MAIL.COM")));
    QTRY_VERIFY(a4->closed);
    QCOMPARE(a4->received.left(1), QByteArray(1, char(100)));
    // The second registration of the same client is throttled.
    auto b2 = via("203.0.113.2");
    b2->send(encodeRequest(testreq::registration("@IKI", "I@MAIL.COM")));
    QTRY_VERIFY(b2->closed);
    QVERIFY(b2->received.isEmpty());
    QCOMPARE(f.drops.last(), QStringLiteral("too many registrations from this address"));
    QVERIFY(!a1->closed && !a2->closed);
}

void TestServerWire::hashingWaitIsForeseen()
{
    // One thread, 250 ms of expected wait at most. A piece is timed first (40 ms a hash), then
    // the thread is held while one owner piles up work.
    server::ThreadPoolWorker pool(server::WorkerLimits{1, 0, 0, 250});
    const auto hash = [] { std::this_thread::sleep_for(std::chrono::milliseconds(40)); };
    int done = 0;
    const auto count = [&] { ++done; };
    const auto tag = [](const char *owner, int follows = 0) {
        server::WorkTag t;
        t.owner = QLatin1String(owner);
        t.follows = follows;
        return t;
    };
    const char *a = "192.0.2.1", *b = "192.0.2.2";
    QCOMPARE(pool.expectedWaitMs(tag(a)), 0); // nothing timed yet: nothing is refused on a guess
    QVERIFY(pool.run(hash, count, tag(a)));
    QTRY_COMPARE(done, 1);
    QVERIFY(pool.expectedWaitMs(tag(a)) >= 40);
    std::promise<void> release;
    std::shared_future<void> held = release.get_future().share();
    QVERIFY(pool.run([held] { held.wait(); }, count, tag(a)));
    QTRY_COMPARE(pool.queued(), 0);
    int taken = 0;
    while (taken < 20 && pool.run(hash, count, tag(a)))
        ++taken;
    QVERIFY(pool.refusedForWait());
    QVERIFY2(taken >= 2 && taken < 6, qPrintable(QString::number(taken)));
    // Another address takes its turn after one piece of the first: its wait is short.
    QVERIFY(pool.run(hash, count, tag(b)));
    QVERIFY(!pool.refusedForWait());
    // A request of two pieces is judged by its second.
    QVERIFY(pool.expectedWaitMs(tag(b, 1)) > pool.expectedWaitMs(tag(b)));
    release.set_value();
    QTRY_COMPARE(done, 2 + taken + 1);
}

void TestServerWire::hashingTurnJudgedAgain()
{
    // One thread, 1 s at most, 40 ms a hash. While the thread is held, pieces that looked in
    // time when queued wait on; once it is free, those whose turn came too late are skipped.
    server::ThreadPoolWorker pool(server::WorkerLimits{1, 0, 0, 1000});
    pool.setTimePerHash(40 * 1000 * 1000);
    const auto hash = [] { std::this_thread::sleep_for(std::chrono::milliseconds(40)); };
    std::promise<void> release;
    std::shared_future<void> held = release.get_future().share();
    int done = 0;
    const auto count = [&] { ++done; };
    QVERIFY(pool.run([held] { held.wait(); }, count, {QStringLiteral("192.0.2.9"), {}, 1, 0, {}}));
    QTRY_COMPARE(pool.queued(), 0);

    struct Piece {
        const char *owner;
        int follows;
        server::GoneFlag late;
        bool ran = false;
    };
    const server::GoneFlag request = server::newGoneFlag();
    std::vector<Piece> pieces{
        {"192.0.2.1", 1, request},   // the first of two pieces: skipped
        {"192.0.2.1", 0, request},   // its second shares its fate
        {"192.0.2.2", 0, nullptr},   // asked for no bound at its turn: runs however late
    };
    for (Piece &p : pieces) {
        server::WorkTag tag;
        tag.owner = QLatin1String(p.owner);
        tag.follows = p.follows;
        tag.late = p.late;
        QVERIFY(pool.run([&p, hash] { hash(); p.ran = true; }, count, tag));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // Queued now, with the thread soon free: in time.
    Piece fresh{"192.0.2.3", 0, server::newGoneFlag()};
    QVERIFY(pool.run([&fresh, hash] { hash(); fresh.ran = true; }, count, {QLatin1String(fresh.owner), {}, 1, 0, fresh.late}));
    release.set_value();
    QTRY_COMPARE(done, 5);
    QVERIFY(!pieces[0].ran && !pieces[1].ran);
    QVERIFY(request->load());
    QVERIFY(pieces[2].ran);
    QVERIFY(fresh.ran);
    QVERIFY(!fresh.late->load());
    QCOMPARE(pool.late(), 2);
}

void TestServerWire::rateLimiterWindow()
{
    server::RateLimiter limit(3, 60000);
    const QHostAddress a(QStringLiteral("192.0.2.1")), b(QStringLiteral("192.0.2.2"));
    const QHostAddress aMapped(QStringLiteral("::ffff:192.0.2.1"));
    QVERIFY(limit.admit(a, 0));
    QVERIFY(limit.admit(aMapped, 10)); // the same address, seen through a dual-stack socket
    QVERIFY(limit.admit(a, 20));
    QVERIFY(!limit.admit(a, 30));
    QVERIFY(limit.admit(b, 30)); // each address has its own count
    // A refusal is not counted: the first request's minute ends, one place frees.
    QVERIFY(!limit.admit(a, 59999));
    QVERIFY(limit.admit(a, 60000));
    QVERIFY(!limit.admit(a, 60000));
    QVERIFY(limit.admit(a, 60010));
    // An address quiet for a whole minute is forgotten.
    QCOMPARE(limit.prune(60029), 2);
    QCOMPARE(limit.prune(60030), 1);
    QCOMPARE(limit.prune(60010 + 60000), 0);
    // IPv6: a client picks any address of its /64, so the /64 is what is counted.
    const QHostAddress v6a(QStringLiteral("2001:db8:1:2::1")), v6b(QStringLiteral("2001:db8:1:2:ffff:1:2:3")),
        v6other(QStringLiteral("2001:db8:1:3::1"));
    QVERIFY(limit.admit(v6a, 0));
    QVERIFY(limit.admit(v6b, 0));
    QVERIFY(limit.admit(v6a, 0));
    QVERIFY(!limit.admit(v6b, 0));
    QVERIFY(limit.admit(v6other, 0));
    server::RateLimiter none(0);
    for (int i = 0; i < 1000; ++i)
        QVERIFY(none.admit(a, 0));
}

void TestServerWire::listFileLines_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QList<QByteArray>>("entries"); // Windows-1254, ASCII upper case
    QTest::addColumn<QString>("error");             // what load() says when it refuses the file
    const QList<QByteArray> two{"ADMIN", "ROOT"};
    QTest::newRow("lines") << QByteArray("admin\nRoot\n") << two << QString();
    QTest::newRow("comments, blanks") << QByteArray("# words\n\n  admin \t\n#root\nroot") << two << QString();
    QTest::newRow("CRLF") << QByteArray("admin\r\nroot\r\n") << two << QString();
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF" "admin\nroot\n") << two << QString();
    QTest::newRow("byte-order mark, comment") << QByteArray("\xEF\xBB\xBF# words\nadmin\nroot\n") << two << QString();
    QTest::newRow("UTF-8 Turkish") << QStringLiteral("yönetİm\n").toUtf8() << QList<QByteArray>{"Y\xF6NET\xDDM"}
                                   << QString();
    QTest::newRow("Windows-1254") << QByteArray("y\xF6net\xDDm\n") << QList<QByteArray>{"Y\xF6NET\xDDM"} << QString();
    QTest::newRow("outside the code page") << QStringLiteral("admin\n\u65E5\u672C\n").toUtf8() << QList<QByteArray>{}
                                           << QStringLiteral(":2: a character outside the Turkish code page");
}

void TestServerWire::listFileLines()
{
    QFETCH(QByteArray, file);
    QFETCH(QList<QByteArray>, entries);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("list.txt"));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(file) == file.size());
    }
    server::WordList list = server::WordList::of({"OLD"});
    QString why;
    QCOMPARE(list.load(path, nullptr, &why), error.isEmpty());
    if (error.isEmpty())
        QCOMPARE(list.entries, entries);
    else {
        QVERIFY2(why == path + error, qPrintable(why));
        QCOMPARE(list.entries, QList<QByteArray>{"OLD"}); // a refused file changes nothing
    }
}

QTEST_GUILESS_MAIN(TestServerWire)
#include "test_server_wire.moc"
