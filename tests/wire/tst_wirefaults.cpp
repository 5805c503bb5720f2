// The whole program through the device library a real phone uses, with a phone on the wire that
// stalls, stays silent or is not who it says: each such command fails by the library's deadline
// (short here), the user learns it through the program's own states and boxes, and the queue and
// the device worker go on with the next command.
#include "cgbifixture.h"
#include "devicelibrary.h"
#include "downloadedappmodel.h"
#include "downloadmanager.h"
#include "installedappinfo.h"
#include "installedappmodel.h"
#include "ipabuilder.h"
#include "ipainstallinfo.h"
#include "logrecorder.h"
#include "mainwindow.h"
#include "mobiledevicebridge.h"
#include "mobiledevicemanager.h"
#include "plistfixture.h"
#include "realprogram.h"
#include "recordingpresenter.h"
#include "serviceslot.h"
#include "settings.h"
#include "testfiles.h"
#include "vdeviceinfo.h"
#include "wiredeviceprocess.h"
#include "wirescenario.h"

#include <QDeadlineTimer>
#include <QImage>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

namespace {

// Hang guards for a loaded machine, never speed checks.
constexpr int kGuardMs = 120000;
// The library's deadline for a device's whole reply, and the program's own for a service reply.
constexpr int kDeviceWaitMs = 2000;

} // namespace

class TestWireFaults : public QObject
{
    Q_OBJECT

    RealProgram m_program;
    WireDeviceProcess m_wire;
    QTemporaryDir m_folder;
    std::optional<LogRecorder> m_log;

    MobileDeviceManager *manager() { return ServiceSlot<MobileDeviceManager>::make(); }
    VDeviceInfo *facts() { return manager()->deviceInfo(); }
    InstalledAppModel *installed() { return ServiceSlot<InstalledAppModel>::make(); }
    DownloadedAppModel *downloaded() { return ServiceSlot<DownloadedAppModel>::make(); }

    // Every request the device received so far, in order.
    QVariantList requests()
    {
        const QString file = m_folder.filePath(QStringLiteral("requests.plist"));
        if (!m_wire.command(QStringLiteral("log 1 ") + file))
            return {};
        return readPlist(TestFiles::readAll(file)).toList();
    }
    // The calls and commands of the requests from index `from` on ("StartService", "Install", ...).
    QStringList verbsFrom(int from)
    {
        QStringList verbs;
        const QVariantList all = requests();
        for (int i = from; i < all.size(); ++i) {
            const QVariantMap entry = all.at(i).toMap();
            const QVariantMap request = entry.value(QStringLiteral("Request")).toMap();
            verbs << entry.value(QStringLiteral("Call"), request.value(QStringLiteral("Command"))).toString();
        }
        return verbs;
    }
    bool nothingOpen()
    {
        QString answer;
        return m_wire.command(QStringLiteral("connections 1"), &answer)
            && answer.endsWith(QStringLiteral("lockdown=0 services=0"));
    }
    // True once the device was seen with no connection open: one the program leaves open stays
    // so. The program may open its next one right after, so one sight is enough (a QTRY would
    // look again).
    bool allClosedOnce()
    {
        const QDeadlineTimer guard(kGuardMs);
        while (!nothingOpen()) {
            if (guard.hasExpired())
                return false;
            QTest::qWait(50);
        }
        return true;
    }
    bool listSettled(int rows)
    {
        return installed()->appCount() == rows && installed()->isDataReady() && installed()->refreshEnabled();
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
    // A package of the user's downloads, in the download folder and the downloaded list.
    IPAInstallInfo *downloadedPackage(const QString &identifier, const QString &name)
    {
        const QVariantMap info{{"CFBundleIdentifier", identifier},
                               {"CFBundleExecutable", name},
                               {"CFBundleName", name},
                               {"CFBundleVersion", "1.0"},
                               {"CFBundleShortVersionString", "1.0"},
                               {"MinimumOSVersion", "6.0"},
                               {"CFBundleIconFiles", QStringList{QStringLiteral("Icon.png")}}};
        QImage icon(57, 57, QImage::Format_ARGB32);
        icon.fill(QColor("#406080"));
        const QByteArray app = "Payload/" + name.toUtf8() + ".app/";
        const QString path =
            ServiceSlot<DownloadManager>::make()->downloadDir().filePath(name + QStringLiteral(".ipa"));
        if (!IpaBuilder()
                 .add(app + "Info.plist", makePlist(info, false))
                 .add(app + "Icon.png", makeCgbiPng(icon))
                 .add(app + name.toUtf8(), QByteArray(50000, 'w'), IpaBuilder::Stored)
                 .write(path))
            return nullptr;
        auto *package = new IPAInstallInfo(path, false, downloaded());
        downloaded()->addApp(package);
        return package;
    }

private slots:
    void initTestCase()
    {
        m_log.emplace();
        QVERIFY(m_folder.isValid());
        QVERIFY2(m_wire.start(QString::fromUtf8(QJsonDocument(WireScenario::device()).toJson(QJsonDocument::Compact))),
                 m_wire.errorOutput().constData());
        QVERIFY(m_program.startStore());
        m_program.useWireDevice(m_wire.address());
        qputenv("QUILLON_TEST_DEVICE_TIMEOUT_MS", QByteArray::number(kDeviceWaitMs));
        // Made ahead of the program's own services, which then take it as it is; it goes with them.
        ServiceSlot<DeviceLibrary>::make();
        setServiceTimeout(kDeviceWaitMs);
        QVERIFY(m_program.openWindow());
        ServiceSlot<Settings>::make()->setIsInstallAfterDownload(false);
        ServiceSlot<Settings>::make()->setIsDeleteIPAAfterInstalled(false);
        QTRY_COMPARE_WITH_TIMEOUT(facts()->devName(), QStringLiteral("Wire 的 iPhone"), kGuardMs);
        QTRY_VERIFY_WITH_TIMEOUT(listSettled(2), kGuardMs);
        QVERIFY(allClosedOnce());
    }

    void cleanupTestCase()
    {
        m_program.close();
        QVERIFY(m_wire.stop());
        m_log.reset();
    }

    // The file service holds its answer during an upload: that package fails, and the one queued
    // behind it installs.
    void stalledUploadFailsQueueGoesOn()
    {
        RecordingPresenter presenter;
        IPAInstallInfo *first = downloadedPackage(QStringLiteral("com.example.first"), QStringLiteral("First"));
        IPAInstallInfo *second = downloadedPackage(QStringLiteral("com.example.second"), QStringLiteral("Second"));
        QVERIFY(first && second);
        QVERIFY(m_wire.command(QStringLiteral("fault 1 stall afc2 0")));
        downloaded()->Install(downloadedRow(first));
        downloaded()->Install(downloadedRow(second));
        QTRY_COMPARE_WITH_TIMEOUT(first->status(), int(PackageFailed), kGuardMs);
        QTRY_COMPARE_WITH_TIMEOUT(second->status(), int(PackageInstalled), kGuardMs);
        QVERIFY(presenter.boxes.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(listSettled(3) && installed()->findByIdentifier(QStringLiteral("com.example.second")),
                                 kGuardMs);
        // "重新安装": the failed package installs once the device answers again.
        downloaded()->Install(downloadedRow(first));
        QTRY_COMPARE_WITH_TIMEOUT(first->status(), int(PackageInstalled), kGuardMs);
        QTRY_VERIFY_WITH_TIMEOUT(listSettled(4), kGuardMs);
        QVERIFY(allClosedOnce());
    }

    // The installation service asks for TLS and then says nothing in its handshake: the uninstall
    // fails with the program's box, the app stays listed, and the next uninstall removes it.
    void silentServiceHandshakeFailsUninstall()
    {
        RecordingPresenter presenter;
        QVERIFY(m_wire.command(QStringLiteral("fault 1 serviceSsl installation_proxy")));
        QVERIFY(m_wire.command(QStringLiteral("fault 1 silentHandshake installation_proxy")));
        installed()->uninstall(rowOf(QStringLiteral("com.example.chess")));
        QTRY_COMPARE_WITH_TIMEOUT(presenter.boxes.size(), 1, kGuardMs);
        QCOMPARE(presenter.boxes.first().content, QStringLiteral("应用卸载失败！"));
        QTRY_VERIFY_WITH_TIMEOUT(installed()->refreshEnabled(), kGuardMs);
        QVERIFY(installed()->findByIdentifier(QStringLiteral("com.example.chess")));

        installed()->uninstall(rowOf(QStringLiteral("com.example.chess")));
        QTRY_VERIFY_WITH_TIMEOUT(!installed()->findByIdentifier(QStringLiteral("com.example.chess"))
                                     && installed()->refreshEnabled(),
                                 kGuardMs);
        QCOMPARE(presenter.boxes.size(), 1);
        QVERIFY(m_wire.command(QStringLiteral("clear 1")));
        QVERIFY(allClosedOnce());
    }

    // Plugged in while lockdownd holds its first answer: the read at attach fails by its deadline,
    // the app list queued behind it loads, and the user's refresh reads the facts.
    void stalledReadAtAttachDoesNotHoldTheQueue()
    {
        QVERIFY(m_wire.command(QStringLiteral("detach 1")));
        QTRY_VERIFY_WITH_TIMEOUT(!manager()->isDevConnected() && installed()->appCount() == 0, kGuardMs);
        QVERIFY(m_wire.command(QStringLiteral("fault 1 stall lockdown 0")));
        QVERIFY(m_wire.command(QStringLiteral("attach 1")));
        QTRY_VERIFY_WITH_TIMEOUT(manager()->isDevConnected() && listSettled(installed()->appCount())
                                     && installed()->appCount() > 0,
                                 kGuardMs);
        QCOMPARE(facts()->devName(), QString());
        QSignalSpy usage(facts(), &VDeviceInfo::otherUsageChanged);
        m_program.window()->refreshDevInfo();
        QTRY_VERIFY_WITH_TIMEOUT(!usage.isEmpty(), kGuardMs);
        QCOMPARE(facts()->devName(), QStringLiteral("Wire 的 iPhone"));
        QVERIFY(allClosedOnce());
    }

    // Someone answers under the paired phone's identity and offers a session without TLS: no
    // session, the log says why, and nothing is read or sent: no service starts, nothing is
    // uploaded.
    void sessionWithoutTlsIsRefused()
    {
        QVERIFY(m_wire.command(QStringLiteral("fault 1 plainSession lockdown")));
        IPAInstallInfo *package = downloadedPackage(QStringLiteral("com.example.stranger"), QStringLiteral("Stranger"));
        QVERIFY(package);
        const int from = requests().size();
        m_program.window()->refreshDevInfo();
        downloaded()->Install(downloadedRow(package));
        QTRY_COMPARE_WITH_TIMEOUT(package->status(), int(PackageFailed), kGuardMs);
        QTRY_VERIFY_WITH_TIMEOUT(m_log->logged(QStringLiteral("would start a session without encryption")), kGuardMs);
        const QStringList verbs = verbsFrom(from);
        QVERIFY2(!verbs.contains(QStringLiteral("StartService")) && !verbs.contains(QStringLiteral("AFCFileRefOpen"))
                     && !verbs.contains(QStringLiteral("Install")),
                 qPrintable(verbs.join(QLatin1Char(' '))));
        QVERIFY(m_wire.command(QStringLiteral("clear 1")));
        downloaded()->Install(downloadedRow(package));
        QTRY_COMPARE_WITH_TIMEOUT(package->status(), int(PackageInstalled), kGuardMs);
        QVERIFY(allClosedOnce());
    }
};

QTEST_MAIN(TestWireFaults)
#include "tst_wirefaults.moc"
