#include "realprogram.h"

#include "apppaths.h"
#include "devicetestsupport.h"
#include "localstoreserver.h"
#include "mainwindow.h"
#include "storecatalog.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QtTest>

using namespace DeviceTest;

RealProgram::RealProgram()
    : m_server(std::make_unique<LocalStoreServer>())
    , m_catalog(new StoreCatalog(m_server.get()))
{
}

RealProgram::~RealProgram()
{
    close();
}

bool RealProgram::startStore()
{
    if (!m_server->listen())
        return false;
    const QByteArray base = m_server->baseUrl().toString().toUtf8();
    qputenv("TESSALY_STORE_URL", base);
    qputenv("TESSALY_API_URL", base);
    return true;
}

bool RealProgram::writeSettings(const QList<std::pair<QString, QString>> &options)
{
    QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings>\n");
    for (const auto &[name, value] : options)
        text += QStringLiteral("    <%1>%2</%1>\n").arg(name, value.toHtmlEscaped());
    text += QStringLiteral("</Settings>\n");
    const QByteArray xml = text.toUtf8();
    const QString folder = AppPaths::dataFolder();
    QFile settings(QDir(folder).filePath(QStringLiteral("settings.xml")));
    return QDir().mkpath(folder) && settings.open(QIODevice::WriteOnly) && settings.write(xml) == xml.size();
}

void RealProgram::useWireDevice(const QString &usbmuxdAddress)
{
    m_wire = true;
    qputenv("USBMUXD_SOCKET_ADDRESS", usbmuxdAddress.toLocal8Bit());
}

bool RealProgram::openWindow(std::optional<QPoint> at)
{
    setInstallDirs(coreFoundationFolder(), m_wire ? realDeviceFolder() : simDeviceFolder());
    m_window = new MainWindow;
    if (at)
        m_window->move(*at);
    m_window->show();
    return QTest::qWaitForWindowExposed(m_window);
}

bool RealProgram::attach(const QByteArray &scenario)
{
    m_device = Sim::attach(scenario);
    return m_device != 0;
}

bool RealProgram::attach(const QJsonObject &scenario)
{
    return attach(QJsonDocument(scenario).toJson(QJsonDocument::Compact));
}

void RealProgram::close()
{
    if (m_window) {
        // As main does: the quit reaches the running main loop, which returns, and the window
        // takes the program's end steps. A quit the test asked for before has closed the window
        // already, so the loop is ended here as well.
        QTimer::singleShot(0, m_window, [window = m_window] {
            window->quitApp();
            QCoreApplication::exit(0);
        });
        QCoreApplication::exec();
        m_window->finishForExit();
    }
    if (m_device) {
        // A worker the quit gave up on may end now, and the window frees everything.
        Sim::release(m_device);
    }
    delete m_window;
    m_window = nullptr;
    if (m_device) {
        Sim::detach(m_device);
        m_device = 0;
    }
}
