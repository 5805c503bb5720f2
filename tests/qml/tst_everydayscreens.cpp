// What a user meets in everyday use, on an X screen (run under xvfb-run) with the real main
// window, the local store and a simulated device with a long name: the category groups opened
// and closed again and again, the options popup and the store page, the real folder chooser of
// the settings dialog, the long name in its frames and the close dialog's rows. Each screen is
// grabbed into <build>/screenshots/ and checked where the fault would show.

#include "checkcall.h"
#include "devicetestsupport.h"
#include "finditem.h"
#include "localstoreserver.h"
#include "mainwindow.h"
#include "qmlwarnings.h"
#include "realprogram.h"
#include "screenshots.h"
#include "testenv.h"
#include "webwidget.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWidget>
#include <QTemporaryDir>
#include <QWebEngineView>
#include <QtTest>

using namespace DeviceTest;

namespace {

// Sixty characters: wider than the status bar leaves beside the download ticker and than the
// device tab of the connected page.
const QString kLongName = QStringLiteral("张三的非常非常长的名字的苹果手机设备用于测试文字是否会超出边框之外的情况一二"
                                         "三四五六七八九十甲乙丙丁戊己庚辛壬癸子丑");

bool near(QRgb a, QRgb b, int tolerance = 8)
{
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance
        && qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}

// The spread of lightness in a screen area: ink on a background gives a wide one, text drawn
// in the colour of its background none.
int contrast(const QImage &shot, const QRect &area)
{
    int lightest = 0;
    int darkest = 255;
    const QRect inside = area.intersected(shot.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const int l = qGray(shot.pixel(x, y));
            lightest = qMax(lightest, l);
            darkest = qMin(darkest, l);
        }
    }
    return inside.isEmpty() ? 0 : lightest - darkest;
}

QRect widgetRect(QWidget *widget, const QRect &local)
{
    return QRect(widget->mapToGlobal(local.topLeft()), local.size());
}

} // namespace

class TestEverydayScreens : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    RealProgram m_program;

    MainWindow *window() const { return m_program.window(); }

    QQuickWidget *view() const { return window()->mainView(); }
    QQuickItem *item(const QString &name) const { return findItem(view()->rootObject(), name); }
    QQuickItem *dialogItem(const QString &name) const
    {
        return window()->dialogView() ? findItem(window()->dialogView()->rootObject(), name) : nullptr;
    }
    QPoint screenPoint(QQuickWidget *on, QQuickItem *target, QPointF local) const
    {
        return on->mapToGlobal(target->mapToScene(local).toPoint());
    }
    QRect screenRect(QQuickWidget *on, QQuickItem *target) const
    {
        const QRectF scene = target->mapRectToScene(QRectF(0, 0, target->width(), target->height()));
        return QRect(on->mapToGlobal(scene.topLeft().toPoint()), scene.size().toSize());
    }
    void click(QQuickWidget *on, QQuickItem *target)
    {
        QVERIFY(target);
        QTest::mouseClick(on, Qt::LeftButton, {},
                          target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
    }

    // Polls the screen until `wanted` holds; the last shot is kept under `name` either way.
    template <typename Wanted>
    bool pollShot(const QString &name, Wanted wanted)
    {
        return Screenshots::poll(name, QRect(), [&](const QImage &s) { return wanted(s) ? QString() : name; })
            .isEmpty();
    }

    // Both category groups as they are, and the software group's header right below the games
    // group, on screen as in the scene.
    void checkGroups(const QString &shot, bool gamesOpen, bool softOpen)
    {
        QQuickItem *games = item(QStringLiteral("gamesBox"));
        QQuickItem *soft = item(QStringLiteral("softwaresBox"));
        QTRY_COMPARE(games->property("state").toString(), QString::fromLatin1(gamesOpen ? "expanded" : "collapsed"));
        QTRY_COMPARE(soft->property("state").toString(), QString::fromLatin1(softOpen ? "expanded" : "collapsed"));
        QTRY_COMPARE(findItem(games, QStringLiteral("list"))->height(), gamesOpen ? 600.0 : 0.0);
        QTRY_COMPARE(findItem(soft, QStringLiteral("list"))->height(), softOpen ? 600.0 : 0.0);
        QTRY_COMPARE(soft->y(), games->y() + games->height());
        // The software header's background shows where the scene puts it, below the games group.
        QQuickItem *gamesHeader = findItem(games, QStringLiteral("header"));
        QQuickItem *softHeader = findItem(soft, QStringLiteral("header"));
        const QPoint gamesAt = screenPoint(view(), gamesHeader, QPointF(120, 4));
        const QPoint softAt = screenPoint(view(), softHeader, QPointF(120, 4));
        if (softAt.y() < window()->geometry().bottom() - 31) {
            QVERIFY2(pollShot(shot, [&](const QImage &s) { return near(s.pixel(softAt), s.pixel(gamesAt)); }),
                     qPrintable(shot));
        }
    }

private slots:
    void init() { QmlWarnings::failOnQmlWarnings(); }

    void initTestCase()
    {
        QmlWarnings::failOnQmlWarnings();
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "run under xvfb-run with the xcb platform");
        QVERIFY(m_dir.isValid());
        QVERIFY(m_program.startStore());
        qunsetenv("QUILLON_SIMDEVICE_SCENARIO");

        // The download folder holds a few folders, for the chooser to list.
        const QString downloads = m_dir.filePath(QStringLiteral("下载"));
        for (const char *folder : {"Apps", "Games", "旧的安装包"})
            QVERIFY(QDir().mkpath(downloads + QLatin1Char('/') + QString::fromUtf8(folder)));
        QVERIFY(m_program.writeSettings({{"IsMinimizeWhenExit", "0"},
                                         {"IsNotRemindCloseDialog", "0"},
                                         {"ClientUpdateSetting", "0"},
                                         {"IpaSavingPath", downloads}}));

        QVERIFY(m_program.openWindow(QPoint(0, 0)));
        // The X pointer starts at the screen's centre, over the window: park it outside.
        QCursor::setPos(1270, 790);

        const QJsonObject scenario{{"name", "iPhone"},
                                   {"afc2", true},
                                   {"values", QJsonObject{{"DeviceName", kLongName}, {"ProductVersion", "6.1.3"}}},
                                   {"diskUsage", QJsonObject{{"TotalDataAvailable", 10000000000.0}}}};
        QVERIFY2(m_program.attach(scenario), qPrintable(Sim::lastError()));
        QObject *facts = view()->rootContext()->contextProperty(QStringLiteral("devInfo")).value<QObject *>();
        QTRY_VERIFY_WITH_TIMEOUT(facts->property("totalDiskSize").toLongLong() > 0, 10000);
        QTRY_COMPARE(facts->property("devName").toString(), kLongName);
    }

    void cleanupTestCase() { m_program.close(); }

    // The long name stays inside the status bar, left of the download ticker, and inside the
    // device tab's frame; the status text keeps saying that the device is connected.
    void longDeviceNameStaysInTheStatusBar()
    {
        QQuickItem *status = item(QStringLiteral("statusText"));
        QQuickItem *ticker = item(QStringLiteral("downloadStatusBar"));
        QVERIFY(status && ticker);
        QTRY_VERIFY(status->property("text").toString().endsWith(QStringLiteral(" 已连接")));
        const qreal tickerLeft = ticker->mapToItem(status->parentItem(), QPointF(0, 0)).x();
        QVERIFY2(status->x() + status->property("paintedWidth").toReal() <= tickerLeft - 10,
                 qPrintable(QString::number(status->property("paintedWidth").toReal())));
        QVERIFY(status->property("truncated").toBool());
        // No white ink in the strip just left of the ticker.
        const QRect strip(screenPoint(view(), ticker, QPointF(-8, 0)), QSize(6, int(ticker->height())));
        QVERIFY(pollShot(QStringLiteral("long-device-name-status"), [&](const QImage &s) {
            for (int y = strip.top(); y <= strip.bottom(); ++y)
                for (int x = strip.left(); x <= strip.right(); ++x)
                    if (qGray(s.pixel(x, y)) > 200)
                        return false;
            return true;
        }));
    }

    void longDeviceNameStaysInTheDeviceTab()
    {
        // The device tab of the connected page's panel, twice over.
        QQuickItem *wizard = item(QStringLiteral("wizard"));
        QVERIFY(wizard);
        QTRY_VERIFY(wizard->isVisible());
        for (int round = 0; round < 2; ++round) {
            click(view(), item(QStringLiteral("wizardTab1")));
            QTRY_VERIFY(item(QStringLiteral("deviceFacts"))->isVisible());
            QVERIFY(!item(QStringLiteral("appGrid"))->isVisible());
            QQuickItem *line = item(QStringLiteral("fact0"));
            const qreal right = line->mapToItem(wizard, QPointF(line->property("paintedWidth").toReal(), 0)).x();
            QVERIFY2(right <= wizard->width() - 20, qPrintable(QString::number(right)));
            QVERIFY(line->property("truncated").toBool());
            // Beyond the panel's right border the page's background, not ink.
            const QPoint outside = screenPoint(view(), wizard, QPointF(wizard->width() + 4, 0));
            const QRect band(outside.x(), screenPoint(view(), line, QPointF(0, 0)).y(), 8, int(line->height()));
            QVERIFY(pollShot(QStringLiteral("long-device-name-device-tab"), [&](const QImage &s) {
                return contrast(s, band) < 40 && contrast(s, screenRect(view(), line)) > 100;
            }));
            click(view(), item(QStringLiteral("wizardTab0")));
            QTRY_VERIFY(item(QStringLiteral("appGrid"))->isVisible());
            QVERIFY(!item(QStringLiteral("deviceFacts"))->isVisible());
        }
    }

    // A group's header, clicked four times; then the store's own pages choose the groups:
    // a games category, a software category, back, forward and the home page, twice over.
    void categoryGroupsOpenAndCloseAgain()
    {
        click(view(), item(QStringLiteral("titleTab1")));
        QTRY_VERIFY(item(QStringLiteral("downloadCenterPage"))->isVisible());
        QQuickItem *games = item(QStringLiteral("gamesBox"));
        QVERIFY(games);
        CHECK(checkGroups(QStringLiteral("download-centre-groups-start"), false, false));
        for (int i = 0; i < 4; ++i) {
            click(view(), findItem(games, QStringLiteral("header")));
            CHECK(checkGroups(QStringLiteral("download-centre-groups-header%1").arg(i + 1), i % 2 == 0, false));
        }

        WebWidget *web = window()->webWidget();
        auto open = [&](const QString &path, const QString &category) {
            web->Navigate(m_program.server()->url(path).toString());
            QTRY_COMPARE_WITH_TIMEOUT(web->curCategory(), category, 15000);
        };
        const QString gamesPage = QStringLiteral("/AppByCategory.aspx?subcategroy=dicegames&category=games.dicegames");
        const QString softPage = QStringLiteral("/AppByCategory.aspx?subcategroy=utilities&category=soft.utilities");
        for (int round = 0; round < 2; ++round) {
            open(gamesPage, QStringLiteral("games.dicegames"));
            CHECK(checkGroups(QStringLiteral("download-centre-groups-games"), true, false));
            QCOMPARE(games->property("selectedIndex").toInt(), 7);
            open(softPage, QStringLiteral("soft.utilities"));
            CHECK(checkGroups(QStringLiteral("download-centre-groups-software"), false, true));
            QTRY_VERIFY_WITH_TIMEOUT(web->enableBackward(), 15000);
            web->Backward();
            QTRY_COMPARE_WITH_TIMEOUT(web->curCategory(), QStringLiteral("games.dicegames"), 15000);
            CHECK(checkGroups(QStringLiteral("download-centre-groups-back"), true, false));
            QTRY_VERIFY_WITH_TIMEOUT(web->enableForward(), 15000);
            web->Forward();
            QTRY_COMPARE_WITH_TIMEOUT(web->curCategory(), QStringLiteral("soft.utilities"), 15000);
            CHECK(checkGroups(QStringLiteral("download-centre-groups-forward"), false, true));
            open(QStringLiteral("/index.aspx?category=all"), QStringLiteral("all"));
            CHECK(checkGroups(QStringLiteral("download-centre-groups-home"), false, false));
        }
    }

    // The options popup closes when the store page takes a press or the focus; twice each.
    void optionsPopupClosesOverTheStorePage()
    {
        click(view(), item(QStringLiteral("titleTab1")));
        WebWidget *web = window()->webWidget();
        QTRY_VERIFY(web->isVisible());
        QQuickItem *popup = item(QStringLiteral("optionsPopup"));
        QVERIFY(popup);
        for (int round = 0; round < 4; ++round) {
            click(view(), item(QStringLiteral("optionsButton")));
            QTRY_VERIFY(popup->isVisible());
            QTRY_VERIFY(web->view()->focusProxy());
            QWidget *page = web->view()->focusProxy();
            if (round % 2 == 0) {
                QTest::mouseClick(page, Qt::LeftButton, {}, QPoint(300, 200));
            } else {
                // The focus alone, as the keyboard moves it.
                window()->activateWindow();
                QVERIFY(QTest::qWaitForWindowActive(window()));
                view()->setFocus(Qt::MouseFocusReason);
                QTRY_VERIFY(view()->hasFocus());
                page->setFocus(Qt::TabFocusReason);
            }
            QTRY_VERIFY(!popup->isVisible());
        }
    }

    // "更改目录" opens the real folder chooser, with its folders, labels and typed text in ink
    // that differs from their background; the settings tabs are taken there and back first.
    void folderChooserIsLegible()
    {
        window()->showDialog((window()->width() - 589) / 2, (window()->height() - 472) / 2, 0);
        QVERIFY(QTest::qWaitForWindowExposed(window()->dialogHost()));
        QQuickWidget *dialog = window()->dialogView();
        QVERIFY(dialog);
        for (int round = 0; round < 2; ++round) {
            for (const char *tab : {"downloadTab", "basicTab"}) {
                click(dialog, dialogItem(QLatin1String(tab)));
                const bool download = qstrcmp(tab, "downloadTab") == 0;
                QTRY_COMPARE(dialogItem(QStringLiteral("downloadPanel"))->isVisible(), download);
                QCOMPARE(dialogItem(QStringLiteral("basicPanel"))->isVisible(), !download);
                QCOMPARE(dialogItem(QStringLiteral("downloadTab"))->property("state").toString(),
                         QString::fromLatin1(download ? "selected" : "normal"));
                QCOMPARE(findItem(dialogItem(QStringLiteral("downloadTab")), QStringLiteral("underline"))->isVisible(),
                         download);
                QCOMPARE(findItem(dialogItem(QStringLiteral("basicTab")), QStringLiteral("underline"))->isVisible(),
                         !download);
            }
        }
        click(dialog, dialogItem(QStringLiteral("downloadTab")));
        QTRY_VERIFY(dialogItem(QStringLiteral("downloadPanel"))->isVisible());

        int listInk = -1, labelInk = -1, typedInk = -1;
        bool looked = false;
        QTimer::singleShot(0, this, [&] {
            QFileDialog *chooser = nullptr;
            (void)QTest::qWaitFor(
                [&] {
                    chooser = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
                    return chooser && chooser->windowHandle() && chooser->windowHandle()->isExposed();
                },
                10000);
            if (!chooser)
                return;
            // The list or the detail view, whichever the chooser shows.
            QAbstractItemView *list = nullptr;
            for (const char *name : {"listView", "treeView"}) {
                auto *candidate = chooser->findChild<QAbstractItemView *>(QLatin1String(name));
                if (candidate && candidate->isVisible())
                    list = candidate;
            }
            auto *label = chooser->findChild<QLabel *>(QStringLiteral("lookInLabel"));
            auto *edit = chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            if (list && list->model() && label && edit) {
                (void)QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) >= 3; }, 10000);
                const QRect first =
                    widgetRect(list->viewport(), list->visualRect(list->model()->index(0, 0, list->rootIndex())));
                const QRect labelArea = widgetRect(label, label->rect());
                pollShot(QStringLiteral("folder-chooser"), [&](const QImage &s) {
                    listInk = contrast(s, first);
                    labelInk = contrast(s, labelArea);
                    return listInk > 100 && labelInk > 100;
                });
                edit->setFocus();
                QTest::keyClicks(edit, QStringLiteral("Packages "));
                edit->insert(QStringLiteral("新的文件夹"));
                const QRect editArea = widgetRect(edit, edit->rect().adjusted(3, 3, -3, -3));
                pollShot(QStringLiteral("folder-chooser-typed"), [&](const QImage &s) {
                    typedInk = contrast(s, editArea);
                    return typedInk > 100;
                });
                looked = true;
            }
            chooser->reject();
        });
        click(dialog, dialogItem(QStringLiteral("changeFolderButton")));
        QVERIFY2(looked, "the folder chooser did not show its list, label and name field");
        QVERIFY2(listInk > 100, qPrintable(QString::number(listInk)));
        QVERIFY2(labelInk > 100, qPrintable(QString::number(labelInk)));
        QVERIFY2(typedInk > 100, qPrintable(QString::number(typedInk)));
        click(dialog, dialogItem(QStringLiteral("cancelButton")));
        QTRY_VERIFY(!window()->dialogHost()->isVisible());
    }

    // Every row of the close dialog has room: the question, the two choices, and "不再提示"
    // on the buttons' row below the last choice, none touching the next.
    void closeDialogRowsHaveRoom()
    {
        for (int round = 0; round < 2; ++round) {
            window()->showDialog((window()->width() - 589) / 2, (window()->height() - 200) / 2, 2);
            QVERIFY(QTest::qWaitForWindowExposed(window()->dialogHost()));
            QQuickWidget *dialog = window()->dialogView();
            QVERIFY(dialog);
            QQuickItem *root = dialog->rootObject();
            auto box = [&](const char *name) {
                QQuickItem *found = dialogItem(QLatin1String(name));
                return found ? found->mapRectToItem(root, QRectF(0, 0, found->width(), found->height())) : QRectF();
            };
            // The label's own line box, which may be taller than its row.
            auto label = [&](const char *owner, const char *name) {
                QQuickItem *found = findItem(dialogItem(QLatin1String(owner)), QLatin1String(name));
                return found ? found->mapRectToItem(root, QRectF(0, 0, found->width(), found->height())) : QRectF();
            };
            const QRectF question = box("question");
            const QRectF minimize = label("minimizeRadio", "radioLabel").united(box("minimizeRadio"));
            const QRectF quit = label("quitRadio", "radioLabel").united(box("quitRadio"));
            const QRectF notRemind = label("notRemindBox", "checkLabel").united(box("notRemindBox"));
            const QRectF confirm = box("confirmButton");
            QVERIFY(!question.isEmpty() && !minimize.isEmpty() && !quit.isEmpty() && !notRemind.isEmpty());
            QVERIFY2(minimize.top() - question.bottom() >= 4,
                     qPrintable(QString::number(minimize.top() - question.bottom())));
            QVERIFY2(quit.top() - minimize.bottom() >= 4, qPrintable(QString::number(quit.top() - minimize.bottom())));
            QVERIFY2(notRemind.top() - quit.bottom() >= 10,
                     qPrintable(QString::number(notRemind.top() - quit.bottom())));
            QVERIFY2(confirm.top() - quit.bottom() >= 6, qPrintable(QString::number(confirm.top() - quit.bottom())));
            QVERIFY(notRemind.bottom() <= root->height() - 8);
            // Between the last choice and "不再提示" the dialog's plain panel shows.
            const QRect gap(dialog->mapToGlobal(QPoint(int(quit.left()) + 2, int(quit.bottom()) + 1)),
                            QSize(60, int(notRemind.top() - quit.bottom()) - 2));
            QVERIFY(pollShot(QStringLiteral("close-dialog"), [&](const QImage &s) {
                return contrast(s, gap) < 30
                    && contrast(s, screenRect(dialog, dialogItem(QStringLiteral("quitRadio")))) > 100;
            }));
            // The choice is taken there and back on the way.
            click(dialog, findItem(dialogItem(QStringLiteral("quitRadio")), QStringLiteral("radioRing")));
            QTRY_VERIFY(findItem(dialogItem(QStringLiteral("quitRadio")), QStringLiteral("radioDot"))->isVisible());
            QVERIFY(!findItem(dialogItem(QStringLiteral("minimizeRadio")), QStringLiteral("radioDot"))->isVisible());
            click(dialog, findItem(dialogItem(QStringLiteral("minimizeRadio")), QStringLiteral("radioRing")));
            QTRY_VERIFY(findItem(dialogItem(QStringLiteral("minimizeRadio")), QStringLiteral("radioDot"))->isVisible());
            QVERIFY(!findItem(dialogItem(QStringLiteral("quitRadio")), QStringLiteral("radioDot"))->isVisible());
            click(dialog, dialogItem(QStringLiteral("cancelButton")));
            QTRY_VERIFY(!window()->dialogHost()->isVisible());
        }
    }
};

QTEST_MAIN(TestEverydayScreens)
#include "tst_everydayscreens.moc"
