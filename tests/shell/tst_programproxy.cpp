// The whole program behind a proxy, as on a network reached only through one: the store's two
// servers go by a name no resolver here knows, the environment names a logging proxy of the
// test's own (which relays every request to the local store), and every request of the program
// must go through it, logged in: the store page, the feeds and icons, the store version check,
// the statistics, the client version, the link request, the size request and the transfer of a
// download, the time log at the quit. An address the no-proxy list names is reached directly,
// by the web engine too. Qt's lookup of the desktop's proxy (libproxy) is stood in for by the
// test program (systemproxylookups.cpp) and is never asked.
#include "devicetestsupport.h"
#include "downloadedappmodel.h"
#include "installedappmodel.h"
#include "localstoreserver.h"
#include "loggingproxy.h"
#include "mainwindow.h"
#include "mobiledevicemanager.h"
#include "realprogram.h"
#include "recordingpresenter.h"
#include "serviceslot.h"
#include "storecatalog.h"
#include "systemproxylookups.h"
#include "updatesoftware.h"
#include "webwidget.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

#include <optional>

using namespace DeviceTest;

class TestProgramProxy : public QObject
{
    Q_OBJECT

    RealProgram m_program;
    LoggingProxy m_proxy;
    QByteArray m_base; // the store's address, by its unknown name

    WebWidget *browser() { return m_program.window()->webWidget(); }
    InstalledAppModel *installed() { return ServiceSlot<InstalledAppModel>::make(); }
    DownloadedAppModel *downloaded() { return ServiceSlot<DownloadedAppModel>::make(); }

    QVariant evaluate(const QString &script)
    {
        std::optional<QVariant> result;
        browser()->view()->page()->runJavaScript(script, [&](const QVariant &v) { result = v; });
        if (!QTest::qWaitFor([&] { return result.has_value(); }, 10000))
            qWarning("the page did not answer the script %s", qPrintable(script));
        return result.value_or(QVariant());
    }
    bool open(const QString &address)
    {
        QSignalSpy loaded(browser()->view()->page(), &QWebEnginePage::loadFinished);
        browser()->Navigate(address);
        return loaded.wait(30000) && loaded.last().at(0).toBool();
    }
    // The proxy carried a request of this method for this path of the store.
    bool carried(const QByteArray &method, const QByteArray &path) const
    {
        for (const LoggingProxy::Request &request : m_proxy.requests()) {
            if (request.method == method && request.target.startsWith(m_base + path))
                return true;
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_proxy.listen());
        QVERIFY(m_program.startStore());
        m_proxy.relayTo(m_program.server()->address(), m_program.server()->port());
        m_base = "http://store.test:" + QByteArray::number(m_program.server()->port());
        qputenv("TESSALY_STORE_URL", m_base);
        qputenv("TESSALY_API_URL", m_base);
        // A proxy that asks for a login, given in the variable as users write it.
        m_proxy.requireLogin("tessaly user:pa@ss");
        qputenv("http_proxy", "http://tessaly%20user:pa%40ss@127.0.0.1:" + QByteArray::number(m_proxy.port()));
        qputenv("no_proxy", "127.0.0.1");
        QVERIFY(m_program.openWindow());
    }

    void cleanupTestCase() { m_program.close(); }

    void everyRequestGoesThroughTheProxy()
    {
        RecordingPresenter presenter;
        // The store page, with the feeds and their icons of the welcome page.
        QVERIFY(open(QString::fromLatin1(m_base + "/index.aspx?category=all")));
        QVERIFY(carried("GET", "/index.aspx"));
        QTRY_VERIFY_WITH_TIMEOUT(carried("GET", "/API/ZEZuzRecommend.aspx"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(carried("GET", "/API/ZEZuzReview.aspx"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(carried("GET", "/icons/"), 30000);

        // A device: its installed apps are checked against the store, and it is reported.
        const QJsonObject scenario{
            {"name", "iPhone"},
            {"afc2", true},
            {"values", QJsonObject{{"DeviceName", "iPhone"}, {"UniqueDeviceID", "proxy-test-device"}}},
            {"apps",
             QJsonArray{QJsonObject{{"CFBundleIdentifier", "com.example.notes"},
                                    {"CFBundleName", "Notes"},
                                    {"CFBundleShortVersionString", "2.0"}}}}};
        QVERIFY2(m_program.attach(scenario), qPrintable(Sim::lastError()));
        QTRY_VERIFY_WITH_TIMEOUT(ServiceSlot<MobileDeviceManager>::make()->isDevConnected(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(installed()->isDataReady() && installed()->appCount() == 1, 30000);
        QVERIFY(carried("POST", "/api/UpgradeAppList.aspx"));
        QTRY_VERIFY_WITH_TIMEOUT(carried("POST", "/API/UserInfo.ashx"), 30000);

        // The client's version.
        QVERIFY(!UpdateSoftware::instance()->getLatestVersion().isEmpty());
        QVERIFY(carried("GET", "/api/pcwebversion.aspx"));

        // A download from the store page: its link, its size, its bytes.
        const StoreApp *app = m_program.catalog()->app(QStringLiteral("1001"));
        evaluate(QStringLiteral("document.getElementById('download-1001').click()"));
        QTRY_VERIFY_WITH_TIMEOUT(downloaded()->contains(app->bundleId, app->version), 30000);
        QVERIFY(carried("GET", "/DownloadLink.aspx"));
        QVERIFY(carried("HEAD", "/packages/"));
        QVERIFY(carried("GET", "/packages/"));

        // An address the no-proxy list names: reached directly, the page's own requests too.
        QVERIFY(open(m_program.server()->url(QStringLiteral("/index.aspx?category=all&direct=1")).toString()));
        QCOMPARE(m_program.server()
                     ->requests("GET", QStringLiteral("/index.aspx"))
                     .last()
                     .query.queryItemValue(QStringLiteral("direct")),
                 QStringLiteral("1"));
        for (const LoggingProxy::Request &request : m_proxy.requests())
            QVERIFY2(!request.target.contains("127.0.0.1"), request.target.constData());

        // The quit's time log.
        m_program.window()->quitApp();
        QTRY_VERIFY_WITH_TIMEOUT(carried("POST", "/API/TimeLog.ashx"), 10000);
        m_program.close();

        QCOMPARE(SystemProxyLookups::count(), 0);
    }
};

QTEST_MAIN(TestProgramProxy)
#include "tst_programproxy.moc"
