// An install job, the operation the install queue hands to the device for one package: it runs
// the install or the update on the operation thread and reports that install's stages and end
// as its own, on this thread.
#include "devicetestsupport.h"
#include "installjob.h"
#include "ipabuilder.h"
#include "ipainstallinfo.h"
#include "mobiledevicemanager.h"
#include "operationthread.h"
#include "plistfixture.h"
#include "recordingpresenter.h"
#include "serviceslot.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class TestInstallJob : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    QString package(const QString &version)
    {
        const QString path = m_dir.filePath(QStringLiteral("演示-%1.ipa").arg(version));
        IpaBuilder()
            .add("Payload/Demo.app/Info.plist",
                 makePlist(QVariantMap{{"CFBundleIdentifier", "com.example.demo"},
                                       {"CFBundleName", "Demo"},
                                       {"CFBundleVersion", version},
                                       {"CFBundleExecutable", "Demo"}},
                           false))
            .add("Payload/Demo.app/Demo", QByteArray(20000, 'x'))
            .write(path);
        return path;
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void installAndUpdateOnTheDevice()
    {
        // The program's start: the registry names the built libraries, then the manager and the
        // worker; a simulated device is attached.
        DeviceTest::setInstallDirs(DeviceTest::coreFoundationFolder(), DeviceTest::simDeviceFolder());
        ServiceSlot<OperationThread>::make();
        MobileDeviceManager *manager = ServiceSlot<MobileDeviceManager>::make();
        QVERIFY(manager->init());
        QSignalSpy listed(manager, &MobileDeviceManager::appListLoaded);
        ServiceSlot<OperationThread>::make()->start();
        const int device = DeviceTest::Sim::attach(R"({"name": "iPad", "afc2": true, "apps": []})");
        QVERIFY2(device, qPrintable(DeviceTest::Sim::lastError()));
        QTRY_VERIFY_WITH_TIMEOUT(listed.count() > 0, 15000);

        RecordingPresenter presenter;
        IPAInstallInfo install(package("1.0"), false);
        QCOMPARE(install.status(), int(PackageReady));
        QPointer<InstallJob> job = new InstallJob(&install);
        QSignalSpy stages(job.data(), &InstallJob::stageChanged);
        QSignalSpy progress(job.data(), &InstallJob::progressChanged);
        QSignalSpy finished(job.data(), &InstallJob::finished);
        job->start();
        QCOMPARE(install.installJob(), job.data());
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 15000);
        QCOMPARE(finished.first().first().toInt(), 0);
        QCOMPARE(stages.count(), 2);
        QCOMPARE(stages.at(0).first().toInt(), int(PackageUploading));
        QCOMPARE(stages.at(1).first().toInt(), int(PackageInstalling));
        QVERIFY(!progress.isEmpty());
        QCOMPARE(DeviceTest::Sim::installedApps(device), QStringList("com.example.demo"));
        // Ended: the package is free for its next install, and the job goes.
        QCOMPARE(install.installJob(), nullptr);
        QTRY_VERIFY(!job);

        // An update package goes to the device as an update command, installed like any package.
        IPAInstallInfo update(true);
        update.setFilePath(package("2.0"));
        update.setIdentifier("com.example.demo");
        job = new InstallJob(&update);
        QSignalSpy updateFinished(job.data(), &InstallJob::finished);
        job->start();
        QTRY_COMPARE_WITH_TIMEOUT(updateFinished.count(), 1, 15000);
        QCOMPARE(updateFinished.first().first().toInt(), 0);
        int installs = 0;
        for (const QVariant &request : DeviceTest::Sim::requests(device, "com.apple.mobile.installation_proxy"))
            installs += request.toMap().value("Command").toString() == QLatin1String("Install") ? 1 : 0;
        QCOMPARE(installs, 2);
        QVERIFY(presenter.boxes.isEmpty());

        // The program's stop order.
        MobileDeviceManager::stopDeviceEvents();
        QVERIFY(OperationThread::stopAndWait());
        OperationThread::releaseInstance();
        MobileDeviceManager::releaseInstance();
        DeviceTest::Sim::release(device);
        DeviceTest::Sim::detach(device);
    }

    void noManagerNoCall()
    {
        // Without the manager (not made yet, or gone at quit) the job ends without touching a device.
        IPAInstallInfo install(false);
        install.setFilePath("/nonexistent.ipa");
        auto *job = new InstallJob(&install);
        QSignalSpy finished(job, &InstallJob::finished);
        ServiceSlot<OperationThread>::make()->start();
        job->start();
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY(finished.first().first().toInt() != 0);
        QVERIFY(!MobileDeviceManager::instance());
        QVERIFY(OperationThread::stopAndWait());
        OperationThread::releaseInstance();
    }
};

QTEST_GUILESS_MAIN(TestInstallJob)
#include "tst_installjob.moc"
