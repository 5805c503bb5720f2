/*
 * Each test gets a newly built main window and drives it by its public calls, its tray icon's
 * signals and its QML engines, then checks window state, dialogs, saved files and web requests.
 * The services are fetched through ServiceSlot, so a test prepares a setting or reads a model
 * there while the action itself goes through the window. Message boxes are recorded rather than
 * shown wherever a RecordingPresenter is in place, and tests that need the web side point
 * TESSALY_API_URL at a local server before they act. Results that depend on the window system or
 * the network are awaited with QTRY macros; a plain check means the result must be there when the
 * call returns.
 */
#include "downloadedappmodel.h"
#include "downloadmanager.h"
#include "downloadtask.h"
#include "downloadtaskslistmodel.h"
#include "droparea.h"
#include "installedappmodel.h"
#include "ipabuilder.h"
#include "ipainstalllistmodel.h"
#include "localstoreserver.h"
#include "mainwindow.h"
#include "mobiledevicebridge.h"
#include "mobiledevicemanager.h"
#include "recordingpresenter.h"
#include "serviceslot.h"
#include "settings.h"
#include "storecatalog.h"
#include "trayicon.h"
#include "updatesoftware.h"
#include "userinfogatherer.h"
#include "vdeviceinfo.h"

#include <QAction>
#include <QDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWidget>
#include <QScreen>
#include <QSessionManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class TestMainWindow : public QObject
{
    Q_OBJECT

private:
    // Owned by this class: init() makes it and cleanup() deletes it. A test that deletes it early
    // must also set it to null, because cleanup() deletes it again and that is harmless only for a
    // null pointer.
    MainWindow *m_window = nullptr;

    // A file that cannot be opened reads as empty, so a caller's contains() check fails for a
    // missing file just as it does for wrong content.
    static QByteArray readAll(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The folder comes from the live Settings service. cleanup() spells the path out from the
    // standard location instead and so needs no service once the window is deleted.
    QString settingsFile() const
    {
        return ServiceSlot<Settings>::make()->dataFolder() + QStringLiteral("/settings.xml");
    }

    // Finds a menu entry by its exact visible text, or gives null. Callers trigger the result at
    // once, so the texts they pass must match the menu's word for word.
    QAction *trayAction(const QString &text) const
    {
        for (QAction *action : m_window->trayMenu()->actions()) {
            if (action->text() == text)
                return action;
        }
        return nullptr;
    }

    // What the tray icon reports, at `at` on the tray's clock.
    void clickTray(qint64 at, QSystemTrayIcon::ActivationReason reason = QSystemTrayIcon::Trigger)
    {
        // The time is set before the signal goes out, because the clock that trayActivation()
        // gives the tray returns whatever m_trayNow holds when the tray asks.
        m_trayNow = at;
        emit m_window->trayIcon()->activated(reason);
    }
    // Not reset between tests. Callers pass this value plus a step, so the tray's clock only ever
    // moves forward.
    qint64 m_trayNow = 0;

private slots:
    void init()
    {
        m_window = new MainWindow;
        m_window->move(100, 100);
        m_window->show();
        // Positions and the minimised state depend on the window system, so the test body must not
        // start before the window is really on the screen. A timeout here fails the test without
        // running its body.
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
    }
    void cleanup()
    {
        // The window goes before the file: a settings file written while it is being destroyed is
        // then removed too and cannot colour the next test.
        delete m_window;
        m_window = nullptr;
        QFile::remove(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                      + QStringLiteral("/Varnel/Quillon/settings.xml"));
    }

    void geometry()
    {
        const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(m_window->size(), QSize(960, 600));
        QCOMPARE(m_window->minimumSize(), QSize(960, 600));
        // A work area smaller than the minimum still leaves the window at its minimum.
        const QSize maxSize = work.size().expandedTo(QSize(960, 600));
        QCOMPARE(m_window->maximumSize(), maxSize);

        // resizeWindow() takes a change in size, not a size, and clamps the result: 960 x 600 less
        // 50 each way stays 960 x 600, and adding 100000 stops at the maximum.
        m_window->resizeWindow(-50, -50);
        QCOMPARE(m_window->size(), QSize(960, 600));
        m_window->resizeWindow(100000, 100000);
        QCOMPARE(m_window->size(), maxSize);
        m_window->resizeWindow(-100000, -100000);

        // Where the work area allows, the window is now 1000 x 630. The restore further down
        // therefore shows that normalWindow() brings back the old position but the size 960 x 600,
        // not the size from before maximising.
        m_window->resizeWindow(40, 30);
        const QPoint before = m_window->pos();
        m_window->maxWindow();
        QVERIFY(m_window->isWindowMax());
        QCOMPARE(m_window->pos(), work.topLeft());
        QCOMPARE(m_window->size(), maxSize);
        // A maximised window must ignore moves; otherwise a drag would pull it off the corner of
        // the work area.
        m_window->moveWindow(10, 10);
        QCOMPARE(m_window->pos(), work.topLeft());
        m_window->normalWindow();
        QVERIFY(!m_window->isWindowMax());
        QCOMPARE(m_window->pos(), before);
        QCOMPARE(m_window->size(), QSize(960, 600));
        // The same call works again after the restore, and its arguments are offsets from the
        // present position.
        m_window->moveWindow(7, -3);
        QCOMPARE(m_window->pos(), before + QPoint(7, -3));

        m_window->setCursorShape(1);
        QCOMPARE(m_window->cursor().shape(), Qt::PointingHandCursor);
        // 3 arrives while the hand is showing and must leave it there; the 2 after it shows that
        // the cursor can still change.
        m_window->setCursorShape(3);
        QCOMPARE(m_window->cursor().shape(), Qt::PointingHandCursor);
        m_window->setCursorShape(2);
        QCOMPARE(m_window->cursor().shape(), Qt::SizeFDiagCursor);
    }

    void contextPropertiesAndFont()
    {
        QQmlContext *context = m_window->mainView()->rootContext();
        // An unknown name gives an invalid variant and so a null pointer, which makes a missing
        // property fail the comparison. Comparing pointers proves that QML sees the very objects
        // the C++ side uses.
        const auto object = [&](const char *name) {
            return context->contextProperty(QString::fromLatin1(name)).value<QObject *>();
        };
        QCOMPARE(object("window"), m_window);
        QCOMPARE(object("settings"), ServiceSlot<Settings>::make());
        QCOMPARE(object("downloadManager"), ServiceSlot<DownloadManager>::make());
        QCOMPARE(object("downloadingTasksModel"), ServiceSlot<DownloadManager>::make()->tasksModel());
        QCOMPARE(object("ipaInstallInfoModel"), ServiceSlot<IPAInstallListModel>::make());
        QCOMPARE(object("mobileDeviceManager"), ServiceSlot<MobileDeviceManager>::make());
        QCOMPARE(object("devInfo"), ServiceSlot<MobileDeviceManager>::make()->deviceInfo());
        QCOMPARE(object("installedAppModel"), ServiceSlot<InstalledAppModel>::make());
        QCOMPARE(object("downloadedAppModel"), ServiceSlot<DownloadedAppModel>::make());
        QCOMPARE(object("userInfo"), ServiceSlot<UserInfoGatherer>::make());
        QVERIFY(qobject_cast<QWidget *>(object("webWidget")));
        // The root object is null when the main QML failed to load, which the context properties
        // alone would not reveal.
        QVERIFY(m_window->mainView()->rootObject());

        // The first family of the preference list that this machine has, else the system's.
        const QStringList families = QFontDatabase::families();
        // The order of the candidates decides, not the order of the installed families: a machine
        // with both Noto Sans CJK SC and WenQuanYi Micro Hei must end up with Noto Sans CJK SC.
        QString expected = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
        for (const char *candidate :
             {"微软雅黑", "Microsoft YaHei", "Noto Sans CJK SC", "WenQuanYi Micro Hei", "宋体"}) {
            if (families.contains(QString::fromUtf8(candidate))) {
                expected = QString::fromUtf8(candidate);
                break;
            }
        }
        QCOMPARE(m_window->fontFamily(), expected);
        // Read once more by property name, which is how QML gets at it.
        QCOMPARE(m_window->property("fontFamily").toString(), expected);
        // With a CJK family installed (as the set-up does), the chosen one draws Chinese.
        if (expected != QFontDatabase::systemFont(QFontDatabase::GeneralFont).family())
            QVERIFY(QFontMetrics(QFont(expected)).inFont(QChar(0x4E0B)));
    }

    // The statistics object and the drop area type reach the main view.
    void userInfoAndDropArea()
    {
        QQmlContext *context = m_window->mainView()->rootContext();
        QCOMPARE(context->contextProperty(QStringLiteral("userInfo")).value<QObject *>(),
                 ServiceSlot<UserInfoGatherer>::make());
        // Compiling a small inline document that imports CustomItem 1.0 shows that the type is
        // registered. If it is not, create() gives null and the check prints the component's error
        // text.
        QQmlComponent component(m_window->mainView()->engine());
        component.setData("import QtQuick\nimport CustomItem 1.0\nDropArea { }\n", QUrl());
        // The caller owns what create() returns, hence the unique_ptr.
        std::unique_ptr<QObject> item(component.create(context));
        QVERIFY2(qobject_cast<DropArea *>(item.get()), qPrintable(component.errorString()));
    }

    // A start without arguments asks about a newer client; the window hides only for an
    // updater that really runs (here its digest does not match, so nothing runs).
    void startWithoutArgumentsOffersUpdate()
    {
        LocalStoreServer server;
        auto *catalog = new StoreCatalog(&server);
        catalog->setClientVersion(QStringLiteral("1.0.5.0"));
        catalog->setUpdaterDigest(QString(64, QLatin1Char('0')));
        QVERIFY(server.listen());
        // The address has to be in the environment before handleCommandLine() runs, since the
        // update question is asked during that call.
        qputenv("TESSALY_API_URL", server.baseUrl().toEncoded());
        QList<QUrl> opened;
        // Collects the pages that would be opened, so no browser starts on the test machine.
        UpdateSoftware::setPageOpener([&opened](const QUrl &url) { opened << url; });
        RecordingPresenter boxes(true);

        m_window->handleCommandLine({QStringLiteral("quillon")});

        // Undone before the first check, because a failing QCOMPARE leaves the function at once
        // and would carry the address into later tests. The opener must go as well: it refers to
        // the local list `opened`.
        qunsetenv("TESSALY_API_URL");
        UpdateSoftware::setPageOpener(nullptr);
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes.first().content, QStringLiteral("发现新版本客户端，是否现在升级？"));
        // The question was answered with yes, so the updater is fetched exactly once; as it does
        // not run, one page is opened instead and the window stays in view.
        QCOMPARE(server.requests("GET", QStringLiteral("/ZEZuzUpdate/Upgrade.exe")).size(), 1);
        QCOMPARE(opened.size(), 1);
        QVERIFY(m_window->isVisible());
        QVERIFY(!m_window->isMinimized());
    }

    void quitWindowMinimisesAndWritesNothing()
    {
        ServiceSlot<Settings>::make()->setIsMinimizeWhenExit(true);
        m_window->quitWindow();
        // Minimising is not quitting, so the settings must not be saved on this path.
        QVERIFY(!QFileInfo::exists(settingsFile()));
        // No tray here: the window is minimised, never hidden where nobody can reach it.
        QVERIFY(m_window->isVisible());
        // Polled because the window manager reports the new state in its own time.
        QTRY_VERIFY(m_window->isMinimized());
    }

    void everyQuitPathSavesOnce_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("quitApp") << "quitApp";
        QTest::newRow("quitWindow") << "quitWindow";
        QTest::newRow("tray quit") << "tray";
        QTest::newRow("window manager close") << "close";
    }
    void everyQuitPathSavesOnce()
    {
        QFETCH(QString, path);
        // Set just before the quit, so finding it in the file shows that the live settings were
        // saved. The quitWindow row depends on minimise-on-exit being off; with it on, as in the
        // test above, nothing would be written.
        ServiceSlot<Settings>::make()->setClientUpdateSetting(2);
        if (path == QLatin1String("quitApp"))
            m_window->quitApp();
        else if (path == QLatin1String("quitWindow"))
            m_window->quitWindow();
        else if (path == QLatin1String("tray"))
            trayAction(QStringLiteral("退出"))->trigger();
        else
            m_window->close();
        // Checked without waiting: on each of the four paths the file must be complete by the time
        // the call returns, as the program may end right after it.
        QVERIFY(QFileInfo::exists(settingsFile()));
        QFile file(settingsFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("<ClientUpdateSetting>2</ClientUpdateSetting>"));
        file.close();

        // A second way out after the first saves nothing again.
        QFile::remove(settingsFile());
        m_window->quitApp();
        QVERIFY(!QFileInfo::exists(settingsFile()));
    }

    // A quit hides every window of the program at once and posts the time log then: the
    // services stop afterwards with nothing on the screen, and the log is not posted twice.
    void quitHidesEveryWindowFirst()
    {
        LocalStoreServer server;
        new StoreCatalog(&server);
        QVERIFY(server.listen());
        qputenv("TESSALY_API_URL", server.baseUrl().toEncoded());
        // Both hosts are shown directly, since only their visibility matters here and not their
        // content.
        m_window->dialogHost()->show();
        m_window->installerHost()->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window->installerHost()));

        m_window->quitApp();
        // The windows must be gone when quitApp() returns, whereas the time log travels over the
        // network and is awaited.
        QVERIFY(!m_window->isVisible());
        QVERIFY(!m_window->dialogHost()->isVisible());
        QVERIFY(!m_window->installerHost()->isVisible());
        QTRY_COMPARE(server.requests("POST", QStringLiteral("/API/TimeLog.ashx")).size(), 1);

        // The window is destroyed while the address still points at this server, so a second post
        // made during destruction would arrive here and be counted. Clearing the variable first
        // would hide it.
        delete m_window;
        m_window = nullptr;
        qunsetenv("TESSALY_API_URL");
        QCOMPARE(server.requests("POST", QStringLiteral("/API/TimeLog.ashx")).size(), 1);
    }

    // A session manager's save request (a checkpoint, or a logout that is then cancelled)
    // writes the three state files and leaves the program as it was: downloads still start,
    // and the real quit later still saves.
    void sessionSaveRequestOnlyWrites()
    {
        const QString folder = ServiceSlot<Settings>::make()->dataFolder();
        const QStringList files = {settingsFile(), folder + QStringLiteral("/DownloadTasks.xml"),
                                   folder + QStringLiteral("/DownloadedAppInfos.xml")};
        // Removed beforehand, so that a file found afterwards can only come from this save
        // request.
        for (const QString &file : files)
            QFile::remove(file);
        ServiceSlot<Settings>::make()->setClientUpdateSetting(2);
        // The handler never looks at the session manager, which only the platform can make.
        alignas(QSessionManager) unsigned char storage[sizeof(QSessionManager)] = {};
        // Emitting the signal runs the window's handler before the next statement, so the files
        // can be checked straight away.
        emit static_cast<QGuiApplication *>(QCoreApplication::instance())
            ->commitDataRequest(*reinterpret_cast<QSessionManager *>(storage));
        for (const QString &file : files)
            QVERIFY2(QFileInfo::exists(file), qPrintable(file));
        QVERIFY(readAll(settingsFile()).contains("<ClientUpdateSetting>2</ClientUpdateSetting>"));

        DownloadManager *downloads = ServiceSlot<DownloadManager>::make();
        QVERIFY(!downloads->isQuitting());
        // No server has to answer at this address. The status is read right after startTask(),
        // before the event loop can report a failed connection; the empty waiting queue shows the
        // task was started and not put off.
        const QUuid uuid = downloads->addTask(QUrl(QStringLiteral("http://127.0.0.1:9/file/a.ipa")));
        downloads->startTask(uuid);
        QCOMPARE(downloads->task(uuid)->status(), int(DownloadTask::Downloading));
        QVERIFY(downloads->waitingQueue().isEmpty());

        QFile::remove(settingsFile());
        // A different value from the first save, so the content found below belongs to the real
        // quit.
        ServiceSlot<Settings>::make()->setClientUpdateSetting(1);
        m_window->quitApp();
        QVERIFY(readAll(settingsFile()).contains("<ClientUpdateSetting>1</ClientUpdateSetting>"));
        QVERIFY(downloads->isQuitting());
    }

    void folderChooser()
    {
        Settings *settings = ServiceSlot<Settings>::make();
        const QString before = settings->ipaSavingPath();
        QSignalSpy spy(settings, &Settings::ipaSavingPathChanged);
        QString caption;
        // Stands in for the system's folder dialog. An empty string means the user cancelled: the
        // saved path must stay as it is and no change signal may go out.
        m_window->setFolderChooser([&](QWidget *, const QString &c, const QString &) {
            caption = c;
            return QString();
        });
        m_window->openFileDialog();
        QCOMPARE(caption, QStringLiteral("选择路径"));
        QCOMPARE(settings->ipaSavingPath(), before);
        QCOMPARE(spy.count(), 0);
        m_window->setFolderChooser(
            [](QWidget *, const QString &, const QString &) { return QStringLiteral("/tmp/x"); });
        m_window->openFileDialog();
        // The path is taken as given, and the spy's total of one covers both calls, so only the
        // accepted choice was announced.
        QCOMPARE(settings->ipaSavingPath(), QStringLiteral("/tmp/x"));
        QCOMPARE(spy.count(), 1);
    }

    void dialogHost()
    {
        QDialog *host = m_window->dialogHost();
        // 7 matches no dialog: the host window still appears but holds no view.
        m_window->showDialog(0, 0, 7);
        QVERIFY(host->isVisible());
        QVERIFY(!m_window->dialogView());
        host->hide();

        m_window->showDialog(30, 40, 0);
        // A QPointer turns null when its object is destroyed, which is how the check further down
        // sees that showing another dialog has already deleted the first view.
        QPointer<QQuickWidget> first = m_window->dialogView();
        QVERIFY(first);
        // Offsets count from the main window's position: with the window at 100, 100 the dialog
        // lands at 130, 140.
        QCOMPARE(host->pos(), m_window->pos() + QPoint(30, 40));
        m_window->showDialog(50, 60, 1);
        QVERIFY(first.isNull());
        QVERIFY(m_window->dialogView());
        QCOMPARE(host->pos(), m_window->pos() + QPoint(50, 60));
        // moveDialog() shifts from the present place, so 50, 60 moved by -5, 5 becomes 45, 65.
        m_window->moveDialog(-5, 5);
        QCOMPARE(host->pos(), m_window->pos() + QPoint(45, 65));
        host->hide();
    }

    void installerHost()
    {
        QDialog *host = m_window->installerHost();
        // Without a parent the installer is a window of its own, and Qt neither keeps it above the
        // main window nor deletes it along with it.
        QVERIFY(!host->parent());
        m_window->showInstaller();
        QVERIFY(host->isVisible());
        QCOMPARE(host->pos(), m_window->pos() + QPoint(185, 112));
        QQuickWidget *view = m_window->installerView();
        QVERIFY(view);
        // Showing the installer again keeps the same view, unlike the dialog host, which replaces
        // its view.
        m_window->showInstaller();
        QCOMPARE(m_window->installerView(), view);
        // The cancel flag is shared by the whole program, so it is cleared first; finding it set
        // afterwards is then due to the quit alone.
        clearTransferCancel();
        // Calls the slot by name, so it need not be public. If the name no longer matched, the
        // host would stay visible and the next check would fail.
        QMetaObject::invokeMethod(m_window, "handleInstallerQuit");
        QVERIFY(!host->isVisible());
        QVERIFY(isTransferCancelRequested()); // an upload in progress stops
    }

    // Each installer's own quit (its QML calling Qt.quit()): the batch installer's stops the
    // upload and closes the host; the single installer's only closes the host.
    void installerQuit_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("cancels");
        QTest::newRow("batch installer") << 1 << true;
        QTest::newRow("single installer") << 0 << false;
    }
    void installerQuit()
    {
        QFETCH(int, type);
        QFETCH(bool, cancels);
        QDialog *host = m_window->installerHost();
        m_window->showInstaller(10, 20, type);
        // Shown explicitly as well, so that for both types the host is known to be visible before
        // the quit closes it.
        host->show();
        QVERIFY(host->isVisible());
        QVERIFY(m_window->installerView());
        clearTransferCancel();
        // This is the signal Qt.quit() raises on the engine that runs the QML, so no button in the
        // installer has to be found and pressed.
        emit m_window->installerView()->engine()->quit();
        QVERIFY(!host->isVisible());
        QCOMPARE(isTransferCancelRequested(), cancels);
    }

    void trayMenu()
    {
        QStringList texts;
        // Separators are noted as "-", so the comparison covers their place in the menu too.
        for (QAction *action : m_window->trayMenu()->actions())
            texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
        QCOMPARE(texts, QStringList({"最小化", "最大化", "还原", "-", "退出"}));

        trayAction(QStringLiteral("最大化"))->trigger();
        QVERIFY(m_window->isWindowMax());
        QCOMPARE(m_window->geometry().size(),
                 QGuiApplication::primaryScreen()->availableGeometry().size().expandedTo(QSize(960, 600)));
        // This entry brings the window back into view but does not undo maximising; normalWindow()
        // is the call for that.
        trayAction(QStringLiteral("还原"))->trigger();
        QVERIFY(m_window->isWindowMax());
        QVERIFY(m_window->isVisible());

        // Without a tray, "minimise to tray" must leave a way back.
        trayAction(QStringLiteral("最小化"))->trigger();
        QVERIFY(m_window->isVisible());
        QTRY_VERIFY(m_window->isMinimized());
    }

    void trayActivation()
    {
        TrayIcon *tray = m_window->tray();
        // With a clock under the test's control, the gaps between clicks are exact and nothing has
        // to sleep.
        tray->setClock([this] { return m_trayNow; });
        tray->setDoubleClickInterval(400);
        // Two clicks at most the interval apart (a D-Bus tray's), or a click and Qt's own double
        // click (the X tray's).
        const auto doubleClick = [this](bool qts = false) {
            // The step of 1000 is well over the interval of 400, so this click starts a new pair
            // and cannot join the one before.
            clickTray(m_trayNow + 1000);
            // A gap of exactly 400 must still count as a double click; the loop further down uses
            // 401, the first gap that must not.
            clickTray(m_trayNow + (qts ? 1 : 400), qts ? QSystemTrayIcon::DoubleClick : QSystemTrayIcon::Trigger);
        };

        // Shown -> hidden (minimised here, with no tray); minimised -> normal and active. Twice
        // each way.
        for (int round = 0; round < 4; ++round) {
            // Even rounds send two plain clicks, odd rounds a click followed by Qt's own double
            // click, so both kinds are tried for hiding and for showing.
            doubleClick(round % 2);
            QTRY_VERIFY(m_window->isMinimized());
            doubleClick(round % 2);
            QTRY_VERIFY(!m_window->isMinimized());
            QVERIFY(m_window->isVisible());
        }

        // Clicks further apart than the interval, the context click and a middle click do
        // nothing, shown or minimised; nor does a third click right after a double click.
        for (const bool minimised : {false, true}) {
            if (minimised) {
                m_window->showMinimized();
                QTRY_VERIFY(m_window->isMinimized());
            }
            for (const auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::Trigger, QSystemTrayIcon::Context,
                                      QSystemTrayIcon::MiddleClick}) {
                // The first two entries are plain clicks 401 apart, which would toggle the window
                // if the limit were any looser.
                clickTray(m_trayNow + 401, reason);
                QCOMPARE(m_window->isMinimized(), minimised);
                QVERIFY(m_window->isVisible());
            }
        }
        // The loop leaves the window minimised, so this double click restores it. Were the next
        // click, 1 later, paired with the second one here, the window would be minimised again.
        doubleClick();
        QTRY_VERIFY(!m_window->isMinimized());
        clickTray(m_trayNow + 1);
        QVERIFY(!m_window->isMinimized());
        QVERIFY(m_window->isVisible());

        // Hidden (as by a tray elsewhere): a double click shows it.
        m_window->hide();
        // The pair starts 1000 after the lone third click, so that click cannot become part of it.
        doubleClick();
        QVERIFY(m_window->isVisible());
        QTRY_VERIFY(!m_window->isMinimized());
    }

    void commandLine()
    {
        QTemporaryDir dir;
        const QString sound = dir.filePath(QStringLiteral("sound.ipa"));
        // The upper-case ending checks that the extension is recognised whatever its case.
        const QString damaged = dir.filePath(QStringLiteral("damaged.IPA"));
        // A real archive with a single small entry is enough for the package to count as sound.
        QVERIFY(IpaBuilder().add("Payload/A.app/Info.plist", "<plist/>").write(sound));
        QFile file(damaged);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a zip");
        file.close();

        RecordingPresenter boxes;
        // Neither name ends in .ipa; "a.ipa.bak" merely contains it. Arguments without a package
        // put the window out of the way and show no box, unlike a start without arguments, which
        // asks about an update.
        m_window->handleCommandLine(
            {QStringLiteral("quillon"), QStringLiteral("notes.txt"), QStringLiteral("a.ipa.bak")});
        QTRY_VERIFY(m_window->isMinimized() || !m_window->isVisible());
        QCOMPARE(boxes.boxes.size(), 0);

        // Named twice (once through "."): one package, as a second start's message takes it.
        m_window->handleCommandLine(
            {QStringLiteral("quillon"), damaged, sound, dir.filePath(QStringLiteral("./sound.ipa"))});
        // One box names the damaged package, and the sound one is still queued: a bad file does
        // not hold up the others.
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes.at(0).title, QStringLiteral("安装"));
        QCOMPARE(boxes.boxes.at(0).content, QStringLiteral("下列IPA安装包已损坏:\n") + damaged + QLatin1Char('\n'));
        QCOMPARE(boxes.boxes.at(0).style, 0);
        QCOMPARE(ServiceSlot<IPAInstallListModel>::make()->rowCount(), 1);
        QVERIFY(ServiceSlot<IPAInstallListModel>::make()->containsPath(sound));
        QVERIFY(m_window->installerHost()->isVisible());

        // The route for a single package has its own message, without the path.
        m_window->AddInstallTask(damaged);
        QCOMPARE(boxes.boxes.size(), 2);
        QCOMPARE(boxes.boxes.at(1).content, QStringLiteral("IPA文件已损坏！"));
        // Unlike the command line, this route does not merge repeats: the same path gives a second
        // row.
        m_window->AddInstallTask(sound);
        QCOMPARE(boxes.boxes.size(), 2);
        QCOMPARE(ServiceSlot<IPAInstallListModel>::make()->rowCount(), 2);
    }

    void settingsDeletedLastAndNeverRecreated()
    {
        delete m_window;
        m_window = nullptr;
        // Code that asks for the settings after the window has gone must still get a usable
        // object. Nothing in this test set the values below, so they are the ones a caller meets
        // when no choice was made.
        Settings *late = ServiceSlot<Settings>::make();
        QVERIFY(late);
        QCOMPARE(late->maxDownloadingTaskCount(), 6);
        QVERIFY(late->isInstallAfterDownload());
        QVERIFY(!late->isDeleteIPAAfterInstalled());
    }
};

// Supplies main() with an application object that can show widgets. The moc file has to be
// included below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
