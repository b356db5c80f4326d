// The texts the program shows are kept hidden: none of them stands plain in the program
// file, in any of the forms a compiler may store it.
#include "support/SharedTexts.h"
#include "registration/RegistrationRequest.h"
#include "support/Cp1254.h"

#include <QFile>
#include <QStringEncoder>
#include <QTest>

// Loads the built program into memory once, then searches its raw bytes for each text in three
// encodings; a hit in one of them fails that row.
class TestProgramFile : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void noHiddenTextStandsPlain_data();
    void noHiddenTextStandsPlain();

private:
    QByteArray program_;
};

void TestProgramFile::initTestCase()
{
    QFile f(QStringLiteral(ZAZ_APP_PATH));
    QVERIFY(f.open(QIODevice::ReadOnly));
    program_ = f.readAll();
    // An empty file would contain none of the texts and let each row pass.
    QVERIFY(program_.size() > 0);
}

void TestProgramFile::noHiddenTextStandsPlain_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("browser failure") << texts::kBrowserFailed.toQString();
    QTest::newRow("not ticked") << texts::kNotTicked.toQString();
    QTest::newRow("fill in") << texts::kFillIn.toQString();
    QTest::newRow("connection failure") << texts::kConnectFailed.toQString();
    QTest::newRow("send failure") << texts::kSendFailed.toQString();
    QTest::newRow("reply failure") << texts::kReplyFailed.toQString();
    QTest::newRow("out of order") << texts::kServerOutOfOrder.toQString();
    QTest::newRow("re-entry differs") << registration::kReentryMismatch.toQString();
}

void TestProgramFile::noHiddenTextStandsPlain()
{
    QFETCH(QString, text);
    // Trimmed so that a copy stored without the surrounding spaces is found too.
    const QString part = text.trimmed();
    QStringEncoder utf16(QStringEncoder::Utf16LE);
    // The encoder writes no byte order mark by default; with one in front, the UTF-16 form would
    // miss a plain copy. For pure ASCII texts the first and last forms are the same bytes.
    const QByteArray forms[] = {part.toUtf8(), QByteArray(utf16(part)), cp1254::fromUnicodeLossy(part)};
    for (const QByteArray &form : forms)
        QVERIFY2(!program_.contains(form), qPrintable(part));
}

QTEST_MAIN(TestProgramFile)
#include "test_program_file.moc"
