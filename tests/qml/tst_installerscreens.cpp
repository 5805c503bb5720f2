// What a person sees of the installer and the dialogs, with the real main window, the real
// install list and the simulated device, on an X screen (run under xvfb-run): two packages on
// the command line open the batch installer, "安装" takes both to the device, a second start
// adds a third package to the same window and the batch installs it too, and the window closes
// itself after its countdown.
// Screens are grabbed into <build>/screenshots/ and checked at a few pixels.

#include "cgbifixture.h"
#include "devicetestsupport.h"
#include "finditem.h"
#include "ipabuilder.h"
#include "ipainstalllistmodel.h"
#include "mainwindow.h"
#include "mainwindowinstallsink.h"
#include "mobiledevicemanager.h"
#include "plistfixture.h"
#include "realprogram.h"
#include "screenshots.h"
#include "serviceslot.h"
#include "settings.h"
#include "simdevice.h"
#include "vsingleapplication.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWidget>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

using namespace DeviceTest;

namespace {

QQuickItem *findItem(QQuickWidget *view, const QString &name)
{
    return view ? findItem(view->rootObject(), name) : nullptr;
}

// The screen point of a point of an item (its centre by default).
QPoint screenPoint(QQuickWidget *view, QQuickItem *item, QPointF at = QPointF(-1, -1))
{
    if (at.x() < 0)
        at = QPointF(item->width() / 2, item->height() / 2);
    return view->mapToGlobal(item->mapToScene(at).toPoint());
}

void click(QQuickWidget *view, QQuickItem *item)
{
    const QPoint p = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QTest::mouseMove(view, p);
    QTest::mouseClick(view, Qt::LeftButton, {}, p);
}

bool orange(const QColor &c)
{
    return c.red() > 190 && c.green() > 70 && c.green() < 190 && c.blue() < 90;
}

// Empty when the point of the item (its centre by default) is drawn in the skin's orange.
QString orangeAt(const QImage &shot, QQuickWidget *view, QQuickItem *item, QPointF at = QPointF(-1, -1))
{
    if (!item)
        return QStringLiteral("no such item; ");
    return Screenshots::pixelHolds(shot, screenPoint(view, item, at), orange, "orange");
}

QByteArray iconPng(const QColor &colour)
{
    QImage image(57, 57, QImage::Format_ARGB32);
    image.fill(colour);
    return makeCgbiPng(image);
}

// A package as the store delivers it: Info.plist, the store's metadata, an iOS-form icon.
bool writePackage(const QString &path, const QString &name, const QString &genre, const QColor &icon, int payloadBytes)
{
    const QString bundle = QStringLiteral("com.example.") + name.toLower().remove(QLatin1Char(' '));
    const QByteArray app = "Payload/" + name.toUtf8() + ".app/";
    const QVariantMap info{{"CFBundleIdentifier", bundle}, {"CFBundleName", name},
                           {"CFBundleDisplayName", name},  {"CFBundleShortVersionString", "2.3.1"},
                           {"CFBundleVersion", "231"},     {"CFBundleExecutable", "App"},
                           {"MinimumOSVersion", "5.1"}};
    const QVariantMap metadata{{"genre", genre}, {"softwareSupportedDeviceIds", QVariantList{1}}};
    return IpaBuilder()
        .add("iTunesMetadata.plist", makePlist(metadata, false))
        .add(app + "Info.plist", makePlist(info, false))
        .add(app + "Icon.png", iconPng(icon), IpaBuilder::Stored)
        .add(app + "App", QByteArray(payloadBytes, 'x'))
        .write(path);
}
}

class TestInstallerScreens : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    RealProgram m_program;
    MainWindowInstallSink m_sink;

    MainWindow *window() const { return m_program.window(); }

    QQuickWidget *dialogView() const { return window()->dialogView(); }
    QQuickWidget *installerView() const { return window()->installerView(); }
    QQuickItem *installerItem(const char *name) const { return findItem(installerView(), QLatin1String(name)); }
    QQuickItem *dialogItem(const char *name) const { return findItem(dialogView(), QLatin1String(name)); }

    bool showDialog(int type, int height)
    {
        window()->showDialog((window()->width() - 589) / 2, (window()->height() - height) / 2, type);
        return QTest::qWaitForWindowExposed(window()->dialogHost()) && dialogView() && dialogView()->rootObject();
    }

    // The dialog host sits where the caller's offsets put it, centred on the main window.
    void checkCentred(int height)
    {
        const QPoint expected =
            window()->pos() + QPoint((window()->width() - 589) / 2, (window()->height() - height) / 2);
        QCOMPARE(window()->dialogHost()->pos(), expected);
        QCOMPARE(dialogView()->size(), QSize(589, height));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "run under xvfb-run with the xcb platform");
        QVERIFY(m_dir.isValid());
        QVERIFY(m_program.writeSettings({{"IsAutoRun", "1"},
                                         {"IsAssociateIPAFiles", "0"},
                                         {"IsMinimizeWhenExit", "1"},
                                         {"IsNotRemindCloseDialog", "0"},
                                         {"IsInstallAfterDownload", "1"},
                                         {"IsDeleteIPAAfterInstalled", "0"},
                                         {"ClientUpdateSetting", "2"},
                                         {"AppUpdateSetting", "2"},
                                         {"IpaSavingPath", QDir::home().filePath(QStringLiteral("Packages"))},
                                         {"MaxDownloadingTaskCount", "4"},
                                         {"IsAutoContinueUnfinishedTask", "0"}}));
        QVERIFY(m_program.openWindow(QPoint(40, 40)));
        qobject_cast<VSingleApplication *>(qApp)->setInstallSink(&m_sink);

        const QJsonObject scenario{{"name", "iPhone"},
                                   {"afc2", true},
                                   {"values", QJsonObject{{"DeviceName", "iPhone"}, {"ProductVersion", "6.1.3"}}},
                                   {"diskUsage", QJsonObject{{"TotalDataAvailable", 10000000000.0}}}};
        QVERIFY2(m_program.attach(scenario), qPrintable(Sim::lastError()));
        QTRY_VERIFY_WITH_TIMEOUT(ServiceSlot<MobileDeviceManager>::make()->isDevConnected(), 10000);
    }

    void cleanupTestCase() { m_program.close(); }

    // The two tabs of the settings dialog show the options of settings.xml.
    void settingsDialog()
    {
        QVERIFY(showDialog(0, 472));
        checkCentred(472);
        // Ticked: start at logon; the exit choice is the tray; the update choice is "不再提示".
        // The confirm button is drawn orange, the frame's inside white.
        const QPoint inside = window()->dialogHost()->mapToGlobal(QPoint(300, 440));
        QString wrong = Screenshots::poll(QStringLiteral("settings_basic"), QRect(), [&](const QImage &shot) {
            return orangeAt(shot, dialogView(), findItem(dialogItem("autoRunBox"), QStringLiteral("checkMark")),
                            QPointF(2, 2))
                + orangeAt(shot, dialogView(), findItem(dialogItem("minimizeRadio"), QStringLiteral("radioDot")))
                + orangeAt(shot, dialogView(), findItem(dialogItem("noUpdateRadio"), QStringLiteral("radioDot")))
                + orangeAt(shot, dialogView(), dialogItem("confirmButton"), QPointF(8, 6))
                + Screenshots::pixelHolds(
                       shot, inside, [](const QColor &c) { return c.lightness() > 230; }, "white");
        });
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        QVERIFY(!findItem(dialogItem("associateBox"), QStringLiteral("checkMark"))->isVisible());
        QVERIFY(!findItem(dialogItem("askUpdateRadio"), QStringLiteral("radioDot"))->isVisible());

        click(dialogView(), dialogItem("downloadTab"));
        QTRY_VERIFY(dialogItem("downloadPanel")->isVisible());
        QCOMPARE(dialogItem("folderBox")->property("text").toString(),
                 QDir::home().filePath(QStringLiteral("Packages")));
        QCOMPARE(dialogItem("countBox")->property("text").toString(), QStringLiteral("4"));
        QVERIFY(!findItem(dialogItem("autoContinueBox"), QStringLiteral("checkMark"))->isVisible());
        // The folder box is a white field with the folder in grey text.
        const QPoint field = screenPoint(dialogView(), dialogItem("folderBox"), QPointF(3, 3));
        wrong = Screenshots::poll(QStringLiteral("settings_download"), QRect(), [&](const QImage &shot) {
            return Screenshots::pixelHolds(
                shot, field, [](const QColor &c) { return c.lightness() > 200; }, "white");
        });
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

        click(dialogView(), dialogItem("cancelButton"));
        QTRY_VERIFY(!window()->dialogHost()->isVisible());
    }

    void closeAndAboutDialogs()
    {
        QVERIFY(showDialog(2, 200));
        checkCentred(200);
        QString wrong = Screenshots::poll(QStringLiteral("close_dialog"), QRect(), [&](const QImage &shot) {
            return orangeAt(shot, dialogView(), findItem(dialogItem("minimizeRadio"), QStringLiteral("radioDot")))
                + orangeAt(shot, dialogView(), dialogItem("confirmButton"), QPointF(8, 6));
        });
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        QVERIFY(!findItem(dialogItem("notRemindBox"), QStringLiteral("checkMark"))->isVisible());
        click(dialogView(), dialogItem("cancelButton"));
        QTRY_VERIFY(!window()->dialogHost()->isVisible());

        QVERIFY(showDialog(1, 200));
        checkCentred(200);
        wrong = Screenshots::poll(QStringLiteral("about_dialog"), QRect(), [&](const QImage &shot) {
            return orangeAt(shot, dialogView(), dialogItem("closeDialogButton"), QPointF(8, 6));
        });
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        click(dialogView(), dialogItem("closeDialogButton"));
        QTRY_VERIFY(!window()->dialogHost()->isVisible());
    }

    // The options menu opens the settings dialog, centred on the main window.
    void settingsFromTheMenu()
    {
        QQuickWidget *main = window()->mainView();
        QQuickItem *menuBar = findItem(main, QStringLiteral("menuBar"));
        QVERIFY(menuBar);
        click(main, findItem(menuBar, QStringLiteral("optionsButton")));
        QQuickItem *entry = nullptr;
        QTRY_VERIFY((entry = findItem(main, QStringLiteral("settingsEntry"))) && entry->isVisible());
        click(main, entry);
        QTRY_VERIFY(window()->dialogHost()->isVisible());
        QVERIFY(dialogItem("basicPanel"));
        checkCentred(472);
        click(dialogView(), dialogItem("cancelButton"));
        QTRY_VERIFY(!window()->dialogHost()->isVisible());
    }

    // The main view's close button asks once; "最小化到托盘" with "不再提示" hides the window,
    // and the next click hides it again without asking.
    void closeButtonRoad()
    {
        QQuickWidget *main = window()->mainView();
        QQuickItem *close = findItem(findItem(main, QStringLiteral("menuBar")), QStringLiteral("closeButton"));
        QVERIFY(close);
        const auto hidden = [this] { return !window()->isVisible() || window()->isMinimized(); };
        click(main, close);
        QTRY_VERIFY(window()->dialogHost()->isVisible());
        QVERIFY(dialogItem("notRemindBox"));
        click(dialogView(), findItem(dialogItem("minimizeRadio"), QStringLiteral("radioRing")));
        click(dialogView(), findItem(dialogItem("notRemindBox"), QStringLiteral("checkBox")));
        click(dialogView(), dialogItem("confirmButton"));
        QTRY_VERIFY(!window()->dialogHost()->isVisible());
        QTRY_VERIFY(hidden());
        QVERIFY(ServiceSlot<Settings>::make()->isMinimizeWhenExit());
        QVERIFY(ServiceSlot<Settings>::make()->isNotRemindCloseDialog());

        window()->showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        QTRY_VERIFY(!hidden());
        click(main, close);
        QTRY_VERIFY(hidden());
        QVERIFY(!window()->dialogHost()->isVisible());
        // Back as it was for what follows.
        ServiceSlot<Settings>::make()->setIsNotRemindCloseDialog(false);
        window()->showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(window()));
    }

    void installerRun()
    {
        const QString first = m_dir.filePath(QStringLiteral("Star Runner.ipa"));
        const QString second = m_dir.filePath(QStringLiteral("Notebook.ipa"));
        const QString third = m_dir.filePath(QStringLiteral("Weather.ipa"));
        QVERIFY(
            writePackage(first, QStringLiteral("Star Runner"), QStringLiteral("Games"), QColor(40, 120, 230), 400000));
        QVERIFY(writePackage(second, QStringLiteral("Notebook"), QStringLiteral("Productivity"), QColor(60, 170, 80),
                             200000));
        QVERIFY(
            writePackage(third, QStringLiteral("Weather"), QStringLiteral("Weather"), QColor(200, 60, 160), 100000));
        // The first install holds after two progress replies, so the pills can be seen.
        Sim::setFault(m_program.device(), "installation_proxy", "stallInstall", 2);

        window()->handleCommandLine({QStringLiteral("quillon"), first, second});
        // Without a tray the window was minimised; on this bare X server nothing takes it away.
        window()->hide();
        QDialog *host = window()->installerHost();
        QVERIFY(QTest::qWaitForWindowExposed(host));
        QCOMPARE(host->pos(), window()->pos() + QPoint(185, 112));
        QCOMPARE(host->size(), QSize(530, 375));
        QQuickWidget *view = installerView();
        QVERIFY(view);

        QTRY_COMPARE(installerItem("packageName")->property("text").toString(), QStringLiteral("Star Runner"));
        QCOMPARE(installerItem("packageCategory")->property("text").toString(), QStringLiteral("类别：游戏"));
        QCOMPARE(installerItem("packageFirmware")->property("text").toString(),
                 QStringLiteral("固件需求: iOS 5.1 或更高"));
        QCOMPARE(installerItem("packageCount")->property("text").toString(), QStringLiteral("您选中了2个IPA"));
        QTRY_COMPARE(installerItem("packageIcon")->property("status").toInt(), 1); // Image.Ready
        // The package's own icon is drawn (blue), and the install button (orange).
        const QPoint icon = screenPoint(view, installerItem("packageIcon"));
        QString wrong = Screenshots::poll(QStringLiteral("installer_ready"), QRect(), [&](const QImage &shot) {
            return Screenshots::pixelHolds(
                       shot, icon, [](const QColor &c) { return c.blue() > 180 && c.red() < 120; }, "blue")
                + orangeAt(shot, view, installerItem("installButton"), QPointF(20, 23));
        });
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

        click(view, installerItem("installButton"));
        IPAInstallListModel *list = ServiceSlot<IPAInstallListModel>::make();
        const auto status = [list](int row) {
            return list->data(list->index(row), IPAInstallListModel::IpaStatusRole).toInt();
        };
        QTRY_VERIFY_WITH_TIMEOUT(status(0) == 2, 20000);
        QQuickItem *pill = nullptr;
        QTRY_VERIFY((pill = findItem(installerItem("progressList"), QStringLiteral("progressPill0"))));
        const QString pillText = findItem(pill, QStringLiteral("progressStatus"))->property("text").toString();
        QVERIFY2(pillText.startsWith(QStringLiteral("正在安装  ")), qPrintable(pillText));
        wrong = Screenshots::poll(QStringLiteral("installer_installing"), QRect(),
                                  [&](const QImage &shot) { return orangeAt(shot, view, pill, QPointF(12, 23)); });
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

        // A second start while the first package installs: the same window lists the new one.
        emit qobject_cast<VSingleApplication *>(qApp)->messageReceived(third + QLatin1Char(';'));
        QTRY_COMPARE(list->installingIPACount(), 3);
        QCOMPARE(installerView(), view);
        QTRY_COMPARE(installerItem("packageCount")->property("text").toString(), QStringLiteral("您选中了3个IPA"));

        Sim::release(m_program.device());
        // The third came after the button and joins the batch: the countdown waits for it.
        QTRY_VERIFY_WITH_TIMEOUT(installerItem("countdownText")->isVisible(), 30000);
        QCOMPARE(status(0), 3);
        QCOMPARE(status(1), 3);
        QCOMPARE(status(2), 3);
        QVERIFY(installerItem("countdownText")->property("text").toString().endsWith(QStringLiteral("秒后自动关闭")));
        wrong = Screenshots::poll(QStringLiteral("installer_countdown"), QRect(), [&](const QImage &shot) {
            return orangeAt(shot, view, installerItem("closeNowButton"), QPointF(20, 23));
        });
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        QVERIFY(Sim::installedApps(m_program.device()).contains(QStringLiteral("com.example.starrunner")));
        QVERIFY(Sim::installedApps(m_program.device()).contains(QStringLiteral("com.example.notebook")));
        QVERIFY(Sim::installedApps(m_program.device()).contains(QStringLiteral("com.example.weather")));

        // The window closes itself after its countdown and empties the list (a hang guard only:
        // the countdown's ticks come late on a busy machine).
        QTRY_VERIFY_WITH_TIMEOUT(!host->isVisible(), 60000);
        QCOMPARE(list->installingIPACount(), 0);
    }

    // The device is unplugged while the package uploads: the window keeps the package under its
    // red tip, with no countdown, and once the device is back "安装" takes it there. Twice.
    void installerDeviceGone()
    {
        const QString path = m_dir.filePath(QStringLiteral("Compass.ipa"));
        QVERIFY(
            writePackage(path, QStringLiteral("Compass"), QStringLiteral("Navigation"), QColor(230, 150, 30), 300000));
        const int device = m_program.device();
        IPAInstallListModel *list = ServiceSlot<IPAInstallListModel>::make();
        const auto status = [list] { return list->data(list->index(0), IPAInstallListModel::IpaStatusRole).toInt(); };

        window()->handleCommandLine({QStringLiteral("quillon"), path});
        window()->hide();
        QDialog *host = window()->installerHost();
        QVERIFY(QTest::qWaitForWindowExposed(host));
        QQuickWidget *view = installerView();
        QVERIFY(view);
        QQuickItem *bottom = installerItem("bottomArea");
        for (int round = 0; round < 2; ++round) {
            // Unplugged once half the package is on the device.
            Sim::setFault(device, "afc2", "detachDuringUpload", QFileInfo(path).size() / 2);
            QTRY_VERIFY(installerItem("installButton")->isVisible());
            click(view, installerItem("installButton"));
            QTRY_VERIFY_WITH_TIMEOUT(!ServiceSlot<MobileDeviceManager>::make()->isDevConnected(), 20000);
            QTRY_VERIFY_WITH_TIMEOUT(status() == -200 && bottom->property("installStatus").toInt() == -1, 20000);
            QVERIFY(installerItem("connectTip")->isVisible());
            QVERIFY(!installerItem("countdownText")->isVisible());
            QVERIFY(!view->rootObject()
                         ->findChild<QObject *>(QStringLiteral("countdownTimer"))
                         ->property("running")
                         .toBool());
            QVERIFY(host->isVisible());
            QCOMPARE(list->installingIPACount(), 1);
            // The tip is drawn in the skin's red where the install area would be.
            QQuickItem *tipItem = installerItem("connectTip");
            const QRect tip(screenPoint(view, tipItem, QPointF(0, 0)),
                            QSize(int(tipItem->width()), int(tipItem->height())));
            QString wrong = Screenshots::poll(
                QStringLiteral("installer_device_gone_%1").arg(round + 1), QRect(), [&](const QImage &shot) {
                    int red = 0;
                    for (int y = tip.top(); y <= tip.bottom(); ++y) {
                        for (int x = tip.left(); x <= tip.right(); ++x) {
                            const QColor c = shot.pixelColor(x, y);
                            red += c.red() > 150 && c.green() < 120 && c.blue() < 90;
                        }
                    }
                    return red > 100 ? QString() : QStringLiteral("%1 red pixels in the tip").arg(red);
                });
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

            QCOMPARE(simControl<SimDevice_ReattachFn>("SimDevice_Reattach")(device), 0);
            QTRY_VERIFY_WITH_TIMEOUT(installerItem("installButton")->isVisible(), 20000);
            wrong = Screenshots::poll(QStringLiteral("installer_device_back_%1").arg(round + 1), QRect(),
                                      [&](const QImage &shot) {
                                          return orangeAt(shot, view, installerItem("installButton"), QPointF(20, 23));
                                      });
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        }
        click(view, installerItem("installButton"));
        QTRY_VERIFY_WITH_TIMEOUT(status() == 3, 30000);
        QVERIFY(Sim::installedApps(device).contains(QStringLiteral("com.example.compass")));
        QTRY_VERIFY_WITH_TIMEOUT(!host->isVisible(), 60000);
        QCOMPARE(list->installingIPACount(), 0);
    }
};

int main(int argc, char **argv)
{
    VSingleApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestInstallerScreens test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_installerscreens.moc"
