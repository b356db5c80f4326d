// The program fingerprint: MD5 of a whole file, written as 32 lowercase hex digits.
#include "wizard/TfrmZazIrod.h"
#include "support/md5.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/fsuid.h>
#include <unistd.h>
#endif

namespace {

const QByteArray kEmptyDigest = "d41d8cd98f00b204e9800998ecf8427e";

QByteArray referenceMd5(const QByteArray &content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex();
}

} // namespace

class TestFingerprint : public QObject {
    Q_OBJECT
private slots:
    void fileDigest_data();
    void fileDigest();
    void unreadableGivesEmptyDigest_data();
    void unreadableGivesEmptyDigest();
    void fileWithoutReadPermission();
    void hexDigitsInOrder();
    void programFingerprint();

private:
    QTemporaryDir dir_;
};

void TestFingerprint::fileDigest_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("digest");
    // RFC 1321's own test values.
    QTest::newRow("empty file") << QByteArray() << kEmptyDigest;
    QTest::newRow("abc") << QByteArray("abc") << QByteArray("900150983cd24fb0d6963f7d28e17f72");
    QTest::newRow("message digest") << QByteArray("message digest")
                                    << QByteArray("f96b697d7cb7938d525a2f31aaf161d0");
    // Larger than a page and not a multiple of one: the whole file counts, to its last byte.
    QByteArray big(1024 * 1024 + 3, Qt::Uninitialized);
    QRandomGenerator(42).fillRange(reinterpret_cast<quint32 *>(big.data()), big.size() / 4);
    big[big.size() - 1] = '\x7F';
    QTest::newRow("1 MiB + 3") << big << referenceMd5(big);
}

void TestFingerprint::fileDigest()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, digest);
    QVERIFY(dir_.isValid());
    const QString path = dir_.filePath(QString::fromLatin1(QTest::currentDataTag()));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(content), content.size());
    f.close();
    QCOMPARE(md5::HexDigest(md5::HashFile(path)), digest);
}

void TestFingerprint::unreadableGivesEmptyDigest_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("missing file") << dir_.filePath(QStringLiteral("no-such-file"));
    QTest::newRow("directory") << dir_.path();
    QTest::newRow("empty name") << QString();
}

void TestFingerprint::unreadableGivesEmptyDigest()
{
    QFETCH(QString, path);
    QCOMPARE(md5::HexDigest(md5::HashFile(path)), kEmptyDigest);
}

void TestFingerprint::fileWithoutReadPermission()
{
    QVERIFY(dir_.isValid());
#ifdef Q_OS_WIN
    // No read bit to take away here; a name that cannot be opened as a file stands in for it.
    const QString path = dir_.filePath(QStringLiteral("a-folder"));
    QVERIFY(QDir().mkdir(path));
    QCOMPARE(md5::HexDigest(md5::HashFile(path)), kEmptyDigest);
#else
    const QString path = dir_.filePath(QStringLiteral("no-permission"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write("content"), 7);
    f.close();
    QVERIFY(f.setPermissions(QFileDevice::WriteOwner));
    const QByteArray name = QFile::encodeName(path);

    // Root reads every file; with the file-system user of nobody (this thread only) the
    // permission counts as it would for anyone else.
    struct FsUser {
        bool dropped = false;
        FsUser()
        {
            if (geteuid() == 0) {
                setfsuid(65534);
                dropped = setfsuid(65534) == 65534;
            }
        }
        ~FsUser()
        {
            if (dropped)
                setfsuid(0);
        }
    } user;
    const int fd = ::open(name.constData(), O_RDONLY);
    if (fd >= 0) {
        ::close(fd);
        QSKIP("the file stays readable here: this user may read without permission and cannot drop that");
    }
    QCOMPARE(md5::HexDigest(md5::HashFile(path)), kEmptyDigest);
#endif
}

void TestFingerprint::hexDigitsInOrder()
{
    const md5::Digest d = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                           0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    QCOMPARE(md5::HexDigest(d), QByteArray("0123456789abcdeffedcba9876543210"));
}

void TestFingerprint::programFingerprint()
{
    TfrmZazIrod w(Settings::compiled());
    QFile self(QCoreApplication::applicationFilePath());
    QVERIFY(self.open(QIODevice::ReadOnly));
    QCOMPARE(w.programFingerprint(), referenceMd5(self.readAll()));
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$"))
                .match(QString::fromLatin1(w.programFingerprint()))
                .hasMatch());
}

QTEST_MAIN(TestFingerprint)
#include "test_fingerprint.moc"
