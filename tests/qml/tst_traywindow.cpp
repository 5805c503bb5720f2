// The main window, its tray icon, dialogs, message boxes and installer on a real desktop: an X
// screen of its own (xvfb-run) with a window manager whose panel has a task list and a system
// tray. The window is taken through minimise, restore, hide and show as a user does it (clicks
// on the tray icon, the task list's restore), and what the window manager did is read back from
// the X server (map state, WM_STATE, _NET_WM_STATE), never assumed from Qt's own state.

#include "localstoreserver.h"
#include "mainwindow.h"
#include "msgbox.h"
#include "newestbox.h"
#include "qmlwarnings.h"
#include "screenshots.h"
#include "serviceslot.h"
#include "settings.h"
#include "storecatalog.h"
#include "trayicon.h"
#include "xdesktop.h"

#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSignalSpy>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <QtTest>

#include <functional>

namespace {
constexpr int kWaitMs = 20000;
constexpr int kTrayDoubleClickMs = 400;

bool orange(const QColor &c)
{
    return c.red() > 190 && c.green() > 70 && c.green() < 190 && c.blue() < 90;
}
}

class TestTrayWindow : public QObject
{
    Q_OBJECT

    MainWindow *m_window = nullptr;
    LocalStoreServer m_store;
    XDesktop m_desktop;
    bool m_windowBeforeDesktop = false;
    qint64 m_trayNow = 0; // the tray's clock, moved by the test

    WId mainId() const { return m_window->winId(); }
    QPoint trayPoint() const { return m_window->trayIcon()->geometry().center(); }

    QAction *trayAction(const QString &text) const
    {
        for (QAction *action : m_window->trayMenu()->actions()) {
            if (action->text() == text)
                return action;
        }
        return nullptr;
    }

    // The window is on the screen as the user left it before: normal and viewable, and active
    // (or the dialog open over it, `active`).
    QString mainWindowBack(QWidget *active = nullptr) const
    {
        const WId activeId = active ? active->winId() : mainId();
        if (!QTest::qWaitFor([this] { return XDesktop::onScreen(mainId()); }, kWaitMs))
            return QStringLiteral("the main window is not on the screen: WM_STATE %1, _NET_WM_STATE %2")
                .arg(XDesktop::wmState(mainId()), XDesktop::property(mainId(), "_NET_WM_STATE"));
        if (!QTest::qWaitFor([&] { return XDesktop::activeWindow() == activeId && !m_window->isMinimized(); }, kWaitMs))
            return QStringLiteral("the main window is on the screen but not active: the active window is %1, Qt's %2")
                .arg(XDesktop::hex(XDesktop::activeWindow()))
                .arg(QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "none");
        return QString();
    }

    bool mainWindowInTray() const
    {
        return QTest::qWaitFor([this] { return !m_window->isVisible() && XDesktop::withdrawn(mainId()); }, kWaitMs);
    }

    bool mainWindowMinimised() const
    {
        return QTest::qWaitFor([this] { return XDesktop::wmState(mainId()) == QLatin1String("Iconic"); }, kWaitMs);
    }

    // A double click on the tray icon's own window in the tray. Sent to it directly: two clicks
    // sent through the X server can reach it too far apart on a busy machine to make one.
    bool doubleClickTray() const
    {
        QWidget *icon = nullptr;
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top->objectName() == QLatin1String("QSystemTrayIconSys") && top->isVisible())
                icon = top;
        }
        if (!icon)
            return false;
        QTest::mouseDClick(icon, Qt::LeftButton);
        return true;
    }

    // Runs `look` once the newest message box is on the screen, inside its wait.
    void whileBoxShows(std::function<void(MsgBox *)> look)
    {
        QTimer::singleShot(0, m_window, [this, look] {
            MsgBox *box = nullptr;
            (void)QTest::qWaitFor(
                [&] {
                    box = newestBox(m_window);
                    return box && XDesktop::onScreen(box->winId());
                },
                kWaitMs);
            look(box);
        });
    }

    void openWindow()
    {
        delete m_window;
        m_window = new MainWindow;
        m_window->setWindowTitle(QStringLiteral("Tessaly"));
        m_window->move(60, 40);
        // Whether two clicks on the icon are one gesture is for the tray's clock to say, which
        // only the test moves, not for how far apart the X server delivers them.
        m_window->tray()->setClock([this] { return m_trayNow; });
        m_window->tray()->setDoubleClickInterval(kTrayDoubleClickMs);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        QTRY_VERIFY_WITH_TIMEOUT(XDesktop::onScreen(mainId()), kWaitMs);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "run under xvfb-run with the xcb platform");
        // Qt pairs no clicks from the X server into a double click of its own: the desktop's
        // interval and the machine's load would decide it.
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(0);
        const QString missing = XDesktop::missingTools();
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("missing (tools/setup.sh installs them): ") + missing));
        new StoreCatalog(&m_store);
        QVERIFY(m_store.listen());
        qputenv("TESSALY_STORE_URL", m_store.baseUrl().toString().toUtf8());
        qputenv("TESSALY_API_URL", m_store.baseUrl().toString().toUtf8());
        // The program starts before the desktop's tray, as it does at logon.
        QVERIFY(m_desktop.start(false));
        openWindow();
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    }
    void cleanupTestCase()
    {
        delete m_window;
        m_desktop.stop();
    }
    void init()
    {
        QmlWarnings::failOnQmlWarnings();
        // Every case but the first runs on the desktop with a tray (also when run alone).
        if (QTest::currentTestFunction() != QByteArrayLiteral("trayAppearingLater") && !m_desktop.hasTray()) {
            QVERIFY(m_desktop.start(true));
            m_windowBeforeDesktop = true;
        }
        // A window manager that starts takes the windows already there as strangers: it does
        // not minimise their dialogs with them. Every case but the first has a window that
        // came after the desktop, as every window does on a desktop that is up.
        if (QTest::currentTestFunction() != QByteArrayLiteral("trayAppearingLater")
            && std::exchange(m_windowBeforeDesktop, false)) {
            openWindow();
            QTRY_VERIFY_WITH_TIMEOUT(!m_window->trayIcon()->geometry().isEmpty(), kWaitMs);
        }
    }

    // Without a tray there is nothing to hide into: closing to the tray minimises instead. Once
    // the panel with its tray starts, the icon appears in it and hiding to it is possible.
    void trayAppearingLater()
    {
        ServiceSlot<Settings>::make()->setIsMinimizeWhenExit(true);
        m_window->quitWindow();
        QVERIFY(m_window->isVisible());
        QVERIFY2(mainWindowMinimised(), "closing without a tray did not minimise the window");
        QVERIFY(XDesktop::activate(mainId()));
        QTRY_VERIFY_WITH_TIMEOUT(XDesktop::onScreen(mainId()), kWaitMs);

        // The panel with its tray starts.
        QVERIFY(m_desktop.start(true));
        m_windowBeforeDesktop = true;
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), kWaitMs);
        QVERIFY2(QTest::qWaitFor([this] { return !m_window->trayIcon()->geometry().isEmpty(); }, kWaitMs),
                 "the tray icon never docked into the tray that appeared");
        QString wrong = Screenshots::poll(QStringLiteral("tray_icon"), QRect(), [this](const QImage &shot) {
            // The glyph's orange somewhere in the icon.
            const QRect icon = m_window->trayIcon()->geometry();
            for (int y = icon.top(); y <= icon.bottom(); ++y) {
                for (int x = icon.left(); x <= icon.right(); ++x) {
                    if (orange(shot.pixelColor(x, y)))
                        return QString();
                }
            }
            return QStringLiteral("no orange in the tray icon's place");
        });
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        QVERIFY(XDesktop::onScreen(mainId()));

        // Closed to the tray: gone from the screen and the task list, back with a double click.
        m_window->quitWindow();
        QVERIFY2(mainWindowInTray(), "closing to the tray did not hide the window");
        QVERIFY(doubleClickTray());
        wrong = mainWindowBack();
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        ServiceSlot<Settings>::make()->setIsMinimizeWhenExit(false);
    }

    // The window's own minimise, the task list's restore, then the tray's 最小化 and the way
    // back: 还原 or a double click on the icon. Twice each, from every state before.
    void restoreComesBackOnScreen_data()
    {
        QTest::addColumn<bool>("doubleClick");
        QTest::newRow("还原") << false;
        QTest::newRow("double click") << true;
    }
    void restoreComesBackOnScreen()
    {
        QFETCH(bool, doubleClick);
        const auto comeBack = [&] {
            if (doubleClick)
                QVERIFY(doubleClickTray());
            else
                trayAction(QStringLiteral("还原"))->trigger();
            const QString wrong = mainWindowBack();
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        };
        for (int round = 0; round < 2; ++round) {
            // The "–" of the window's own title bar.
            m_window->showMinimized();
            QVERIFY2(mainWindowMinimised(), "the window manager did not minimise the window");
            // The task list's restore, by the window manager.
            QVERIFY(XDesktop::activate(mainId()));
            QTRY_VERIFY_WITH_TIMEOUT(XDesktop::onScreen(mainId()), kWaitMs);
            trayAction(QStringLiteral("最小化"))->trigger();
            QVERIFY2(mainWindowInTray(), "最小化 did not hide the window to the tray");
            comeBack();
            if (QTest::currentTestFailed())
                return;
            // Straight from the screen to the tray and back, and from minimised straight back.
            trayAction(QStringLiteral("最小化"))->trigger();
            QVERIFY(mainWindowInTray());
            comeBack();
            if (QTest::currentTestFailed())
                return;
            m_window->showMinimized();
            QVERIFY(mainWindowMinimised());
            comeBack();
            if (QTest::currentTestFailed())
                return;
        }
    }

    // Real clicks on the icon: a single one does nothing, whether the window is shown or in the
    // tray; two within the tray's double-click interval hide the window to the tray and bring
    // it back.
    void clicksOnTheIcon()
    {
        QSignalSpy activated(m_window->trayIcon(), &QSystemTrayIcon::activated);
        // The clicks have been handled once the icon reported them all.
        const auto clickIcon = [&](int count) {
            activated.clear();
            if (!XDesktop::click(trayPoint(), 1, count))
                return false;
            return QTest::qWaitFor(
                [&] { return activated.count(QVariantList{QVariant::fromValue(QSystemTrayIcon::Trigger)}) == count; },
                kWaitMs);
        };
        for (int round = 0; round < 2; ++round) {
            for (const bool inTray : {false, true}) {
                if (inTray) {
                    trayAction(QStringLiteral("最小化"))->trigger();
                    QVERIFY(mainWindowInTray());
                }
                // Later than the interval after the click before: a gesture of its own.
                m_trayNow += kTrayDoubleClickMs + 1;
                QVERIFY(clickIcon(1));
                QCOMPARE(m_window->isVisible(), !inTray);
                if (inTray) {
                    QVERIFY(XDesktop::withdrawn(mainId()));
                    trayAction(QStringLiteral("还原"))->trigger();
                }
                const QString wrong = mainWindowBack();
                QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
            }

            // Two clicks at one moment of the tray's clock, however far apart they arrive.
            m_trayNow += kTrayDoubleClickMs + 1;
            QVERIFY(clickIcon(2));
            QVERIFY2(mainWindowInTray(), "a double click did not hide the window to the tray");
            m_trayNow += kTrayDoubleClickMs + 1;
            QVERIFY(clickIcon(2));
            const QString wrong = mainWindowBack();
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        }
    }

    // With 设置 open the tray menu still opens (the way to quit), and hiding the window to the
    // tray and back keeps the dialog as it was.
    void trayWhileDialogOpen()
    {
        m_window->showDialog((m_window->width() - 589) / 2, (m_window->height() - 466) / 2, MainWindow::SettingDialog);
        QDialog *host = m_window->dialogHost();
        QTRY_VERIFY_WITH_TIMEOUT(XDesktop::onScreen(host->winId()), kWaitMs);
        const QPointer<QQuickWidget> view = m_window->dialogView();
        for (int round = 0; round < 2; ++round) {
            QVERIFY(XDesktop::click(trayPoint(), 3));
            QVERIFY2(QTest::qWaitFor([this] { return m_window->trayMenu()->isVisible(); }, kWaitMs),
                     "the tray menu did not open while the dialog was open");
            Screenshots::grab(QStringLiteral("tray_menu_over_dialog"));
            m_window->trayMenu()->hide();

            QVERIFY(doubleClickTray());
            QVERIFY2(mainWindowInTray(), "a double click did not hide the window to the tray");
            QTRY_VERIFY_WITH_TIMEOUT(!XDesktop::onScreen(host->winId()), kWaitMs);
            QVERIFY(doubleClickTray());
            QVERIFY2(QTest::qWaitFor([&] { return XDesktop::onScreen(host->winId()); }, kWaitMs),
                     "the open dialog did not come back with the window");
            const QString wrong = mainWindowBack(host);
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
            QCOMPARE(m_window->dialogView(), view.data());
            QVERIFY(view && view->rootObject());
        }
        QVERIFY(m_window->trayIcon()->isVisible());
        emit view->engine()->quit();
        QTRY_VERIFY_WITH_TIMEOUT(XDesktop::withdrawn(host->winId()), kWaitMs);
    }

    // A package handed over while the user is at the main window: the installer comes to the
    // front, above the main window, and takes the focus; also when it was open behind it.
    void installerComesToFront()
    {
        QDialog *host = m_window->installerHost();
        for (int round = 0; round < 2; ++round) {
            // The user is at the main window.
            QVERIFY(XDesktop::activate(mainId()));
            QTRY_VERIFY_WITH_TIMEOUT(XDesktop::activeWindow() == mainId(), kWaitMs);
            m_window->showInstaller();
            QVERIFY2(QTest::qWaitFor([&] { return XDesktop::activeWindow() == host->winId(); }, kWaitMs),
                     "the installer did not take the focus");
            // It belongs to the main window, which the window manager keeps it above.
            QCOMPARE(XDesktop::property(host->winId(), "WM_TRANSIENT_FOR"),
                     QStringLiteral("window id # ") + XDesktop::hex(mainId()));
            const QPoint inside = host->geometry().center();
            const QString wrong = Screenshots::poll(QStringLiteral("installer_in_front"), QRect(), [&](const QImage &) {
                return QApplication::topLevelAt(inside) == host ? QString()
                                                                : QStringLiteral("the installer is not on top");
            });
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        }
        emit m_window->installerView()->engine()->quit();
        QTRY_VERIFY_WITH_TIMEOUT(!host->isVisible(), kWaitMs);
    }

    // Every window the program shows has its icon and a title, and every dialog belongs to the
    // main window, so none has a task list entry of its own.
    void iconsAndTitles()
    {
        const auto check = [this](QWidget *window, bool dialog) {
            const WId id = window->winId();
            QVERIFY2(!XDesktop::property(id, "_NET_WM_ICON").isEmpty(), qPrintable(window->windowTitle()));
            QVERIFY2(!window->windowTitle().isEmpty(), window->metaObject()->className());
            QVERIFY(XDesktop::property(id, "_NET_WM_NAME").contains(window->windowTitle()));
            if (dialog)
                QCOMPARE(XDesktop::property(id, "WM_TRANSIENT_FOR"),
                         QStringLiteral("window id # ") + XDesktop::hex(mainId()));
        };
        check(m_window, false);
        if (QTest::currentTestFailed())
            return;
        m_window->showDialog(10, 10, MainWindow::AboutDialog);
        QTRY_VERIFY_WITH_TIMEOUT(XDesktop::onScreen(m_window->dialogHost()->winId()), kWaitMs);
        check(m_window->dialogHost(), true);
        QCOMPARE(m_window->dialogHost()->windowTitle(), QStringLiteral("关于"));
        emit m_window->dialogView()->engine()->quit();
        if (QTest::currentTestFailed())
            return;
        m_window->showInstaller();
        QTRY_VERIFY_WITH_TIMEOUT(XDesktop::onScreen(m_window->installerHost()->winId()), kWaitMs);
        check(m_window->installerHost(), true);
        emit m_window->installerView()->engine()->quit();
        if (QTest::currentTestFailed())
            return;
        bool checked = false;
        whileBoxShows([&](MsgBox *box) {
            if (!box)
                return;
            check(box, true);
            checked = true;
            box->setResult(false);
        });
        m_window->showMessageBox(QStringLiteral("安装"), QStringLiteral("IPA文件已损坏！"), 0);
        QVERIFY(checked);
    }
};

QTEST_MAIN(TestTrayWindow)
#include "tst_traywindow.moc"
