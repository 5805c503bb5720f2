#include "localstoreserver.h"
#include "serviceslot.h"
#include "settings.h"
#include "silentserver.h"
#include "storecatalog.h"
#include "testenv.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {
// The statistics posts' time-out in the runs against a dead server, and how long such a quit may
// take before the test calls it a hang (the program's teardown comes on top of the post wait).
constexpr int kPostTimeoutMs = 300;
constexpr int kQuitHangGuardMs = 100 * kPostTimeoutMs;
// How long the program may take to start on a busy machine before the test calls it a hang.
constexpr int kStartHangGuardMs = 60000;
} // namespace

// The built program against the store's API server: the version question at start, the
// statistics at quit, and a quit that a dead server cannot hold.
class TestQuitStatistics : public QObject
{
    Q_OBJECT

private:
    QString program() const { return QFileInfo(TestEnv::buildDir() + QStringLiteral("/quillon")).canonicalFilePath(); }

    static QProcessEnvironment environment(const QUrl &api)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUILLON_TEST_MSGBOX"), QStringLiteral("auto:0"));
        env.insert(QStringLiteral("TESSALY_API_URL"), api.toString());
        return env;
    }

    // Waits without blocking this process's own event loop (the servers answer from it).
    static bool waitForExit(QProcess &process, int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (process.state() != QProcess::NotRunning && timer.elapsed() < ms)
            QTest::qWait(20);
        return process.state() == QProcess::NotRunning;
    }

private slots:
    void initTestCase() { QVERIFY2(QFileInfo(program()).isExecutable(), qPrintable(program())); }

    // One run with the simulated device: the version is asked at start, the device is reported
    // once it has been read, and the PC report and the time log reach the store at quit.
    void statisticsReachStoreAtQuit()
    {
        LocalStoreServer server;
        new StoreCatalog(&server);
        QVERIFY(server.listen());
        QTemporaryDir dir;
        const QString registry = TestEnv::writeSimDeviceRegistry(dir.path());
        QProcessEnvironment env = environment(server.baseUrl());
        env.insert(QStringLiteral("QUILLON_REGISTRY_FILE"), registry);
        env.insert(QStringLiteral("QUILLON_SIMDEVICE_SCENARIO"),
                   TestEnv::sourceDir() + QStringLiteral("/platform/simdevice/scenarios/jailbroken-device.json"));
        QProcess run;
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::ForwardedChannels);
        run.start(program(), {});
        QVERIFY(run.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(server.requests("GET", QStringLiteral("/api/pcwebversion.aspx")).size(), 1,
                                  kStartHangGuardMs);
        QTRY_COMPARE_WITH_TIMEOUT(server.requests("POST", QStringLiteral("/API/UserInfo.ashx")).size(), 1,
                                  kStartHangGuardMs);
        const QByteArray device = server.requests("POST", QStringLiteral("/API/UserInfo.ashx")).first().body;
        QVERIFY2(device.startsWith("client=pc&p_Platform=") && !device.contains("&p_UniqueIdentifier=&"),
                 device.constData());

        ::kill(pid_t(run.processId()), SIGTERM);
        QVERIFY2(waitForExit(run, kQuitHangGuardMs), "the quit hangs");
        QCOMPARE(run.exitCode(), 0);

        const QList<StoreRequest> reports = server.requests("POST", QStringLiteral("/API/UserInfo.ashx"));
        QCOMPARE(reports.size(), 2);
        QVERIFY(reports.last().body.startsWith("PC_Mac="));
        QVERIFY(reports.last().body.contains("&PC_ClientVersion=1.0.0.0&p_Partners="));
        const QList<StoreRequest> logs = server.requests("POST", QStringLiteral("/API/TimeLog.ashx"));
        QCOMPARE(logs.size(), 1);
        QVERIFY(logs.first().body.startsWith("client=pc&p_UniqueIdentifier="));
        QSettings record(ServiceSlot<Settings>::make()->dataFolder() + QStringLiteral("/ClientInfo.ini"),
                         QSettings::IniFormat);
        QCOMPARE(record.value(QStringLiteral("FilePath")).toString(), program());
        QCOMPARE(record.value(QStringLiteral("Devices")).toString().count(QLatin1Char(';')), 1);
    }

    // A server that accepts and never answers: the start goes on, and the quit gives the time
    // log's post up after its time-out and ends cleanly.
    void blackHoleCannotHoldQuit()
    {
        SilentServer hole;
        QVERIFY(hole.listen());
        QProcess run;
        QProcessEnvironment env = environment(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(hole.serverPort())));
        env.insert(QStringLiteral("QUILLON_TEST_POST_TIMEOUT_MS"), QString::number(kPostTimeoutMs));
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        run.start(program(), {});
        QVERIFY(run.waitForStarted());
        // The version query is waiting on the hole.
        QTRY_VERIFY_WITH_TIMEOUT(!hole.held().isEmpty(), kStartHangGuardMs);

        ::kill(pid_t(run.processId()), SIGTERM);
        QVERIFY2(waitForExit(run, kQuitHangGuardMs), "the quit hangs on the unanswered posts");
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode(), 0);
        // Given up by the program itself: a refused or answered post reads otherwise. Qt's own
        // texts are Chinese in the program ("Operation canceled").
        const QByteArray log = run.readAllStandardError();
        QVERIFY2(log.contains("statistics post to /API/TimeLog.ashx given up: 操作被取消"), log.right(400).constData());
    }
};

QTEST_GUILESS_MAIN(TestQuitStatistics)
#include "tst_quitstatistics.moc"
