// What the window says of the device in use, on an X screen (run under xvfb-run) with the real
// program, its libimobiledevice-backed device library and the device on the wire with three
// phones: a second phone plugged in while the first one's apps are being read, a phone that has
// never been paired with this computer, and one that forgets its pairing while attached. The
// window runs on a desktop (a window manager whose panel holds a tray, where the program's icon
// sits). Each state is checked in the window's texts, and the screens are grabbed into
// <build>/screenshots/ to be looked at.
#include "finditem.h"
#include "installedappinfo.h"
#include "installedappmodel.h"
#include "loglinecounter.h"
#include "mainwindow.h"
#include "mobiledevicemanager.h"
#include "msgbox.h"
#include "newestbox.h"
#include "plistfixture.h"
#include "realprogram.h"
#include "screenshots.h"
#include "serviceslot.h"
#include "testfiles.h"
#include "vdeviceinfo.h"
#include "wiredeviceprocess.h"
#include "wirescenario.h"
#include "xdesktop.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QtTest>

namespace {

// Hang guards for a loaded machine, never speed checks.
constexpr int kGuardMs = 120000;

const QString kSecondUdid = QStringLiteral("5ec0nd00000000000000000000000000000000b2");
const QString kStrangerUdid = QStringLiteral("57a46e7000000000000000000000000000000c3");

QJsonObject phone(const QString &name, const QString &udid, const QString &app, bool paired)
{
    QJsonObject device = WireScenario::device();
    device.insert(QStringLiteral("name"), name);
    device.insert(QStringLiteral("paired"), paired);
    QJsonObject values = device.value(QStringLiteral("values")).toObject();
    values.insert(QStringLiteral("UniqueDeviceID"), udid);
    values.insert(QStringLiteral("DeviceColor"), QStringLiteral("black"));
    device.insert(QStringLiteral("values"), values);
    device.insert(QStringLiteral("apps"),
                  QJsonArray{QJsonObject{{"CFBundleIdentifier", app},
                                         {"CFBundleName", name + QStringLiteral(" App")},
                                         {"CFBundleVersion", "1.0"},
                                         {"StaticDiskUsage", 4096},
                                         {"icon", QJsonObject{{"color", "#3a7d44"}, {"size", 57}}}}});
    return device;
}

} // namespace

class TestWireDeviceStates : public QObject
{
    Q_OBJECT

    RealProgram m_program;
    WireDeviceProcess m_wire;
    QTemporaryDir m_folder;
    XDesktop m_desktop;

    MobileDeviceManager *manager() { return ServiceSlot<MobileDeviceManager>::make(); }
    VDeviceInfo *facts() { return manager()->deviceInfo(); }
    InstalledAppModel *installed() { return ServiceSlot<InstalledAppModel>::make(); }
    QQuickItem *item(const char *name)
    {
        return findItem(m_program.window()->mainView()->rootObject(), QString::fromLatin1(name));
    }
    QString text(const char *name) { return item(name)->property("text").toString(); }
    QString status() { return text("statusText"); }
    // The state of the facts, by name: read through the property the interface binds.
    int readState() { return facts()->property("readState").toInt(); }

    // The rows are those of one phone's app, its listing complete (icon, size, store check).
    bool listIs(const QString &identifier)
    {
        InstalledAppModel *list = installed();
        if (list->appIndentCollection() != identifier + QLatin1Char(';') || !list->isDataReady())
            return false;
        const InstalledAppInfo *row = list->appAt(0);
        return row->appSize() > 0 && row->icon().startsWith(QLatin1String("file://"));
    }
    QString listText()
    {
        return installed()->appIndentCollection() + (installed()->isDataReady() ? " ready" : " not ready");
    }

    // Every request the wire device received from phone `id`, in order.
    QVariantList requests(int id)
    {
        const QString file = m_folder.filePath(QStringLiteral("requests.plist"));
        if (!m_wire.command(QStringLiteral("log %1 ").arg(id) + file))
            return {};
        return readPlist(TestFiles::readAll(file)).toList();
    }
    int listingsOf(int id)
    {
        int n = 0;
        for (const QVariant &entry : requests(id)) {
            const QVariantMap request = entry.toMap().value(QStringLiteral("Request")).toMap();
            n += request.value(QStringLiteral("Command")) == QLatin1String("Browse")
                && request.value(QStringLiteral("ClientOptions")).toMap().value(QStringLiteral("ApplicationType"))
                    == QLatin1String("User");
        }
        return n;
    }

    // Where an item of the window is on the screen.
    QRect onScreen(QQuickItem *shown)
    {
        const QRect local = shown->mapRectToScene(shown->boundingRect()).toRect();
        return QRect(m_program.window()->mainView()->mapToGlobal(local.topLeft()), local.size());
    }

    // Empty once the status bar's white text is on the screen.
    QString statusTextDrawn(const QImage &image)
    {
        const QRect area = onScreen(item("statusText"));
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                if (QColor(image.pixel(x, y)).lightness() > 235)
                    return QString();
            }
        }
        return QStringLiteral("no white text in the status bar at ") + QString::number(area.x()) + QLatin1Char(',')
            + QString::number(area.y());
    }

    // Empty once the screen shows the status bar's text and the capacity bar as the state says:
    // with the apps' green part (a device's usage read) or without (nothing read). The X screen
    // shows a new state some frames after the window has it.
    QString drawn(const QImage &image, bool usageShown)
    {
        const QString text = statusTextDrawn(image);
        if (!text.isEmpty())
            return text;
        const QRect bar = onScreen(item("memoryIndicator"));
        bool green = false;
        for (int y = bar.top(); y <= bar.bottom() && !green; ++y) {
            for (int x = bar.left(); x <= bar.right() && !green; ++x) {
                const QColor pixel(image.pixel(x, y));
                green = pixel.green() > 150 && pixel.blue() < 80 && pixel.red() < pixel.green() - 40;
            }
        }
        if (green == usageShown)
            return QString();
        return usageShown ? QStringLiteral("the capacity bar is drawn empty")
                          : QStringLiteral("the capacity bar still shows a device's usage");
    }

    // Answers every message box of the window as the user would read and close it, grabbing the
    // screen with the box on it first (as <shot>.png when a name is given). The boxes' texts, in
    // order.
    class BoxReader
    {
    public:
        BoxReader(MainWindow *window, const QString &shot)
        {
            QObject::connect(&m_tick, &QTimer::timeout, &m_tick, [this, window, shot] {
                MsgBox *box = newestBox(window);
                if (!box || m_seen.contains(box) || !box->windowHandle() || !box->windowHandle()->isExposed())
                    return;
                m_seen.append(box);
                texts << box->view()->rootObject()->property("content").toString();
                if (!shot.isEmpty()) {
                    // The box is drawn some frames after it is exposed.
                    (void)Screenshots::poll(shot, QRect(), [box](const QImage &image) {
                        const QPoint middle = box->geometry().center();
                        return Screenshots::pixelIsNot(image, middle, QColor("#f7f7f7"), 2);
                    });
                }
                box->setResult(false);
            });
            m_tick.start(50);
        }
        QStringList texts;

    private:
        QTimer m_tick;
        QList<QPointer<MsgBox>> m_seen;
    };

private slots:
    void initTestCase()
    {
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "run under xvfb-run with the xcb platform");
        QVERIFY(m_folder.isValid());
        QVERIFY2(XDesktop::missingTools().isEmpty(), qPrintable("missing: " + XDesktop::missingTools()));
        QVERIFY(m_desktop.start(true));
        QJsonObject first = phone(QStringLiteral("First"), WireScenario::kUdid, QStringLiteral("com.first.app"), true);
        const QJsonObject scenario{
            {"devices",
             QJsonArray{first, phone(QStringLiteral("Second"), kSecondUdid, QStringLiteral("com.second.app"), true),
                        phone(QStringLiteral("Stranger"), kStrangerUdid, QStringLiteral("com.stranger.app"), false)}}};
        QVERIFY2(m_wire.start(QString::fromUtf8(QJsonDocument(scenario).toJson(QJsonDocument::Compact))),
                 m_wire.errorOutput().constData());
        // Only the first phone is plugged in when the program starts.
        QVERIFY(m_wire.command(QStringLiteral("detach 2")));
        QVERIFY(m_wire.command(QStringLiteral("detach 3")));
        QVERIFY(m_program.startStore());
        m_program.useWireDevice(m_wire.address());
        QVERIFY(m_program.openWindow(QPoint(40, 40)));
        QTRY_VERIFY_WITH_TIMEOUT(!m_program.window()->trayIcon()->geometry().isEmpty(), kGuardMs);
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("First 已连接"), kGuardMs);
        QTRY_VERIFY2_WITH_TIMEOUT(listIs(QStringLiteral("com.first.app")), qPrintable(listText()), kGuardMs);
        // The device tab of the welcome page shows every fact.
        item("wizard")->setProperty("curTabIndex", 1);
    }

    void cleanupTestCase()
    {
        m_program.close();
        m_desktop.stop();
        QVERIFY(m_wire.stop());
    }

    // A second phone plugged in while the first one's apps are being read: until it is read, no
    // fact of the first shows; then the window shows the second phone's facts and apps, and the
    // first one leaving changes none of that. When the phone in use leaves while the other one
    // is still plugged in, the other one is in use.
    void secondPhoneDuringListing()
    {
        // The first phone's list is read again, and held before the phone answers.
        QVERIFY(m_wire.command(QStringLiteral("fault 1 stall installation_proxy 0")));
        const int listingsBefore = listingsOf(1);
        installed()->refresh();
        QTRY_COMPARE_WITH_TIMEOUT(listingsOf(1), listingsBefore + 1, kGuardMs);

        QVERIFY(m_wire.command(QStringLiteral("attach 2")));
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("设备已连接，正在读取…"), kGuardMs);
        QCOMPARE(text("capacityText"), QStringLiteral("读取中"));
        QCOMPARE(text("fact0"), QStringLiteral("设备名: 读取中"));
        QString wrong = Screenshots::poll(QStringLiteral("device_second_phone_being_read"), QRect(),
                                          [this](const QImage &image) { return drawn(image, false); });
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

        QVERIFY(m_wire.command(QStringLiteral("release 1")));
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Second 已连接"), kGuardMs);
        QTRY_VERIFY2_WITH_TIMEOUT(listIs(QStringLiteral("com.second.app")), qPrintable(listText()), kGuardMs);
        QCOMPARE(facts()->devName(), QStringLiteral("Second"));

        {
            const LogLineCounter left(QStringLiteral("a device not in use left"),
                                      QStringLiteral("quillon.device.manager.info=true"));
            QVERIFY(m_wire.command(QStringLiteral("detach 1")));
            QTRY_COMPARE_WITH_TIMEOUT(left.count(), 1, kGuardMs);
        }
        QVERIFY(manager()->isDevConnected());
        QCOMPARE(status(), QStringLiteral("Second 已连接"));
        QCOMPARE(text("fact0"), QStringLiteral("设备名: Second"));
        QVERIFY2(listIs(QStringLiteral("com.second.app")), qPrintable(listText()));
        QVERIFY(item("connectedPage")->isVisible());
        wrong = Screenshots::poll(QStringLiteral("device_second_phone_in_use"), QRect(),
                                  [this](const QImage &image) { return drawn(image, true); });
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

        // The second phone leaves: no phone is left.
        QVERIFY(m_wire.command(QStringLiteral("detach 2")));
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("设备未连接"), kGuardMs);
        QTRY_COMPARE_WITH_TIMEOUT(installed()->appCount(), 0, kGuardMs);

        // Both plugged in, the second in use; it leaves: the first one is in use.
        QVERIFY(m_wire.command(QStringLiteral("attach 1")));
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("First 已连接"), kGuardMs);
        QVERIFY(m_wire.command(QStringLiteral("attach 2")));
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Second 已连接"), kGuardMs);
        QTRY_VERIFY2_WITH_TIMEOUT(listIs(QStringLiteral("com.second.app")), qPrintable(listText()), kGuardMs);
        QVERIFY(m_wire.command(QStringLiteral("detach 2")));
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("First 已连接"), kGuardMs);
        QTRY_VERIFY2_WITH_TIMEOUT(listIs(QStringLiteral("com.first.app")), qPrintable(listText()), kGuardMs);
        QCOMPARE(text("fact0"), QStringLiteral("设备名: First"));
    }

    // A phone never paired with this computer: the user is told once, in the program's own box,
    // what to do, and no fact claims to be read; once paired as the box says, it is read.
    void strangerToldOnce()
    {
        BoxReader boxes(m_program.window(), QStringLiteral("device_not_paired_box"));
        QVERIFY(m_wire.command(QStringLiteral("attach 3")));
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 1, kGuardMs);
        QVERIFY2(boxes.texts.first().contains(QStringLiteral("idevicepair pair")), qPrintable(boxes.texts.first()));
        // The listing the phone refused has ended too: the list is ready, and empty.
        QTRY_VERIFY2_WITH_TIMEOUT(installed()->isDataReady() && installed()->appCount() == 0, qPrintable(listText()),
                                  kGuardMs);
        QCOMPARE(boxes.texts.size(), 1);
        QCOMPARE(status(), QStringLiteral("设备未信任此电脑"));
        QCOMPARE(readState(), 2);
        QCOMPARE(text("deviceLine"), QStringLiteral("设备尚未信任此电脑"));
        QCOMPARE(text("capacityText"), QStringLiteral("未读取"));
        for (int i = 0; i < 9; ++i) {
            const QString fact = text(qPrintable(QStringLiteral("fact%1").arg(i)));
            QVERIFY2(!fact.contains(QStringLiteral("读取中")) && !fact.contains(QStringLiteral("获取中")),
                     qPrintable(fact));
        }
        const QString wrong =
            Screenshots::poll(QStringLiteral("device_not_paired"), QRect(), [this](const QImage &image) {
                return newestBox(m_program.window()) ? QStringLiteral("the box is still on screen")
                                                     : drawn(image, false);
            });
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

        const WireDeviceProcess::Run pair =
            m_wire.run(QStringLiteral("idevicepair"), {QStringLiteral("-u"), kStrangerUdid, QStringLiteral("pair")});
        QVERIFY2(pair.finished && pair.exitCode == 0, pair.out + pair.err);
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Stranger 已连接"), kGuardMs);
        QTRY_VERIFY2_WITH_TIMEOUT(listIs(QStringLiteral("com.stranger.app")), qPrintable(listText()), kGuardMs);
        QCOMPARE(readState(), 1);
        QCOMPARE(boxes.texts.size(), 1);

        QVERIFY(m_wire.command(QStringLiteral("detach 3")));
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("First 已连接"), kGuardMs);
    }

    // The phone in use forgets this computer; the user reads its list again: told once, and the
    // window no longer claims the phone's facts; paired again, all is back.
    void pairingForgotten()
    {
        QTRY_VERIFY2_WITH_TIMEOUT(listIs(QStringLiteral("com.first.app")), qPrintable(listText()), kGuardMs);
        BoxReader boxes(m_program.window(), QString());
        QVERIFY(m_wire.command(QStringLiteral("fault 1 unpaired lockdown")));
        installed()->refresh();
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 1, kGuardMs);
        QVERIFY2(boxes.texts.first().contains(QStringLiteral("idevicepair pair")), qPrintable(boxes.texts.first()));
        // The list the phone refused is not shown as read: told, and every fact says so.
        QTRY_VERIFY2_WITH_TIMEOUT(installed()->isDataReady(), qPrintable(listText()), kGuardMs);
        QCOMPARE(status(), QStringLiteral("设备未信任此电脑"));
        QCOMPARE(text("fact0"), QStringLiteral("设备名: 未读取"));
        QCOMPARE(text("capacityText"), QStringLiteral("未读取"));

        // The facts' refresh and another reading of the list meet the same refusal: not told again.
        m_program.window()->refreshDevInfo();
        installed()->refresh();
        QTRY_VERIFY2_WITH_TIMEOUT(installed()->isDataReady(), qPrintable(listText()), kGuardMs);
        QCOMPARE(boxes.texts.size(), 1);

        const WireDeviceProcess::Run pair = m_wire.run(
            QStringLiteral("idevicepair"), {QStringLiteral("-u"), WireScenario::kUdid, QStringLiteral("pair")});
        QVERIFY2(pair.finished && pair.exitCode == 0, pair.out + pair.err);
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("First 已连接"), kGuardMs);
        QTRY_VERIFY2_WITH_TIMEOUT(listIs(QStringLiteral("com.first.app")), qPrintable(listText()), kGuardMs);
        QCOMPARE(boxes.texts.size(), 1);
    }
};

QTEST_MAIN(TestWireDeviceStates)
#include "tst_wiredevicestates.moc"
