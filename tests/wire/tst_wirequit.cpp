// The quit with a device on the wire that misbehaves, through the device library a real phone
// uses: the built program ends by itself on SIGTERM, with its state saved, whatever the device
// does (a reply that never comes, one that trickles in while the device's arrival is read); and in
// the program's own process, nothing reaches the device road once the quit has stopped it.
#include "installedappinfo.h"
#include "installedappmodel.h"
#include "localstoreserver.h"
#include "mainwindow.h"
#include "mobiledevicemanager.h"
#include "plistfixture.h"
#include "realprogram.h"
#include "serviceslot.h"
#include "storecatalog.h"
#include "testenv.h"
#include "testfiles.h"
#include "wiredeviceprocess.h"
#include "wirescenario.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

namespace {

// Hang guards for a loaded machine, never speed checks.
constexpr int kStartGuardMs = 120000;
constexpr int kQuitGuardMs = 120000;

const QStringList kStateFiles{QStringLiteral("settings.xml"), QStringLiteral("DownloadTasks.xml"),
                              QStringLiteral("DownloadedAppInfos.xml")};

// Waits without blocking this process's own event loop (the store answers from it).
bool waitForExit(QProcess &process, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (process.state() != QProcess::NotRunning && timer.elapsed() < ms)
        QTest::qWait(20);
    return process.state() == QProcess::NotRunning;
}

} // namespace

class TestWireQuit : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;

    static QString program() { return QFileInfo(TestEnv::buildDir() + QStringLiteral("/quillon")).canonicalFilePath(); }

    static QString scenarioFile(const QString &folder)
    {
        const QString path = QDir(folder).filePath(QStringLiteral("scenario.json"));
        TestFiles::writeAll(path, QJsonDocument(WireScenario::device()).toJson());
        return path;
    }

    // The built program in fresh per-user folders under `root`, with the device library a real
    // phone uses pointed at the wire device, and the store as both servers.
    static void startProgram(QProcess &run, const QString &root, const WireDeviceProcess &wire,
                             const LocalStoreServer &store)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            const QString folder = QDir(root).filePath(QString::fromLatin1(name));
            QDir().mkpath(folder);
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            env.insert(QString::fromLatin1(name), folder);
        }
        const QString registry = QDir(root).filePath(QStringLiteral("registry.ini"));
        {
            QSettings ini(registry, QSettings::IniFormat);
            ini.setValue(
                QStringLiteral("HKEY_LOCAL_MACHINE/SOFTWARE/Apple Inc./Apple Mobile Device Support/InstallDir"),
                TestEnv::platformDir() + QStringLiteral("/mobiledevice"));
            ini.setValue(QStringLiteral("HKEY_LOCAL_MACHINE/SOFTWARE/Apple Inc./Apple Application Support/InstallDir"),
                         TestEnv::platformDir() + QStringLiteral("/corefoundation"));
        }
        env.insert(QStringLiteral("QUILLON_REGISTRY_FILE"), registry);
        env.insert(QStringLiteral("USBMUXD_SOCKET_ADDRESS"), wire.address());
        env.insert(QStringLiteral("TESSALY_STORE_URL"), store.baseUrl().toString());
        env.insert(QStringLiteral("TESSALY_API_URL"), store.baseUrl().toString());
        env.insert(QStringLiteral("QUILLON_TEST_MSGBOX"), QStringLiteral("auto:0"));
        run.setProcessEnvironment(env);
        // A test that dies (a crash, the suite's time-out) takes the program with it.
        run.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        run.start(program(), {});
    }

    static QString dataFolder(const QString &root)
    {
        return QDir(root).filePath(QStringLiteral("XDG_DATA_HOME/Varnel/Quillon"));
    }

    // Before the quit: the state files written so far go, so that those found after it are the
    // quit's.
    static void removeState(const QString &root)
    {
        for (const QString &name : kStateFiles)
            QFile::remove(QDir(dataFolder(root)).filePath(name));
    }
    static QStringList missingState(const QString &root)
    {
        QStringList missing;
        for (const QString &name : kStateFiles) {
            if (!QFile::exists(QDir(dataFolder(root)).filePath(name)))
                missing << name;
        }
        return missing;
    }

    // Every request the wire device received so far, in order.
    QVariantList requests(WireDeviceProcess &wire)
    {
        const QString file = m_folder.filePath(QStringLiteral("requests.plist"));
        if (!wire.command(QStringLiteral("log 1 ") + file))
            return {};
        return readPlist(TestFiles::readAll(file)).toList();
    }

    int requestsTo(WireDeviceProcess &wire, const QString &service)
    {
        int count = 0;
        for (const QVariant &request : requests(wire))
            count += request.toMap().value(QStringLiteral("Service")).toString() == service ? 1 : 0;
        return count;
    }

    static bool listSettled(InstalledAppModel *installed)
    {
        if (installed->appCount() == 0 || !installed->isDataReady() || !installed->refreshEnabled())
            return false;
        for (int i = 0; i < installed->appCount(); ++i) {
            if (installed->appAt(i)->appSize() < 0 || installed->appAt(i)->icon().isEmpty())
                return false;
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(program()).isExecutable(), qPrintable(program()));
        QVERIFY(m_folder.isValid());
    }

    // A device that stops answering in the middle of a command: the quit gives the device worker
    // up at its deadline. A device that trickles its reply while its arrival is read: the quit
    // does not wait for the thread reading it. Either way the process ends by itself, the state
    // saved.
    void stalledDeviceCannotHoldQuit_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("service");
        QTest::addColumn<bool>("workerHeld");
        QTest::newRow("installation proxy stalls (the app listing)")
            << QStringLiteral("stall com.apple.mobile.installation_proxy 0")
            << QStringLiteral("com.apple.mobile.installation_proxy") << true;
        QTest::newRow("springboard stalls (the icons)") << QStringLiteral("stall com.apple.springboardservices 0")
                                                        << QStringLiteral("com.apple.springboardservices") << true;
        // A byte every 25 s: no wait for one piece of a reply ever runs out.
        QTest::newRow("lockdown trickles (the arrival read)")
            << QStringLiteral("trickle lockdown 25000") << QStringLiteral("lockdown") << false;
    }
    void stalledDeviceCannotHoldQuit()
    {
        QFETCH(QString, fault);
        QFETCH(QString, service);
        QFETCH(bool, workerHeld);
        LocalStoreServer store;
        new StoreCatalog(&store);
        QVERIFY(store.listen());
        QTemporaryDir root;
        WireDeviceProcess wire;
        QVERIFY(wire.start(scenarioFile(root.path())));
        // A stall is held until the program closes the connection.
        QVERIFY(wire.command(QStringLiteral("fault 1 ") + fault));

        QProcess run;
        startProgram(run, root.path(), wire, store);
        QVERIFY(run.waitForStarted());
        // The program waits for the reply to its first request to that service.
        QTRY_VERIFY_WITH_TIMEOUT(requestsTo(wire, service) > 0, kStartGuardMs);
        QVERIFY(run.state() == QProcess::Running);

        removeState(root.path());
        ::kill(pid_t(run.processId()), SIGTERM);
        QVERIFY2(waitForExit(run, kQuitGuardMs), "the quit hangs");
        const QByteArray log = run.readAllStandardError();
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode(), 0);
        if (workerHeld)
            QVERIFY2(log.contains("the device worker was given up after"), log.right(2000).constData());
        QCOMPARE(missingState(root.path()), QStringList());
    }

    // A listing the quit waits for ends after the device road has stopped, and the statistics'
    // wait then delivers what the device side posted before: the installed list hears of no
    // listing, and no command reaches the worker.
    void listingEndingDuringQuitReachesNothing()
    {
        WireDeviceProcess wire;
        QVERIFY(wire.start(scenarioFile(m_folder.path())));
        RealProgram program;
        new StoreCatalog(program.server());
        QVERIFY(program.startStore());
        program.useWireDevice(wire.address());
        QVERIFY(program.openWindow());
        InstalledAppModel *installed = ServiceSlot<InstalledAppModel>::make();
        // Listed with icons and sizes: the device side is idle.
        QTRY_VERIFY_WITH_TIMEOUT(listSettled(installed), kStartGuardMs);

        // Heard on the worker, as the device side sends them.
        std::atomic<int> listed{0};
        std::atomic<int> sized{0};
        MobileDeviceManager *manager = ServiceSlot<MobileDeviceManager>::make();
        const QMetaObject::Connection listing = connect(
            manager, &MobileDeviceManager::appListLoaded, manager, [&] { ++listed; }, Qt::DirectConnection);
        const QMetaObject::Connection sizes = connect(
            manager, &MobileDeviceManager::getAppSizeFinished, manager, [&] { ++sized; }, Qt::DirectConnection);

        // The next listing's answer comes late, while the program quits.
        QVERIFY(wire.command(QStringLiteral("fault 1 latency installation_proxy 700")));
        const int browsesBefore = requestsTo(wire, QStringLiteral("com.apple.mobile.installation_proxy"));
        installed->refresh();
        // The worker waits for that answer; from here on this thread runs no event loop until
        // the quit's own.
        QElapsedTimer guard;
        guard.start();
        while (requestsTo(wire, QStringLiteral("com.apple.mobile.installation_proxy")) == browsesBefore
               && guard.elapsed() < kStartGuardMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        QVERIFY(listed == 0);

        program.close();
        // A worker still in that listing would have kept the manager.
        if (ServiceSlot<MobileDeviceManager>::get()) {
            disconnect(listing);
            disconnect(sizes);
        }
        QCOMPARE(listed.load(), 0);
        QCOMPARE(sized.load(), 0);
        QCOMPARE(ServiceSlot<MobileDeviceManager>::get(), nullptr);
    }
};

QTEST_MAIN(TestWireQuit)
#include "tst_wirequit.moc"
