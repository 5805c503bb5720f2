#include "devicetestsupport.h"
#include "finditem.h"
#include "mainwindow.h"
#include "qmlwarnings.h"
#include "realprogram.h"
#include "screenshots.h"
#include "testenv.h"
#include "webwidget.h"

#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWidget>
#include <QScreen>
#include <QWebEngineView>
#include <QtTest>

// The real main window under a real X server, with the local store and the simulated device:
// each screen is grabbed from the X screen (the store browser is a widget of its own over
// the view) into build/screenshots/, and a few pixels are checked.
class TestMainViewScreens : public QObject
{
    Q_OBJECT
    RealProgram m_program;

    MainWindow *window() const { return m_program.window(); }

    // Items by objectName, through the visual tree (a Repeater's items are not QObject children).
    static QQuickItem *find(QQuickItem *from, const QString &name) { return findItem(from, name); }

    QQuickItem *item(const char *name) const
    {
        return find(window()->mainView()->quickWindow()->contentItem(), QLatin1String(name));
    }

    // The window as the X server shows it.
    QImage grab(const QString &name) const { return Screenshots::grab(name, window()->geometry()); }

    // Polls the window on the X screen until `check` finds nothing wrong; what was wrong otherwise.
    QString poll(const QString &name, const Screenshots::Check &check) const
    {
        return Screenshots::poll(name, window()->geometry(), check);
    }

    // Polls until the pixel has the colour (a web area paints a little after it loads).
    QString pollPixel(const QString &name, QPoint at, const QColor &colour, int tolerance = 6) const
    {
        return poll(name, [&](const QImage &shot) { return Screenshots::pixelIs(shot, at, colour, tolerance); });
    }

    // Polls until the pixel has left the colour it had.
    QString pollPixelAway(const QString &name, QPoint at, const QColor &colour, int tolerance) const
    {
        return poll(name, [&](const QImage &shot) { return Screenshots::pixelIsNot(shot, at, colour, tolerance); });
    }

    // Polls until the window shows something other than `before` (a screenshot to look at).
    QString pollChange(const QString &name, const QImage &before) const
    {
        return poll(name, [&](const QImage &shot) {
            return shot == before ? QStringLiteral("the window did not change") : QString();
        });
    }

    void click(QQuickItem *target, QPointF local = QPointF(-1, -1))
    {
        QVERIFY(target);
        if (local.x() < 0)
            local = QPointF(target->width() / 2, target->height() / 2);
        const QPoint at = target->mapToScene(local).toPoint();
        QTest::mouseClick(window()->mainView(), Qt::LeftButton, {}, at);
    }

private slots:
    void init() { QmlWarnings::failOnQmlWarnings(); }

    void initTestCase()
    {
        QmlWarnings::failOnQmlWarnings();
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "run under xvfb-run with the xcb platform");
        QVERIFY(m_program.startStore());
        qunsetenv("QUILLON_SIMDEVICE_SCENARIO");
        QVERIFY(m_program.openWindow(QPoint(0, 0)));
        // The X pointer starts at the screen's centre, over the window: park it outside.
        QCursor::setPos(1270, 790);
        QVERIFY(window()->mainView()->rootObject());
    }

    void cleanupTestCase() { m_program.close(); }

    void disconnectedWelcome()
    {
        // Tiles fill from the feed.
        QQuickItem *row = item("tileRow");
        QVERIFY(row);
        QTRY_VERIFY_WITH_TIMEOUT(row->isVisible(), 10000);
        // The tiles' icons, for the screenshot.
        for (int i = 0; i < 6; ++i) {
            QQuickItem *icon =
                find(item(qPrintable(QStringLiteral("disconnectTile%1").arg(i))), QStringLiteral("appIcon"));
            QVERIFY(icon);
            QTRY_COMPARE_WITH_TIMEOUT(icon->property("status").toInt(), 1, 10000); // Image.Ready
        }
        // The orange bar under the selected tab "欢迎"; the page area's background, left of the
        // device picture.
        QString wrong = poll(QStringLiteral("welcome-disconnected"), [](const QImage &shot) {
            return Screenshots::pixelIs(shot, QPoint(60, 58), QColor("#FF7D11"))
                + Screenshots::pixelIs(shot, QPoint(30, 420), QColor("#F7F7F7"));
        });
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        // The browser is hidden on this page.
        QVERIFY(!window()->webWidget()->isVisible());
        QCOMPARE(item("statusText")->property("text").toString(), QStringLiteral("设备未连接"));

        // Under the pointer a tile shows its download button on the hover background.
        QQuickItem *tile = item("disconnectTile2");
        QCursor::setPos(window()->mainView()->mapToGlobal(tile->mapToScene(QPointF(45, 30)).toPoint()));
        QTRY_COMPARE(tile->property("state").toString(), QStringLiteral("hover"));
        const QPoint corner = tile->mapToScene(QPointF(3, 50)).toPoint();
        wrong = pollPixel(QStringLiteral("welcome-disconnected-hover"), corner, QColor("#E5CCB9"), 10);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        QCursor::setPos(1270, 790);
        QTRY_COMPARE(tile->property("state").toString(), QStringLiteral("normal"));
    }

    void optionsPopup()
    {
        click(item("optionsButton"));
        QQuickItem *popup = item("optionsPopup");
        QVERIFY(popup);
        QTRY_VERIFY(popup->isVisible());
        // The menu's fill left of its entries (10 from the right edge, 20 from the top).
        const QString wrong =
            pollPixel(QStringLiteral("options-popup"), QPoint(960 - 10 - 130 + 10, 20 + 50), QColor("#FFD8A6"));
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        // A click outside closes it.
        QTest::mouseClick(window()->mainView(), Qt::LeftButton, {}, QPoint(300, 300));
        QTRY_VERIFY(!popup->isVisible());
    }

    void connectedWelcome()
    {
        const QByteArray scenario = QFile::encodeName(
            TestEnv::sourceDir() + QStringLiteral("/platform/simdevice/scenarios/jailbroken-device.json"));
        QVERIFY2(m_program.attach(scenario), qPrintable(DeviceTest::Sim::lastError()));
        QQuickItem *page = item("connectedPage");
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(page->isVisible(), 10000);
        QObject *facts =
            window()->mainView()->rootContext()->contextProperty(QStringLiteral("devInfo")).value<QObject *>();
        QTRY_VERIFY_WITH_TIMEOUT(facts->property("totalDiskSize").toLongLong() > 0, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(facts->property("isJailBreaked").toInt() >= 0, 10000);
        const QString line = item("deviceLine")->property("text").toString();
        QVERIFY2(line.endsWith(QStringLiteral("已越狱")), qPrintable(line));
        QVERIFY2(line.contains(QStringLiteral(" 16G ")), qPrintable(line));
        QVERIFY(item("statusText")->property("text").toString().endsWith(QStringLiteral(" 已连接")));
        // The start of the capacity bar is the apps' green.
        QQuickItem *bar = item("memoryIndicator");
        const QPoint barStart = bar->mapToScene(QPointF(8, bar->height() / 2)).toPoint();
        QString wrong = pollPixel(QStringLiteral("welcome-connected"), barStart, QColor("#89D700"));
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

        // A tile of the right-hand column opens its tip to the left, over its neighbours.
        QQuickItem *tile = item("wizardTile5");
        QVERIFY(tile);
        QTRY_VERIFY_WITH_TIMEOUT(tile->property("active").toBool(), 10000);
        QQuickItem *tip = find(tile, QStringLiteral("tooltip"));
        // The X server's own pointer, so that no other tile is under it.
        QCursor::setPos(window()->mainView()->mapToGlobal(tile->mapToScene(QPointF(45, 30)).toPoint()));
        QTRY_VERIFY(tip->isVisible());
        QVERIFY(tip->x() < 0);
        const QPoint inTip = tip->mapToScene(QPointF(5, tip->height() - 5)).toPoint();
        wrong = poll(QStringLiteral("welcome-connected-tooltip"), [&](const QImage &shot) {
            return Screenshots::pixelHolds(
                shot, inTip, [](const QColor &c) { return qGray(c.rgb()) < 80; }, "dark");
        });
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        QCursor::setPos(1270, 790);
        QTRY_VERIFY(!tip->isVisible());

        // The panel's other two tabs: the device's facts, and the help articles from the feed.
        QImage before = grab(QStringLiteral("welcome-connected-device-tab"));
        click(item("wizardTab1"));
        QTRY_VERIFY(item("deviceFacts")->isVisible());
        wrong = pollChange(QStringLiteral("welcome-connected-device-tab"), before);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        QVERIFY(item("fact0")->property("text").toString().endsWith(facts->property("devName").toString()));
        before = grab(QStringLiteral("welcome-connected-help-tab"));
        click(item("wizardTab2"));
        QTRY_VERIFY(item("helpLinks")->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(
            !item("helpLink10")->property("linkName").toString().contains(QStringLiteral("LOADING")), 10000);
        wrong = pollChange(QStringLiteral("welcome-connected-help-tab"), before);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        click(item("wizardTab0"));
    }

    // The frameless window follows a drag of its menu bar and maximises to the work area on a
    // double click; the maximised view still fills it.
    void windowMovesAndMaximises()
    {
        QQuickItem *bar = item("dragArea");
        QVERIFY(bar);
        const QPoint start = window()->pos();
        QWidget *view = window()->mainView();
        const QPoint at = bar->mapToScene(QPointF(400, 20)).toPoint();
        QTest::mousePress(view, Qt::LeftButton, {}, at);
        QMouseEvent move(QEvent::MouseMove, at + QPoint(30, 20), view->mapToGlobal(at + QPoint(30, 20)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &move);
        QTest::mouseRelease(view, Qt::LeftButton, {}, at + QPoint(30, 20));
        QTRY_COMPARE(window()->pos(), start + QPoint(30, 20));

        QTest::mouseDClick(view, Qt::LeftButton, {}, at);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QTRY_COMPARE(window()->geometry(), area);
        QTRY_COMPARE(window()->mainView()->rootObject()->width(), qreal(area.width()));
        // The view is drawn out to the screen's right edge.
        const QPoint farRight(area.right() - 5, area.center().y());
        const QString wrong = Screenshots::poll(QStringLiteral("maximised"), QRect(), [&](const QImage &shot) {
            return Screenshots::pixelIsNot(shot, farRight, QColor(Qt::black), 0);
        });
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        QTest::mouseDClick(view, Qt::LeftButton, {}, at);
        QTRY_COMPARE(window()->size(), QSize(960, 600));
        window()->move(0, 0);
        QTRY_COMPARE(window()->pos(), QPoint(0, 0));
    }

    void downloadCentre()
    {
        click(item("titleTab1"));
        QQuickItem *page = item("downloadCenterPage");
        QTRY_VERIFY(page->isVisible());
        QTRY_VERIFY(window()->webWidget()->isVisible());
        // Open a category from the tree: the games group's action games.
        QQuickItem *games = item("gamesBox");
        QVERIFY(games);
        click(find(games, QStringLiteral("header")));
        QTRY_COMPARE(games->property("state").toString(), QStringLiteral("expanded"));
        // The group's opening: its list grows to all its rows.
        QQuickItem *list = find(games, QStringLiteral("list"));
        QVERIFY(list);
        QTRY_COMPARE(list->height(), list->property("count").toInt() * games->property("subItemHeight").toReal());
        QTRY_COMPARE(list->opacity(), 1.0);
        QQuickItem *row = find(games, QStringLiteral("row1"));
        QVERIFY(row);
        click(row);
        QTRY_COMPARE_WITH_TIMEOUT(window()->webWidget()->curCategory(), QStringLiteral("games.actiongames"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(window()->webWidget()->progress(), 100, 15000);
        // The engine reports 100 before the load has ended; its end sets the progress once more,
        // which would overwrite the progress given below.
        QTRY_VERIFY_WITH_TIMEOUT(!window()->webWidget()->view()->page()->isLoading(), 15000);
        QCOMPARE(games->property("selectedIndex").toInt(), 1);
        // The store page lies over the page area; the tree beside it is the view's.
        // The chosen row is drawn selected.
        const QPoint rowAt = row->mapToScene(QPointF(5, row->height() / 2)).toPoint();
        QString wrong = poll(QStringLiteral("download-centre"), [&](const QImage &shot) {
            return Screenshots::pixelIs(shot, QPoint(500, 300), QColor("#EAF3FF"))
                + Screenshots::pixelIsNot(shot, QPoint(80, 300), QColor("#EAF3FF"))
                + Screenshots::pixelIs(shot, rowAt, QColor("#C66A2B"), 24);
        });
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

        // While a page loads, the loading bar shows under the tool bar and the browser moves down.
        // (The browser's own progress report, as a slow page would give it.)
        QVERIFY(
            QMetaObject::invokeMethod(window()->webWidget(), "handleProgressChange", Q_ARG(int, 40), Q_ARG(int, 100)));
        QTRY_VERIFY(item("loadingBar")->isVisible());
        QTRY_COMPARE(window()->webWidget()->y(), 133);
        wrong = pollPixelAway(QStringLiteral("download-centre-loading"), QPoint(500, 129), QColor("#EAF3FF"), 10);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        QVERIFY(
            QMetaObject::invokeMethod(window()->webWidget(), "handleProgressChange", Q_ARG(int, -1), Q_ARG(int, 0)));
        QTRY_VERIFY(!item("loadingBar")->isVisible());
        QTRY_COMPARE(window()->webWidget()->y(), 127);

        // The app manager tab hides the browser too.
        click(item("titleTab2"));
        QTRY_VERIFY(item("appManagerPage")->isVisible());
        QTRY_VERIFY(!window()->webWidget()->isVisible());
        wrong = pollPixelAway(QStringLiteral("app-manager"), QPoint(500, 300), QColor("#EAF3FF"), 3);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        click(item("titleTab1"));
        QTRY_VERIFY(window()->webWidget()->isVisible());

        // Back on the welcome tab the browser is gone from the same place.
        click(item("titleTab0"));
        QTRY_VERIFY(!window()->webWidget()->isVisible());
        wrong = pollPixelAway(QStringLiteral("welcome-after-download-centre"), QPoint(500, 300), QColor("#EAF3FF"), 3);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }
};

QTEST_MAIN(TestMainViewScreens)
#include "tst_mainviewscreens.moc"
