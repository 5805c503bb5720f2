#include "mainwindow.h"

#include "boundednetworkaccessmanagerfactory.h"
#include "corelogging.h"
#include "downloadcentresink.h"
#include "droparea.h"
#include "installintake.h"
#include "ipainstalllistmodel.h"
#include "mobiledevicemanager.h"
#include "msgbox.h"
#include "operationthread.h"
#include "packagenames.h"
#include "programlook.h"
#include "refreshoperation.h"
#include "serverconfig.h"
#include "servicelifetime.h"
#include "settings.h"
#include "startuptrace.h"
#include "updatesoftware.h"
#include "webwidget.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

namespace {
MainWindow *g_mainWindow = nullptr;

const QString kDocuments = QStringLiteral("qrc:/qml/Quillon_Desk/");
// Packages named on the command line that are none.
const QString kDamagedList = QStringLiteral("下列IPA安装包已损坏:\n%1");

// Ends a wait when the watched widget is hidden by the program (Esc, the system's close, a QML
// quit all hide it). A hide the window system did (a minimise, "show desktop") does not: the
// widget comes back with its window.
class HideWatcher : public QObject
{
public:
    HideWatcher(QObject *watched, QEventLoop *loop)
        : QObject(watched)
        , m_loop(loop)
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Hide && !event->spontaneous())
            m_loop->quit();
        return false;
    }

private:
    QEventLoop *m_loop;
};

// Shows a top-level window normal, raised and active, whatever happened to it before. A window
// once minimised keeps asking the window manager to map it minimised (Qt renews that hint only
// when its own state changes, and a restore from the task list is not such a change): shown
// again after a hide it would come back minimised. Asking for it to be the active window brings
// it back on the screen from there, as a click in the task list does.
void showNormalAndActive(QWidget *window)
{
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}
}

MainWindow *MainWindow::instance()
{
    return g_mainWindow;
}

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , m_fontFamily(QStringLiteral("微软雅黑"))
    , m_messageBoxSource(kDocuments + QStringLiteral("MessageBox.qml"))
    , m_services(std::make_unique<ServiceLifetime>())
{
    g_mainWindow = this;
    MessagePresenter::setCurrent(this);
    ProgramLook::loadQtTranslations();
    QGuiApplication::setWindowIcon(ProgramLook::programIcon());
    m_folderChooser = [](QWidget *parent, const QString &caption, const QString &start) {
        return QFileDialog::getExistingDirectory(parent, caption, start, QFileDialog::ShowDirsOnly);
    };
    startServices();

    // Every way the program ends saves once: logout and an outside quit included. A session
    // manager's request (a checkpoint, or a logout that may still be cancelled) only writes.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { saveState(); });
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        hideAllWindows();
        saveAll();
    });
    QTimer::singleShot(0, this, [] { StartupTrace::mark("event loop entered"); });
}

// The start order of the whole program, one line per service.
void MainWindow::startServices()
{
    StartupTrace::mark("main window");
    // A work area smaller than the minimum (a small screen) must not give max < min.
    m_maxSize = QGuiApplication::primaryScreen()->availableGeometry().size().expandedTo(QSize(960, 600));
    setMaximumSize(m_maxSize);
    setMinimumSize(960, 600);
    resize(960, 600);
    createDialogHost();
    createInstallerHost();
    StartupTrace::mark("hosts");
    traceInstalledList();
    m_services->startDeviceManager();
    StartupTrace::mark("device manager");
    m_services->startSettings();
    StartupTrace::mark("settings");
    m_services->startOperationThread();
    StartupTrace::mark("operation thread");
    m_services->startDownloadTasks();
    StartupTrace::mark("download tasks");
    m_services->startDownloadedPackages();
    StartupTrace::mark("downloaded packages");
    m_fontFamily = ProgramLook::chooseFontFamily();
    createTrayActions();
    createTrayIcon();
    StartupTrace::mark("tray");
    createDeclarativeView();
    // The install list exists from the main view on.
    m_services->connectInstallList();
    StartupTrace::mark("main view");
    createWebWidget();
    StartupTrace::mark("web widget");
    m_mainView->setSource(QUrl(kDocuments + QStringLiteral("main.qml")));
    StartupTrace::mark("main document");
}

MainWindow::~MainWindow()
{
    // A box asked for during shutdown must not reach a half-destroyed window.
    g_mainWindow = nullptr;
    if (MessagePresenter::current() == this)
        MessagePresenter::setCurrent(nullptr);
    stopServices();
}

// The stop order: worker threads first, so nothing they hold is deleted under them; the
// statistics posts, under way since the quit's saves, are awaited after the slow teardown of the
// documents and the browser; the options last, so late signals still read loaded values.
void MainWindow::stopServices()
{
    // The views must not keep pointers to the services released below. The documents go
    // first, so that no binding of theirs is evaluated again on a service that is gone; the
    // main view goes whole, its engine included, while the statistics posts are under way.
    delete m_mainView;
    m_mainView = nullptr;
    for (QQuickWidget *view : {m_dialogView.data(), m_installerView.data()}) {
        if (view)
            view->setSource(QUrl());
    }
    // The browser goes before the download services its sink reaches.
    delete m_webWidget;
    m_webWidget = nullptr;
    const bool workerStopped = m_services->stopOperationThread();
    if (workerStopped) {
        delete m_refreshOperation;
        m_refreshOperation = nullptr;
    }
    m_services->stopStatistics();
    delete m_installerHost;
    m_installerHost = nullptr;
    m_services->release(workerStopped);
}

void MainWindow::createDialogHost()
{
    m_dialogHost = new QDialog(this, Qt::FramelessWindowHint);
    // Modal to the main window only: the tray icon and its menu stay usable while a dialog is open.
    m_dialogHost->setWindowModality(Qt::WindowModal);
    m_dialogHost->setAttribute(Qt::WA_TranslucentBackground);
    // Only the host itself: the folder chooser opened over it keeps the desktop's look.
    m_dialogHost->setObjectName(QStringLiteral("dialogHost"));
    m_dialogHost->setStyleSheet(QStringLiteral("#dialogHost { background: transparent; }"));
}

void MainWindow::createInstallerHost()
{
    m_installerHost = new QDialog(nullptr, Qt::FramelessWindowHint);
    m_installerHost->setAttribute(Qt::WA_TranslucentBackground);
    m_installerHost->setStyleSheet(QStringLiteral("background:transparent;"));
}

void MainWindow::createTrayActions()
{
    m_minimizeAction = new QAction(QStringLiteral("最小化"), this);
    connect(m_minimizeAction, &QAction::triggered, this, &MainWindow::hideToTray);
    m_maximizeAction = new QAction(QStringLiteral("最大化"), this);
    connect(m_maximizeAction, &QAction::triggered, this, &MainWindow::showMaxWindow);
    m_restoreAction = new QAction(QStringLiteral("还原"), this);
    connect(m_restoreAction, &QAction::triggered, this, &MainWindow::showNormalWindow);
    m_quitAction = new QAction(QStringLiteral("退出"), this);
    connect(m_quitAction, &QAction::triggered, this, &MainWindow::quitApp);
}

void MainWindow::createTrayIcon()
{
    m_trayMenu = new QMenu(this);
    m_trayMenu->addAction(m_minimizeAction);
    m_trayMenu->addAction(m_maximizeAction);
    m_trayMenu->addAction(m_restoreAction);
    m_trayMenu->addSeparator();
    m_trayMenu->addAction(m_quitAction);

    m_trayIcon = new QSystemTrayIcon(this);
    m_trayIcon->setContextMenu(m_trayMenu);
    m_trayIcon->setIcon(QIcon(QStringLiteral(":/Images/system_tray.png")));
    // On X11 Qt docks a shown icon into a tray that appears later (a panel that starts after
    // the program at logon); elsewhere only a tray that is there takes it.
    if (QSystemTrayIcon::isSystemTrayAvailable() || QGuiApplication::platformName() == QLatin1String("xcb"))
        m_trayIcon->setVisible(true);
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, &MainWindow::handleSystemTrayActivated);
}

void MainWindow::createDeclarativeView()
{
    m_mainView = new QQuickWidget(this);
    BoundedNetworkAccessManagerFactory::install(m_mainView->engine());
    connect(m_mainView->engine(), &QQmlEngine::quit, this, &MainWindow::quitWindow);
    m_mainView->setResizeMode(QQuickWidget::SizeRootObjectToView);
    QQmlContext *context = m_mainView->rootContext();
    context->setContextProperty(QStringLiteral("window"), this);
    m_services->publish(context);
    DropArea::registerType();
    setCentralWidget(m_mainView);
}

// The start-up trace also times the installed list with a large library: from the end of the
// device's answer to the first frame of the main view drawn after it.
void MainWindow::traceInstalledList()
{
    // Only with the trace on: the mark asks the view for a frame of its own.
    if (!lcStartup().isInfoEnabled())
        return;
    MobileDeviceManager *manager = MobileDeviceManager::instance();
    connect(
        manager, &MobileDeviceManager::appListLoaded, manager, [] { StartupTrace::mark("installed apps listed"); },
        Qt::DirectConnection);
    connect(manager, &MobileDeviceManager::appListLoaded, this, [this] {
        if (!m_mainView)
            return;
        QQuickWindow *scene = m_mainView->quickWindow();
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = connect(scene, &QQuickWindow::afterRendering, this, [once] {
            QObject::disconnect(*once);
            StartupTrace::mark("installed list shown");
        });
        scene->update();
    });
}

void MainWindow::createWebWidget()
{
    m_downloadSink = std::make_unique<DownloadCentreSink>();
    m_webWidget = new WebWidget(this);
    m_webWidget->setDownloadSink(m_downloadSink.get());
    m_webWidget->setParentSize(width(), height());
    // Created after the central widget, it lies over the main view's page area.
    m_webWidget->raise();
    // The page lies over the view, whose popups would never see the click that leaves them.
    connect(m_webWidget, &WebWidget::pageActivated, this, [this] {
        if (QObject *root = m_mainView->rootObject())
            QMetaObject::invokeMethod(root, "closePopups");
    });
    m_services->publish(m_mainView->rootContext(), QStringLiteral("webWidget"), m_webWidget);
}

void MainWindow::handleCommandLine(const QStringList &arguments)
{
    if (arguments.size() <= 1) {
        // Hidden for the update only when an updater really runs and the tray brings it back.
        if (UpdateSoftware::instance()->offerUpdate(Settings::instance()->clientUpdateSetting()) && isTrayIconDocked())
            hide();
        return;
    }

    hideToTray();
    QStringList packages;
    for (const QString &argument : arguments.mid(1)) {
        if (PackageNames::isPackageName(argument))
            packages.append(QFileInfo(argument).absoluteFilePath());
    }
    packages = InstallIntake::addToInstaller(PackageNames::namedOnce(packages),
                                             {QStringLiteral("安装"), QString(), kDamagedList});
    if (!packages.isEmpty())
        showInstaller();
}

bool MainWindow::isTrayIconDocked() const
{
    return m_trayIcon && m_trayIcon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void MainWindow::hideToTray()
{
    if (!isTrayIconDocked()) {
        showMinimized();
        return;
    }
    // An open dialog goes with the window and comes back with it.
    m_dialogHostHidden = m_dialogHost->isVisible();
    m_dialogHost->hide();
    hide();
}

void MainWindow::showFromTray()
{
    showNormalAndActive(this);
    if (std::exchange(m_dialogHostHidden, false))
        showNormalAndActive(m_dialogHost);
}

void MainWindow::exitProcess(int code)
{
    m_services->finishForExit();
    StartupTrace::mark("exit");
    std::fflush(nullptr);
    std::_Exit(code);
}

bool MainWindow::saveAll()
{
    return m_services->saveAll();
}

bool MainWindow::saveState()
{
    return m_services->saveState();
}

void MainWindow::quitWindow()
{
    if (Settings::instance()->isMinimizeWhenExit())
        hideToTray();
    else
        quitApp();
}

void MainWindow::quitApp()
{
    StartupTrace::mark("quit asked");
    hideAllWindows();
    saveAll();
    close();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    hideAllWindows();
    saveAll();
    event->accept();
    QCoreApplication::exit(0);
}

// The user sees the program gone at once; the saves and the stop of the services follow
// without a window or the tray icon on the screen.
void MainWindow::hideAllWindows()
{
    if (m_hidden)
        return;
    m_hidden = true;
    if (m_trayIcon)
        m_trayIcon->hide();
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows)
        window->hide();
    StartupTrace::mark("windows hidden");
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (m_webWidget)
        m_webWidget->setParentSize(event->size().width(), event->size().height());
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!m_exposed && windowHandle())
        windowHandle()->installEventFilter(this);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_exposed && event->type() == QEvent::Expose && watched == windowHandle() && windowHandle()->isExposed()) {
        m_exposed = true;
        windowHandle()->removeEventFilter(this);
        StartupTrace::mark("first expose");
        // The web engine starts once the window is on the screen, not before.
        if (m_webWidget)
            QTimer::singleShot(0, m_webWidget, &WebWidget::createView);
        bool ok = false;
        const int quitAfter = qEnvironmentVariableIntValue("QUILLON_QUIT_AFTER_EXPOSE_MS", &ok);
        if (ok)
            QTimer::singleShot(quitAfter, this, &MainWindow::quitApp);
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::moveWindow(int deltaX, int deltaY)
{
    if (m_isMax)
        return;
    move(pos() + QPoint(deltaX, deltaY));
}

void MainWindow::normalWindow()
{
    move(m_savedPosition);
    resize(960, 600);
    m_isMax = false;
}

void MainWindow::maxWindow()
{
    m_savedPosition = pos();
    // The work area's corner: (0, 0) can lie under a panel or on another screen.
    move(QGuiApplication::primaryScreen()->availableGeometry().topLeft());
    resize(m_maxSize);
    m_isMax = true;
}

void MainWindow::resizeWindow(int deltaX, int deltaY)
{
    resize(qBound(minimumWidth(), width() + deltaX, maximumWidth()),
           qBound(minimumHeight(), height() + deltaY, maximumHeight()));
}

bool MainWindow::isWindowMax()
{
    return m_isMax;
}

void MainWindow::showTip(QString text)
{
    m_trayIcon->showMessage(QStringLiteral("Tessaly"), text, QSystemTrayIcon::Information, 10000);
}

void MainWindow::setCursorShape(int cursorID)
{
    switch (cursorID) {
    case ArrowCursorShape:
        setCursor(Qt::ArrowCursor);
        break;
    case HandCursorShape:
        setCursor(Qt::PointingHandCursor);
        break;
    case ResizeCursorShape:
        setCursor(Qt::SizeFDiagCursor);
        break;
    default:
        break;
    }
}

QQuickWidget *MainWindow::buildHostView(QDialog *host, QPointer<QQuickWidget> &member, const QString &document,
                                        const QString &title, const QList<QPair<QString, QVariant>> &properties, int x,
                                        int y)
{
    delete member;
    // The title names the window where the desktop lists windows (the task switcher).
    host->setWindowTitle(title);
    auto *view = new QQuickWidget(host);
    BoundedNetworkAccessManagerFactory::install(view->engine());
    member = view;
    view->setResizeMode(QQuickWidget::SizeViewToRootObject);
    view->setClearColor(Qt::transparent);
    // The batch installer's quit also stops its upload; every other view only closes its host.
    if (document == QLatin1String("MultiInstaller.qml"))
        connect(view->engine(), &QQmlEngine::quit, this, &MainWindow::handleInstallerQuit);
    else
        connect(view->engine(), &QQmlEngine::quit, host, &QWidget::close);
    for (const auto &property : properties)
        view->rootContext()->setContextProperty(property.first, property.second);
    view->setSource(QUrl(kDocuments + document));
    if (!view->size().isEmpty())
        host->resize(view->size());
    host->move(pos() + QPoint(x, y));
    return view;
}

void MainWindow::showSettingDialog(int x, int y)
{
    buildHostView(m_dialogHost, m_dialogView, QStringLiteral("SettingDialog.qml"), QStringLiteral("设置"),
                  {{QStringLiteral("window"), QVariant::fromValue<QObject *>(this)},
                   {QStringLiteral("settings"), QVariant::fromValue<QObject *>(Settings::instance())}},
                  x, y);
}

void MainWindow::showAboutDialog(int x, int y)
{
    buildHostView(m_dialogHost, m_dialogView, QStringLiteral("AboutDialog.qml"), QStringLiteral("关于"),
                  {{QStringLiteral("window"), QVariant::fromValue<QObject *>(this)}}, x, y);
}

void MainWindow::showCloseDialog(int x, int y)
{
    buildHostView(m_dialogHost, m_dialogView, QStringLiteral("CloseDialog.qml"), QStringLiteral("关闭提示"),
                  {{QStringLiteral("window"), QVariant::fromValue<QObject *>(this)},
                   {QStringLiteral("settings"), QVariant::fromValue<QObject *>(Settings::instance())}},
                  x, y);
}

void MainWindow::showUpdateDialog(int x, int y)
{
    buildHostView(m_dialogHost, m_dialogView, QStringLiteral("UpdateDialog.qml"), QStringLiteral("升级提示"),
                  {{QStringLiteral("window"), QVariant::fromValue<QObject *>(this)},
                   {QStringLiteral("downloadPageUrl"), UpdateSoftware::instance()->downloadPageUrl()}},
                  x, y);
}

void MainWindow::showSingleInstaller(int x, int y)
{
    buildHostView(m_installerHost, m_installerView, QStringLiteral("SingleInstaller.qml"), QStringLiteral("安装"),
                  {{QStringLiteral("window"), QVariant::fromValue<QObject *>(this)}}, x, y);
}

void MainWindow::showMultiInstaller(int x, int y)
{
    buildHostView(
        m_installerHost, m_installerView, QStringLiteral("MultiInstaller.qml"), QStringLiteral("安装"),
        {{QStringLiteral("window"), QVariant::fromValue<QObject *>(this)},
         {QStringLiteral("ipaInstallInfoModel"), QVariant::fromValue<QObject *>(IPAInstallListModel::instance())},
         {QStringLiteral("mobileDeviceManager"), QVariant::fromValue<QObject *>(MobileDeviceManager::instance())}},
        x, y);
}

void MainWindow::showDialog(int x, int y, int dialogType)
{
    m_dialogHostHidden = false;
    switch (dialogType) {
    case SettingDialog:
        showSettingDialog(x, y);
        break;
    case AboutDialog:
        showAboutDialog(x, y);
        break;
    case CloseDialog:
        showCloseDialog(x, y);
        break;
    case UpdateDialog:
        showUpdateDialog(x, y);
        break;
    default:
        break;
    }
    m_dialogHost->show();
}

void MainWindow::moveDialog(int deltaX, int deltaY)
{
    m_dialogHost->move(m_dialogHost->pos() + QPoint(deltaX, deltaY));
}

void MainWindow::openFileDialog()
{
    Settings *settings = Settings::instance();
    const QString folder = m_folderChooser(m_dialogHost, QStringLiteral("选择路径"), settings->ipaSavingPath());
    if (!folder.isEmpty())
        settings->setIpaSavingPath(folder);
}

QString MainWindow::storeWebBase() const
{
    return ServerConfig::storeUrl().toString();
}

QString MainWindow::storeApiBase() const
{
    return ServerConfig::apiUrl().toString();
}

void MainWindow::setMessageBoxSource(const QUrl &url)
{
    m_messageBoxSource = url;
}

bool MainWindow::showMessageBox(const QString &title, const QString &content, int style)
{
    QPointer<MsgBox> box = new MsgBox(this, Qt::FramelessWindowHint);
    box->setWindowTitle(title);
    QQmlContext *context = box->view()->rootContext();
    context->setContextProperty(QStringLiteral("window"), this);
    context->setContextProperty(QStringLiteral("titleStr"), title);
    context->setContextProperty(QStringLiteral("contentStr"), content);
    context->setContextProperty(QStringLiteral("styleInt"), style);
    box->view()->setSource(m_messageBoxSource);
    const QSize viewSize = box->view()->size();
    box->resize(viewSize);
    box->move(x() + (width() - viewSize.width()) / 2 + m_cascadeX,
              y() + (height() - viewSize.height()) / 2 + m_cascadeY);

    if (m_cascadeX >= 50)
        m_cascadeX = m_cascadeY = 0;
    else
        m_cascadeX = m_cascadeY = m_cascadeX + 5;

    box->show();
    QEventLoop loop;
    connect(box, &MsgBox::resultReturned, &loop, &QEventLoop::quit);
    connect(box, &QObject::destroyed, &loop, &QEventLoop::quit);
    new HideWatcher(box, &loop);
    if (box->isVisible())
        loop.exec();

    const bool result = box ? box->result() : false;
    delete box;

    if (m_cascadeX > 0)
        m_cascadeX = m_cascadeY = m_cascadeX - 5;
    else
        m_cascadeX = m_cascadeY = 50;
    return result;
}

void MainWindow::showInstaller(int x, int y, int installerType)
{
    if (installerType == SingleInstaller)
        showSingleInstaller(x, y);
    else if (installerType == MultiInstaller)
        showMultiInstaller(x, y);
    m_installerHost->exec();
}

void MainWindow::showInstaller()
{
    if (!m_installerHost->isVisible())
        showMultiInstaller((width() - 589) / 2, (height() - 375) / 2);
    // It belongs to the main window, so the window manager keeps it above it, and it comes to
    // the front whenever a package is handed over, even when the user was at the main window.
    winId();
    m_installerHost->winId();
    m_installerHost->windowHandle()->setTransientParent(windowHandle());
    showNormalAndActive(m_installerHost);
}

void MainWindow::moveInstaller(int deltaX, int deltaY)
{
    m_installerHost->move(m_installerHost->pos() + QPoint(deltaX, deltaY));
}

void MainWindow::handleInstallerQuit()
{
    // Whether or not an upload runs: closing the batch installer stops it.
    cancelTransfer();
    m_installerHost->close();
}

void MainWindow::AddInstallTask(QString info)
{
    InstallIntake::addToInstaller({info}, {QStringLiteral("安装"), QString(), QStringLiteral("IPA文件已损坏！")});
}

void MainWindow::setResult(bool result)
{
    m_result = result;
    emit resultReturned();
}

void MainWindow::refreshDevInfo()
{
    // At most one refresh of the device facts waits at a time.
    if (!m_refreshOperation)
        m_refreshOperation = new RefreshOperation;
    if (!m_refreshOperation->hasPendingCommand()) {
        m_refreshOperation->addCommand(KindDeviceInfo, Operation::PriorityHigh);
        OperationThread::instance()->addOperation(m_refreshOperation);
    }
}

void MainWindow::showMaxWindow()
{
    maxWindow();
    showFromTray();
}

void MainWindow::showNormalWindow()
{
    showFromTray();
}

void MainWindow::handleSystemTrayActivated(QSystemTrayIcon::ActivationReason reason)
{
    // A single click does nothing; the menu opens on the desktop's own click.
    if (reason != QSystemTrayIcon::DoubleClick)
        return;
    if (isVisible() && !isMinimized())
        hideToTray();
    else
        showFromTray();
}
