// The whole program through the device library a real phone uses, with a phone on the wire that
// gives sizes no phone has: a name of three megabytes, an app named so, a hundred thousand apps.
// The program reads what a phone can hold and leaves the rest: the facts without the name, the
// app without its name, the list up to its bound.
#include "installedappinfo.h"
#include "installedappmodel.h"
#include "mobiledevicemanager.h"
#include "realprogram.h"
#include "serviceslot.h"
#include "vdeviceinfo.h"
#include "wiredeviceprocess.h"
#include "wirescenario.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Hang guards for a loaded machine, never speed checks.
constexpr int kGuardMs = 300000;
// The most apps the program lists: more than any phone holds.
constexpr int kListedApps = 10000;
const QString kHuge(3 * 1024 * 1024, QLatin1Char('n'));

} // namespace

class TestWireLimits : public QObject
{
    Q_OBJECT

    RealProgram m_program;
    WireDeviceProcess m_wire;
    QTemporaryDir m_folder;

    MobileDeviceManager *manager() { return ServiceSlot<MobileDeviceManager>::make(); }
    VDeviceInfo *facts() { return manager()->deviceInfo(); }
    InstalledAppModel *installed() { return ServiceSlot<InstalledAppModel>::make(); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        QJsonObject device = WireScenario::device();
        device.insert(QStringLiteral("name"), kHuge);
        device.insert(QStringLiteral("apps"),
                      QJsonArray{QJsonObject{{"CFBundleIdentifier", "com.example.huge"},
                                             {"CFBundleName", kHuge},
                                             {"CFBundleDisplayName", kHuge},
                                             {"CFBundleVersion", "1.0"},
                                             {"icon", "none"}}});
        device.insert(
            QStringLiteral("generatedApps"),
            QJsonObject{{"count", 100000}, {"prefix", "com.example.many"}, {"name", "Many"}, {"icon", "none"}});
        device.insert(QStringLiteral("browsePageSize"), 500);
        // A file: the scenario is longer than a command line takes.
        QFile scenario(m_folder.filePath(QStringLiteral("huge.json")));
        QVERIFY(scenario.open(QIODevice::WriteOnly));
        QVERIFY(scenario.write(QJsonDocument(device).toJson(QJsonDocument::Compact)) > 0);
        scenario.close();
        QVERIFY2(m_wire.start(scenario.fileName()), m_wire.errorOutput().constData());
        QVERIFY(m_program.startStore());
        m_program.useWireDevice(m_wire.address());
        QVERIFY(m_program.openWindow());
    }

    void cleanupTestCase()
    {
        m_program.close();
        QVERIFY(m_wire.stop());
    }

    // The phone's facts without its name: no phone names itself in megabytes.
    void factsWithoutTheName()
    {
        QTRY_COMPARE_WITH_TIMEOUT(facts()->systemVersion(), QStringLiteral("6.1.3"), kGuardMs);
        QCOMPARE(facts()->devName(), QString());
        QCOMPARE(facts()->totalDiskSize(), qint64(16000000000));
    }

    // The list up to its bound, the app with the huge name in it without its name.
    void listUpToItsBound()
    {
        QTRY_VERIFY_WITH_TIMEOUT(
            installed()->isDataReady() && installed()->refreshEnabled() && installed()->appCount() > 0, kGuardMs);
        QCOMPARE(installed()->appCount(), kListedApps);
        const InstalledAppInfo *huge = installed()->findByIdentifier(QStringLiteral("com.example.huge"));
        QVERIFY(huge);
        QVERIFY(huge->name().size() < 1024 && huge->displayName().size() < 1024);
        QVERIFY(installed()->findByIdentifier(QStringLiteral("com.example.many1")));
    }
};

QTEST_MAIN(TestWireLimits)
#include "tst_wirelimits.moc"
