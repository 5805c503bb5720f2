// The program's device bridge over the library a real phone uses (platform/mobiledevice) against
// the device on the wire, each run in a process of its own: what shows only as that process ends
// (a crash, a signal, a wait without end). The child takes the bridge's commands one a line on
// its standard input and answers each with its result; it ignores no signal.
#include "devicetestsupport.h"
#include "ipabuilder.h"
#include "mobiledevicebridge.h"
#include "plistfixture.h"
#include "testfiles.h"
#include "wiredeviceprocess.h"
#include "wirescenario.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

const char kChildVariable[] = "QUILLON_WIRELIBRARY_CHILD";
// Hang guards for a loaded machine, never speed checks.
constexpr int kGuardMs = 120000;

std::atomic<DeviceHandle> g_device{nullptr};
std::atomic<int> g_icons{0};
std::atomic<int> g_attachRead{-1}; // the result of the read at attach, when the child makes one

// The child. With QUILLON_WIRELIBRARY_CHILD=read it reads the device at attach on the library's
// thread, as the program's device manager does. Commands: list (the list with icons), read,
// install PATH, uninstall ID, unsubscribe (the program's stop of the device events; answers the
// attach read's result), end.
int runChild(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const bool readAtAttach = qgetenv(kChildVariable) == "read";
    DeviceTest::setInstallDirs(DeviceTest::coreFoundationFolder(), DeviceTest::realDeviceFolder());
    if (!setupAppleDllPath())
        return 10;
    setDeviceNotificationCallback(readAtAttach ? [](DeviceNotification *notification) {
        if (notification->message != 1)
            return;
        g_device = notification->device;
        remoteDevice record = {};
        const int result = readDeviceInfo(notification->device, &record, [](remoteDevice, int) {});
        if (result == ResultOk)
            freeRemoteDevice(&record);
        g_attachRead = result;
    }
                                               : [](DeviceNotification *notification) {
                                                     if (notification->message == 1)
                                                         g_device = notification->device;
                                                 });
    if (initMobileDevice() != 0)
        return 11;
    const QDeadlineTimer guard(kGuardMs);
    while (!g_device && !guard.hasExpired())
        QThread::msleep(10);
    std::printf("attached\n");
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
        const std::string command = line.substr(0, line.find(' '));
        const std::string argument =
            line.find(' ') == std::string::npos ? std::string() : line.substr(line.find(' ') + 1);
        int result = -1;
        if (command == "list") {
            g_icons = 0;
            remoteApp *list = nullptr;
            int count = 0;
            result = browseAppsWithIcons(g_device, &list, &count, [](int stage, void *data, int) {
                if (stage == 1 && static_cast<remoteApp *>(data)->iconPng)
                    ++g_icons;
            });
            if (result == ResultOk && g_icons == 0)
                result = -2; // listed without a single icon
        } else if (command == "read") {
            remoteDevice record = {};
            result = readDeviceInfo(g_device, &record, [](remoteDevice, int) {});
            if (result == ResultOk)
                freeRemoteDevice(&record);
        } else if (command == "install") {
            const QFileInfo package(QString::fromStdString(argument));
            result = installIpa(g_device, argument.c_str(), nullptr, package.size());
        } else if (command == "uninstall") {
            result = uninstallApp(g_device, argument.c_str());
        } else if (command == "unsubscribe") {
            unloadMobileDevice();
            result = g_attachRead;
        } else if (command == "end") {
            break;
        }
        std::printf("%s %d\n", command.c_str(), result);
        std::fflush(stdout);
    }
    // An ordinary end of the process, with the libraries still loaded as the program leaves them.
    return 0;
}

// The child as the test sees it.
class Child
{
public:
    Child(const WireDeviceProcess &wire, const QByteArray &mode, int deviceTimeoutMs)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("USBMUXD_SOCKET_ADDRESS"), wire.address());
        environment.insert(QString::fromLatin1(kChildVariable), QString::fromLatin1(mode));
        if (deviceTimeoutMs > 0)
            environment.insert(QStringLiteral("QUILLON_TEST_DEVICE_TIMEOUT_MS"), QString::number(deviceTimeoutMs));
        m_process.setProcessEnvironment(environment);
        m_process.setReadChannel(QProcess::StandardOutput);
        m_process.start(QCoreApplication::applicationFilePath(), {});
        m_process.waitForStarted(kGuardMs);
    }
    ~Child()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kGuardMs);
        }
    }
    // The next line the child prints; empty when it ends first or says nothing in time.
    QByteArray line()
    {
        const QDeadlineTimer guard(kGuardMs);
        while (!m_process.canReadLine() && !guard.hasExpired() && m_process.state() == QProcess::Running)
            m_process.waitForReadyRead(100);
        return m_process.canReadLine() ? m_process.readLine().trimmed() : QByteArray();
    }
    // The command's result as the child answers it; a describing text when it does not.
    QByteArray run(const QByteArray &command)
    {
        m_process.write(command + '\n');
        const QByteArray answer = line();
        const QByteArray verb = command.split(' ').first();
        if (!answer.startsWith(verb + ' '))
            return "no answer to " + command + ": " + describe();
        return answer.mid(verb.size() + 1);
    }
    // True when the child ended by itself with status 0.
    bool end()
    {
        m_process.write("end\n");
        m_process.closeWriteChannel();
        return m_process.waitForFinished(kGuardMs) && m_process.exitStatus() == QProcess::NormalExit
            && m_process.exitCode() == 0;
    }
    QByteArray describe()
    {
        if (m_process.state() == QProcess::Running)
            return "still running";
        return "ended with status " + QByteArray::number(m_process.exitStatus()) + ", code "
            + QByteArray::number(m_process.exitCode()) + "\n" + m_process.readAllStandardError();
    }

private:
    QProcess m_process;
};

QString scenarioText(const QJsonObject &device)
{
    return QString::fromUtf8(QJsonDocument(device).toJson(QJsonDocument::Compact));
}

} // namespace

class TestWireLibrary : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;

    // A package of about a megabyte and a half: the library sends it in more than one write.
    QString package()
    {
        const QString path = m_folder.filePath(QStringLiteral("Big.ipa"));
        if (QFile::exists(path))
            return path;
        const QVariantMap info{
            {"CFBundleIdentifier", "com.example.big"}, {"CFBundleExecutable", "Big"}, {"CFBundleVersion", "1.0"}};
        IpaBuilder()
            .add("Payload/Big.app/Info.plist", makePlist(info, false))
            .add("Payload/Big.app/Big", QByteArray(1500000, 'b'), IpaBuilder::Stored)
            .write(path);
        return path;
    }

private slots:
    void initTestCase() { QVERIFY(m_folder.isValid()); }

    // A process that used relayed services ends without touching what its exit has freed.
    void processEndsCleanlyAfterRelayedServices()
    {
        QJsonObject device = WireScenario::device();
        device.insert(QStringLiteral("faults"),
                      QJsonArray{QJsonObject{{"fault", "serviceSsl"}, {"service", "installation_proxy"}},
                                 QJsonObject{{"fault", "serviceSsl"}, {"service", "springboardservices"}}});
        WireDeviceProcess wire;
        QVERIFY2(wire.start(scenarioText(device)), wire.errorOutput().constData());
        Child child(wire, "list", 0);
        QCOMPARE(child.line(), QByteArray("attached"));
        QCOMPARE(child.run("list"), QByteArray::number(ResultOk));
        QVERIFY2(child.end(), child.describe().constData());
        QVERIFY(wire.stop());
    }

    // Unplugged in the middle of the upload, or an encrypted file service that hangs up as the
    // computer writes to it: the install fails the same way, and the process lives on (it
    // ignores no signal: nothing in the library may raise SIGPIPE).
    void hangUpMidUpload_data()
    {
        QTest::addColumn<QStringList>("faults");
        QTest::newRow("unplugged") << QStringList{QStringLiteral("fault 1 detachDuringUpload afc2 300000")};
        QTest::newRow("TLS service hangs up")
            << QStringList{QStringLiteral("fault 1 serviceSsl afc2"), QStringLiteral("fault 1 hangUp afc2 300000")};
    }
    void hangUpMidUpload()
    {
        QFETCH(QStringList, faults);
        WireDeviceProcess wire;
        QVERIFY2(wire.start(scenarioText(WireScenario::device())), wire.errorOutput().constData());
        for (const QString &fault : faults)
            QVERIFY(wire.command(fault));
        Child child(wire, "plain", 0);
        QCOMPARE(child.line(), QByteArray("attached"));
        const QByteArray install = "install " + package().toUtf8();
        QCOMPARE(child.run(install), QByteArray::number(AFCERR_NOT_CONNECTED));
        QVERIFY2(child.end(), child.describe().constData());
        QVERIFY(wire.stop());
    }

    // The program's stop of the device events while its read at attach waits for a device that
    // trickles its answer: the stop does not wait for the device (the library's own deadline is
    // ten minutes here), and the read ends as failed.
    void unsubscribeDuringTrickledRead()
    {
        WireDeviceProcess wire;
        QVERIFY2(wire.start(scenarioText(WireScenario::device())), wire.errorOutput().constData());
        QVERIFY(wire.command(QStringLiteral("fault 1 trickle lockdown 5000")));
        Child child(wire, "read", 600000);
        QCOMPARE(child.line(), QByteArray("attached"));
        // The device has the read's first request, and trickles its answer.
        const QString log = m_folder.filePath(QStringLiteral("requests.plist"));
        QTRY_VERIFY_WITH_TIMEOUT(wire.command(QStringLiteral("log 1 ") + log)
                                     && !readPlist(TestFiles::readAll(log)).toList().isEmpty(),
                                 kGuardMs);
        QCOMPARE(child.run("unsubscribe"), QByteArray::number(ResultDeviceFailed));
        QVERIFY2(child.end(), child.describe().constData());
        QVERIFY(wire.stop());
    }

    // A device that stalls or stays silent fails that command with its result, by the library's
    // deadline (short here); the next command finds the device as it is again.
    void commandFailsAndNextRuns_data()
    {
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<int>("failure");

        const QByteArray install = "install " + package().toUtf8();
        QTest::newRow("the session's handshake unanswered")
            << QStringList{QStringLiteral("fault 1 silentHandshake lockdown")} << QByteArray("read")
            << int(ResultDeviceFailed);
        QTest::newRow("an installation service's handshake unanswered")
            << QStringList{QStringLiteral("fault 1 serviceSsl installation_proxy"),
                           QStringLiteral("fault 1 silentHandshake installation_proxy")}
            << QByteArray("list") << int(ResultUnavailable);
        QTest::newRow("the file service stalls")
            << QStringList{QStringLiteral("fault 1 stall afc2 0")} << install << int(AFCERR_TIMEOUT);
        QTest::newRow("an uninstall's replies stall")
            << QStringList{QStringLiteral("fault 1 serviceSsl installation_proxy"),
                           QStringLiteral("fault 1 stall installation_proxy 0")}
            << QByteArray("uninstall com.example.chess") << int(MDERR_TIMEOUT);
    }
    void commandFailsAndNextRuns()
    {
        QFETCH(QStringList, faults);
        QFETCH(QByteArray, command);
        QFETCH(int, failure);
        WireDeviceProcess wire;
        QVERIFY2(wire.start(scenarioText(WireScenario::device())), wire.errorOutput().constData());
        for (const QString &fault : faults)
            QVERIFY(wire.command(fault));
        Child child(wire, "plain", 1500);
        QCOMPARE(child.line(), QByteArray("attached"));
        QCOMPARE(child.run(command), QByteArray::number(failure));
        QCOMPARE(child.run(command), QByteArray::number(ResultOk));
        QVERIFY2(child.end(), child.describe().constData());
        QVERIFY(wire.stop());
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(kChildVariable))
        return runChild(argc, argv);
    QCoreApplication application(argc, argv);
    TestWireLibrary test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wirelibrary.moc"
