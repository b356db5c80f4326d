// One copy at a time, checked with real processes of the program.
#include "BuildSettings.h"
#include "shell/SingleInstance.h"
#include "wizard/TfrmZazIrod.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifndef Q_OS_WIN

// Without a session runtime directory the lock goes into the temporary directory; this
// points both at a directory of the test's own for one test. (The tests name the folder a session
// would have as missing: the machine's own must not take part.)
class NoRuntimeDir {
public:
    explicit NoRuntimeDir(const QString &tmp)
        : runtime_(qgetenv("XDG_RUNTIME_DIR"))
        , tmp_(qgetenv("TMPDIR"))
    {
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(tmp));
    }
    ~NoRuntimeDir()
    {
        qputenv("XDG_RUNTIME_DIR", runtime_);
        if (tmp_.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", tmp_);
    }

private:
    QByteArray runtime_, tmp_;
};

QString lockDirIn(const QString &tmp)
{
    return tmp + QStringLiteral("/zazirod-") + QString::number(getuid());
}

QByteArray lockFileIn(const QString &dir)
{
    return QFile::encodeName(dir + QLatin1Char('/') + QString::fromLatin1(TfrmZazIrod::instanceName().toHex()) +
                             QStringLiteral(".lock"));
}
#endif

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void secondCopyEndsFirstStays();
    void startsAgainAfterKill();
    void privateLockDirectory();
    void squattedLockDirectoryIsNotUsed_data();
    void squattedLockDirectoryIsNotUsed();
    void withoutTheVariableTheSessionFolderIsUsed_data();
    void withoutTheVariableTheSessionFolderIsUsed();
    void versionWithoutAWindow();

private:
    void start(QProcess &p);
    bool lockHeld();

    QTemporaryDir runtimeDir_;
};

void TestSingleInstance::initTestCase()
{
    QVERIFY(runtimeDir_.isValid());
    // The program and this test meet in a runtime directory of their own.
    qputenv("XDG_RUNTIME_DIR", runtimeDir_.path().toLocal8Bit());
    QVERIFY(!lockHeld());
}

void TestSingleInstance::start(QProcess &p)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", runtimeDir_.path());
    p.setProcessEnvironment(env);
    p.setProgram(QStringLiteral(ZAZ_APP_PATH));
    p.start();
    QVERIFY(p.waitForStarted());
}

bool TestSingleInstance::lockHeld()
{
    SingleInstance probe(TfrmZazIrod::instanceName());
    return probe.alreadyRunning();
}

void TestSingleInstance::secondCopyEndsFirstStays()
{
    QProcess first;
    start(first);
    QTRY_VERIFY_WITH_TIMEOUT(lockHeld(), 20000);

    QProcess second;
    start(second);
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(first.state(), QProcess::Running);
    QVERIFY(lockHeld());

    // An offscreen program has no window for terminate() to close on Windows: end it for good.
    first.kill();
    QVERIFY(first.waitForFinished(20000));
    QTRY_VERIFY(!lockHeld());
}

void TestSingleInstance::startsAgainAfterKill()
{
    QProcess first;
    start(first);
    QTRY_VERIFY_WITH_TIMEOUT(lockHeld(), 20000);
    first.kill(); // SIGKILL: no chance to clean up
    QVERIFY(first.waitForFinished(20000));

    QProcess again;
    start(again);
    QTRY_VERIFY_WITH_TIMEOUT(lockHeld(), 20000);
    QVERIFY(!again.waitForFinished(300)); // it keeps running
    again.kill();
    QVERIFY(again.waitForFinished(20000));
}

void TestSingleInstance::privateLockDirectory()
{
#ifdef Q_OS_WIN
    QSKIP("Windows keeps the instance in a named mutex, not in a lock directory");
#else
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    NoRuntimeDir env(tmp.path());
    SingleInstance first(TfrmZazIrod::instanceName(), QString());
    QVERIFY(!first.alreadyRunning());
    struct stat st {};
    QCOMPARE(::lstat(QFile::encodeName(lockDirIn(tmp.path())).constData(), &st), 0);
    QVERIFY(S_ISDIR(st.st_mode));
    QCOMPARE(st.st_mode & 0777, mode_t(0700));
    QVERIFY(SingleInstance(TfrmZazIrod::instanceName(), QString()).alreadyRunning());
#endif
}

void TestSingleInstance::squattedLockDirectoryIsNotUsed_data()
{
    QTest::addColumn<QString>("how");
#ifdef Q_OS_WIN
    QTest::newRow("no lock directory on Windows") << "";
#else
    QTest::newRow("open to everyone (0777)") << "0777";
    QTest::newRow("writable by the group") << "0770";
    QTest::newRow("a link to another directory") << "symlink";
    if (geteuid() == 0)
        QTest::newRow("owned by another user") << "chown";
#endif
}

void TestSingleInstance::squattedLockDirectoryIsNotUsed()
{
    QFETCH(QString, how);
#ifdef Q_OS_WIN
    QSKIP("Windows keeps the instance in a named mutex, not in a lock directory");
#else
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // Someone else made the directory first and holds the lock file in it.
    const QString dir = lockDirIn(tmp.path());
    QString real = dir;
    if (how == "symlink") {
        real = tmp.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkdir(real));
        QVERIFY(QFile::link(real, dir));
    } else {
        QVERIFY(QDir().mkdir(dir));
    }
    const QByteArray realName = QFile::encodeName(real);
    QCOMPARE(::chmod(realName.constData(), how == "0770" ? 0770 : how == "chown" ? 0700 : 0777), 0);
    if (how == "chown")
        QCOMPARE(::chown(realName.constData(), 65534, 65534), 0);
    const int squatter = ::open(lockFileIn(real).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    QVERIFY(squatter >= 0);
    QCOMPARE(::flock(squatter, LOCK_EX | LOCK_NB), 0);

    NoRuntimeDir env(tmp.path());
    SingleInstance copy(TfrmZazIrod::instanceName(), QString());
    // It runs, without the lock, rather than being kept from starting.
    QVERIFY(!copy.alreadyRunning());
    ::close(squatter);
#endif
}

void TestSingleInstance::withoutTheVariableTheSessionFolderIsUsed_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("meets");
#ifdef Q_OS_WIN
    QTest::newRow("no lock directory on Windows") << 0 << false;
#else
    QTest::newRow("the session's private folder") << 0700 << true;
    // Not a runtime folder a session made for this user alone: the temporary folder's is used.
    QTest::newRow("a folder others may enter") << 0755 << false;
#endif
}

void TestSingleInstance::withoutTheVariableTheSessionFolderIsUsed()
{
    QFETCH(int, mode);
    QFETCH(bool, meets);
#ifdef Q_OS_WIN
    QSKIP("Windows keeps the instance in a named mutex, not in a lock directory");
#else
    // A copy started in the session (XDG_RUNTIME_DIR set) holds the lock.
    QTemporaryDir session;
    QVERIFY(session.isValid());
    QCOMPARE(::chmod(QFile::encodeName(session.path()).constData(), 0700), 0);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(session.path()));
    SingleInstance first(TfrmZazIrod::instanceName());
    QVERIFY(!first.alreadyRunning());
    QCOMPARE(::chmod(QFile::encodeName(session.path()).constData(), mode_t(mode)), 0);

    // One started by a launcher that does not pass the variable on.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    {
        NoRuntimeDir env(tmp.path());
        SingleInstance second(TfrmZazIrod::instanceName(), session.path());
        QCOMPARE(second.alreadyRunning(), meets);
    }
    qputenv("XDG_RUNTIME_DIR", runtimeDir_.path().toLocal8Bit());
#endif
}

void TestSingleInstance::versionWithoutAWindow()
{
#ifdef Q_OS_WIN
    QSKIP("a Windows GUI program has no console to print to");
#else
    // Also while a copy runs, and without any display.
    QProcess first;
    start(first);
    QTRY_VERIFY_WITH_TIMEOUT(lockHeld(), 20000);
    QProcess version;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(display));
    version.setProcessEnvironment(env);
    version.start(QStringLiteral(ZAZ_APP_PATH), {QStringLiteral("--version")});
    QVERIFY(version.waitForFinished(20000));
    QCOMPARE(version.exitCode(), 0);
    QCOMPARE(version.readAllStandardOutput(), QByteArray("zazirod " ZAZ_VERSION "\n"));
    QCOMPARE(first.state(), QProcess::Running);
    first.kill();
    QVERIFY(first.waitForFinished(20000));
#endif
}

QTEST_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
