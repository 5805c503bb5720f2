// The program's main road through the device library a real phone uses (platform/mobiledevice,
// over usbmuxd) against the device on the wire. A first-time user plugs in a
// phone that is not paired with this computer and pairs it as the program says; then the
// welcome page shows its facts, the installed list its apps with icons and sizes; a package of
// the downloaded list is installed and listed, an app uninstalled, another updated in place from
// the store; the phone is unplugged in the middle of an upload, and unplugged and plugged back.
//
// Each step is checked on the device's side too: the requests the wire device received carry
// the program's library's own lockdown label, the loaded library is the one for real devices,
// and once the program is idle no connection to the device is left open.
#include "cgbifixture.h"
#include "downloadedappmodel.h"
#include "downloadmanager.h"
#include "finditem.h"
#include "installedappinfo.h"
#include "installedappmodel.h"
#include "ipabuilder.h"
#include "ipainstallinfo.h"
#include "logrecorder.h"
#include "mainwindow.h"
#include "mobiledevicemanager.h"
#include "plistfixture.h"
#include "realprogram.h"
#include "recordingpresenter.h"
#include "serviceslot.h"
#include "settings.h"
#include "storecatalog.h"
#include "testfiles.h"
#include "vdeviceinfo.h"
#include "wiredeviceprocess.h"
#include "wirescenario.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

namespace {

// Hang guards for a loaded machine, never speed checks.
constexpr int kDeviceGuardMs = 120000;

// The lockdown label of the program's device library: requests with it came from the program.
const QString kLabel = QStringLiteral("Quillon");
const QString kInstallProxy = QStringLiteral("com.apple.mobile.installation_proxy");

bool near(QRgb got, const QColor &want)
{
    return qAbs(qRed(got) - want.red()) <= 2 && qAbs(qGreen(got) - want.green()) <= 2
        && qAbs(qBlue(got) - want.blue()) <= 2;
}

// The cached icon of a row: its middle pixel is the colour the device gave the app.
QString iconProblem(const InstalledAppInfo *row, const QColor &colour)
{
    const QUrl url(row->icon());
    if (!url.isLocalFile())
        return QStringLiteral("no icon file: ") + row->icon();
    const QImage icon(url.toLocalFile());
    if (icon.isNull())
        return QStringLiteral("not an image: ") + url.toLocalFile();
    const QRgb middle = icon.pixel(icon.width() / 2, icon.height() / 2);
    if (!near(middle, colour))
        return QColor(middle).name() + QStringLiteral(" for ") + colour.name();
    return QString();
}

} // namespace

class TestWireRoad : public QObject
{
    Q_OBJECT

    RealProgram m_program;
    WireDeviceProcess m_wire;
    QTemporaryDir m_folder;
    std::optional<LogRecorder> m_log;
    const StoreApp *m_storeApp = nullptr; // on the phone in an older version

    MobileDeviceManager *manager() { return ServiceSlot<MobileDeviceManager>::make(); }
    VDeviceInfo *facts() { return manager()->deviceInfo(); }
    InstalledAppModel *installed() { return ServiceSlot<InstalledAppModel>::make(); }
    DownloadedAppModel *downloaded() { return ServiceSlot<DownloadedAppModel>::make(); }

    QJsonObject scenario() const
    {
        QJsonObject device = WireScenario::device();
        device.insert(QStringLiteral("paired"), false);
        QJsonObject values = device.value(QStringLiteral("values")).toObject();
        values.insert(QStringLiteral("DeviceColor"), QStringLiteral("black"));
        device.insert(QStringLiteral("values"), values);
        QJsonArray apps = device.value(QStringLiteral("apps")).toArray();
        apps.append(QJsonObject{{"CFBundleIdentifier", m_storeApp->bundleId},
                                {"CFBundleName", QStringLiteral("Sample%1").arg(m_storeApp->id)},
                                {"CFBundleDisplayName", m_storeApp->name},
                                {"CFBundleVersion", "0.9"},
                                {"CFBundleShortVersionString", "0.9"},
                                {"StaticDiskUsage", 700000},
                                {"icon", QJsonObject{{"color", "#2a5db0"}, {"size", 57}}}});
        device.insert(QStringLiteral("apps"), apps);
        return device;
    }

    // Every request the wire device received so far, in order.
    QVariantList requests()
    {
        const QString file = m_folder.filePath(QStringLiteral("requests.plist"));
        if (!m_wire.command(QStringLiteral("log 1 ") + file))
            return {};
        return readPlist(TestFiles::readAll(file)).toList();
    }
    // The requests of one service (and call, when given) from index `from` on.
    static QVariantList requestsOf(const QVariantList &all, int from, const QString &service,
                                   const QString &call = QString())
    {
        QVariantList found;
        for (int i = from; i < all.size(); ++i) {
            const QVariantMap entry = all.at(i).toMap();
            if (entry.value(QStringLiteral("Service")).toString() == service
                && (call.isEmpty() || entry.value(QStringLiteral("Call")).toString() == call))
                found << entry;
        }
        return found;
    }
    // Whether every lockdown request from `from` on came from the program's library, and some did.
    static bool lockdownFromProgram(const QVariantList &all, int from)
    {
        const QVariantList lockdown = requestsOf(all, from, QStringLiteral("lockdown"));
        return !lockdown.isEmpty() && std::all_of(lockdown.begin(), lockdown.end(), [](const QVariant &v) {
            return v.toMap().value(QStringLiteral("Request")).toMap().value(QStringLiteral("Label")).toString()
                == kLabel;
        });
    }
    // The command sent to a service, for requests without a lockdown call.
    static QStringList commandsOf(const QVariantList &requests)
    {
        QStringList commands;
        for (const QVariant &v : requests) {
            const QVariantMap request = v.toMap().value(QStringLiteral("Request")).toMap();
            commands << request.value(QStringLiteral("Command"), request.value(QStringLiteral("command"))).toString();
        }
        return commands;
    }
    // Nothing of the program holds a connection to the phone any more.
    bool nothingOpen()
    {
        return m_wire.command(QStringLiteral("connections 1"), &m_connections)
            && m_connections.endsWith(QStringLiteral("lockdown=0 services=0"));
    }
    QString m_connections; // the last answer
    // The installed list read again after the user's refresh or an install, with its sizes.
    bool listSettled(int rows)
    {
        if (installed()->appCount() != rows || !installed()->isDataReady() || !installed()->refreshEnabled())
            return false;
        for (int i = 0; i < rows; ++i) {
            if (installed()->appAt(i)->appSize() < 0 || installed()->appAt(i)->icon().isEmpty())
                return false;
        }
        return true;
    }
    QQuickItem *item(const char *name)
    {
        return findItem(m_program.window()->mainView()->rootObject(), QString::fromLatin1(name));
    }
    // A package of the user's downloads, made as the store makes them, in the download folder and
    // the downloaded list.
    IPAInstallInfo *downloadedPackage(const QString &identifier, const QString &name, const QColor &colour,
                                      int payloadBytes)
    {
        const QVariantMap info{{"CFBundleIdentifier", identifier},
                               {"CFBundleExecutable", name},
                               {"CFBundleName", name},
                               {"CFBundleDisplayName", name + QStringLiteral(" 应用")},
                               {"CFBundleVersion", "7.1"},
                               {"CFBundleShortVersionString", "7.1"},
                               {"MinimumOSVersion", "6.0"},
                               {"CFBundleIconFiles", QStringList{QStringLiteral("Icon.png")}}};
        QImage icon(57, 57, QImage::Format_ARGB32);
        icon.fill(colour);
        const QByteArray app = "Payload/" + name.toUtf8() + ".app/";
        const QString path =
            ServiceSlot<DownloadManager>::make()->downloadDir().filePath(name + QStringLiteral(".ipa"));
        if (!IpaBuilder()
                 .add(app + "Info.plist", makePlist(info, false))
                 .add(app + "Icon.png", makeCgbiPng(icon))
                 .add(app + name.toUtf8(), QByteArray(payloadBytes, 'w'), IpaBuilder::Stored)
                 .write(path))
            return nullptr;
        auto *package = new IPAInstallInfo(path, false, downloaded());
        downloaded()->addApp(package);
        return package;
    }
    int rowOf(const QString &identifier)
    {
        for (int row = 0; row < installed()->appCount(); ++row) {
            if (installed()->appAt(row)->indentifier() == identifier)
                return row;
        }
        return -1;
    }
    int downloadedRow(const IPAInstallInfo *package)
    {
        for (int row = 0; row < downloaded()->rowCount(); ++row) {
            if (downloaded()->appAt(row) == package)
                return row;
        }
        return -1;
    }

private slots:
    void initTestCase()
    {
        m_log.emplace();
        QVERIFY(m_folder.isValid());
        m_storeApp = m_program.catalog()->app(QStringLiteral("1001"));
        QVERIFY(m_storeApp);
        QVERIFY2(m_wire.start(QString::fromUtf8(QJsonDocument(scenario()).toJson(QJsonDocument::Compact))),
                 m_wire.errorOutput().constData());
        // Plugged in once the window is open (the first test).
        QVERIFY(m_wire.command(QStringLiteral("detach 1")));
        QVERIFY(m_program.startStore());
        m_program.useWireDevice(m_wire.address());
        QVERIFY(m_program.openWindow());
        // Installs are started from the downloaded list, packages kept afterwards.
        ServiceSlot<Settings>::make()->setIsInstallAfterDownload(false);
        ServiceSlot<Settings>::make()->setIsDeleteIPAAfterInstalled(false);

        // The library the program loaded is the one for real phones, not the simulated one.
        const QByteArray maps = TestFiles::readAll(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.contains("/platform/mobiledevice/libiTunesMobileDevice.so"));
        QVERIFY(!maps.contains("/platform/simdevice/"));
    }

    void cleanupTestCase()
    {
        m_program.close();
        // The phone's side ends cleanly whatever the program did.
        QVERIFY(m_wire.stop());
        m_log.reset();
    }

    // A phone that has never been paired: the program says how to pair it, once; once paired
    // with the stock tool as it says, the phone is read.
    void notPairedUntilPaired()
    {
        RecordingPresenter presenter;
        QVERIFY(m_wire.command(QStringLiteral("attach 1")));
        QTRY_VERIFY_WITH_TIMEOUT(manager()->isDevConnected(), kDeviceGuardMs);
        QTRY_COMPARE_WITH_TIMEOUT(presenter.boxes.size(), 1, kDeviceGuardMs);
        QVERIFY(presenter.boxes.first().content.contains(QStringLiteral("idevicepair pair")));
        QVERIFY(m_log->logged(QStringLiteral("Trust this computer")));
        QCOMPARE(facts()->devName(), QString());
        QCOMPARE(facts()->readState(), int(VDeviceInfo::NotPaired));
        QCOMPARE(installed()->appCount(), 0);
        QTRY_VERIFY2_WITH_TIMEOUT(nothingOpen(), qPrintable(m_connections), kDeviceGuardMs);

        const WireDeviceProcess::Run pair = m_wire.run(QStringLiteral("idevicepair"), {QStringLiteral("pair")});
        QVERIFY2(pair.finished && pair.exitCode == 0, pair.out + pair.err);
        QTRY_COMPARE_WITH_TIMEOUT(facts()->devName(), QStringLiteral("Wire 的 iPhone"), kDeviceGuardMs);
        QTRY_VERIFY_WITH_TIMEOUT(listSettled(3), kDeviceGuardMs);
        QCOMPARE(facts()->readState(), int(VDeviceInfo::Read));
        QCOMPARE(presenter.boxes.size(), 1);
    }

    // The welcome page: the phone's name, type and colour, its capacity class and free space.
    void welcomePageFacts()
    {
        const int from = requests().size();
        // The user's refresh button reads the facts again; the usage comes last.
        QSignalSpy usage(facts(), &VDeviceInfo::otherUsageChanged);
        m_program.window()->refreshDevInfo();
        QTRY_VERIFY_WITH_TIMEOUT(!usage.isEmpty(), kDeviceGuardMs);
        QCOMPARE(facts()->isJailBreaked(), 1);
        QVERIFY(item("connectedPage")->isVisible());
        QCOMPARE(item("statusText")->property("text").toString(), QStringLiteral("Wire 的 iPhone 已连接"));
        const QString line = item("deviceLine")->property("text").toString();
        QCOMPARE(line, QStringLiteral("iPhone 16G 已越狱"));
        QCOMPARE(item("capacityText")->property("text").toString(), QStringLiteral("14.90GB"));
        QQuickItem *free = findItem(item("legend3"), QStringLiteral("legendSize"));
        QVERIFY(free);
        QCOMPARE(free->property("text").toString(), QStringLiteral("9.31GB"));
        QCOMPARE(item("fact0")->property("text").toString(), QStringLiteral("设备名: Wire 的 iPhone"));
        QCOMPARE(item("fact1")->property("text").toString(), QStringLiteral("设备类型: iPhone"));
        QCOMPARE(item("fact3")->property("text").toString(), QStringLiteral("设备容量: 16G"));
        QCOMPARE(item("fact4")->property("text").toString(), QStringLiteral("系统版本: 6.1.3"));
        // The photo folder the device holds counts as photos.
        QCOMPARE(facts()->photoUsage(), qint64(1000000));

        QTRY_VERIFY2_WITH_TIMEOUT(nothingOpen(), qPrintable(m_connections), kDeviceGuardMs);
        const QVariantList all = requests();
        QVERIFY(lockdownFromProgram(all, from));
        QVERIFY(!requestsOf(all, from, QStringLiteral("lockdown"), QStringLiteral("StartSession")).isEmpty());
        QCOMPARE(requestsOf(all, from, QStringLiteral("lockdown"), QStringLiteral("StartSession")).size(),
                 requestsOf(all, from, QStringLiteral("lockdown"), QStringLiteral("StopSession")).size());
    }

    // The installed list: the phone's user apps, each with its icon in the phone's colours and
    // its size.
    void installedListWithIconsAndSizes()
    {
        const int from = requests().size();
        installed()->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(listSettled(3), kDeviceGuardMs);
        InstalledAppInfo *reader = installed()->findByIdentifier(QStringLiteral("com.example.reader"));
        InstalledAppInfo *chess = installed()->findByIdentifier(QStringLiteral("com.example.chess"));
        InstalledAppInfo *store = installed()->findByIdentifier(m_storeApp->bundleId);
        QVERIFY(reader && chess && store);
        QCOMPARE(installed()->index(rowOf(reader->indentifier())).data(InstalledAppModel::NameRole).toString(),
                 QStringLiteral("阅读器"));
        QCOMPARE(reader->version(), QStringLiteral("4.5"));
        QCOMPARE(chess->version(), QStringLiteral("1.0.3"));
        QCOMPARE(reader->appSize(), qint64(3221225472));
        QCOMPARE(store->appSize(), qint64(700000));
        QString problem = iconProblem(reader, QColor("#e03c31"));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        problem = iconProblem(chess, QColor("#3a7d44"));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        problem = iconProblem(store, QColor("#2a5db0"));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));

        QTRY_VERIFY2_WITH_TIMEOUT(nothingOpen(), qPrintable(m_connections), kDeviceGuardMs);
        const QVariantList all = requests();
        QVERIFY(lockdownFromProgram(all, from));
        const QStringList browses = commandsOf(requestsOf(all, from, kInstallProxy));
        QCOMPARE(browses, (QStringList{QStringLiteral("Browse"), QStringLiteral("Browse")})); // apps, then sizes
        QCOMPARE(commandsOf(requestsOf(all, from, QStringLiteral("com.apple.springboardservices"))),
                 QStringList(3, QStringLiteral("getIconPNGData")));
    }

    // A package of the downloaded list goes onto the phone with its progress to the end, and the
    // installed list then shows it.
    void installFromDownloadedList()
    {
        RecordingPresenter presenter;
        IPAInstallInfo *package =
            downloadedPackage(QStringLiteral("com.example.wired"), QStringLiteral("Wired"), QColor("#d4a017"), 300000);
        QVERIFY(package);
        const QByteArray bytes = TestFiles::readAll(package->filePath());
        QList<int> statuses;
        QList<int> uploadPercents;
        QObject following; // the connections end with this test
        connect(package, &IPAInstallInfo::statusChanged, &following, [&](int s) { statuses << s; });
        connect(package, &IPAInstallInfo::dataChanged, &following, [&] {
            if (package->status() == PackageUploading && package->progress() > 0
                && (uploadPercents.isEmpty() || uploadPercents.last() != package->progress()))
                uploadPercents << package->progress();
        });
        const int from = requests().size();

        downloaded()->Install(downloadedRow(package));
        QTRY_COMPARE_WITH_TIMEOUT(package->status(), int(PackageInstalled), kDeviceGuardMs);
        QCOMPARE(statuses.mid(0, 4),
                 (QList<int>{PackageWaiting, PackageUploading, PackageInstalling, PackageInstalled}));
        // Three chunks of the upload, each reported as it went.
        QCOMPARE(uploadPercents.size(), 3);
        QCOMPARE(uploadPercents.last(), 100);
        QVERIFY(std::is_sorted(uploadPercents.begin(), uploadPercents.end()));
        QTRY_VERIFY_WITH_TIMEOUT(listSettled(4), kDeviceGuardMs);
        InstalledAppInfo *row = installed()->findByIdentifier(QStringLiteral("com.example.wired"));
        QVERIFY(row);
        QCOMPARE(row->displayName(), QStringLiteral("Wired 应用"));
        QCOMPARE(row->version(), QStringLiteral("7.1"));
        const QString problem = iconProblem(row, QColor("#d4a017"));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(TestFiles::readAll(package->filePath()), bytes); // the user's copy is kept
        QVERIFY(presenter.boxes.isEmpty());

        QTRY_VERIFY2_WITH_TIMEOUT(nothingOpen(), qPrintable(m_connections), kDeviceGuardMs);
        const QVariantList all = requests();
        QVERIFY(lockdownFromProgram(all, from));
        QVERIFY(commandsOf(requestsOf(all, from, kInstallProxy)).contains(QStringLiteral("Install")));
        // The stock client sees the same phone.
        const WireDeviceProcess::Run list = m_wire.run(QStringLiteral("ideviceinstaller"), {QStringLiteral("-l")});
        QVERIFY(list.out.contains("com.example.wired, \"7.1\""));
    }

    void uninstall()
    {
        const int from = requests().size();
        const int row = rowOf(QStringLiteral("com.example.wired"));
        QVERIFY(row >= 0);
        installed()->uninstall(row);
        QTRY_VERIFY_WITH_TIMEOUT(!installed()->findByIdentifier(QStringLiteral("com.example.wired"))
                                     && installed()->refreshEnabled(),
                                 kDeviceGuardMs);
        QTRY_VERIFY2_WITH_TIMEOUT(nothingOpen(), qPrintable(m_connections), kDeviceGuardMs);
        const QVariantList all = requests();
        QVERIFY(lockdownFromProgram(all, from));
        QCOMPARE(commandsOf(requestsOf(all, from, kInstallProxy)), QStringList{QStringLiteral("Uninstall")});
        const WireDeviceProcess::Run list = m_wire.run(QStringLiteral("ideviceinstaller"), {QStringLiteral("-l")});
        QVERIFY(!list.out.contains("com.example.wired"));
        QVERIFY(list.out.contains("com.example.reader"));
        installed()->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(listSettled(3), kDeviceGuardMs);
    }

    // The store has a newer version of an app on the phone: the update replaces it in place.
    void updateInPlace()
    {
        RecordingPresenter presenter;
        InstalledAppInfo *row = installed()->findByIdentifier(m_storeApp->bundleId);
        QVERIFY(row);
        QCOMPARE(row->status(), int(InstalledAppInfo::VersionOutdated));
        QCOMPARE(row->latestVer(), m_storeApp->version);
        QList<int> seen;
        QObject following;
        connect(row, &InstalledAppInfo::updateStatusChanged, &following, [&seen](int s) { seen << s; });
        const int from = requests().size();

        installed()->update(rowOf(m_storeApp->bundleId));
        QTRY_VERIFY_WITH_TIMEOUT(seen.contains(5) && installed()->refreshEnabled(), kDeviceGuardMs);
        QCOMPARE(seen.mid(0, 6), (QList<int>{0, 1, 2, 3, 4, 5}));
        QTRY_VERIFY_WITH_TIMEOUT(listSettled(3), kDeviceGuardMs);
        row = installed()->findByIdentifier(m_storeApp->bundleId);
        QVERIFY(row);
        QCOMPARE(row->version(), m_storeApp->version);
        QCOMPARE(row->status(), int(InstalledAppInfo::VersionCurrent));
        QVERIFY(presenter.boxes.isEmpty());

        QTRY_VERIFY2_WITH_TIMEOUT(nothingOpen(), qPrintable(m_connections), kDeviceGuardMs);
        const QVariantList all = requests();
        QVERIFY(lockdownFromProgram(all, from));
        QVERIFY(commandsOf(requestsOf(all, from, kInstallProxy)).contains(QStringLiteral("Install")));
    }

    // The phone fills up during the upload of a package small enough for the library to send in
    // one piece as the file closes: the user is told the phone is full, nothing is installed and
    // the user's copy is kept.
    void phoneFullAtTheLastBytes()
    {
        RecordingPresenter presenter;
        IPAInstallInfo *package =
            downloadedPackage(QStringLiteral("com.example.full"), QStringLiteral("Full"), QColor("#604080"), 200000);
        QVERIFY(package);
        const QByteArray bytes = TestFiles::readAll(package->filePath());
        QVERIFY(m_wire.command(QStringLiteral("fault 1 diskFull afc2 1000")));
        const int from = requests().size();

        downloaded()->Install(downloadedRow(package));
        QTRY_COMPARE_WITH_TIMEOUT(package->status(), int(PackageFailed), kDeviceGuardMs);
        QCOMPARE(presenter.boxes.size(), 1);
        QCOMPARE(presenter.boxes.first().content, QStringLiteral("磁盘空间不足，请清理后重新安装."));
        QCOMPARE(TestFiles::readAll(package->filePath()), bytes);
        QTRY_VERIFY2_WITH_TIMEOUT(nothingOpen(), qPrintable(m_connections), kDeviceGuardMs);
        // A failed upload is never installed.
        QVERIFY(!commandsOf(requestsOf(requests(), from, kInstallProxy)).contains(QStringLiteral("Install")));
        QVERIFY(!installed()->findByIdentifier(QStringLiteral("com.example.full")));
    }

    // Unplugged in the middle of an upload: the package shows that its install failed and can be
    // installed again, its file is untouched, nothing of it lands on the phone, and the package
    // queued behind it goes on once the phone is back.
    void unpluggedMidUpload()
    {
        RecordingPresenter presenter;
        IPAInstallInfo *first =
            downloadedPackage(QStringLiteral("com.example.big"), QStringLiteral("Big"), QColor("#806040"), 1000000);
        IPAInstallInfo *second =
            downloadedPackage(QStringLiteral("com.example.small"), QStringLiteral("Small"), QColor("#408060"), 50000);
        QVERIFY(first && second);
        const QByteArray bytes = TestFiles::readAll(first->filePath());
        QVERIFY(m_wire.command(QStringLiteral("fault 1 detachDuringUpload afc2 300000")));

        downloaded()->Install(downloadedRow(first));
        downloaded()->Install(downloadedRow(second));
        QTRY_COMPARE_WITH_TIMEOUT(first->status(), int(PackageFailed), kDeviceGuardMs);
        QTRY_VERIFY_WITH_TIMEOUT(!manager()->isDevConnected(), kDeviceGuardMs);
        QCOMPARE(second->status(), int(PackageWaiting)); // waits for the phone
        QCOMPARE(TestFiles::readAll(first->filePath()), bytes);
        QVERIFY(presenter.boxes.isEmpty());

        QVERIFY(m_wire.command(QStringLiteral("attach 1")));
        QTRY_COMPARE_WITH_TIMEOUT(second->status(), int(PackageInstalled), kDeviceGuardMs);
        QTRY_VERIFY_WITH_TIMEOUT(listSettled(4), kDeviceGuardMs);
        QVERIFY(installed()->findByIdentifier(QStringLiteral("com.example.small")));
        QVERIFY(!installed()->findByIdentifier(QStringLiteral("com.example.big")));

        // "重新安装": the failed package installs once the phone is back.
        downloaded()->Install(downloadedRow(first));
        QTRY_COMPARE_WITH_TIMEOUT(first->status(), int(PackageInstalled), kDeviceGuardMs);
        QTRY_VERIFY_WITH_TIMEOUT(listSettled(5) && installed()->findByIdentifier(QStringLiteral("com.example.big")),
                                 kDeviceGuardMs);
        QVERIFY(presenter.boxes.isEmpty());
        QTRY_VERIFY2_WITH_TIMEOUT(nothingOpen(), qPrintable(m_connections), kDeviceGuardMs);
    }

    // Unplugged and plugged back, twice: the facts and the list go and come back.
    void unplugAndPlugBack()
    {
        for (int round = 0; round < 2; ++round) {
            QVERIFY(m_wire.command(QStringLiteral("detach 1")));
            QTRY_VERIFY_WITH_TIMEOUT(!manager()->isDevConnected() && facts()->devName().isEmpty()
                                         && facts()->totalDiskSize() == -1 && installed()->appCount() == 0,
                                     kDeviceGuardMs);
            QTRY_VERIFY_WITH_TIMEOUT(item("disconnectPage")->isVisible(), kDeviceGuardMs);
            QVERIFY(m_wire.command(QStringLiteral("attach 1")));
            QTRY_VERIFY_WITH_TIMEOUT(manager()->isDevConnected()
                                         && facts()->devName() == QStringLiteral("Wire 的 iPhone")
                                         && facts()->totalDiskSize() == 16000000000,
                                     kDeviceGuardMs);
            QTRY_VERIFY_WITH_TIMEOUT(listSettled(5), kDeviceGuardMs);
            QTRY_VERIFY_WITH_TIMEOUT(item("connectedPage")->isVisible(), kDeviceGuardMs);
            QTRY_VERIFY2_WITH_TIMEOUT(nothingOpen(), qPrintable(m_connections), kDeviceGuardMs);
        }
    }
};

QTEST_MAIN(TestWireRoad)
#include "tst_wireroad.moc"
