// The device-information read and the busy flag, against the simulated device.
#include "devicetestsupport.h"
#include "mobiledevicebridge.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace DeviceTest;

namespace {

// Compact JSON bytes, the form in which Sim::attach takes a device description.
QByteArray scenario(const QJsonObject &description)
{
    return QJsonDocument(description).toJson(QJsonDocument::Compact);
}

QString text(const char *value)
{
    return value ? QString::fromUtf8(value) : QStringLiteral("<none>");
}

// Copies of what each stage showed (the record's texts stay the caller's).
struct Stage
{
    int stage;
    QString name;
    QString productType;
    QString uniqueId;
    int jailbroken;
    qint64 capacity, apps, photos, other, available;
};
// The stage callback carries no user pointer, so what it saw has to go through this global. init()
// empties it before each test function and data row.
QList<Stage> g_stages;

// The texts are copied into QStrings at once. Only their pointers are in the record passed in, and
// the tests compare them after the read has returned and gone on to later stages.
void onDeviceInfo(remoteDevice device, int stage)
{
    g_stages << Stage{stage,
                      text(device.deviceName),
                      text(device.productType),
                      text(device.uniqueDeviceId),
                      device.jailbroken,
                      device.totalDiskCapacity,
                      device.appUsage,
                      device.photoUsage,
                      device.otherUsage,
                      device.available};
}

// Holds the busy flag from inside a running command until the other thread has returned.
std::atomic<int> g_returned{0};
// Waits at least five seconds in all (5000 sleeps of 1 ms). The bound matters: if the second
// command blocked instead of returning ResultBusy, an endless wait here would hang the test,
// whereas now the busy count comes out wrong and the test fails.
void waitForTheOther()
{
    for (int i = 0; i < 5000 && g_returned.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
void holdDeviceInfo(remoteDevice, int stage)
{
    // One stage is enough to hold the read. Later stages would find g_returned already set.
    if (stage == 1)
        waitForTheOther();
}
void holdAppList(int stage, void *, int)
{
    if (stage == 0)
        waitForTheOther();
}

DeviceHandle g_device = nullptr;
QList<int> g_nestedResults;
// Runs inside readDeviceInfo on the same thread, so each command below meets the flag its own
// caller holds. Results are appended in call order, and busyCommandsTouchNothing compares the
// whole list by position.
void tryEveryCommand(remoteDevice, int stage)
{
    // Without this the nested calls would run again at stages 2 and 3 and the list would no longer
    // have seven entries.
    if (stage != 1)
        return;
    remoteDevice other{};
    g_nestedResults << readDeviceInfo(g_device, &other, onDeviceInfo);
    // Marker values that no command would produce: a null pointer or a 0 could not show whether
    // the outputs were left alone or reset. The pointer must not be dereferenced or freed.
    remoteApp *list = reinterpret_cast<remoteApp *>(0x1);
    int count = -1;
    g_nestedResults << browseAppsWithIcons(g_device, &list, &count, nullptr);
    g_nestedResults << int(list == reinterpret_cast<remoteApp *>(0x1) && count == -1); // untouched
    // Gets the marker values the refused listing left behind. Unlike that listing, this command
    // resets its outputs even when busy, so they end as null and 0.
    g_nestedResults << loadAppDiskUsage(g_device, &list, &count);
    g_nestedResults << int(list == nullptr && count == 0);
    // The path does not exist, yet ResultBusy is expected: the busy device is reported, not the
    // missing file.
    g_nestedResults << installIpa(g_device, "/nonexistent.ipa", nullptr, 10);
    g_nestedResults << uninstallApp(g_device, "com.example.app");
}

} // namespace

class TestDeviceInfoRead : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(startSimulatedDevice()); }
    void init() { g_stages.clear(); }

    // Other usage is what remains of the capacity: 16e9 less 2e9 for apps, 2e9 for photos (1.5e9
    // in DCIM plus 0.5e9 in Photos) and 10e9 available gives 2e9.
    void stagesAndWorkedExample()
    {
        const int id = Sim::attach(scenario({
            {"name", "张三的 iPhone"},
            {"afc2", true},
            {"values", QJsonObject{{"ProductType", "iPhone5,2"}, {"UniqueDeviceID", "00abcdef"}}},
            {"diskUsage",
             QJsonObject{{"TotalDiskCapacity", 16e9}, {"MobileApplicationUsage", 2e9}, {"TotalDataAvailable", 10e9}}},
            {"files",
             QJsonObject{{"/Applications/Cydia.app", "dir"},
                         {"private/var/mobile/Media/DCIM/100APPLE/a.JPG", QJsonObject{{"size", 1.5e9}}},
                         {"private/var/mobile/Media/Photos/b.ithmb", QJsonObject{{"size", 0.5e9}}}}},
        }));
        QVERIFY(id);
        remoteDevice record{};
        QCOMPARE(readDeviceInfo(Sim::handle(id), &record, onDeviceInfo), int(ResultOk));
        QCOMPARE(g_stages.size(), 3);
        // The plain values are complete at stage 1 and must stay the same in the later stages.
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(g_stages[i].stage, i + 1);
            QCOMPARE(g_stages[i].name, QStringLiteral("张三的 iPhone"));
            QCOMPARE(g_stages[i].productType, QStringLiteral("iPhone5,2"));
            QCOMPARE(g_stages[i].uniqueId, QStringLiteral("00abcdef"));
            QCOMPARE(g_stages[i].capacity, qint64(16000000000));
            QCOMPARE(g_stages[i].apps, qint64(2000000000));
            QCOMPARE(g_stages[i].available, qint64(10000000000));
        }
        // The jailbreak result arrives with stage 2, while photo and other usage wait for the
        // folder walk and arrive with stage 3.
        QCOMPARE(g_stages[0].jailbroken, 0);
        QCOMPARE(g_stages[1].jailbroken, 1);
        QCOMPARE(g_stages[1].photos, qint64(0));
        QCOMPARE(g_stages[2].photos, qint64(2000000000));
        QCOMPARE(g_stages[2].other, qint64(2000000000));
        QCOMPARE(QString::fromUtf8(record.deviceName), QStringLiteral("张三的 iPhone"));
        QCOMPARE(text(record.deviceClass), QStringLiteral("iPhone"));
        QVERIFY(!record.activityTime);
        freeRemoteDevice(&record);
        // Freeing also nulls the pointers, so the record keeps no dangling texts.
        QVERIFY(!record.deviceName && !record.hardwareModel);
        Sim::detach(id);
    }

    // With a capacity of 0 the photo folders are not walked, so the 1e9 picture below is not
    // counted. The remainder is not clamped: 0 - 0 - 0 - 3e9 gives -3e9.
    void capacityZeroAndMissingValues()
    {
        const int id = Sim::attach(scenario({
            {"afc2", true},
            {"values", QJsonObject{{"DeviceColor", QJsonValue::Null}, {"SerialNumber", QJsonValue::Null}}},
            {"diskUsage",
             QJsonObject{
                 {"TotalDiskCapacity", 0}, {"MobileApplicationUsage", QJsonValue::Null}, {"TotalDataAvailable", 3e9}}},
            {"files", QJsonObject{{"private/var/mobile/Media/DCIM/a.JPG", QJsonObject{{"size", 1e9}}}}},
        }));
        QVERIFY(id);
        // Drops the calls made while attaching, so the log checked below holds this read alone.
        Sim::clearLog(id);
        remoteDevice record{};
        QCOMPARE(readDeviceInfo(Sim::handle(id), &record, onDeviceInfo), int(ResultOk));
        QVERIFY(!record.deviceColor && !record.serialNumber);
        // The name is left out of the scenario rather than set to null, and still reads as a text.
        // Only an explicit null stands for a missing value here.
        QVERIFY(record.deviceName);
        QCOMPARE(record.appUsage, int64_t(0));
        QCOMPARE(record.photoUsage, int64_t(0));
        QCOMPARE(record.otherUsage, int64_t(-3000000000LL));
        QCOMPARE(g_stages.size(), 3);
        // No walk of the photo folders.
        const QStringList calls = Sim::calls(id);
        // The jailbreak test did open its folder, so the file service was reachable and the absent
        // photo calls are due to the capacity.
        QVERIFY(!calls.filter(QStringLiteral("AFCDirectoryOpen(/Applications)")).isEmpty());
        QVERIFY(calls.filter(QStringLiteral("Media/")).isEmpty());
        freeRemoteDevice(&record);
        Sim::detach(id);
    }

    void jailbreakTest_data()
    {
        QTest::addColumn<QJsonValue>("files");
        QTest::addColumn<bool>("afc2");
        QTest::addColumn<int>("jailbroken");
        QTest::addColumn<qint64>("photos");
        const QJsonObject photo{{"private/var/mobile/Media/DCIM/a.JPG", QJsonObject{{"size", 700}}}};
        // Adds one folder to a copy of the photo set, so every row has the same 700-byte picture
        // and differs only in the entry under /Applications.
        auto with = [&](const char *entry) {
            QJsonObject files = photo;
            files.insert(QLatin1String(entry), QStringLiteral("dir"));
            return QJsonValue(files);
        };
        QTest::newRow("Cydia.app") << with("/Applications/Cydia.app") << true << 1 << qint64(700);
        QTest::newRow("Cydia.app.bak") << with("/Applications/Cydia.app.bak") << true << 1 << qint64(700);
        // "OldCydia.apps" contains "Cydia.app", which is enough: the match is a case-sensitive
        // substring, not a whole name.
        QTest::newRow("substring") << with("/Applications/OldCydia.apps") << true << 1 << qint64(700);
        QTest::newRow("other letter case") << with("/Applications/cydia.app") << true << 0 << qint64(700);
        // Photos are counted whether or not the jailbreak test succeeds; both need only the file
        // service, as the last row shows.
        QTest::newRow("no Cydia") << with("/Applications/Notes.app") << true << 0 << qint64(700);
        QTest::newRow("no whole-system file service") << with("/Applications/Cydia.app") << false << 0 << qint64(0);
    }

    void jailbreakTest()
    {
        QFETCH(QJsonValue, files);
        QFETCH(bool, afc2);
        QFETCH(int, jailbroken);
        QFETCH(qint64, photos);
        const int id = Sim::attach(scenario({{"afc2", afc2}, {"files", files}}));
        QVERIFY(id);
        remoteDevice record{};
        // The stage callback may be null; the results are then read from the record alone.
        QCOMPARE(readDeviceInfo(Sim::handle(id), &record, nullptr), int(ResultOk));
        QCOMPARE(int(record.jailbroken), jailbroken);
        QCOMPARE(record.photoUsage, photos);
        freeRemoteDevice(&record);
        Sim::detach(id);
    }

    void connectFailureTouchesNothing_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::newRow("not paired") << QByteArray("unpaired");
        QTest::newRow("connect fails") << QByteArray("connectFails");
        QTest::newRow("session refused") << QByteArray("busy");
    }

    // Each command has its own code for the same failed connection, and callers depend on the
    // difference: the read and the install give ResultDeviceFailed, the listing ResultUnavailable,
    // the other two ResultConnectFailed.
    void connectFailureTouchesNothing()
    {
        QFETCH(QByteArray, fault);
        const int id = Sim::attach(scenario({{"afc2", true}}));
        QVERIFY(id);
        Sim::setFault(id, nullptr, fault.constData(), 0);
        Sim::clearLog(id);
        const DeviceHandle device = Sim::handle(id);
        remoteDevice record{};
        QCOMPARE(readDeviceInfo(device, &record, onDeviceInfo), int(ResultDeviceFailed));
        QVERIFY(g_stages.isEmpty());
        QVERIFY(!record.deviceName);
        remoteApp *list = nullptr;
        int count = 0;
        QCOMPARE(browseAppsWithIcons(device, &list, &count, nullptr), int(ResultUnavailable));
        QCOMPARE(loadAppDiskUsage(device, &list, &count), int(ResultConnectFailed));
        QCOMPARE(uninstallApp(device, "com.example.app"), int(ResultConnectFailed));
        // A real file, so that the install's failure comes from the device and not from a missing
        // package.
        QTemporaryFile package;
        QVERIFY(package.open());
        package.write("PK");
        package.flush();
        QCOMPARE(installIpa(device, package.fileName().toLocal8Bit().constData(), nullptr, 2), int(ResultDeviceFailed));
        // Every connect attempt was closed again.
        const QStringList calls = Sim::calls(id);
        const int connects = calls.count(QStringLiteral("AMDeviceConnect"));
        // Five commands ran, so at least six connects means that some command tries more than
        // once. Each attempt needs its own stop and disconnect, including those where connecting
        // failed.
        QVERIFY(connects >= 6);
        QCOMPARE(calls.count(QStringLiteral("AMDeviceStopSession")), connects);
        QCOMPARE(calls.count(QStringLiteral("AMDeviceDisconnect")), connects);
        QVERIFY(calls.filter(QStringLiteral("AMDeviceStartService")).isEmpty());
        Sim::detach(id);
    }

    void busyCommandsTouchNothing()
    {
        const int id = Sim::attach(scenario({{"afc2", false}}));
        QVERIFY(id);
        g_device = Sim::handle(id);
        g_nestedResults.clear();
        remoteDevice record{};
        // The refused nested commands must not disturb the read that holds the flag.
        QCOMPARE(readDeviceInfo(g_device, &record, tryEveryCommand), int(ResultOk));
        QCOMPARE(g_nestedResults, (QList<int>{ResultBusy, ResultBusy, 1, ResultBusy, 1, ResultBusy, ResultBusy}));
        freeRemoteDevice(&record);
        Sim::detach(id);
    }

    // Two commands started at once from two threads: exactly one runs.
    void busyFlagLetsOneRun()
    {
        const int id = Sim::attach(scenario(
            {{"afc2", false},
             {"apps", QJsonArray{QJsonObject{{"CFBundleIdentifier", "com.example.one"}, {"CFBundleName", "One"}}}}}));
        QVERIFY(id);
        const DeviceHandle device = Sim::handle(id);
        for (int round = 0; round < 100; ++round) {
            // Must be reset before the threads start. Left at 2 from the last round, it would let
            // the holder finish at once, and both commands could then run one after the other.
            g_returned = 0;
            std::atomic<int> busy{0};
            std::atomic<int> ready{0};
            auto run = [&](bool info) {
                ++ready;
                // Spins until both threads are here, so the two commands start as close together
                // as possible.
                while (ready.load() < 2) { }
                int result;
                if (info) {
                    remoteDevice record{};
                    result = readDeviceInfo(device, &record, holdDeviceInfo);
                    freeRemoteDevice(&record);
                } else {
                    result = browseAppsWithIcons(device, nullptr, nullptr, holdAppList);
                }
                if (result == ResultBusy)
                    ++busy;
                // Comes after the busy count. The refused thread sets this to 1, which frees the
                // holder waiting in its callback; the holder then adds the second.
                ++g_returned;
            };
            // The two remainders give all four pairings: round 0 is two reads, round 1 two
            // listings, round 2 a read and a listing, round 3 the reverse.
            std::thread first(run, round % 2 == 0);
            std::thread second(run, round % 3 == 0);
            // Both joins come before the check, since the threads use this round's locals by
            // reference.
            first.join();
            second.join();
            QCOMPARE(busy.load(), 1);
        }
        Sim::detach(id);
    }
};

QTEST_GUILESS_MAIN(TestDeviceInfoRead)
#include "tst_deviceinforead.moc"
