#include "singleinstanceguard.h"
#include "testenv.h"
#include "ipabuilder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

// The built program, started twice: the second start hands its package over and ends.
class TestSecondStart : public QObject
{
    Q_OBJECT

private:
    QString program() const { return QFileInfo(TestEnv::buildDir() + QStringLiteral("/quillon")).canonicalFilePath(); }
    // The running instance's socket, named after the program's own path.
    QString socketPath() const { return SingleInstanceGuard::serverPath(program()); }

    static QProcessEnvironment environment()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("quillon.shell.debug=true"));
        env.insert(QStringLiteral("QUILLON_TEST_MSGBOX"), QStringLiteral("auto:0"));
        return env;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(program()).isExecutable(), qPrintable(program()));
    }

    void handsOverAndQuitsOnSigterm()
    {
        QProcess primary;
        primary.setProcessEnvironment(environment());
        primary.setProcessChannelMode(QProcess::MergedChannels);
        primary.start(program(), {});
        QVERIFY(primary.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socketPath()), 10000);

        // A relative path, resolved in the second start's own folder.
        QTemporaryDir folder;
        QVERIFY(IpaBuilder().add("Payload/Fixture.app/Info.plist", "<plist/>").write(folder.filePath(QStringLiteral("a.ipa"))));
        QProcess second;
        second.setProcessEnvironment(environment());
        second.setWorkingDirectory(folder.path());
        QElapsedTimer clock;
        clock.start();
        second.start(program(), {QStringLiteral("a.ipa")});
        QVERIFY(second.waitForFinished(5500));
        QVERIFY(clock.elapsed() < 5500);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);

        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT((log += primary.readAll()).contains("message received: 1 candidate(s), 1 added"), 5000);

        ::kill(pid_t(primary.processId()), SIGTERM);
        QVERIFY(primary.waitForFinished(10000));
        QCOMPARE(primary.exitStatus(), QProcess::NormalExit);
        QCOMPARE(primary.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(socketPath()));
    }

    // Every termination request runs the saving quit and ends with 0.
    void terminationSignalSaves_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void terminationSignalSaves()
    {
        QFETCH(int, signalNumber);
        const QString settingsFile = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Varnel/Quillon/settings.xml");
        QFile::remove(settingsFile);
        QProcess primary;
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("quillon.startup.info=true"));
        primary.setProcessEnvironment(env);
        primary.setProcessChannelMode(QProcess::MergedChannels);
        primary.start(program(), {});
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT((log += primary.readAll()).contains("event loop entered"), 10000);

        ::kill(pid_t(primary.processId()), signalNumber);
        QVERIFY(primary.waitForFinished(10000));
        QCOMPARE(primary.exitStatus(), QProcess::NormalExit);
        QCOMPARE(primary.exitCode(), 0);
        QVERIFY(QFileInfo::exists(settingsFile));
    }

    // A running instance that never answers: the second start says so and exits 1.
    void hungInstanceMeansExitOne()
    {
        QLocalServer hung;
        QVERIFY(hung.listen(socketPath()));
        QProcess second;
        second.setProcessEnvironment(environment());
        QElapsedTimer clock;
        clock.start();
        second.start(program(), {QStringLiteral("/t/a.ipa")});
        // The 5000 ms wait itself is measured in the guard's test; here the program's
        // start-up (slow in sanitizer builds) comes on top.
        QVERIFY(second.waitForFinished(10000));
        QVERIFY2(clock.elapsed() >= 5000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 1);
        QVERIFY(second.readAllStandardError().contains("did not take the message"));
    }
};

QTEST_GUILESS_MAIN(TestSecondStart)
#include "tst_secondstart.moc"
