// Starting the device manager: what the user is told when the device library cannot be used.
#include "devicetestsupport.h"
#include "mobiledevicemanager.h"
#include "recordingpresenter.h"
#include "serviceslot.h"

#include <QTemporaryDir>
#include <QTest>

using namespace DeviceTest;

// Runs one data-driven check of device manager start-up. Each row points the two install folders
// at nothing, at a stub library or at the simulated device, calls init once and compares its
// return value and the boxes a RecordingPresenter collected. A library that fails to load its
// functions or to subscribe still gives true, and the failure shows only in the box text. False is
// expected just where no folder is named, and there without a box.
class tst_MobileDeviceManagerInit : public QObject
{
    Q_OBJECT

private slots:
    void initReports_data()
    {
        QTest::addColumn<QString>("applicationSupport");
        QTest::addColumn<QString>("mobileDeviceSupport");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("message"); // empty: no box

        QTest::newRow("no device library named") << ""
                                                 << "" << false << "";
        QTest::newRow("a called function missing")
            << coreFoundationFolder() << stubFolder("missing-function") << true << "设备环境初始化失败: \n error: 1";
        QTest::newRow("no subscription function")
            << coreFoundationFolder() << stubFolder("no-subscribe") << true << "设备环境初始化失败: \n error: 2";
        QTest::newRow("subscription refused")
            << coreFoundationFolder() << stubFolder("refuse-subscribe") << true << "设备环境初始化失败: \n error: 3";
        QTest::newRow("simulated device") << coreFoundationFolder() << simDeviceFolder() << true << "";
    }

    void initReports()
    {
        QFETCH(QString, applicationSupport);
        QFETCH(QString, mobileDeviceSupport);
        QFETCH(bool, result);
        QFETCH(QString, message);

        setInstallDirs(applicationSupport, mobileDeviceSupport);
        RecordingPresenter presenter;
        QCOMPARE(ServiceSlot<MobileDeviceManager>::make()->init(), result);
        // Released ahead of the box checks, because a failing QCOMPARE returns at once and would
        // leave this manager for the next row.
        MobileDeviceManager::releaseInstance();
        if (message.isEmpty()) {
            QCOMPARE(presenter.boxes.size(), 0);
        } else {
            // The size comes first: on an empty list this returns before first() is reached.
            QCOMPARE(presenter.boxes.size(), 1);
            QCOMPARE(presenter.boxes.first().title, QStringLiteral("初始化"));
            QCOMPARE(presenter.boxes.first().content, message);
            QCOMPARE(presenter.boxes.first().style, 0);
        }
    }
};

QTEST_GUILESS_MAIN(tst_MobileDeviceManagerInit)
#include "tst_mobiledevicemanagerinit.moc"
