#include "mainwindow.h"

#include "addressparser.h"
#include "boundednetworkaccessmanagerfactory.h"
#include "corelogging.h"
#include "dialoghost.h"
#include "downloadcentresink.h"
#include "droparea.h"
#include "installintake.h"
#include "ipainstalllistmodel.h"
#include "mobiledevicemanager.h"
#include "operationthread.h"
#include "packagenames.h"
#include "programlook.h"
#include "refreshoperation.h"
#include "serverconfig.h"
#include "servicelifetime.h"
#include "settings.h"
#include "startuptrace.h"
#include "trayicon.h"
#include "updatesoftware.h"
#include "webwidget.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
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

}

MainWindow *MainWindow::instance()
{
    return g_mainWindow;
}

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , m_fontFamily(QStringLiteral("微软雅黑"))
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
    m_hosts = new DialogHost(this);
    StartupTrace::mark("hosts");
    m_services->makeServices();
    StartupTrace::mark("services");
    traceInstalledList();
    m_services->startDeviceManager();
    StartupTrace::mark("device manager");
    m_services->startOperationThread();
    StartupTrace::mark("operation thread");
    m_services->startDownloadTasks();
    StartupTrace::mark("download tasks");
    m_services->startDownloadedPackages();
    StartupTrace::mark("downloaded packages");
    m_fontFamily = ProgramLook::chooseFontFamily();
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
    // The program's own end first, as exitProcess takes it, when a test deletes the window
    // without it.
    finishForExit();
    // A box asked for from here on must not reach a half-destroyed window.
    g_mainWindow = nullptr;
    if (MessagePresenter::current() == this)
        MessagePresenter::setCurrent(nullptr);
    releaseServices();
}

void MainWindow::finishForExit()
{
    hideAllWindows();
    m_services->finishForExit();
}

// What the end of the process frees in the program. The documents go first, so that no binding
// of theirs is evaluated again on a service that is gone; the browser before the download
// services its sink reaches; the options last, so late signals still read loaded values.
void MainWindow::releaseServices()
{
    delete m_mainView;
    m_mainView = nullptr;
    m_hosts->clearDocuments();
    m_services->setShareLinkResolver(nullptr);
    delete m_webWidget;
    m_webWidget = nullptr;
    m_hosts->releaseInstallerHost();
    m_services->release();
    // Still queued for a worker that the quit gave up on, it stays with that worker.
    if (m_services->workerStopped()) {
        delete m_refreshOperation;
        m_refreshOperation = nullptr;
    }
}

void MainWindow::createTrayIcon()
{
    m_tray = new TrayIcon(this);
    connect(m_tray, &TrayIcon::minimizeRequested, this, &MainWindow::hideToTray);
    connect(m_tray, &TrayIcon::maximizeRequested, this, &MainWindow::showMaxWindow);
    connect(m_tray, &TrayIcon::restoreRequested, this, &MainWindow::showNormalWindow);
    connect(m_tray, &TrayIcon::quitRequested, this, &MainWindow::quitApp);
    connect(m_tray, &TrayIcon::doubleClicked, this, [this] {
        if (isVisible() && !isMinimized())
            hideToTray();
        else
            showFromTray();
    });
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
    m_services->setShareLinkResolver(m_webWidget->addressParser());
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

QMenu *MainWindow::trayMenu() const
{
    return m_tray->menu();
}

QSystemTrayIcon *MainWindow::trayIcon() const
{
    return m_tray->icon();
}

bool MainWindow::isTrayIconDocked() const
{
    return m_tray && m_tray->isDocked();
}

void MainWindow::hideToTray()
{
    if (!isTrayIconDocked()) {
        showMinimized();
        return;
    }
    // An open dialog goes with the window and comes back with it.
    m_hosts->hideWithWindow();
    hide();
}

void MainWindow::showFromTray()
{
    DialogHost::showNormalAndActive(this);
    m_hosts->showWithWindow();
}

// Nothing is taken apart: a worker given up at the deadline is still inside a device call that
// nothing can interrupt, and destructors (Qt's, the device library's) must not run beside it;
// what is left (memory, the scenes, the browser and its helper processes, sockets) goes with
// the process faster than it could be taken apart.
void MainWindow::exitProcess(int code)
{
    finishForExit();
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
    if (m_tray)
        m_tray->hide();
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
    m_tray->showTip(text);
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

void MainWindow::showDialog(int x, int y, int dialogType)
{
    m_hosts->showDialog(x, y, dialogType);
}

void MainWindow::moveDialog(int deltaX, int deltaY)
{
    m_hosts->moveDialog(deltaX, deltaY);
}

void MainWindow::openFileDialog()
{
    Settings *settings = Settings::instance();
    const QString folder =
        m_folderChooser(m_hosts->dialogHost(), QStringLiteral("选择路径"), settings->ipaSavingPath());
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

QDialog *MainWindow::dialogHost() const
{
    return m_hosts->dialogHost();
}

QDialog *MainWindow::installerHost() const
{
    return m_hosts->installerHost();
}

QQuickWidget *MainWindow::dialogView() const
{
    return m_hosts->dialogView();
}

QQuickWidget *MainWindow::installerView() const
{
    return m_hosts->installerView();
}

QPoint MainWindow::cascadeOffset() const
{
    return m_hosts->cascadeOffset();
}

void MainWindow::setMessageBoxSource(const QUrl &url)
{
    m_hosts->setMessageBoxSource(url);
}

bool MainWindow::showMessageBox(const QString &title, const QString &content, int style)
{
    return m_hosts->showMessageBox(title, content, style);
}

void MainWindow::showInstaller(int x, int y, int installerType)
{
    m_hosts->execInstaller(x, y, installerType);
}

void MainWindow::showInstaller()
{
    m_hosts->showInstallList();
}

void MainWindow::moveInstaller(int deltaX, int deltaY)
{
    m_hosts->moveInstaller(deltaX, deltaY);
}

void MainWindow::handleInstallerQuit()
{
    m_hosts->closeInstallList();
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
    m_tray->handleActivated(reason);
}
