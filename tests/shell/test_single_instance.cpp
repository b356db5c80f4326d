// One copy at a time, checked with real processes of the program.
#include "shell/SingleInstance.h"
#include "shell/TfrmZazIrod.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void secondCopyEndsFirstStays();
    void startsAgainAfterKill();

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

QTEST_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
