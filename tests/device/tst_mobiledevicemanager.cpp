// The device manager against the simulated device library: what the rest of the program sees
// when devices arrive and leave, and the results of the device commands.
#include "applistingjob.h"
#include "cgbifixture.h"
#include "devicetestsupport.h"
#include "ipabuilder.h"
#include "loglinecounter.h"
#include "mobiledevicemanager.h"
#include "operationthread.h"
#include "plistfixture.h"
#include "recordingpresenter.h"
#include "refreshoperation.h"
#include "serviceslot.h"
#include "settings.h"
#include "vdeviceinfo.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <thread>

using namespace DeviceTest;

namespace {

const QStringList kFactsStage1 = {"devNameChanged",         "devModelChanged",         "devColorChanged",
                                  "activityTimeChanged",    "systemVersionChanged",    "serialsNumberChanged",
                                  "firmwareVersionChanged", "hardwareModelChanged",    "totalDiskSizeChanged",
                                  "appUsageChanged",        "availableDiskSizeChanged"};
const QStringList kFactsInOrder = {"devNameChanged",       "devModelChanged",         "isJailBreakedChanged",
                                   "devColorChanged",      "activityTimeChanged",     "systemVersionChanged",
                                   "serialsNumberChanged", "firmwareVersionChanged",  "hardwareModelChanged",
                                   "totalDiskSizeChanged", "appUsageChanged",         "photoUsageChanged",
                                   "otherUsageChanged",    "availableDiskSizeChanged"};
// The facts cleared: every value, then the state (being read).
const QStringList kFactsCleared = kFactsInOrder + QStringList{"readStateChanged"};

QByteArray iconPng()
{
    CgbiOptions standard;
    standard.cgbi = false;
    return makeCgbiPng(makeTestImage(16, 16), standard);
}

QJsonObject deviceScenario(const QString &name, const QString &udid)
{
    return QJsonObject{
        {"name", name},
        {"afc2", true},
        {"values",
         QJsonObject{{"DeviceName", name},
                     {"DeviceClass", "iPhone"},
                     {"DeviceColor", "white"},
                     {"ProductType", "iPhone4,1"},
                     {"ProductVersion", "6.1.3"},
                     {"SerialNumber", "C39TEST00001"},
                     {"FirmwareVersion", "iBoot-1537.9.55"},
                     {"HardwareModel", "N94AP"},
                     {"UniqueDeviceID", udid}}},
        {"diskUsage",
         QJsonObject{{"TotalDiskCapacity", 16000000000.0},
                     {"TotalDataAvailable", 10000000000.0},
                     {"MobileApplicationUsage", 2000000000.0}}},
        {"apps",
         QJsonArray{
             QJsonObject{{"CFBundleIdentifier", "com.example.reader"},
                         {"CFBundleName", "阅读器"},
                         {"CFBundleVersion", "45"},
                         {"CFBundleShortVersionString", "4.5"},
                         {"icon", QJsonObject{{"$data", QString::fromLatin1(iconPng().toBase64())}}}},
             QJsonObject{{"CFBundleIdentifier", "com.example.chess"},
                         {"CFBundleName", "Chess"},
                         {"CFBundleDisplayName", "Chess"},
                         {"CFBundleVersion", "1.0.3"},
                         {"icon", "none"}},
         }},
        {"files",
         QJsonObject{{"/Applications/Cydia.app/Info.plist", QJsonObject{{"size", 2100}}},
                     {"/private/var/mobile/Media/DCIM/100APPLE/IMG_0001.JPG", QJsonObject{{"size", 1500000000.0}}},
                     {"/private/var/mobile/Media/Photos/album.db", QJsonObject{{"size", 500000000.0}}}}},
    };
}

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Runs a device command on the operation thread, as a package or an app row would.
class CommandOperation : public Operation
{
public:
    std::function<void(OperationKind)> work;

protected:
    void execute(OperationKind kind) override { work(kind); }
};

} // namespace

class tst_MobileDeviceManager : public QObject
{
    Q_OBJECT

    MobileDeviceManager *manager = nullptr;
    QStringList events;
    int offThread = 0;
    QList<QByteArray> icons;
    std::vector<int> devices;
    // Operations outlive the worker: deleted in cleanup, after it stopped.
    std::vector<std::unique_ptr<Operation>> operations;

    template <class T>
    T *operation()
    {
        operations.push_back(std::make_unique<T>());
        return static_cast<T *>(operations.back().get());
    }

    void record(const QString &event)
    {
        if (QThread::currentThread() != thread())
            ++offThread;
        events.append(event);
    }

    // Every signal a receiver of the manager can see, in the order it arrives on the GUI thread.
    void recordSignals()
    {
        MobileDeviceManager *m = manager;
        connect(m, &MobileDeviceManager::isDevConnectedChanged, this,
                [this](bool on) { record(on ? "isDevConnectedChanged:true" : "isDevConnectedChanged:false"); });
        connect(m, &MobileDeviceManager::addAppInfo, this,
                [this](const QString &id, const QString &version, const QString &name, const QString &display,
                       const QString &path) {
                    record(QStringList{"addAppInfo", id, version, name, display, path.isEmpty() ? "" : "path"}.join(
                        QLatin1Char('|')));
                });
        connect(m, &MobileDeviceManager::appListLoaded, this, [this] { record("appListLoaded"); });
        connect(m, &MobileDeviceManager::updateAppIcon, this, [this](int index, const QByteArray &icon) {
            icons.append(icon);
            record(QStringLiteral("updateAppIcon:%1").arg(index));
        });
        connect(m, &MobileDeviceManager::clearInstalledAppModel, this, [this] { record("clearInstalledAppModel"); });
        connect(m, &MobileDeviceManager::getAppSizeFinished, this, [this](const AppDiskUsageList &list, int result) {
            QStringList sizes;
            for (const AppDiskUsage &app : list)
                sizes.append(QStringLiteral("%1=%2").arg(app.identifier).arg(app.appSize));
            record(QStringLiteral("getAppSizeFinished:%1:%2:%3").arg(list.size()).arg(result).arg(sizes.join(',')));
        });
        connect(m, &MobileDeviceManager::deviceFieldsRead, this,
                [this](const QString &model, const QString &platform, const QString &name, const QString &version,
                       const QString &udid) {
                    record(QStringList{"deviceFieldsRead", model, platform, name, version, udid}.join('|'));
                });
        connect(m, &MobileDeviceManager::deviceInfoDone, this, [this] { record("deviceInfoDone"); });
        VDeviceInfo *info = m->deviceInfo();
        const QMetaObject *meta = info->metaObject();
        const QMetaMethod recorder = metaObject()->method(metaObject()->indexOfSlot("recordSender()"));
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
            connect(info, meta->property(i).notifySignal(), this, recorder);
    }

    // Returns once the running command (a listing's last icon is reported before it ends) is over.
    static void settle() { ServiceSlot<OperationThread>::make()->queuedCount(); }

    int attach(const QJsonObject &scenario)
    {
        const int id = Sim::attach(json(scenario));
        if (id)
            devices.push_back(id);
        return id;
    }

    // Starts the worker, attaches a device and returns once its app list has loaded.
    int attachReady(const QString &name, const QString &udid)
    {
        ServiceSlot<OperationThread>::make()->start();
        const int id = attach(deviceScenario(name, udid));
        if (id) {
            waitFor("updateAppIcon:1");
            settle();
        }
        return id;
    }

    // A package in `dir` whose install the device will hold after its first progress reply.
    QString stalledPackage(int id, const QTemporaryDir &dir)
    {
        Sim::setFault(id, "installation_proxy", "stallInstall", 1);
        return writePackage(dir, QStringLiteral("com.example.notes"));
    }

    // Records an event on the GUI thread, in order with the manager's signals, as the operation
    // that ran a command posts what it took.
    void post(const QString &event)
    {
        QMetaObject::invokeMethod(
            this, [this, event] { record(event); }, Qt::QueuedConnection);
    }

    // Runs an install on the operation thread as an install job does: its stages and its result.
    void runInstall(const QString &package)
    {
        int shownStage = 0;
        const int result = manager->Install(package, [this, &shownStage](int stage, int) {
            if (stage != shownStage) {
                shownStage = stage;
                post(QStringLiteral("installStatusChanged:%1").arg(stage));
            }
        });
        post(QStringLiteral("installFinished:%1").arg(result));
    }

    CommandOperation *queueInstall(const QString &package)
    {
        auto *install = operation<CommandOperation>();
        install->work = [this, package](OperationKind) { runInstall(package); };
        install->addCommand(KindInstall, Operation::PriorityNormal);
        ServiceSlot<OperationThread>::make()->addOperation(install);
        return install;
    }

    // Waits for an event that starts with `prefix`; returns all events so far.
    QStringList waitFor(const QString &prefix, int timeout = 15000)
    {
        auto seen = [&] {
            return std::any_of(events.cbegin(), events.cend(), [&](const QString &e) { return e.startsWith(prefix); });
        };
        if (!QTest::qWaitFor(seen, timeout))
            qWarning() << "waited in vain for" << prefix << "; got" << events;
        return events;
    }

    static int commands(int id, const QString &command)
    {
        int n = 0;
        for (const QVariant &request : Sim::requests(id, "com.apple.mobile.installation_proxy"))
            n += request.toMap().value(QStringLiteral("Command")).toString() == command ? 1 : 0;
        return n;
    }
    static int browseRequests(int id) { return commands(id, QStringLiteral("Browse")); }
    // Browse requests of the user's apps (a listing), not of their sizes.
    static int listingRequests(int id)
    {
        int n = 0;
        for (const QVariant &request : Sim::requests(id, "com.apple.mobile.installation_proxy")) {
            const QVariantMap message = request.toMap();
            n += message.value(QStringLiteral("Command")).toString() == QLatin1String("Browse")
                && message.value(QStringLiteral("ClientOptions")).toMap().value(QStringLiteral("ApplicationType"))
                    == QLatin1String("User");
        }
        return n;
    }
    static int installRequests(int id) { return commands(id, QStringLiteral("Install")); }

    QString writePackage(const QTemporaryDir &dir, const QString &bundleId)
    {
        const QString path = dir.filePath(bundleId + QStringLiteral(".ipa"));
        const QVariantMap info{{"CFBundleIdentifier", bundleId},
                               {"CFBundleName", "Notes"},
                               {"CFBundleVersion", "1.0"},
                               {"CFBundleExecutable", "Notes"}};
        IpaBuilder()
            .add("Payload/Notes.app/Info.plist", makePlist(info, false))
            .add("Payload/Notes.app/Notes", QByteArray(300000, 'x'))
            .write(path);
        return path;
    }

public slots:
    void recordSender()
    {
        const int index = senderSignalIndex();
        record(QString::fromLatin1(sender()->metaObject()->method(index).name()));
    }

private slots:
    void initTestCase() { setInstallDirs(coreFoundationFolder(), simDeviceFolder()); }

    void init()
    {
        events.clear();
        icons.clear();
        offThread = 0;
        // The program makes these first (ServiceLifetime); so does each case.
        ServiceSlot<Settings>::make();
        ServiceSlot<OperationThread>::make();
        manager = ServiceSlot<MobileDeviceManager>::make();
        recordSignals();
        QVERIFY(manager->init());
    }

    void cleanup()
    {
        QCOMPARE(offThread, 0);
        // The program's stop order.
        cancelTransfer();
        MobileDeviceManager::stopDeviceEvents();
        QVERIFY(OperationThread::stopAndWait());
        OperationThread::releaseInstance();
        operations.clear();
        MobileDeviceManager::releaseInstance();
        for (int id : devices) {
            Sim::release(id);
            Sim::detach(id);
        }
        devices.clear();
    }

    void attachAndDetach()
    {
        ServiceSlot<OperationThread>::make()->start();
        const int id = attach(deviceScenario(QStringLiteral("小明的 iPhone"), QStringLiteral("0123abcd")));
        QVERIFY2(id, qPrintable(Sim::lastError()));

        const QStringList expected = QStringList{"isDevConnectedChanged:true"} + kFactsStage1
            + QStringList{"readStateChanged",
                          "deviceFieldsRead|iPhone|iPhone4,1|小明的 iPhone|6.1.3|0123abcd",
                          "deviceInfoDone",
                          "isJailBreakedChanged",
                          "photoUsageChanged",
                          "otherUsageChanged",
                          "addAppInfo|com.example.reader|4.5|阅读器||path",
                          "addAppInfo|com.example.chess|1.0.3|Chess|Chess|path",
                          "appListLoaded",
                          "updateAppIcon:0",
                          "updateAppIcon:1"};
        QCOMPARE(waitFor("updateAppIcon:1"), expected);
        QCOMPARE(icons, (QList<QByteArray>{iconPng(), QByteArray()}));
        QCOMPARE(listingRequests(id), 1);
        QCOMPARE(manager->deviceInfo()->readState(), int(VDeviceInfo::Read));
        // The listing reads its apps' sizes too.
        QVERIFY(
            waitFor("getAppSizeFinished").filter("getAppSizeFinished").value(0).startsWith("getAppSizeFinished:2:0:"));

        QVERIFY(manager->isDevConnected());
        VDeviceInfo *info = manager->deviceInfo();
        QCOMPARE(info->devName(), QStringLiteral("小明的 iPhone"));
        QCOMPARE(info->devModel(), QStringLiteral("iPhone"));
        QCOMPARE(info->isJailBreaked(), 1);
        QCOMPARE(info->serialsNumber(), QStringLiteral("C39TEST00001"));
        QCOMPARE(info->totalDiskSize(), Q_INT64_C(16000000000));
        QCOMPARE(info->appUsage(), Q_INT64_C(2000000000));
        QCOMPARE(info->availableDiskSize(), Q_INT64_C(10000000000));
        QCOMPARE(info->photoUsage(), Q_INT64_C(2000000000));
        QCOMPARE(info->otherUsage(), Q_INT64_C(2000000000));

        events.clear();
        Sim::detach(id);
        QCOMPARE(waitFor("clearInstalledAppModel"),
                 QStringList{"isDevConnectedChanged:false"} + kFactsCleared + QStringList{"clearInstalledAppModel"});
        QVERIFY(!manager->isDevConnected());
        QCOMPARE(info->devName(), QString());
        QCOMPARE(info->isJailBreaked(), -1);
        QCOMPARE(info->totalDiskSize(), Q_INT64_C(-1));
    }

    // Arrivals before the worker runs (the window still being built), one of them reported
    // twice: both read the device, the list is queued once and loads once the worker starts.
    void arrivalsBeforeTheWorkerStartsQueueTheListOnce()
    {
        const int id = attach(deviceScenario(QStringLiteral("Early"), QStringLiteral("e1")));
        QVERIFY2(id, qPrintable(Sim::lastError()));
        waitFor("otherUsageChanged");
        std::thread library([&] {
            DeviceNotification again{Sim::handle(id), 1};
            manager->handleDeviceNotification(&again);
        });
        library.join();
        QTRY_COMPARE(events.count("deviceInfoDone"), 2);
        QCOMPARE(events.count("isDevConnectedChanged:true"), 2);
        QCOMPARE(browseRequests(id), 0);

        ServiceSlot<OperationThread>::make()->start();
        waitFor("getAppSizeFinished");
        QTRY_COMPARE(ServiceSlot<OperationThread>::make()->queuedCount(), 0);
        QCOMPARE(events.count("appListLoaded"), 1);
        QCOMPARE(listingRequests(id), 1);
    }

    // The departure of a device that is not the current one changes nothing.
    void otherDeviceLeavingChangesNothing()
    {
        const int first = attachReady(QStringLiteral("First"), QStringLiteral("f1"));
        QVERIFY(first);
        events.clear();
        const int second = attach(deviceScenario(QStringLiteral("Second"), QStringLiteral("s2")));
        QVERIFY(second);
        waitFor("updateAppIcon:1");
        QCOMPARE(manager->deviceInfo()->devName(), QStringLiteral("Second"));

        events.clear();
        Sim::detach(first);
        // Notices reach the manager in order, and what it says of each in order: once the
        // arrival of a device plugged in after the departure is told, the departure has been
        // handled, and said nothing.
        const int third = attach(deviceScenario(QStringLiteral("Third"), QStringLiteral("t3")));
        QVERIFY(third);
        QCOMPARE(waitFor("isDevConnectedChanged:true").value(0), QStringLiteral("isDevConnectedChanged:true"));
        QVERIFY(manager->isDevConnected());

        Sim::detach(second);
        Sim::detach(third);
        QCOMPARE(waitFor("isDevConnectedChanged:false").count(QStringLiteral("isDevConnectedChanged:false")), 1);
        QVERIFY(!manager->isDevConnected());
    }

    // An install handed over as its device leaves cannot connect: it fails as the device's
    // failure, and, since nothing of it reached the device, as left unrun for the next device.
    void installOnADeviceThatLeft()
    {
        const int id = attachReady(QStringLiteral("Leaving"), QStringLiteral("x1"));
        QVERIFY(id);
        QTemporaryDir dir;
        const QString package = writePackage(dir, QStringLiteral("com.example.notes"));
        Sim::detach(id);
        waitFor("isDevConnectedChanged:false");
        QList<int> stages;
        bool leftUnrun = false;
        const int result = manager->Install(
            package, [&stages](int stage, int) { stages << stage; }, &leftUnrun);
        QCOMPARE(result, int(ResultDeviceFailed));
        QVERIFY(leftUnrun);
        QVERIFY(stages.isEmpty());
    }

    // Unplugging during an install: the install fails cleanly, and the queue, the facts and the
    // app list are cleared only after it returned.
    void detachDuringInstall()
    {
        const int id = attach(deviceScenario(QStringLiteral("Installer"), QStringLiteral("i1")));
        QVERIFY(id);
        waitFor("otherUsageChanged");
        QTemporaryDir dir;
        const QString package = stalledPackage(id, dir);

        // Queued before the worker starts, so the second command surely waits behind the install.
        queueInstall(package);
        auto *later = operation<CommandOperation>();
        later->work = [this](OperationKind kind) { record(QStringLiteral("later:%1").arg(kind)); };
        later->addCommand(KindUninstall, Operation::PriorityLow);
        ServiceSlot<OperationThread>::make()->addOperation(later);
        QTRY_COMPARE(ServiceSlot<OperationThread>::make()->queuedCount(), 3);
        ServiceSlot<OperationThread>::make()->start();
        waitFor("installStatusChanged:2");
        events.clear();

        Sim::detach(id);
        const QStringList got = waitFor("clearInstalledAppModel");
        const int finished = got.indexOf(QRegularExpression("installFinished:.*"));
        QVERIFY(finished >= 0);
        QVERIFY(got.at(finished) != QStringLiteral("installFinished:0"));
        QVERIFY(got.indexOf("isDevConnectedChanged:false") >= 0);
        QVERIFY(got.indexOf("isDevConnectedChanged:false") < got.indexOf("devNameChanged"));
        QVERIFY(finished < got.indexOf("devNameChanged"));
        QCOMPARE(got.mid(got.indexOf("devNameChanged")), kFactsCleared + QStringList{"clearInstalledAppModel"});
        // The command queued behind the install was dropped with its entry.
        QVERIFY(!later->hasPendingCommand());
        QVERIFY(!events.contains("later:2"));
        QVERIFY(!Sim::installedApps(id).contains("com.example.notes"));
    }

    // A device arriving while a command holds the device: nothing of the first device shows
    // while the command runs (the facts are being read), and once the command has ended the
    // newcomer's facts are read and its apps listed.
    void arrivalWhileCommandRuns()
    {
        const int first = attachReady(QStringLiteral("Busy"), QStringLiteral("b1"));
        QVERIFY(first);
        QTemporaryDir dir;
        const QString package = stalledPackage(first, dir);
        queueInstall(package);
        waitFor("installStatusChanged:2");

        events.clear();
        const int second = attach(deviceScenario(QStringLiteral("Late"), QStringLiteral("l2")));
        QVERIFY(second);
        VDeviceInfo *info = manager->deviceInfo();
        QTRY_VERIFY(info->devName().isEmpty() && info->totalDiskSize() == -1);
        QCOMPARE(info->readState(), int(VDeviceInfo::Reading));
        QVERIFY(!events.contains("deviceInfoDone"));

        Sim::release(first);
        const QStringList got = waitFor("updateAppIcon:1");
        QVERIFY(got.contains("installFinished:0"));
        QVERIFY(got.indexOf("installFinished:0") < got.indexOf("deviceInfoDone"));
        QCOMPARE(info->devName(), QStringLiteral("Late"));
        QCOMPARE(info->readState(), int(VDeviceInfo::Read));
        QCOMPARE(listingRequests(second), 1);
    }

    void commandsReportTheirResults()
    {
        const int id = attachReady(QStringLiteral("Commands"), QStringLiteral("c1"));
        QVERIFY(id);
        waitFor("getAppSizeFinished"); // the listing's own, before the sizes asked for below
        QTemporaryDir dir;
        const QString package = writePackage(dir, QStringLiteral("com.example.notes"));

        events.clear();
        auto *op = operation<CommandOperation>();
        op->work = [this, package](OperationKind kind) {
            switch (kind) {
            case KindInstall:
            case KindUpdate:
                runInstall(package);
                break;
            case KindUninstall: {
                const QString chess = QStringLiteral("com.example.chess");
                post(QStringLiteral("uninstallFinished:%1:%2").arg(chess).arg(manager->Uninstall(chess)));
                break;
            }
            default:
                break;
            }
        };
        for (OperationKind kind : {KindInstall, KindUpdate, KindUninstall}) {
            op->addCommand(kind, Operation::PriorityNormal);
            ServiceSlot<OperationThread>::make()->addOperation(op);
        }
        const QStringList got = waitFor("uninstallFinished:com.example.chess:0");
        // Each install starts from nothing reported, so the second shows its upload again.
        QCOMPARE(got.filter("install").filter(QRegularExpression("Status|Finished")),
                 (QStringList{"installStatusChanged:1", "installStatusChanged:2", "installFinished:0",
                              "installStatusChanged:1", "installStatusChanged:2", "installFinished:0",
                              "uninstallFinished:com.example.chess:0"}));
        QVERIFY(Sim::installedApps(id).contains("com.example.notes"));
        QVERIFY(!Sim::installedApps(id).contains("com.example.chess"));

        // A new listing reads the sizes of the apps as the commands left them.
        events.clear();
        QVERIFY(manager->reloadInstalledApps());
        const QString report = waitFor("getAppSizeFinished").filter("getAppSizeFinished").value(0);
        QVERIFY2(report.startsWith("getAppSizeFinished:2:0:") && report.contains("com.example.notes="),
                 qPrintable(report));
    }

    // The device held by a command outside the queue: a listing is never reported (least of all
    // as empty) but read again until the device answers, and its sizes come back as (none, busy).
    void busyDevice()
    {
        const int id = attachReady(QStringLiteral("Held"), QStringLiteral("h1"));
        QVERIFY(id);
        QTemporaryDir dir;
        const QString package = stalledPackage(id, dir);
        std::atomic<int> outside{-1};
        settle();
        std::thread holder([&] { outside = installIpa(Sim::handle(id), QFile::encodeName(package), nullptr, 300000); });
        auto join = qScopeGuard([&] {
            Sim::release(id);
            holder.join();
        });
        QTRY_COMPARE(installRequests(id), 1);

        events.clear();
        const int listingsBefore = listingRequests(id);
        // Listings that found the device busy, as the manager logs them.
        const LogLineCounter busyListings(QStringLiteral("device busy; the installed-app list is read again"),
                                          QStringLiteral("quillon.device.manager.info=true"));
        QVERIFY(manager->reloadInstalledApps());
        // A listing of the device's own, for its sizes alone.
        AppListingJob sizes(Sim::handle(id), 0, nullptr);
        QStringList sized;
        connect(&sizes, &AppListingJob::sizesRead, this, [&](const AppDiskUsageList &list, int result) {
            sized << QStringLiteral("%1:%2").arg(list.size()).arg(result);
        });
        sizes.readSizes();
        QTRY_VERIFY_WITH_TIMEOUT(busyListings.count() >= 3, 20000);
        QTRY_COMPARE(sized, QStringList{"0:8"});
        QTRY_VERIFY(!sizes.isInQueue());
        QVERIFY(events.filter(QRegularExpression("addAppInfo|appListLoaded|clearInstalledAppModel")).isEmpty());
        QCOMPARE(listingRequests(id), listingsBefore);

        join.dismiss();
        Sim::release(id);
        holder.join();
        QCOMPARE(outside.load(), 0);
        const QStringList got = waitFor("appListLoaded");
        QCOMPARE(got.filter(QStringLiteral("addAppInfo|")).size(), 3); // the two apps and the one installed
        // The new list replaced the rows of the first.
        QVERIFY(got.indexOf("clearInstalledAppModel") >= 0);
        QVERIFY(got.indexOf("clearInstalledAppModel") < got.indexOf(QRegularExpression("addAppInfo.*")));
        QCOMPARE(listingRequests(id), listingsBefore + 1);
    }

    // A command that meets the device busy with the program's own attach read (a photo folder
    // with many pictures) waits for the read to end, however long it takes: no busy result.
    void commandWaitsForTheAttachRead()
    {
        ServiceSlot<OperationThread>::make()->start();
        QJsonObject scenario = deviceScenario(QStringLiteral("Photos"), QStringLiteral("p1"));
        QJsonObject files = scenario.value("files").toObject();
        for (int i = 0; i < 60000; ++i)
            files.insert(QStringLiteral("/private/var/mobile/Media/DCIM/100APPLE/IMG_%1.JPG").arg(i),
                         QJsonObject{{"size", 1000}});
        scenario.insert("files", files);
        QTemporaryDir dir;
        const QString package = writePackage(dir, QStringLiteral("com.example.notes"));
        const int id = attach(scenario);
        QVERIFY(id);
        // The read is walking the photo folder: the install is queued now.
        QElapsedTimer walking;
        walking.start();
        bool inWalk = false;
        while (!inWalk && walking.elapsed() < 10000) {
            for (const QString &call : Sim::calls(id))
                inWalk = inWalk || call.contains(QLatin1String("DCIM"));
            if (!inWalk)
                QThread::msleep(1);
        }
        QVERIFY(inWalk);
        queueInstall(package);
        const QStringList got = waitFor("installFinished", 60000);
        QVERIFY2(got.contains(QStringLiteral("installFinished:0")), qPrintable(got.join(QLatin1Char(' '))));
        QCOMPARE(got.filter(QStringLiteral("installFinished")).size(), 1);
        QCOMPARE(installRequests(id), 1);
    }

    // A new listing asked for while the first one runs, before any of its rows arrived here:
    // the first is let go as a whole (none of its rows shows, and it fetches no further icon),
    // and the rows are the device's apps once.
    void listingLetGoAsAWhole()
    {
        ServiceSlot<OperationThread>::make()->start();
        QJsonObject scenario = deviceScenario(QStringLiteral("Twice"), QStringLiteral("t2"));
        QJsonArray apps;
        for (int i = 0; i < 40; ++i)
            apps.append(QJsonObject{{"CFBundleIdentifier", QStringLiteral("com.example.app%1").arg(i)},
                                    {"icon", QJsonObject{{"color", "#208040"}, {"size", 20}}}});
        scenario.insert("apps", apps);
        // The first listing is held before the device's answer.
        scenario.insert("faults", QJsonArray{QJsonObject{{"fault", "stall"}, {"service", "installation_proxy"}}});
        const int id = attach(scenario);
        QVERIFY(id);
        QTRY_COMPARE_WITH_TIMEOUT(listingRequests(id), 1, 10000);
        QVERIFY(manager->reloadInstalledApps());
        QVERIFY(!manager->reloadInstalledApps()); // one waits already
        Sim::release(id);
        QTRY_COMPARE_WITH_TIMEOUT(listingRequests(id), 2, 20000);
        waitFor("getAppSizeFinished", 30000);
        int rows = 0;
        for (const QString &event : std::as_const(events))
            rows += event.startsWith(QLatin1String("addAppInfo|"));
        QCOMPARE(rows, 40);
        QVERIFY(!events.contains("clearInstalledAppModel"));
        QCOMPARE(events.count("appListLoaded"), 1);
        // The first listing stopped at its first icon (with the dozen it asked for ahead); the
        // second fetched all forty.
        int iconRequests = 0;
        for (const QVariant &request : Sim::requests(id, "com.apple.springboardservices"))
            iconRequests += request.toMap().value(QStringLiteral("command")) == QLatin1String("getIconPNGData");
        QVERIFY2(iconRequests <= 40 + 20, qPrintable(QString::number(iconRequests)));
    }

    // A device that refuses this computer (never paired, or its pairing forgotten) is told once
    // through the message box, however many commands meet it, and its facts say so instead of
    // being read; once it pairs it is read, and a pairing forgotten later is told again. A
    // listing it refuses leaves the rows as they were.
    void notPairedToldOnce()
    {
        RecordingPresenter presenter;
        ServiceSlot<OperationThread>::make()->start();
        QJsonObject scenario = deviceScenario(QStringLiteral("Stranger"), QStringLiteral("n1"));
        scenario.insert("faults", QJsonArray{QJsonObject{{"fault", "unpaired"}, {"service", "lockdown"}}});
        const int id = attach(scenario);
        QVERIFY(id);
        // The arrival's read, then the listing: both refused.
        waitFor("appListLoaded");
        VDeviceInfo *info = manager->deviceInfo();
        QCOMPARE(info->readState(), int(VDeviceInfo::NotPaired));
        QCOMPARE(info->devName(), QString());
        QCOMPARE(presenter.boxes.size(), 1);
        QCOMPARE(presenter.boxes.first().title, QStringLiteral("连接设备"));
        QVERIFY(presenter.boxes.first().content.contains(QStringLiteral("idevicepair pair")));
        QVERIFY(events.filter(QStringLiteral("addAppInfo|")).isEmpty());

        // Paired now: the device is announced again, as the library does.
        Sim::clearFaults(id);
        events.clear();
        std::thread library([&] {
            DeviceNotification paired{Sim::handle(id), 1};
            manager->handleDeviceNotification(&paired);
        });
        library.join();
        waitFor("getAppSizeFinished");
        QCOMPARE(info->devName(), QStringLiteral("Stranger"));
        QCOMPARE(info->readState(), int(VDeviceInfo::Read));
        QCOMPARE(events.filter(QStringLiteral("addAppInfo|")).size(), 2);
        QCOMPARE(presenter.boxes.size(), 1);

        // The device forgets this computer; the list is read again.
        Sim::setFault(id, "lockdown", "unpaired");
        events.clear();
        QVERIFY(manager->reloadInstalledApps());
        waitFor("appListLoaded");
        QCOMPARE(presenter.boxes.size(), 2);
        QCOMPARE(info->readState(), int(VDeviceInfo::NotPaired));
        QCOMPARE(events.filter(QRegularExpression("addAppInfo|clearInstalledAppModel")), QStringList());
    }

    // Two devices attached and the newer one in use: when it leaves, the one still attached is
    // in use, with its own facts and apps.
    void remainingDeviceInUseAfterDeparture()
    {
        const int first = attachReady(QStringLiteral("First"), QStringLiteral("f1"));
        QVERIFY(first);
        QJsonObject second = deviceScenario(QStringLiteral("Second"), QStringLiteral("s2"));
        second.insert("apps", QJsonArray{QJsonObject{{"CFBundleIdentifier", "com.example.second"}}});
        events.clear();
        const int id = attach(second);
        QVERIFY(id);
        waitFor("getAppSizeFinished");
        QCOMPARE(manager->deviceInfo()->devName(), QStringLiteral("Second"));
        QCOMPARE(events.filter(QStringLiteral("addAppInfo|")), QStringList{"addAppInfo|com.example.second||||path"});

        events.clear();
        Sim::detach(id);
        const QStringList got = waitFor("getAppSizeFinished");
        QVERIFY(manager->isDevConnected());
        QCOMPARE(manager->deviceInfo()->devName(), QStringLiteral("First"));
        QCOMPARE(got.filter(QStringLiteral("isDevConnectedChanged")),
                 (QStringList{"isDevConnectedChanged:false", "isDevConnectedChanged:true"}));
        QCOMPARE(got.filter(QStringLiteral("addAppInfo|")).size(), 2);
        QVERIFY(got.lastIndexOf("clearInstalledAppModel") < got.indexOf(QRegularExpression("addAppInfo.*")));
    }

    void installProgress_data()
    {
        QTest::addColumn<QList<QPoint>>("reports"); // (stage, percent)
        QTest::addColumn<QList<int>>("stages");
        QTest::addColumn<QList<int>>("percents");

        QTest::newRow("upload then install, final reply without percent")
            << QList<QPoint>{{1, 40}, {1, 81}, {1, 100}, {2, 0}, {2, 5}, {2, 50}, {2, 0}} << QList<int>{1, 2}
            << QList<int>{40, 81, 100, 0, 5, 50, 100};
        QTest::newRow("first install reply after a full upload shows 0")
            << QList<QPoint>{{1, 100}, {2, 0}, {2, 0}} << QList<int>{1, 2} << QList<int>{100, 0};
        QTest::newRow("error after a partial install percent shows 100")
            << QList<QPoint>{{2, 30}, {2, 0}} << QList<int>{2} << QList<int>{30, 100};
        QTest::newRow("an unchanged percent is not repeated")
            << QList<QPoint>{{1, 10}, {1, 10}, {1, 20}} << QList<int>{1} << QList<int>{10, 20};
        QTest::newRow("0 during the upload stays 0")
            << QList<QPoint>{{1, 30}, {1, 0}} << QList<int>{1} << QList<int>{30, 0};
    }

    void installProgress()
    {
        QFETCH(QList<QPoint>, reports);
        QFETCH(QList<int>, stages);
        QFETCH(QList<int>, percents);

        // What one install shows, from nothing reported.
        MobileDeviceManager::InstallShown shown;
        QList<int> gotStages, gotPercents;
        for (const QPoint &report : reports) {
            const MobileDeviceManager::InstallShown before = shown;
            const bool changed = shown.take(report.x(), report.y());
            QCOMPARE(changed, shown.stage != before.stage || shown.percent != before.percent);
            if (shown.stage != before.stage)
                gotStages.append(shown.stage);
            if (shown.percent != before.percent)
                gotPercents.append(shown.percent);
        }
        QCOMPARE(gotStages, stages);
        QCOMPARE(gotPercents, percents);
    }
};

QTEST_GUILESS_MAIN(tst_MobileDeviceManager)
#include "tst_mobiledevicemanager.moc"
