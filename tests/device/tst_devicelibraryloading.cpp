// Finding the device libraries through the registry and loading them by absolute path.
#include "devicetestsupport.h"
#include "mobiledevicebridge.h"
#include "recordingpresenter.h"
#include "registry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace DeviceTest;

namespace {
// The install folder is the InstallDir value under each of these two keys.
const char kSupportKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Application Support\\";
const char kMobileKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Mobile Device Support\\";

void onNotification(DeviceNotification *) { }

// Makes an empty file and its parent folders, which opening a file would not create. Empty is
// enough for locate(), because setupAppleDllPath accepts such files without loading them.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
}
}

class TestDeviceLibraryLoading : public QObject
{
    Q_OBJECT

private slots:
    // Removes the registry file, so values written by an earlier test or row do not count as set.
    void init() { QFile::remove(Registry::filePath()); }

    // First: once the CoreFoundation layer is loaded it stays for the life of the process.
    void missingCoreFoundationLayer()
    {
        QTemporaryDir empty;
        setInstallDirs(empty.path(), simDeviceFolder());
        // Passes although the folder is empty: a folder named in the registry is accepted here,
        // and the missing library shows only when it is loaded.
        QVERIFY(setupAppleDllPath());
        QVERIFY(!loadCoreFoundation());
        QCOMPARE(initMobileDevice(), 1);
    }

    void locate_data()
    {
        QTest::addColumn<QString>("support"); // "<unset>": not in the registry file
        QTest::addColumn<QString>("mobile");
        QTest::addColumn<bool>("builtLibraries"); // the program's own library folders hold the libraries
        QTest::addColumn<bool>("expected");
        QTest::newRow("both set") << "/opt/a"
                                  << "/opt/b" << false << true;
        // An empty value is not the same as an unset one. It fails even with built libraries
        // present, while an unset value falls back to them.
        QTest::newRow("support empty") << ""
                                       << "/opt/b" << true << false;
        QTest::newRow("mobile empty") << "/opt/a"
                                      << "" << true << false;
        QTest::newRow("unset, built libraries there") << "<unset>"
                                                      << "<unset>" << true << true;
        QTest::newRow("unset, no built libraries") << "<unset>"
                                                   << "<unset>" << false << false;
        // The two folders are resolved separately, and one that cannot be found fails the whole
        // setup.
        QTest::newRow("mobile unset, no built library") << "/opt/a"
                                                        << "<unset>" << false << false;
    }

    void locate()
    {
        QFETCH(QString, support);
        QFETCH(QString, mobile);
        QFETCH(bool, builtLibraries);
        QFETCH(bool, expected);

        QTemporaryDir platform;
        if (builtLibraries) {
            touch(platform.filePath(QStringLiteral("corefoundation/libCoreFoundation.so")));
            touch(platform.filePath(QStringLiteral("mobiledevice/libiTunesMobileDevice.so")));
        }
        // The environment belongs to the whole process, so the old value is put back at the end
        // for the tests that follow.
        const QByteArray savedPlatform = qgetenv("QUILLON_PLATFORM_DIR");
        qputenv("QUILLON_PLATFORM_DIR", platform.path().toLocal8Bit());
        if (support != QLatin1String("<unset>"))
            Registry::writeString(QLatin1String(kSupportKey), QStringLiteral("InstallDir"), support);
        if (mobile != QLatin1String("<unset>"))
            Registry::writeString(QLatin1String(kMobileKey), QStringLiteral("InstallDir"), mobile);

        // Collects message boxes instead of showing them. It must exist before the setup runs, to
        // prove that a failed search stays silent.
        RecordingPresenter presenter;
        QCOMPARE(setupAppleDllPath(), expected);
        QVERIFY(presenter.boxes.isEmpty());
        qputenv("QUILLON_PLATFORM_DIR", savedPlatform);
    }

    // Code 1 covers both a library that is not there and one lacking a function the program calls;
    // the subscription has codes of its own, 2 when its function is missing and 3 when it is
    // refused.
    void initCodes_data()
    {
        QTest::addColumn<QString>("deviceFolder");
        QTest::addColumn<int>("expected");
        // A placeholder, since the temporary folder exists only while initCodes() runs.
        QTest::newRow("no library in the folder") << QStringLiteral("<empty>") << 1;
        QTest::newRow("subscription function missing") << stubFolder("no-subscribe") << 2;
        QTest::newRow("subscription refused") << stubFolder("refuse-subscribe") << 3;
        QTest::newRow("a called function missing") << stubFolder("missing-function") << 1;
        QTest::newRow("simulated device") << simDeviceFolder() << 0;
    }

    void initCodes()
    {
        QFETCH(QString, deviceFolder);
        QFETCH(int, expected);
        QTemporaryDir empty;
        if (deviceFolder == QLatin1String("<empty>"))
            deviceFolder = empty.path();
        setInstallDirs(coreFoundationFolder(), deviceFolder);
        QVERIFY(setupAppleDllPath());
        // Set before initMobileDevice, which is where the subscription is made.
        setDeviceNotificationCallback(onNotification);
        QCOMPARE(initMobileDevice(), expected);
        // Called after failed starts too, so unloading has to cope with a library that was loaded
        // partly or not at all.
        unloadMobileDevice();
        // Unloaded: every device call fails at once instead of reaching the library.
        int dummy = 0;
        // The handle is a non-null address of no device, so the failure comes from the unloaded
        // state and not from a null check.
        QCOMPARE(connectDevice(reinterpret_cast<DeviceHandle>(&dummy)), int(ResultConnectFailed));
    }

    void nullDeviceNeverReachesTheLibrary()
    {
        setInstallDirs(coreFoundationFolder(), simDeviceFolder());
        QVERIFY(setupAppleDllPath());
        // The library is loaded here, so the failures below are due to the null handle alone. A
        // text comes back as null, a number as 0, and the commands keep their usual failure codes.
        QCOMPARE(initMobileDevice(), 0);
        QCOMPARE(connectDevice(nullptr), int(ResultConnectFailed));
        QCOMPARE(retainDevice(nullptr), int(ResultDeviceFailed));
        QVERIFY(!copyDeviceValue(nullptr, "DeviceName"));
        QCOMPARE(copyDiskUsageValue(nullptr, "TotalDataAvailable"), int64_t(0));
        QCOMPARE(uninstallApp(nullptr, "com.example.app"), int(ResultConnectFailed));
        remoteDevice record{};
        QCOMPARE(readDeviceInfo(nullptr, &record, nullptr), int(ResultDeviceFailed));
        unloadMobileDevice();
    }
};

QTEST_GUILESS_MAIN(TestDeviceLibraryLoading)
#include "tst_devicelibraryloading.moc"
