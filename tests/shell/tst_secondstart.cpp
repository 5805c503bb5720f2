#include "ipabuilder.h"
#include "singleinstanceguard.h"
#include "testenv.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {
// How long a start of the program may take before the test calls it a hang: far beyond the
// hand-over's own time-out, as start-up is slow on a busy machine and in sanitizer builds.
constexpr int kHangGuardMs = 60000;
}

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
        env.insert(QStringLiteral("QT_LOGGING_RULES"),
                   QStringLiteral("quillon.shell.debug=true;quillon.startup.info=true"));
        env.insert(QStringLiteral("QUILLON_TEST_MSGBOX"), QStringLiteral("auto:0"));
        return env;
    }

private slots:
    void initTestCase() { QVERIFY2(QFileInfo(program()).isExecutable(), qPrintable(program())); }

    void handsOverAndQuitsOnSigterm()
    {
        QProcess primary;
        primary.setProcessEnvironment(environment());
        primary.setProcessChannelMode(QProcess::MergedChannels);
        primary.start(program(), {});
        QVERIFY(primary.waitForStarted());
        // The running instance answers from its event loop, once its start-up is over.
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT((log += primary.readAll()).contains("event loop entered"), kHangGuardMs);
        QVERIFY(QFileInfo::exists(socketPath()));

        // A relative path, resolved in the second start's own folder.
        QTemporaryDir folder;
        QVERIFY(IpaBuilder()
                    .add("Payload/Fixture.app/Info.plist", "<plist/>")
                    .write(folder.filePath(QStringLiteral("a.ipa"))));
        QProcess second;
        // The running instance answers from its event loop, which a busy machine keeps busy
        // for seconds: the hand-over may wait long here (the silent instance below has its
        // own test of the time-out).
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("QUILLON_TEST_HANDOVER_TIMEOUT_MS"), QString::number(kHangGuardMs / 2));
        second.setProcessEnvironment(env);
        second.setWorkingDirectory(folder.path());
        second.start(program(), {QStringLiteral("a.ipa")});
        QVERIFY2(second.waitForFinished(kHangGuardMs), "the second start hangs");
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);

        QTRY_VERIFY_WITH_TIMEOUT((log += primary.readAll()).contains("message received: 1 candidate(s), 1 added"),
                                 kHangGuardMs);

        ::kill(pid_t(primary.processId()), SIGTERM);
        QVERIFY2(primary.waitForFinished(kHangGuardMs), "the quit hangs");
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
        const QString settingsFile =
            qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Varnel/Quillon/settings.xml");
        QFile::remove(settingsFile);
        QProcess primary;
        primary.setProcessEnvironment(environment());
        primary.setProcessChannelMode(QProcess::MergedChannels);
        primary.start(program(), {});
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT((log += primary.readAll()).contains("event loop entered"), kHangGuardMs);

        ::kill(pid_t(primary.processId()), signalNumber);
        QVERIFY2(primary.waitForFinished(kHangGuardMs), "the quit hangs");
        QCOMPARE(primary.exitStatus(), QProcess::NormalExit);
        QCOMPARE(primary.exitCode(), 0);
        QVERIFY(QFileInfo::exists(settingsFile));
    }

    // A running instance that takes the message but never answers: the second start gives up
    // after its hand-over time-out, says so and exits 1.
    void hungInstanceMeansExitOne()
    {
        QLocalServer hung;
        QVERIFY(hung.listen(socketPath()));
        QProcess second;
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("QUILLON_TEST_HANDOVER_TIMEOUT_MS"), QStringLiteral("300"));
        second.setProcessEnvironment(env);
        second.start(program(), {QStringLiteral("/t/a.ipa")});
        QVERIFY2(second.waitForFinished(kHangGuardMs), "the second start hangs on the silent instance");
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 1);
        const QByteArray said = second.readAllStandardError();
        QVERIFY2(said.contains("did not take the message within 300 ms"), said.constData());
        // The message itself reached the instance (on a connection of its own: the check for a
        // running instance connects first).
        QByteArray received;
        const auto messageArrived = [&] {
            while (QLocalSocket *peer = hung.nextPendingConnection()) {
                received += peer->readAll();
                connect(peer, &QLocalSocket::readyRead, this, [&received, peer] { received += peer->readAll(); });
            }
            return received.contains("/t/a.ipa;");
        };
        QTRY_VERIFY2(messageArrived(), received.constData());
    }
};

QTEST_GUILESS_MAIN(TestSecondStart)
#include "tst_secondstart.moc"
