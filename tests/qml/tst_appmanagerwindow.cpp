/*
 * Drives the program's real window with mouse clicks and checks the outcome in the QML items, in
 * the program's models, in the simulated device's own app list and in shots of the screen.
 * initTestCase() prepares the environment, the store and the settings before it opens the window.
 * The test slots run in the order they are declared and share one program, store and device, so
 * each has to leave no held reply or changed limit behind. Device faults are set just before the
 * click they are meant for and released once the state in between has been checked.
 */
#include "devicetestsupport.h"
#include "downloadedappmodel.h"
#include "downloadmanager.h"
#include "downloadtask.h"
#include "downloadtaskslistmodel.h"
#include "finditem.h"
#include "installedappmodel.h"
#include "localstoreserver.h"
#include "mainwindow.h"
#include "qmlwarnings.h"
#include "realprogram.h"
#include "screenshots.h"
#include "serviceslot.h"
#include "settings.h"
#include "simdevice.h"
#include "storecatalog.h"
#include "testenv.h"
#include "webwidget.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWidget>
#include <QScreen>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

#include <optional>

// The app manager page in the real window on the X server, over the local store and the
// simulated device: a package goes from a store page through the three lists onto the device
// and off it again, and each list is photographed with rows in each of its states.
namespace {

const int kDevice = 1; // the scenario's device

using DeviceTest::simControl;

QString deviceAppList()
{
    // The text belongs to the simulator and goes back through its own free call, so it is copied
    // into a QString first.
    char *text = simControl<SimDevice_CopyAppListFn>("SimDevice_CopyAppList")(kDevice);
    const QString list = QString::fromUtf8(text);
    simControl<SimDevice_FreeFn>("SimDevice_Free")(text);
    return list;
}

// How far a row's drawn colour may be from the skin's.
constexpr int kTolerance = 12;

} // namespace

class TestAppManagerWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Has to stay declared above the two pointers below, whose initialisers call into it.
    RealProgram m_program;
    LocalStoreServer *m_server = m_program.server();
    StoreCatalog *m_catalog = m_program.catalog();

    // Read from the program on each call, because the window does not exist until initTestCase()
    // opens it.
    MainWindow *window() const { return m_program.window(); }

    QQuickWidget *view() const { return window()->mainView(); }
    QQuickItem *item(const QString &name) const { return findItem(view()->rootObject(), name); }
    // An item that the lists lay out after a change of their rows.
    QQuickItem *waitFor(const QString &name) const
    {
        // Keeps the event loop running for up to five seconds while it looks, so the lists get the
        // chance to create their rows. Callers have to check for null after a timeout.
        if (!QTest::qWaitFor([&] { return item(name) != nullptr; }, 5000))
            return nullptr;
        return item(name);
    }
    QQuickItem *child(QQuickItem *parent, const QString &name) const { return findItem(parent, name); }
    // In a QQuickWidget the scene starts at the widget's top left corner, so scene coordinates can
    // serve directly as mouse positions in the view.
    QPoint viewPoint(QQuickItem *target, QPointF local) const { return target->mapToScene(local).toPoint(); }
    void click(QQuickItem *target, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // A failed check here leaves only this helper: the test is marked as failed, but the
        // calling function goes on with its next line.
        QVERIFY(target);
        QTest::mouseClick(view(), Qt::LeftButton, modifiers,
                          viewPoint(target, QPointF(target->width() / 2, target->height() / 2)));
    }
    void clickAt(QQuickItem *target, QPointF local, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QVERIFY(target);
        QTest::mouseClick(view(), Qt::LeftButton, modifiers, viewPoint(target, local));
    }
    void showSection(int index)
    {
        click(item(QStringLiteral("sideItem%1").arg(index)));
        // The click is handled by the page in its own time, so the section counts as shown only
        // once the side box reports the new index.
        QTRY_VERIFY(item(QStringLiteral("sideBox"))->property("curSelectedItem").toInt() == index);
    }
    // Gives an empty string if the text item is not found. A "differs from" check would accept
    // that too, so callers first make sure that the row is there.
    QString rowText(const QString &row, const QString &name) const
    {
        QQuickItem *text = child(item(row), name);
        return text ? text->property("text").toString() : QString();
    }
    // False for an absent item as well as a hidden one. Visibility takes in the parents, so the
    // section that holds the row has to be open for this to return true.
    bool rowShows(const QString &row, const QString &name) const
    {
        QQuickItem *target = child(item(row), name);
        return target && target->isVisible();
    }

    // Polls the X screen under the window, as a person sees it, until `check` finds nothing wrong;
    // what was wrong otherwise.
    QString poll(const QString &name, const Screenshots::Check &check) const
    {
        return Screenshots::poll(name, window()->geometry(), check);
    }
    // Where a point of an item is in a shot of the window.
    QPoint shotPoint(QQuickItem *target, QPointF local) const
    {
        // The shot begins at the window's top left corner, so that corner is subtracted from the
        // screen position: with the window at (100, 50), a point at (400, 80) on the screen is at
        // (300, 30) in the shot.
        return view()->mapToGlobal(viewPoint(target, local)) - window()->geometry().topLeft();
    }

    // The query tells the local store how to serve the package: "?status=500" makes the download
    // fail, and an empty one requests the plain file.
    QUuid addDownload(const StoreApp &app, const QString &query)
    {
        return addDownloadFrom(app, QStringLiteral("/packages/") + app.fileName + query);
    }
    QUuid addDownloadFrom(const StoreApp &app, const QString &pathAndQuery)
    {
        const QUrl url = m_server->url(pathAndQuery);
        // Callers start the returned task themselves with startTask(), which lets them decide the
        // order in which tasks compete for a download slot.
        return ServiceSlot<DownloadManager>::make()->addTask(
            url, app.name, m_server->url(QStringLiteral("/icons/") + app.id + QStringLiteral(".png")).toString(),
            QStringLiteral("游戏"), app.version, app.company, app.bundleId, false);
    }
    // The tests below rely on 0 for waiting, 1 for running, 2 for failed and 3 for paused; -1
    // means that the manager has no such task.
    int statusOf(const QUuid &uuid) const
    {
        DownloadTask *task = ServiceSlot<DownloadManager>::make()->task(uuid);
        return task ? task->status() : -1;
    }
    // Finds the first row with the app's name, so the names in the catalog have to differ. The row
    // number can change as packages arrive, which is why callers look it up again instead of
    // keeping it.
    int downloadedRowOf(const StoreApp &app) const
    {
        DownloadedAppModel *model = ServiceSlot<DownloadedAppModel>::make();
        for (int i = 0; i < model->rowCount(); ++i) {
            if (model->data(model->index(i), DownloadedAppModel::NameRole).toString() == app.name)
                return i;
        }
        return -1;
    }
    // The tests below wait for 100 on a package ready to install, 2 while it is being installed, 3
    // once it is installed and -200 after a failed install.
    int downloadedStatus(int row) const
    {
        DownloadedAppModel *model = ServiceSlot<DownloadedAppModel>::make();
        return model->data(model->index(row), DownloadedAppModel::StatusRole).toInt();
    }
    // Searches by bundle identifier, not by name, and returns -1 if the app is not listed. The
    // uninstall checks wait for that -1.
    int installedRow(const QString &identifier) const
    {
        InstalledAppModel *model = ServiceSlot<InstalledAppModel>::make();
        for (int i = 0; i < model->rowCount(); ++i) {
            if (model->data(model->index(i), InstalledAppModel::AppIndentifierRole).toString() == identifier)
                return i;
        }
        return -1;
    }
    void waitForDownloaded(const StoreApp &app)
    {
        // The row may appear before it is ready, so there are two waits. Both macros evaluate
        // their expression on each try, so the second finds the right row even if its number
        // changes meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(downloadedRowOf(app) >= 0, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(downloadedStatus(downloadedRowOf(app)), 100, 10000);
    }

private slots:
    // QtTest drops these patterns when a test function ends, so they are set again before each
    // one; initTestCase() runs ahead of the first init() and sets its own.
    void init() { QmlWarnings::failOnQmlWarnings(); }

    void initTestCase()
    {
        QmlWarnings::failOnQmlWarnings();
        QVERIFY(m_dir.isValid());
        // The environment is filled in before the store starts and the window opens, so that the
        // program finds it in place when it first looks.
        qputenv("QUILLON_SIMDEVICE_SCENARIO",
                (TestEnv::sourceDir() + QStringLiteral("/platform/simdevice/scenarios/jailbroken-device.json"))
                    .toLocal8Bit());
        // Boxes raised by the program's C++ side answer themselves; the page's own are not reached.
        qputenv("QUILLON_TEST_MSGBOX", "auto:0");

        // A newer store version of one of the device's apps.
        StoreApp reader;
        // The bundle identifier has to equal that of the app on the device, since that is what
        // links the two; the version has to be higher than the installed one for an update to be
        // offered.
        reader.id = QStringLiteral("2001");
        reader.bundleId = QStringLiteral("com.example.reader");
        reader.name = QStringLiteral("Reader");
        reader.version = QStringLiteral("5.0");
        reader.category = QStringLiteral("soft.utilities");
        reader.company = QStringLiteral("Example");
        reader.fileName = QStringLiteral("Reader.ipa");
        m_catalog->addApp(reader);
        // The store page's link to the first app answers with a slow package address, so that
        // the download can be seen running.
        m_server->addRoute(QStringLiteral("/SlowLink.aspx"), [this](const StoreRequest &request) {
            StoreRequest link = request;
            // Passes the request on under the regular link path, so the answer is the store's
            // usual one apart from the package address.
            link.path = QStringLiteral("/DownloadLink.aspx");
            StoreResponse response = m_server->respond(link);
            // The ampersand is escaped because the address sits inside XML. At 2000 bytes every
            // 100 ms the package arrives at about 20 KB/s.
            response.body.replace(".ipa</downUrl>", ".ipa?rate=2000&amp;interval=100</downUrl>");
            return response;
        });
        m_server->addRoute(QStringLiteral("/amstore.html"), [](const StoreRequest &) {
            return StoreResponse::text(
                200, "text/html; charset=utf-8",
                "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>store</title>"
                "<script>var ended = 0; function loadingEnd() { ended++; }</script></head><body>"
                "<a id=\"slow\" href=\"/SlowLink.aspx?id=1001:mavik*\">download</a></body></html>\n");
        });
        QVERIFY(m_program.startStore());

        const QString downloads = m_dir.filePath(QStringLiteral("downloads"));
        QDir().mkpath(downloads);
        // Automatic installation is off, so that a finished package stays in the downloaded list
        // until a test clicks its button. Six parallel downloads is also the limit that
        // downloadingListShot() restores at its end.
        QVERIFY(m_program.writeSettings({{"IsInstallAfterDownload", "0"},
                                         {"ClientUpdateSetting", "0"},
                                         {"IpaSavingPath", downloads},
                                         {"MaxDownloadingTaskCount", "6"},
                                         {"IsAutoContinueUnfinishedTask", "0"}}));

        QVERIFY(m_program.openWindow(QPoint(0, 0)));
        QObject *manager =
            view()->rootContext()->contextProperty(QStringLiteral("mobileDeviceManager")).value<QObject *>();
        // The connection comes first, because the installed list is read from the device. The
        // later tests look up three of its apps by identifier, hence at least three rows.
        QTRY_VERIFY_WITH_TIMEOUT(manager->property("isDevConnected").toBool(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(ServiceSlot<InstalledAppModel>::make()->rowCount() >= 3, 10000);

        QQuickItem *page = item(QStringLiteral("appManagerPage"));
        QVERIFY2(page, "the main view holds no item named appManagerPage");
        // The third tab of the title bar.
        click(item(QStringLiteral("titleTab2")));
        QTRY_VERIFY(page->isVisible());
        QVERIFY(item(QStringLiteral("sideBox")));
    }

    void cleanupTestCase()
    {
        // The window is missing if the set-up failed before opening it. Otherwise faults are
        // cleared and held replies let go before the program closes, in case a test stopped
        // half-way.
        if (window()) {
            simControl<SimDevice_ClearFaultsFn>("SimDevice_ClearFaults")(kDevice);
            simControl<SimDevice_ReleaseFn>("SimDevice_Release")(kDevice);
        }
        m_program.close();
    }

    // A package downloaded from a store page runs in "下载中", waits in "已下载", is installed
    // onto the device from there, is listed under "已安装" with its icon and is uninstalled.
    void packageTravelsThroughTheLists()
    {
        const StoreApp app = *m_catalog->app(QStringLiteral("1001"));
        QWebEnginePage *web = window()->webWidget()->view()->page();
        // The spy has to exist before Navigate() is called, or a quick load could finish unseen.
        QSignalSpy loaded(web, &QWebEnginePage::loadFinished);
        window()->webWidget()->Navigate(m_server->url(QStringLiteral("/amstore.html")).toString());
        // Looks at the latest load only, and its argument has to be true, which means that the
        // page loaded without an error.
        QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty() && loaded.last().at(0).toBool(), 20000);
        // Clicks the link inside the page, so the download starts by the same route as for a user
        // and not by a direct call to the manager.
        web->runJavaScript(QStringLiteral("document.getElementById('slow').click()"));

        showSection(0);
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("downloadingRow0")), 20000);
        QCOMPARE(rowText(QStringLiteral("downloadingRow0"), QStringLiteral("appName")), app.name);
        QTRY_VERIFY_WITH_TIMEOUT(rowShows(QStringLiteral("downloadingRow0"), QStringLiteral("speed")), 10000);
        // The speed first reads "0KB/S"; a different text shows that data is flowing. The slowed
        // link keeps the row around long enough to see this.
        QTRY_VERIFY_WITH_TIMEOUT(
            rowText(QStringLiteral("downloadingRow0"), QStringLiteral("speed")) != QLatin1String("0KB/S"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            child(item(QStringLiteral("downloadingRow0")), QStringLiteral("progressBar"))->property("progress").toInt()
                > 0,
            20000);

        // Done: the row leaves "下载中" and the package waits under "已下载".
        QTRY_VERIFY_WITH_TIMEOUT(downloadedRowOf(app) >= 0, 60000);
        // The finished package and the end of its task are reported by different models, so each
        // gets its own wait.
        QTRY_COMPARE_WITH_TIMEOUT(ServiceSlot<DownloadManager>::make()->tasksModel()->rowCount(), 0, 10000);
        showSection(1);
        // The name can be kept for the rest of this step, as no other download is under way to
        // move the row.
        const QString row = QStringLiteral("downloadedRow%1").arg(downloadedRowOf(app));
        QTRY_VERIFY(rowShows(row, QStringLiteral("installButton")));
        QCOMPARE(child(item(row), QStringLiteral("installButton"))->property("buttonText").toString(),
                 QStringLiteral("安装"));

        // Install from the row; the upload is held so that the progress row can be seen.
        simControl<SimDevice_SetFaultFn>("SimDevice_SetFault")(kDevice, "installation_proxy", "stallInstall", 2);
        click(child(item(row), QStringLiteral("installButton")));
        QTRY_VERIFY_WITH_TIMEOUT(rowShows(row, QStringLiteral("installProgress")), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(rowText(row, QStringLiteral("stageText")) == QStringLiteral("正在安装..."), 20000);
        // Lets the held install carry on; the installed mark can only be waited for after this.
        simControl<SimDevice_ReleaseFn>("SimDevice_Release")(kDevice);
        QTRY_VERIFY_WITH_TIMEOUT(rowShows(row, QStringLiteral("installedMark")), 30000);
        // Asks the device and not the program, so a row that merely claims success would not pass.
        QVERIFY(deviceAppList().contains(app.bundleId));

        // Listed under "已安装" with the icon the device gave, once the list is read again.
        showSection(2);
        // The refresh button is clicked only after any reading of the list has finished.
        QTRY_VERIFY_WITH_TIMEOUT(ServiceSlot<InstalledAppModel>::make()->isDataReady(), 20000);
        click(child(item(QStringLiteral("installedBox")), QStringLiteral("refreshButton")));
        QTRY_VERIFY_WITH_TIMEOUT(installedRow(app.bundleId) >= 0, 20000);
        const int index = installedRow(app.bundleId);
        const QString installed = QStringLiteral("installedRow%1").arg(index);
        QTRY_VERIFY(item(installed));
        QTRY_VERIFY_WITH_TIMEOUT(
            ServiceSlot<InstalledAppModel>::make()
                ->data(ServiceSlot<InstalledAppModel>::make()->index(index), InstalledAppModel::AppIconRole)
                .toString()
                .startsWith(QLatin1String("file:///")),
            20000);

        // Selected and uninstalled with the tool bar's delete button.
        clickAt(item(installed), QPointF(300, 30));
        // The delete button works on the selected rows, so the click on the row must have reached
        // the model first.
        QTRY_VERIFY(ServiceSlot<InstalledAppModel>::make()
                        ->data(ServiceSlot<InstalledAppModel>::make()->index(index), InstalledAppModel::IsSelectedRole)
                        .toBool());
        click(child(item(QStringLiteral("installedBox")), QStringLiteral("deleteButton")));
        // First the device has to lose the app, then the program's list has to follow.
        QTRY_VERIFY_WITH_TIMEOUT(!deviceAppList().contains(app.bundleId), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(installedRow(app.bundleId), -1, 20000);
    }

    // "下载中" with a waiting, a running, a failed and a paused download, and the ticker.
    void downloadingListShot()
    {
        // With a single slot the order below decides the states: the failing task ends and frees
        // the slot, the big one takes it, and whatever is started after that has to wait.
        ServiceSlot<Settings>::make()->setMaxDownloadingTaskCount(1);
        const QList<StoreApp> apps = m_catalog->apps();
        DownloadManager *manager = ServiceSlot<DownloadManager>::make();

        const QUuid failed = addDownload(apps.at(1), QStringLiteral("?status=500"));
        manager->startTask(failed);
        // The failure has to be complete before the next task starts, or the big download would
        // not get the only slot.
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(failed), 2, 20000);
        // A large package at 200 KB/s: still running when the picture is taken.
        const QUuid running =
            addDownloadFrom(apps.at(2), QStringLiteral("/file/big.ipa?size=8000000&rate=20000&interval=100"));
        // The size makes 400 portions of 20000 bytes, one every 100 ms, so the download lasts
        // about 40 seconds.
        manager->startTask(running);
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(running), 1, 20000);
        const QUuid waiting = addDownload(apps.at(3), QString());
        manager->startTask(waiting);
        const QUuid paused = addDownload(apps.at(4), QString());
        manager->startTask(paused);
        // Compared at once, without a wait: the slot is taken, so the task cannot have started.
        QCOMPARE(statusOf(waiting), 0);
        manager->pauseTask(paused.toString());
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(paused), 3, 10000);

        showSection(0);
        // Rows stand in the order in which the tasks were added: failed, running, waiting, paused.
        const QStringList rows = {"downloadingRow0", "downloadingRow1", "downloadingRow2", "downloadingRow3"};
        QTRY_VERIFY(item(rows.at(3)));
        // Progress, speed and remaining time each start from a placeholder, so the picture waits
        // until all three show real figures.
        QTRY_VERIFY_WITH_TIMEOUT(
            child(item(rows.at(1)), QStringLiteral("progressBar"))->property("progress").toInt() > 0, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(rowText(rows.at(1), QStringLiteral("speed")) != QLatin1String("0KB/S"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(rowText(rows.at(1), QStringLiteral("leftTime")) != QLatin1String("--:--:--"), 10000);
        QCOMPARE(rowText(rows.at(0), QStringLiteral("statusText")), QStringLiteral("下载失败"));
        QCOMPARE(rowText(rows.at(2), QStringLiteral("statusText")), QStringLiteral("等待中"));
        QCOMPARE(rowText(rows.at(3), QStringLiteral("statusText")), QStringLiteral("已暂停"));
        QCOMPARE(child(item(rows.at(0)), QStringLiteral("operationButton"))->property("buttonText").toString(),
                 QStringLiteral("重新下载"));
        QCOMPARE(child(item(rows.at(3)), QStringLiteral("operationButton"))->property("buttonText").toString(),
                 QStringLiteral("继续下载"));
        // A waiting row has no button to offer, in contrast to the failed and the paused one.
        QVERIFY(!rowShows(rows.at(2), QStringLiteral("operationButton")));
        QVERIFY(rowShows(rows.at(1), QStringLiteral("speed")));
        // The count takes in every listed task, including the failed and the paused one.
        QCOMPARE(rowText(QStringLiteral("sideItem0"), QStringLiteral("sideItemCount")), QStringLiteral("4"));

        // The status bar's ticker shows one of the tasks.
        QQuickItem *ticker = item(QStringLiteral("downloadStatusBar"));
        QVERIFY2(ticker, "the main view holds no item named downloadStatusBar");
        QTRY_VERIFY(!rowText(QStringLiteral("downloadStatusBar"), QStringLiteral("nameText")).isEmpty());
        QCOMPARE(rowText(QStringLiteral("downloadStatusBar"), QStringLiteral("countText")), QStringLiteral("4"));
        QVERIFY(child(ticker, QStringLiteral("progressLayer"))->isVisible());

        // One row selected.
        clickAt(item(rows.at(2)), QPointF(300, 30));
        const QString wrong = poll(QStringLiteral("appmanager-downloading"), [&](const QImage &shot) {
            // Each check returns an empty text when the colour fits, so the joined text is empty
            // only if all three do. Row 2 has the selection colour, while rows 1 and 0 show the
            // two alternating plain shades. The items are looked up again for each shot.
            return Screenshots::pixelIs(shot, shotPoint(item(rows.at(2)), QPointF(600, 5)), QColor("#FFDCB8"),
                                        kTolerance)
                + Screenshots::pixelIs(shot, shotPoint(item(rows.at(1)), QPointF(600, 5)), QColor("#EFEFEF"),
                                       kTolerance)
                + Screenshots::pixelIs(shot, shotPoint(item(rows.at(0)), QPointF(600, 5)), QColor("#F7F7F7"),
                                       kTolerance);
        });
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

        // Pausing and removing from the tool bar: the downloads stop and the list empties.
        QQuickItem *box = item(QStringLiteral("downloadingBox"));
        click(child(box, QStringLiteral("selectAllButton")));
        // The tool bar buttons act on the selection, so it has to be complete in the model before
        // the next click.
        QTRY_VERIFY(manager->tasksModel()->isSelectAll());
        click(child(box, QStringLiteral("pauseButton")));
        // Stopping a running transfer takes a moment and is waited for; the waiting task had
        // nothing to stop and is compared directly.
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(running), 3, 10000);
        QCOMPARE(statusOf(waiting), 3);
        click(child(box, QStringLiteral("deleteButton")));
        QTRY_COMPARE(manager->tasksModel()->rowCount(), 0);
        // The list being empty is not enough: the manager itself must have dropped the task whose
        // transfer was running.
        QTRY_VERIFY(!manager->task(running));
        // The settings object is shared, and the next test starts four downloads together.
        ServiceSlot<Settings>::make()->setMaxDownloadingTaskCount(6);
    }

    // "已下载" with a package to install, one whose install failed, one installed and one
    // being installed.
    void downloadedListShot()
    {
        const QList<StoreApp> apps = m_catalog->apps();
        DownloadManager *manager = ServiceSlot<DownloadManager>::make();
        // All four fit under the limit of six, so they load side by side and may finish in any
        // order.
        for (int i = 5; i <= 8; ++i)
            manager->startTask(addDownload(apps.at(i), QString()));
        for (int i = 5; i <= 8; ++i)
            waitForDownloaded(apps.at(i));

        showSection(1);
        // Works out the row again on each use, as its number depends on what else is in the list.
        auto rowName = [&](int app) { return QStringLiteral("downloadedRow%1").arg(downloadedRowOf(apps.at(app))); };

        // The model knows a package before the view has built its row, so the items are awaited
        // before anything is clicked.
        for (int i = 5; i <= 8; ++i)
            QVERIFY(waitFor(rowName(i)));
        // Installed.
        click(child(item(rowName(6)), QStringLiteral("installButton")));
        // This install has to finish before the next fault is set, or the fault could strike this
        // app instead.
        QTRY_COMPARE_WITH_TIMEOUT(downloadedStatus(downloadedRowOf(apps.at(6))), 3, 30000);
        // Failed: "重新安装".
        simControl<SimDevice_SetFaultFn>("SimDevice_SetFault")(kDevice, "installation_proxy", "failInstall", 1);
        click(child(item(rowName(7)), QStringLiteral("installButton")));
        // Waiting for the failure makes sure that the fault is used up by this app and does not
        // meet the next one.
        QTRY_COMPARE_WITH_TIMEOUT(downloadedStatus(downloadedRowOf(apps.at(7))), -200, 30000);
        // Held mid-install.
        simControl<SimDevice_SetFaultFn>("SimDevice_SetFault")(kDevice, "installation_proxy", "stallInstall", 2);
        click(child(item(rowName(8)), QStringLiteral("installButton")));
        // The install stays at this stage until the release at the end, so the picture can show
        // its progress.
        QTRY_COMPARE_WITH_TIMEOUT(downloadedStatus(downloadedRowOf(apps.at(8))), 2, 30000);

        // This package was not clicked, so it still offers a first install, while the failed one
        // below offers another try.
        QCOMPARE(child(item(rowName(5)), QStringLiteral("installButton"))->property("buttonText").toString(),
                 QStringLiteral("安装"));
        QCOMPARE(child(item(rowName(7)), QStringLiteral("installButton"))->property("buttonText").toString(),
                 QStringLiteral("重新安装"));
        QVERIFY(rowShows(rowName(6), QStringLiteral("installedMark")));
        QVERIFY(rowShows(rowName(8), QStringLiteral("installProgress")));

        // The install button is drawn in the skin's orange.
        QQuickItem *button = child(item(rowName(5)), QStringLiteral("installButton"));
        const QString wrong = poll(QStringLiteral("appmanager-downloaded"), [&](const QImage &shot) {
            // Samples near the button's left edge at half its height. Red has to exceed blue by
            // more than 40: a grey such as #F7F7F7 has a difference of 0 and fails, while #FFDCB8
            // has 255 - 184 = 71 and passes.
            return Screenshots::pixelHolds(
                shot, shotPoint(button, QPointF(6, button->height() / 2)),
                [](const QColor &c) { return c.red() > c.blue() + 40; }, "orange");
        });
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

        simControl<SimDevice_ReleaseFn>("SimDevice_Release")(kDevice);
        // The held install is seen through to its end, so that the next test starts with an idle
        // device.
        QTRY_COMPARE_WITH_TIMEOUT(downloadedStatus(downloadedRowOf(apps.at(8))), 3, 30000);
    }

    // "已安装" with the device's apps: one with a newer store version, one being uninstalled and
    // a selected one.
    void installedListShot()
    {
        showSection(2);
        QTRY_VERIFY_WITH_TIMEOUT(ServiceSlot<InstalledAppModel>::make()->isDataReady(), 20000);
        const int reader = installedRow(QStringLiteral("com.example.reader"));
        QVERIFY(reader >= 0);
        const QString readerRow = QStringLiteral("installedRow%1").arg(reader);
        // The button depends on the store's answer about newer versions, which can come later than
        // the row itself.
        QTRY_VERIFY_WITH_TIMEOUT(rowShows(readerRow, QStringLiteral("updateButton")), 20000);
        QCOMPARE(child(item(readerRow), QStringLiteral("updateButton"))->property("buttonText").toString(),
                 QStringLiteral("升级"));
        QCOMPARE(rowText(readerRow, QStringLiteral("latestVersion")), QStringLiteral("最新版本: 5.0"));

        // Uninstalling one app, its reply held by the device.
        const int chess = installedRow(QStringLiteral("com.example.chess"));
        const QString chessRow = QStringLiteral("installedRow%1").arg(chess);
        // Set before the delete click, so that the device holds its reply and the row stays in its
        // uninstalling state.
        simControl<SimDevice_SetFaultFn>("SimDevice_SetFault")(kDevice, "installation_proxy", "stall", 0);
        clickAt(item(chessRow), QPointF(300, 30));
        click(child(item(QStringLiteral("installedBox")), QStringLiteral("deleteButton")));
        QTRY_VERIFY_WITH_TIMEOUT(rowShows(chessRow, QStringLiteral("uninstallingIndicator")), 10000);

        // The held app is still listed, so row numbers found now remain right until the release
        // below.
        const int player = installedRow(QStringLiteral("com.example.player"));
        const QString playerRow = QStringLiteral("installedRow%1").arg(player);
        clickAt(item(playerRow), QPointF(300, 30));
        QTRY_VERIFY(ServiceSlot<InstalledAppModel>::make()
                        ->data(ServiceSlot<InstalledAppModel>::make()->index(player), InstalledAppModel::IsSelectedRole)
                        .toBool());

        const QString wrong = poll(QStringLiteral("appmanager-installed"), [&](const QImage &shot) {
            // The player's row has to show the selection colour. The reader's row is only checked
            // for not having it, because its plain shade depends on the place the device's list
            // gives it.
            return Screenshots::pixelIs(shot, shotPoint(item(playerRow), QPointF(600, 5)), QColor("#FFDCB8"),
                                        kTolerance)
                + Screenshots::pixelIsNot(shot, shotPoint(item(readerRow), QPointF(600, 5)), QColor("#FFDCB8"),
                                          kTolerance);
        });
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

        // Faults go first and the held reply second, so that no further request is stalled once
        // the device carries on.
        simControl<SimDevice_ClearFaultsFn>("SimDevice_ClearFaults")(kDevice);
        simControl<SimDevice_ReleaseFn>("SimDevice_Release")(kDevice);
        // The row disappears only when the device's reply has arrived, which also proves that the
        // uninstall was completed.
        QTRY_COMPARE_WITH_TIMEOUT(installedRow(QStringLiteral("com.example.chess")), -1, 20000);
    }

    // "升级" on a row: the store's newer package is downloaded and installed over the app, and
    // the row shows the one current version.
    void updateFromTheInstalledList()
    {
        showSection(2);
        const QString readerRow =
            QStringLiteral("installedRow%1").arg(installedRow(QStringLiteral("com.example.reader")));
        QTRY_VERIFY_WITH_TIMEOUT(rowShows(readerRow, QStringLiteral("updateButton")), 20000);
        click(child(item(readerRow), QStringLiteral("updateButton")));
        // The newer-version text goes away once the installed version has caught up. The limit
        // covers both the download and the install.
        QTRY_VERIFY_WITH_TIMEOUT(!rowShows(readerRow, QStringLiteral("latestVersion")), 60000);
        QVERIFY(!rowShows(readerRow, QStringLiteral("updateButton")));
        // Confirms on the device itself that the new version has arrived.
        QTRY_VERIFY_WITH_TIMEOUT(deviceAppList().contains(QStringLiteral("5.0")), 20000);
    }
};

// Provides main() with an application object. The generated moc code is included below because the
// test class is declared in a source file and not in a header.
QTEST_MAIN(TestAppManagerWindow)
#include "tst_appmanagerwindow.moc"
