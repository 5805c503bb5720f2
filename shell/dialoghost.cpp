#include "dialoghost.h"

#include "boundednetworkaccessmanagerfactory.h"
#include "ipainstalllistmodel.h"
#include "mainwindow.h"
#include "mobiledevicebridge.h"
#include "mobiledevicemanager.h"
#include "msgbox.h"
#include "settings.h"
#include "updatesoftware.h"

#include <QDialog>
#include <QEventLoop>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWidget>
#include <QWindow>

namespace {

const QString kDocuments = QStringLiteral("qrc:/qml/Quillon_Desk/");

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

QVariant object(QObject *object)
{
    return QVariant::fromValue(object);
}

} // namespace

DialogHost::DialogHost(QWidget *window)
    : QObject(window)
    , m_window(window)
    , m_messageBoxSource(kDocuments + QStringLiteral("MessageBox.qml"))
{
    m_dialogHost = new QDialog(window, Qt::FramelessWindowHint);
    // Modal to the main window only: the tray icon and its menu stay usable while a dialog is open.
    m_dialogHost->setWindowModality(Qt::WindowModal);
    m_dialogHost->setAttribute(Qt::WA_TranslucentBackground);
    // Only the host itself: the folder chooser opened over it keeps the desktop's look.
    m_dialogHost->setObjectName(QStringLiteral("dialogHost"));
    m_dialogHost->setStyleSheet(QStringLiteral("#dialogHost { background: transparent; }"));

    m_installerHost = new QDialog(nullptr, Qt::FramelessWindowHint);
    m_installerHost->setAttribute(Qt::WA_TranslucentBackground);
    m_installerHost->setStyleSheet(QStringLiteral("background:transparent;"));
}

DialogHost::~DialogHost()
{
    releaseInstallerHost();
}

// A window once minimised keeps asking the window manager to map it minimised (Qt renews that
// hint only when its own state changes, and a restore from the task list is not such a change):
// shown again after a hide it would come back minimised. Asking for it to be the active window
// brings it back on the screen from there, as a click in the task list does.
void DialogHost::showNormalAndActive(QWidget *window)
{
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

QQuickWidget *DialogHost::buildView(QDialog *host, QPointer<QQuickWidget> &member, const QString &document,
                                    const QString &title, const Properties &properties, int x, int y)
{
    delete member;
    // The title names the window where the desktop lists windows (the task switcher).
    host->setWindowTitle(title);
    auto *view = new QQuickWidget(host);
    BoundedNetworkAccessManagerFactory::install(view->engine());
    member = view;
    view->setResizeMode(QQuickWidget::SizeViewToRootObject);
    view->setClearColor(Qt::transparent);
    // The batch installer's quit goes to the main window, which also stops its upload; every
    // other view only closes its host.
    if (document == QLatin1String("MultiInstaller.qml"))
        connect(view->engine(), &QQmlEngine::quit, static_cast<MainWindow *>(m_window),
                &MainWindow::handleInstallerQuit);
    else
        connect(view->engine(), &QQmlEngine::quit, host, &QWidget::close);
    view->rootContext()->setContextProperty(QStringLiteral("window"), m_window);
    for (const auto &property : properties)
        view->rootContext()->setContextProperty(property.first, property.second);
    view->setSource(QUrl(kDocuments + document));
    if (!view->size().isEmpty())
        host->resize(view->size());
    host->move(m_window->pos() + QPoint(x, y));
    return view;
}

void DialogHost::showDialog(int x, int y, int dialogType)
{
    m_hiddenWithWindow = false;
    const QVariant settings = object(Settings::instance());
    switch (dialogType) {
    case MainWindow::SettingDialog:
        buildView(m_dialogHost, m_dialogView, QStringLiteral("SettingDialog.qml"), QStringLiteral("设置"),
                  {{QStringLiteral("settings"), settings}}, x, y);
        break;
    case MainWindow::AboutDialog:
        buildView(m_dialogHost, m_dialogView, QStringLiteral("AboutDialog.qml"), QStringLiteral("关于"), {}, x, y);
        break;
    case MainWindow::CloseDialog:
        buildView(m_dialogHost, m_dialogView, QStringLiteral("CloseDialog.qml"), QStringLiteral("关闭提示"),
                  {{QStringLiteral("settings"), settings}}, x, y);
        break;
    case MainWindow::UpdateDialog:
        buildView(m_dialogHost, m_dialogView, QStringLiteral("UpdateDialog.qml"), QStringLiteral("升级提示"),
                  {{QStringLiteral("downloadPageUrl"), UpdateSoftware::instance()->downloadPageUrl()}}, x, y);
        break;
    default:
        break;
    }
    m_dialogHost->show();
}

void DialogHost::moveDialog(int deltaX, int deltaY)
{
    m_dialogHost->move(m_dialogHost->pos() + QPoint(deltaX, deltaY));
}

void DialogHost::showMultiInstaller(int x, int y)
{
    buildView(m_installerHost, m_installerView, QStringLiteral("MultiInstaller.qml"), QStringLiteral("安装"),
              {{QStringLiteral("ipaInstallInfoModel"), object(IPAInstallListModel::instance())},
               {QStringLiteral("mobileDeviceManager"), object(MobileDeviceManager::instance())}},
              x, y);
}

void DialogHost::execInstaller(int x, int y, int installerType)
{
    if (installerType == MainWindow::SingleInstaller)
        buildView(m_installerHost, m_installerView, QStringLiteral("SingleInstaller.qml"), QStringLiteral("安装"), {},
                  x, y);
    else if (installerType == MainWindow::MultiInstaller)
        showMultiInstaller(x, y);
    m_installerHost->exec();
}

void DialogHost::showInstallList()
{
    if (!m_installerHost->isVisible())
        showMultiInstaller((m_window->width() - 589) / 2, (m_window->height() - 375) / 2);
    // It belongs to the main window, so the window manager keeps it above it, and it comes to
    // the front whenever a package is handed over, even when the user was at the main window.
    m_window->winId();
    m_installerHost->winId();
    m_installerHost->windowHandle()->setTransientParent(m_window->windowHandle());
    showNormalAndActive(m_installerHost);
}

void DialogHost::moveInstaller(int deltaX, int deltaY)
{
    m_installerHost->move(m_installerHost->pos() + QPoint(deltaX, deltaY));
}

void DialogHost::closeInstallList()
{
    // Whether or not an upload runs: closing the batch installer stops it.
    cancelTransfer();
    m_installerHost->close();
}

bool DialogHost::showMessageBox(const QString &title, const QString &content, int style)
{
    QPointer<MsgBox> box = new MsgBox(m_window, Qt::FramelessWindowHint);
    box->setWindowTitle(title);
    QQmlContext *context = box->view()->rootContext();
    context->setContextProperty(QStringLiteral("window"), m_window);
    context->setContextProperty(QStringLiteral("titleStr"), title);
    context->setContextProperty(QStringLiteral("contentStr"), content);
    context->setContextProperty(QStringLiteral("styleInt"), style);
    box->view()->setSource(m_messageBoxSource);
    const QSize viewSize = box->view()->size();
    box->resize(viewSize);
    box->move(m_window->x() + (m_window->width() - viewSize.width()) / 2 + m_cascadeX,
              m_window->y() + (m_window->height() - viewSize.height()) / 2 + m_cascadeY);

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

void DialogHost::hideWithWindow()
{
    m_hiddenWithWindow = m_dialogHost->isVisible();
    m_dialogHost->hide();
}

void DialogHost::showWithWindow()
{
    if (std::exchange(m_hiddenWithWindow, false))
        showNormalAndActive(m_dialogHost);
}

void DialogHost::clearDocuments()
{
    for (QQuickWidget *view : {m_dialogView.data(), m_installerView.data()}) {
        if (view)
            view->setSource(QUrl());
    }
}

void DialogHost::releaseInstallerHost()
{
    delete m_installerHost;
    m_installerHost = nullptr;
}
