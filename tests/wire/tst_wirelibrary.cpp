// The program's device bridge over the library a real phone uses (platform/mobiledevice, over
// libimobiledevice) against the device on the wire, each run in a process of its own: what shows
// only as that process ends.
#include "devicetestsupport.h"
#include "mobiledevicebridge.h"
#include "wiredeviceprocess.h"
#include "wirescenario.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QProcess>
#include <QThread>
#include <QtTest>

#include <atomic>

namespace {

const char kChildVariable[] = "QUILLON_WIRELIBRARY_CHILD";
// Hang guards for a loaded machine, never speed checks.
constexpr int kGuardMs = 120000;

std::atomic<DeviceHandle> g_device{nullptr};
std::atomic<int> g_icons{0};

// The child: the program's road to the phone's list with icons (two relayed services), then an
// ordinary end of the process, with the libraries still loaded as the program leaves them.
int listThenEnd(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    DeviceTest::setInstallDirs(DeviceTest::coreFoundationFolder(), DeviceTest::realDeviceFolder());
    if (!setupAppleDllPath())
        return 10;
    setDeviceNotificationCallback([](DeviceNotification *notification) {
        if (notification->message == 1)
            g_device = notification->device;
    });
    if (initMobileDevice() != 0)
        return 11;
    const QDeadlineTimer guard(kGuardMs);
    while (!g_device && !guard.hasExpired())
        QThread::msleep(10);
    remoteApp *list = nullptr;
    int count = 0;
    const int result = browseAppsWithIcons(g_device, &list, &count, [](int stage, void *data, int) {
        if (stage == 1 && static_cast<remoteApp *>(data)->iconPng)
            ++g_icons;
    });
    if (result != ResultOk || g_icons != 2)
        return 12;
    return 0;
}

} // namespace

class TestWireLibrary : public QObject
{
    Q_OBJECT

private slots:
    // A process that used relayed services ends without touching what its exit has freed.
    void processEndsCleanlyAfterRelayedServices()
    {
        WireDeviceProcess wire;
        QVERIFY2(wire.start(QString::fromUtf8(QJsonDocument(WireScenario::device()).toJson(QJsonDocument::Compact))),
                 wire.errorOutput().constData());
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("USBMUXD_SOCKET_ADDRESS"), wire.address());
        environment.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted(kGuardMs));
        QVERIFY(child.waitForFinished(kGuardMs));
        const QByteArray errors = child.readAllStandardError();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit, errors.constData());
        QVERIFY2(child.exitCode() == 0, errors.constData());
        QVERIFY(wire.stop());
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(kChildVariable))
        return listThenEnd(argc, argv);
    QCoreApplication application(argc, argv);
    TestWireLibrary test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wirelibrary.moc"
