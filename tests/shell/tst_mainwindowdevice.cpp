#include "mainwindow.h"
#include "testenv.h"

#include <QQmlContext>
#include <QQuickWidget>
#include <QTemporaryDir>
#include <QtTest>

// The main window with the simulated device: the device is followed from the start and its
// facts reach the QML's context properties; the way out releases the device cleanly.
class TestMainWindowDevice : public QObject
{
    Q_OBJECT
private slots:
    void deviceFactsReachTheView()
    {
        QTemporaryDir dir;
        const QString registry = TestEnv::writeSimDeviceRegistry(dir.path());
        qputenv("QUILLON_REGISTRY_FILE", registry.toLocal8Bit());
        qputenv("QUILLON_SIMDEVICE_SCENARIO",
                (TestEnv::sourceDir() + QStringLiteral("/platform/simdevice/scenarios/jailbroken-device.json"))
                    .toLocal8Bit());

        auto *window = new MainWindow;
        window->show();
        QQmlContext *context = window->mainView()->rootContext();
        QObject *manager = context->contextProperty(QStringLiteral("mobileDeviceManager")).value<QObject *>();
        QObject *facts = context->contextProperty(QStringLiteral("devInfo")).value<QObject *>();
        QVERIFY(manager);
        QVERIFY(facts);
        QTRY_VERIFY_WITH_TIMEOUT(manager->property("isDevConnected").toBool(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!facts->property("devName").toString().isEmpty(), 10000);

        // A refresh while one waits queues nothing more.
        window->refreshDevInfo();
        window->refreshDevInfo();

        // The device worker stops after its running command, without its stop time-out.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("the device worker did not stop")));
        window->quitApp();
        delete window;
    }
};

QTEST_MAIN(TestMainWindowDevice)
#include "tst_mainwindowdevice.moc"
