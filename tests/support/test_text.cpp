// Windows-1254 text rules and the hidden texts.
#include "BuildSettings.h"
#include "support/Controls.h"
#include "support/Cp1254.h"
#include "support/Decimal.h"
#include "support/HiddenText.h"
#include "support/Settings.h"
#include "support/SharedTexts.h"

#include "common/Typing.h"

#include <QLineEdit>
#include <QSslCertificate>
#include <QTest>

class TestText : public QObject {
    Q_OBJECT
private slots:
    void codePage_data();
    void codePage();
    void everyByteBothWays();
    void unmappableIsRefused();
    void casing_data();
    void casing();
    void trimming_data();
    void trimming();
    void decimalToInt_data();
    void decimalToInt();
    void editRefusesForeignCharacters();
    void passwordShowsStars();
    void hiddenTextsRoundTrip();
    void compileTimeCodePageMatchesCodec();
    void compiledSettingsFollowTheConfiguration();
};

void TestText::codePage_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("turkish") << QStringLiteral("İğşÇÖÜ€") << QByteArray("\xDD\xF0\xFE\xC7\xD6\xDC\x80");
    QTest::newRow("palette") << QStringLiteral("ß©½±") << QByteArray("\xDF\xA9\xBD\xB1");
    QTest::newRow("ascii") << QStringLiteral("Ab1@") << QByteArray("Ab1@");
    QTest::newRow("empty") << QString() << QByteArray();
}

void TestText::codePage()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(cp1254::fromUnicode(text).value_or("<refused>"), bytes);
    QCOMPARE(cp1254::toUnicode(bytes), text);
}

namespace {
// The code page's character for each byte: Latin-1 but for 0x80..0x9F and the six Turkish
// letters; the five bytes the code page leaves free stand for the C1 controls of the same value.
char16_t windows1254(int byte)
{
    static constexpr char16_t k80[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x008E, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x009E, 0x0178};
    switch (byte) {
    case 0xD0: return 0x011E; // Ğ
    case 0xDD: return 0x0130; // İ
    case 0xDE: return 0x015E; // Ş
    case 0xF0: return 0x011F; // ğ
    case 0xFD: return 0x0131; // ı
    case 0xFE: return 0x015F; // ş
    default: return byte >= 0x80 && byte < 0xA0 ? k80[byte - 0x80] : char16_t(byte);
    }
}
} // namespace

void TestText::everyByteBothWays()
{
    // Each converter (the system's on Windows, Qt's elsewhere) against the same table: one byte at
    // a time, then all 256 in one text, where a length or offset slip would show.
    QByteArray all;
    QString allText;
    for (int b = 0; b < 256; ++b) {
        const QByteArray byte(1, char(b));
        const QString text(QChar(windows1254(b)));
        all += byte;
        allText += text;
        QVERIFY2(cp1254::toUnicode(byte) == text, qPrintable(QString::number(b, 16)));
        QVERIFY2(cp1254::fromUnicode(text) == byte, qPrintable(QString::number(b, 16)));
    }
    QCOMPARE(cp1254::toUnicode(all), allText);
    QCOMPARE(cp1254::fromUnicode(allText).value_or("<refused>"), all);
}

void TestText::unmappableIsRefused()
{
    for (const QString &s : {QStringLiteral("ą"), QStringLiteral("a\u4E2D"), QStringLiteral("😀"),
                             QStringLiteral("\u0416")}) {
        QVERIFY2(!cp1254::fromUnicode(s), qPrintable(s));
        QVERIFY(!cp1254::canEncode(s));
    }
}

void TestText::casing_data()
{
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QByteArray>("upper");
    QTest::addColumn<QByteArray>("lower");
    // Only ASCII letters change: a small i becomes I, never İ; ß, à, É, ş, ı keep their case.
    QTest::newRow("ascii") << QByteArray("aBz09") << QByteArray("ABZ09") << QByteArray("abz09");
    QTest::newRow("dotless") << QByteArray("i\xFD\xDD") << QByteArray("I\xFD\xDD") << QByteArray("i\xFD\xDD");
    QTest::newRow("accented") << QByteArray("\xDF\xE0\xC9\xFE") << QByteArray("\xDF\xE0\xC9\xFE")
                              << QByteArray("\xDF\xE0\xC9\xFE");
    QTest::newRow("signs") << QByteArray("@[`{") << QByteArray("@[`{") << QByteArray("@[`{");
}

void TestText::casing()
{
    QFETCH(QByteArray, in);
    QFETCH(QByteArray, upper);
    QFETCH(QByteArray, lower);
    QCOMPARE(cp1254::upperAscii(in), upper);
    QCOMPARE(cp1254::lowerAscii(in), lower);
}

void TestText::trimming_data()
{
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QByteArray>("out");
    QTest::newRow("blanks") << QByteArray("  ab c  ") << QByteArray("ab c");
    QTest::newRow("controls") << QByteArray("\t\x01x\r\n", 5) << QByteArray("x");
    QTest::newRow("nul and 32") << QByteArray("\0 y \0", 5) << QByteArray("y");
    QTest::newRow("only blanks") << QByteArray(" \t ") << QByteArray();
    QTest::newRow("byte 160 stays") << QByteArray("\xA0x\xA0") << QByteArray("\xA0x\xA0");
}

void TestText::trimming()
{
    QFETCH(QByteArray, in);
    QFETCH(QByteArray, out);
    QCOMPARE(cp1254::trimmed(in), out);
}

void TestText::decimalToInt_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("ok");
    QTest::newRow("leading zeros") << QByteArray("0007") << 7 << true;
    QTest::newRow("sign") << QByteArray("-12") << -12 << true;
    QTest::newRow("empty") << QByteArray() << 0 << false;
    QTest::newRow("sign only") << QByteArray("+") << 0 << false;
    QTest::newRow("blank before") << QByteArray(" 1") << 0 << false;
    QTest::newRow("blank after") << QByteArray("1 ") << 0 << false;
    QTest::newRow("mask blank") << QByteArray("5_") << 0 << false;
    QTest::newRow("largest") << QByteArray("2147483647") << 2147483647 << true;
    QTest::newRow("smallest") << QByteArray("-2147483648") << int(-2147483647 - 1) << true;
    QTest::newRow("too large") << QByteArray("2147483648") << 0 << false;
    QTest::newRow("far too large") << QByteArray("99999999999999999999") << 0 << false;
}

void TestText::decimalToInt()
{
    QFETCH(QByteArray, text);
    QFETCH(int, value);
    QFETCH(bool, ok);
    const std::optional<int> got = support::decimalToInt(text);
    QCOMPARE(got.has_value(), ok);
    if (ok)
        QCOMPARE(*got, value);
}

void TestText::editRefusesForeignCharacters()
{
    QWidget host;
    QLineEdit *e = ui::edit(&host, "E", 0, 0, 100, 24, 10);
    typeText(e, QStringLiteral("Aşą中ı"));
    QCOMPARE(e->text(), QStringLiteral("Aşı"));
    QCOMPARE(ui::bytes(e), QByteArray("A\xFE\xFD"));
}

void TestText::passwordShowsStars()
{
    QWidget host;
    QLineEdit *e = ui::edit(&host, "E", 0, 0, 100, 24, 15);
    ui::setPasswordChar(e);
    typeText(e, QStringLiteral("gizli1"));
    QCOMPARE(e->text(), QStringLiteral("gizli1"));
    QCOMPARE(e->displayText(), QStringLiteral("******"));
}

void TestText::hiddenTextsRoundTrip()
{
    // Stored as codes plus an offset, rebuilt as the same characters and the same bytes.
    constexpr auto text = hidden::hide<7>(u8"Şığ€\"İz");
    for (char32_t code : text.codes)
        QVERIFY(code > 0x3A0); // no code is its plain character
    QCOMPARE(text.toQString(), QStringLiteral("Şığ€\"İz"));
    QCOMPARE(text.bytes(), QByteArray("\xDE\xFD\xF0\x80\"\xDDz"));
    QCOMPARE(texts::kQuote.bytes().count('"'), 1);
}

void TestText::compileTimeCodePageMatchesCodec()
{
    // The compile-time check of hidden texts and the codec must agree on every character.
    for (char32_t c = 0; c < 0x10000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const QString s{QChar(char16_t(c))};
        if (hidden::detail::inWindows1254(c) != cp1254::canEncode(s))
            QFAIL(qPrintable(QStringLiteral("U+%1 differs").arg(uint(c), 4, 16, QLatin1Char('0'))));
    }
}

void TestText::compiledSettingsFollowTheConfiguration()
{
    // Host, port and addresses are whatever the build was configured with; the time-outs
    // are the program's own.
    const Settings s = Settings::compiled();
    QCOMPARE(s.serverHost, QStringLiteral(ZAZ_SERVER_HOST));
    QCOMPARE(s.serverPort, quint16(ZAZ_SERVER_PORT));
    QCOMPARE(s.siteAddress, QByteArray(ZAZ_SITE_ADDRESS));
    QCOMPARE(s.helpPageUrl, QByteArray(ZAZ_HELP_URL));
    QCOMPARE(s.agreementUrl, QByteArray(ZAZ_AGREEMENT_URL));
    QCOMPARE(s.connectTimeoutMs, 10000);
    QCOMPARE(s.readTimeoutMs, 13000);
    // The TLS link, when the build asks for it: its port, and the site's CA as certificates.
    QCOMPARE(s.tls.on, bool(ZAZ_SERVER_TLS));
    QCOMPARE(s.linkPort(), quint16(ZAZ_SERVER_TLS ? ZAZ_SERVER_TLS_PORT : ZAZ_SERVER_PORT));
    const QList<QSslCertificate> ca = QSslCertificate::fromData(s.tls.caPem);
    QCOMPARE(ca.isEmpty(), s.tls.caPem.isEmpty());
    for (const QSslCertificate &c : ca)
        QVERIFY(!c.isNull());
}

QTEST_MAIN(TestText)
#include "test_text.moc"
