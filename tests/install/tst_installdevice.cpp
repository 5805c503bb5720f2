// The install queue and the installed-app list against the simulated device, through the
// device manager and the operation thread as the program runs them.
#include "devicetestsupport.h"
#include "getlatestversionthread.h"
#include "installedappinfo.h"
#include "installedappmodel.h"
#include "installjob.h"
#include "ipabuilder.h"
#include "ipainstallinfo.h"
#include "ipainstalllistmodel.h"
#include "localstoreserver.h"
#include "mobiledevicemanager.h"
#include "operationdrain.h"
#include "operationthread.h"
#include "plistfixture.h"
#include "recordingpresenter.h"
#include "serviceslot.h"
#include "settings.h"
#include "simdevice.h"
#include "testfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QtTest>

#include <dlfcn.h>

using namespace DeviceTest;

namespace {

using TestFiles::sha256;

const char kUploadPath[] = "/private/var/mobile/Media/VN_IPA.ipa";

QJsonObject scenario(const QJsonArray &apps)
{
    return QJsonObject{{"name", "iPhone"},
                       {"afc2", true},
                       {"values", QJsonObject{{"DeviceName", "iPhone"}, {"ProductVersion", "6.1.3"}}},
                       {"diskUsage", QJsonObject{{"TotalDataAvailable", 10000000000.0}}},
                       {"apps", apps}};
}

} // namespace

class TestInstallDevice : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    std::vector<int> m_devices;

    int attach(const QJsonObject &json)
    {
        const int id = Sim::attach(QJsonDocument(json).toJson(QJsonDocument::Compact));
        if (id)
            m_devices.push_back(id);
        return id;
    }

    QString writePackage(const QString &bundleId, int payloadBytes)
    {
        const QString path = m_dir.filePath(bundleId + QStringLiteral(".ipa"));
        const QVariantMap info{{"CFBundleIdentifier", bundleId},
                               {"CFBundleName", bundleId.section('.', -1)},
                               {"CFBundleVersion", "1.0"},
                               {"CFBundleShortVersionString", "1.0"},
                               {"CFBundleExecutable", "App"}};
        IpaBuilder()
            .add("Payload/App.app/Info.plist", makePlist(info, false))
            .add("Payload/App.app/App", QByteArray(payloadBytes, char('a' + payloadBytes % 26)))
            .write(path);
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        setInstallDirs(coreFoundationFolder(), simDeviceFolder());
    }

    void init()
    {
        // The program makes these first (ServiceLifetime); so does each case.
        ServiceSlot<Settings>::make();
        ServiceSlot<OperationThread>::make();
        QVERIFY(ServiceSlot<MobileDeviceManager>::make()->init());
        ServiceSlot<OperationThread>::make()->start();
    }

    void cleanup()
    {
        // The program's stop order.
        MobileDeviceManager::stopDeviceEvents();
        QVERIFY(OperationThread::stopAndWait());
        OperationThread::releaseInstance();
        InstalledAppModel::releaseInstance();
        IPAInstallListModel::releaseInstance();
        MobileDeviceManager::releaseInstance();
        for (int id : m_devices) {
            Sim::release(id);
            Sim::detach(id);
        }
        m_devices.clear();
    }

    // Three packages in order, each through waiting, uploading, installing, installed; the
    // device receives exactly their bytes. The second attach happens after the list exists.
    void installsOneAtATime()
    {
        RecordingPresenter presenter;
        MobileDeviceManager *manager = ServiceSlot<MobileDeviceManager>::make();
        QStringList uploads;
        int id = 0;
        IPAInstallListModel *list = ServiceSlot<IPAInstallListModel>::make();
        ServiceSlot<InstalledAppModel>::make();
        id = attach(scenario({}));
        QVERIFY(id);
        QTRY_VERIFY(manager->isDevConnected());

        QStringList paths{writePackage("com.q.one", 300000), writePackage("com.q.two", 200000),
                          writePackage("com.q.three", 100000)};
        QHash<IPAInstallInfo *, QList<int>> statuses;
        QStringList expected;
        for (const QString &path : paths) {
            list->AddElement(path);
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            expected << QStringLiteral("0:") + QString::fromLatin1(sha256(file.readAll()));
        }
        for (IPAInstallInfo *row : list->findChildren<IPAInstallInfo *>()) {
            connect(row, &IPAInstallInfo::statusChanged, this, [&, row](int s) {
                if (statuses[row].isEmpty() || statuses[row].last() != s)
                    statuses[row] << s;
                // A package's end is set before the next one is handed over: the upload is its.
                if (s == PackageInstalled || s == PackageFailed)
                    uploads << QString::number(s == PackageInstalled ? 0 : 1) + QLatin1Char(':')
                            + QString::fromLatin1(sha256(Sim::readFile(id, kUploadPath)));
            });
        }
        list->startInstall();
        QTRY_VERIFY_WITH_TIMEOUT(!list->hasAppInstalling(), 30000);
        QCOMPARE(uploads, expected);
        for (IPAInstallInfo *row : list->findChildren<IPAInstallInfo *>())
            QCOMPARE(statuses.value(row), QList<int>({0, 1, 2, 3}));
        QCOMPARE(list->curInstallIndex(), -1);
        const QStringList apps = Sim::installedApps(id);
        QVERIFY(apps.contains("com.q.one") && apps.contains("com.q.two") && apps.contains("com.q.three"));
        QCOMPARE(presenter.boxes.size(), 0);
    }

    // A second arrival notice of the device (the real library sends one once pairing ends) in
    // the moment between the worker finishing package 1 and its result arriving here: package 1
    // is not handed over again, and its result goes to package 1, not to package 2.
    void arrivalWhileResultTravels()
    {
        MobileDeviceManager *manager = ServiceSlot<MobileDeviceManager>::make();
        IPAInstallListModel *list = ServiceSlot<IPAInstallListModel>::make();
        ServiceSlot<InstalledAppModel>::make();
        const int id = attach(scenario({}));
        QVERIFY(id);
        QTRY_VERIFY(manager->isDevConnected());
        list->AddElement(writePackage("com.r.one", 60000));
        list->AddElement(writePackage("com.r.two", 60000));
        QList<IPAInstallInfo *> rows = list->findChildren<IPAInstallInfo *>();
        QCOMPARE(rows.size(), 2);
        QVERIFY(!list->installingRecord());
        list->startInstall();
        // Handed over once the list has heard of the device too.
        QTRY_VERIFY(list->installingRecord());
        InstallJob *first = list->installingRecord()->installJob();
        QVERIFY(first);
        // This thread stays busy (no events) until the worker is done with package 1.
        QElapsedTimer timer;
        timer.start();
        while (first->hasPendingCommand() && timer.elapsed() < 20000)
            QThread::msleep(1);
        QVERIFY(!first->hasPendingCommand());
        list->handleDevConnChanged(true);
        QTRY_VERIFY_WITH_TIMEOUT(!list->hasAppInstalling() && list->curInstallIndex() == -1, 30000);
        waitForOperationsBefore(); // a package handed over twice has been installed twice by now
        int installs = 0;
        for (const QVariant &request : Sim::requests(id, "com.apple.mobile.installation_proxy"))
            installs += request.toMap().value(QStringLiteral("Command")).toString() == QLatin1String("Install");
        QCOMPARE(installs, 2);
        for (IPAInstallInfo *row : rows)
            QCOMPARE(row->status(), int(PackageInstalled));
    }

    // The device leaves while package 1 installs and package 2 waits, and comes back: the
    // interrupted package fails once, every other one is installed exactly once.
    void detachWhileWaiting()
    {
        RecordingPresenter presenter;
        MobileDeviceManager *manager = ServiceSlot<MobileDeviceManager>::make();
        IPAInstallListModel *list = ServiceSlot<IPAInstallListModel>::make();
        ServiceSlot<InstalledAppModel>::make();
        const int id = attach(scenario({}));
        QVERIFY(id);
        QTRY_VERIFY(manager->isDevConnected());
        // The packages' ends as the list gives them (0 installed, 1 failed). A hand-over that
        // meets the attach's own device read is answered busy and made again: that answer is
        // no end of a package.
        QList<int> finished;
        // The first install is held after its first progress reply.
        Sim::setFault(id, "installation_proxy", "stallInstall", 1);
        QStringList bundles{"com.d.one", "com.d.two", "com.d.three"};
        for (const QString &bundle : bundles)
            list->AddElement(writePackage(bundle, 50000));
        for (IPAInstallInfo *row : list->findChildren<IPAInstallInfo *>()) {
            connect(row, &IPAInstallInfo::statusChanged, this, [&finished](int s) {
                if (s == PackageInstalled || s == PackageFailed)
                    finished << (s == PackageInstalled ? 0 : 1);
            });
        }
        list->startInstall();
        QTRY_COMPARE_WITH_TIMEOUT(list->curInstallStatus(), 2, 15000);

        QCOMPARE(simControl<SimDevice_DetachFn>("SimDevice_Detach")(id), 0);
        Sim::release(id);
        QTRY_VERIFY_WITH_TIMEOUT(!manager->isDevConnected(), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 15000);
        QVERIFY(finished.first() != 0);
        waitForOperationsBefore(); // a wrongly handed package has reached the worker and failed by now
        QCOMPARE(finished.count(), 1);
        QCOMPARE(list->curInstallStatus(), int(PackageWaiting));
        Sim::clearFaults(id);

        QCOMPARE(simControl<SimDevice_ReattachFn>("SimDevice_Reattach")(id), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!list->hasAppInstalling(), 30000);
        // A hand-over during the attach's own device read finds the device busy and is made again.
        QCOMPARE(finished.mid(1), QList<int>({0, 0}));
        const QStringList apps = Sim::installedApps(id);
        QCOMPARE(apps.count("com.d.two"), 1);
        QCOMPARE(apps.count("com.d.three"), 1);
        QVERIFY(!apps.contains("com.d.one"));
    }

    // A device attached right after another left, again and again, each time before the first
    // one's own listing could run: the second device is read, and the list shows its apps only.
    void attachRightAfterDetach()
    {
        RecordingPresenter presenter;
        MobileDeviceManager *manager = ServiceSlot<MobileDeviceManager>::make();
        InstalledAppModel *model = ServiceSlot<InstalledAppModel>::make();
        const auto waitIdle = simControl<SimDevice_WaitIdleFn>("SimDevice_WaitIdle");
        const auto detach = simControl<SimDevice_DetachFn>("SimDevice_Detach");
        for (int round = 0; round < 12; ++round) {
            const QString left = QStringLiteral("com.left.r%1").arg(round);
            const QString arrived = QStringLiteral("com.arrived.r%1").arg(round);
            const int first = attach(scenario({QJsonObject{{"CFBundleIdentifier", left}}}));
            QVERIFY(first);
            QCOMPARE(detach(first), 0);
            const int second = attach(scenario({QJsonObject{{"CFBundleIdentifier", arrived}}}));
            QVERIFY(second);
            QCOMPARE(waitIdle(10000), 0);
            QVERIFY(manager->isDevConnected());
            // The second device's listing is the sentinel: it must come, whatever ran before it.
            QTRY_VERIFY2_WITH_TIMEOUT(model->findByIdentifier(arrived),
                                      qPrintable(QStringLiteral("round %1").arg(round)), 20000);
            waitForOperationsBefore();
            QCOMPARE(model->appIndentCollection(), arrived + QLatin1Char(';'));
            QCOMPARE(detach(second), 0);
            QCOMPARE(waitIdle(10000), 0);
            QTRY_VERIFY(!manager->isDevConnected() && model->appCount() == 0);
        }
        QVERIFY(presenter.boxes.isEmpty());
    }

    // An attach lists the device's apps with icons in the cache folder, sizes and the update
    // check; uninstall with result 0 removes a row, a refused one keeps it.
    void installedApps()
    {
        RecordingPresenter presenter;
        LocalStoreServer server;
        QVERIFY(server.listen());
        server.addRoute(QStringLiteral("/api/UpgradeAppList.aspx"), [](const StoreRequest &) {
            return StoreResponse::text(200, "text/xml",
                                       "<Result><AppItems><AppItem><BundleID>com.s.two</BundleID><Version>2.0</Version>"
                                       "<ID>42</ID></AppItem></AppItems></Result>");
        });
        qputenv("TESSALY_API_URL", server.baseUrl().toString().toUtf8());

        InstalledAppModel *model = ServiceSlot<InstalledAppModel>::make();
        ServiceSlot<IPAInstallListModel>::make();
        QJsonArray apps;
        for (int i = 1; i <= 3; ++i) {
            const QString names[] = {"", "one", "two", "three"};
            apps.append(QJsonObject{{"CFBundleIdentifier", "com.s." + names[i]},
                                    {"CFBundleName", "Same"},
                                    {"CFBundleShortVersionString", "1.0"},
                                    {"StaticDiskUsage", 1000000 * i},
                                    {"icon", QJsonObject{{"color", "#336699"}, {"size", 20 + i}}}});
        }
        const int id = attach(scenario(apps));
        QVERIFY(id);
        QTRY_VERIFY_WITH_TIMEOUT(model->isDataReady() && model->appCount() == 3, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(model->appAt(2)->appSize() > 0 && !model->appAt(2)->icon().isEmpty(), 20000);
        QSet<QString> files;
        for (int i = 0; i < 3; ++i) {
            const QUrl icon(model->appAt(i)->icon());
            QVERIFY(icon.isLocalFile());
            QVERIFY(QFile::exists(icon.toLocalFile()));
            QCOMPARE(QFileInfo(icon.toLocalFile()).absolutePath(), model->iconFolder());
            files.insert(icon.toLocalFile());
            QVERIFY(model->appAt(i)->appSize() > 0);
        }
        QCOMPARE(files.size(), 3);
        QCOMPARE(model->findByIdentifier("com.s.two")->status(), int(InstalledAppInfo::VersionOutdated));
        QCOMPARE(model->findByIdentifier("com.s.one")->status(), int(InstalledAppInfo::VersionCurrent));

        // Refused, then accepted.
        Sim::setFault(id, "installation_proxy", "failUninstall");
        model->uninstall(0);
        QTRY_VERIFY_WITH_TIMEOUT(model->refreshEnabled(), 15000);
        QCOMPARE(model->appCount(), 3);
        QCOMPARE(presenter.boxes.size(), 1);
        model->uninstall(0);
        QTRY_COMPARE_WITH_TIMEOUT(model->appCount(), 2, 15000);
        QVERIFY(!Sim::installedApps(id).contains("com.s.one"));
        qunsetenv("TESSALY_API_URL");
    }

    // Two rows with one identifier (a device that lists an app twice): each uninstall and update
    // ends on the row it was started for, whatever order the device's results come in.
    void rowsSharingAnIdentifier()
    {
        RecordingPresenter presenter;
        InstalledAppModel *model = ServiceSlot<InstalledAppModel>::make();
        IPAInstallListModel *list = ServiceSlot<IPAInstallListModel>::make();
        const QJsonObject app{
            {"CFBundleIdentifier", "com.d.same"}, {"CFBundleName", "Same"}, {"CFBundleShortVersionString", "1.0"}};
        const int id = attach(scenario({app, app, QJsonObject{{"CFBundleIdentifier", "com.d.other"}}}));
        QVERIFY(id);
        QTRY_VERIFY_WITH_TIMEOUT(model->appCount() == 3, 20000);
        InstalledAppInfo *first = model->appAt(0);
        InstalledAppInfo *second = model->appAt(1);
        QCOMPARE(second->indentifier(), first->indentifier());

        // The second row's update: its package goes to the device as an update of that row.
        second->setLatestVer(QStringLiteral("2.0"));
        first->setLatestVer(QStringLiteral("2.0"));
        auto *package = new IPAInstallInfo(writePackage("com.d.same", 40000), true, list);
        package->setInstallNow(true);
        second->followUpdatePackage(package);
        list->enqueueInstall(package);
        QTRY_COMPARE_WITH_TIMEOUT(package->status(), int(PackageInstalled), 30000);
        QTRY_COMPARE(second->status(), int(InstalledAppInfo::VersionCurrent));
        QCOMPARE(second->version(), QStringLiteral("2.0"));
        QCOMPARE(first->status(), int(InstalledAppInfo::VersionOutdated));
        QCOMPARE(first->version(), QStringLiteral("1.0"));

        // The second row is uninstalled first and refused; the first row's uninstall then
        // succeeds: the first row leaves, the second stays, idle, and the user is told once.
        Sim::setFault(id, "installation_proxy", "failUninstall");
        model->uninstall(1);
        model->uninstall(0);
        QTRY_VERIFY_WITH_TIMEOUT(model->refreshEnabled(), 15000);
        QCOMPARE(model->appCount(), 2);
        QCOMPARE(model->appAt(0), second);
        QCOMPARE(second->uninstallStatus(), int(InstalledAppInfo::UninstallIdle));
        QCOMPARE(presenter.boxes.size(), 1);
        QCOMPARE(presenter.boxes.first().content, QStringLiteral("应用卸载失败！"));
    }
};

QTEST_GUILESS_MAIN(TestInstallDevice)
#include "tst_installdevice.moc"
