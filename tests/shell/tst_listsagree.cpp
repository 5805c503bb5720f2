// The app manager's three lists and their side badges tell the same story as the device after
// every install, update and uninstall, without a click on a refresh button: the real main
// window, the local store and the simulated device.
#include "checkcall.h"
#include "devicetestsupport.h"
#include "downloadedappmodel.h"
#include "downloadmanager.h"
#include "downloadtaskslistmodel.h"
#include "finditem.h"
#include "installedappinfo.h"
#include "installedappmodel.h"
#include "ipainstallinfo.h"
#include "ipainstalllistmodel.h"
#include "localstoreserver.h"
#include "mainwindow.h"
#include "mobiledevicemanager.h"
#include "realprogram.h"
#include "recordingpresenter.h"
#include "serviceslot.h"
#include "settings.h"
#include "storecatalog.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWidget>
#include <QScopeGuard>
#include <QUrl>
#include <QtTest>

using namespace DeviceTest;

class TestListsAgree : public QObject
{
    Q_OBJECT

    RealProgram m_program;
    StoreCatalog *m_catalog = m_program.catalog();

    DownloadedAppModel *downloaded() { return ServiceSlot<DownloadedAppModel>::make(); }
    InstalledAppModel *installed() { return ServiceSlot<InstalledAppModel>::make(); }

    // The device's apps: identifier -> version.
    QMap<QString, QString> deviceApps() const
    {
        QMap<QString, QString> apps;
        for (const QVariant &app : Sim::appList(m_program.device())) {
            const QVariantMap attributes = app.toMap();
            apps.insert(attributes.value(QStringLiteral("CFBundleIdentifier")).toString(),
                        attributes.value(QStringLiteral("CFBundleShortVersionString")).toString());
        }
        return apps;
    }
    QMap<QString, QString> listedApps()
    {
        QMap<QString, QString> apps;
        for (int row = 0; row < installed()->rowCount(); ++row) {
            const QModelIndex index = installed()->index(row);
            apps.insert(index.data(InstalledAppModel::AppIndentifierRole).toString(),
                        index.data(InstalledAppModel::AppCurVerRole).toString());
        }
        return apps;
    }
    int installedRowOf(const QString &identifier)
    {
        for (int row = 0; row < installed()->rowCount(); ++row) {
            if (installed()->index(row).data(InstalledAppModel::AppIndentifierRole).toString() == identifier)
                return row;
        }
        return -1;
    }
    int downloadedRowOf(const StoreApp *app)
    {
        for (int row = 0; row < downloaded()->rowCount(); ++row) {
            const IPAInstallInfo *info = downloaded()->appAt(row);
            if (info->identifier() == app->bundleId && info->version() == app->version)
                return row;
        }
        return -1;
    }
    // The count a side entry of the app manager shows; empty while its badge is hidden.
    QString badge(int entry) const
    {
        QQuickItem *side =
            findItem(m_program.window()->mainView()->rootObject(), QStringLiteral("sideItem%1").arg(entry));
        if (!side)
            return QStringLiteral("(no side entry)");
        QQuickItem *count = findItem(side, QStringLiteral("sideItemCount"));
        return count && count->isVisible() ? count->property("text").toString() : QString();
    }
    static QString badgeFor(int count) { return count > 0 ? QString::number(count) : QString(); }

    // Nothing queued, running or about to be read again.
    bool settled()
    {
        return !ServiceSlot<IPAInstallListModel>::make()->hasAppInstalling() && installed()->refreshEnabled()
            && installed()->isDataReady() && ServiceSlot<DownloadManager>::make()->tasksModel()->rowCount() == 0;
    }

    // Once the program has settled: the installed list is the device's, every downloaded package
    // reads installed exactly when the device has that version, and the badges count the rows.
    void checkListsAgree()
    {
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 30000);
        const QMap<QString, QString> device = deviceApps();
        QCOMPARE(listedApps(), device);
        for (int row = 0; row < downloaded()->rowCount(); ++row) {
            const IPAInstallInfo *info = downloaded()->appAt(row);
            const bool onDevice = device.value(info->identifier(), QStringLiteral("-")) == info->version();
            QVERIFY2(info->status() == (onDevice ? PackageInstalled : PackageReady),
                     qPrintable(info->identifier() + QStringLiteral(" reads ") + QString::number(info->status())));
            QCOMPARE(downloaded()->index(row).data(DownloadedAppModel::StatusRole).toInt(), info->status());
        }
        QCOMPARE(badge(0), badgeFor(ServiceSlot<DownloadManager>::make()->tasksModel()->rowCount()));
        QCOMPARE(badge(1), badgeFor(downloaded()->rowCount()));
        QCOMPARE(badge(2), badgeFor(installed()->rowCount()));
    }

    void download(const StoreApp *app)
    {
        const QUuid task = ServiceSlot<DownloadManager>::make()->addTask(
            m_program.server()->url(QStringLiteral("/packages/") + app->fileName), app->name,
            m_program.server()->url(QStringLiteral("/icons/") + app->id + QStringLiteral(".png")).toString(),
            QStringLiteral("游戏"), app->version, app->company, app->bundleId, false);
        ServiceSlot<DownloadManager>::make()->startTask(task);
        QTRY_VERIFY_WITH_TIMEOUT(downloadedRowOf(app) >= 0, 30000);
    }

private slots:
    void initTestCase()
    {
        // The store has a newer version of an app the device holds.
        QList<StoreApp> apps = m_catalog->apps();
        apps[2].version = QStringLiteral("2.0");
        m_catalog->setApps(apps);
        QVERIFY(m_program.startStore());
        QVERIFY(m_program.openWindow());
        ServiceSlot<Settings>::make()->setIsInstallAfterDownload(false);
        ServiceSlot<Settings>::make()->setIsDeleteIPAAfterInstalled(false);

        const QJsonObject scenario{
            {"name", "iPhone"},
            {"afc2", true},
            {"values", QJsonObject{{"DeviceName", "iPhone"}, {"ProductVersion", "6.1.3"}}},
            {"diskUsage", QJsonObject{{"TotalDataAvailable", 10000000000.0}}},
            {"apps",
             QJsonArray{QJsonObject{{"CFBundleIdentifier", "com.example.notes"},
                                    {"CFBundleName", "Notes"},
                                    {"CFBundleShortVersionString", "2.0"},
                                    {"StaticDiskUsage", 1500000},
                                    {"icon", QJsonObject{{"color", "#aa8800"}, {"size", 29}}}},
                        QJsonObject{{"CFBundleIdentifier", apps[2].bundleId},
                                    {"CFBundleName", apps[2].name},
                                    {"CFBundleShortVersionString", "1.0"},
                                    {"StaticDiskUsage", 7},
                                    {"icon", QJsonObject{{"color", "#0000ff"}, {"size", 29}}}}}}};
        QVERIFY2(m_program.attach(scenario), qPrintable(Sim::lastError()));
        QTRY_VERIFY_WITH_TIMEOUT(ServiceSlot<MobileDeviceManager>::make()->isDevConnected(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(installed()->isDataReady() && installed()->appCount() == 2, 20000);
        // The app manager's tab, so that its side entries are on screen.
        QQuickItem *titleBar = findItem(m_program.window()->mainView()->rootObject(), QStringLiteral("titleBar"));
        QVERIFY(titleBar);
        titleBar->setProperty("curTabIndex", 2);
        QTRY_VERIFY(
            findItem(m_program.window()->mainView()->rootObject(), QStringLiteral("appManagerPage"))->isVisible());
    }

    void cleanupTestCase() { m_program.close(); }

    // "安装" in the downloaded list, "卸载" in the installed list, twice over, and the
    // downloaded list's own "刷新" in between.
    void installAndUninstall()
    {
        RecordingPresenter presenter;
        const StoreApp *first = m_catalog->app(QStringLiteral("1001"));
        const StoreApp *second = m_catalog->app(QStringLiteral("1002"));
        CHECK(download(first));
        CHECK(download(second));
        CHECK(checkListsAgree());

        for (int round = 0; round < 2; ++round) {
            // Two packages queued at once: the list is read when both are on the device.
            downloaded()->Install(downloadedRowOf(first));
            downloaded()->Install(downloadedRowOf(second));
            QTRY_COMPARE_WITH_TIMEOUT(downloaded()->appAt(downloadedRowOf(second))->status(), int(PackageInstalled),
                                      30000);
            CHECK(checkListsAgree());
            QVERIFY(installedRowOf(first->bundleId) >= 0);
            downloaded()->refresh();
            CHECK(checkListsAgree());

            installed()->uninstall(installedRowOf(first->bundleId));
            CHECK(checkListsAgree());
            QCOMPARE(installedRowOf(first->bundleId), -1);
            QCOMPARE(downloaded()->appAt(downloadedRowOf(first))->status(), int(PackageReady));
            installed()->uninstall(installedRowOf(second->bundleId));
            CHECK(checkListsAgree());
        }
        QVERIFY(presenter.boxes.isEmpty());
    }

    // A package installed from the downloaded list on a device that answers slowly: while the
    // installed list is read again after the install, its rows leave and come back one by one,
    // and the package keeps reading installed all the while instead of offering "安装" again.
    // Twice over.
    void installedStateThroughTheReload()
    {
        RecordingPresenter presenter;
        const StoreApp *app = m_catalog->app(QStringLiteral("1006"));
        CHECK(download(app));
        IPAInstallInfo *package = downloaded()->appAt(downloadedRowOf(app));
        QList<int> statuses;
        const auto following =
            connect(package, &IPAInstallInfo::statusChanged, this, [&statuses](int status) { statuses << status; });
        Sim::setFault(m_program.device(), nullptr, "latency", 100);
        auto fast = qScopeGuard([this] { Sim::clearFaults(m_program.device()); });
        for (int round = 0; round < 2; ++round) {
            statuses.clear();
            downloaded()->Install(downloadedRowOf(app));
            // The list has been read again with the new app in it.
            QTRY_VERIFY_WITH_TIMEOUT(
                package->status() == PackageInstalled && settled() && installedRowOf(app->bundleId) >= 0, 60000);
            const qsizetype landed = statuses.indexOf(int(PackageInstalled));
            QVERIFY(landed >= 0);
            QCOMPARE(statuses.mid(landed), QList<int>(statuses.size() - landed, int(PackageInstalled)));
        }
        fast.dismiss();
        Sim::clearFaults(m_program.device());
        disconnect(following);
        CHECK(checkListsAgree());
        installed()->uninstall(installedRowOf(app->bundleId));
        CHECK(checkListsAgree());
        QVERIFY(presenter.boxes.isEmpty());
    }

    // "升级" of an app the store has a newer version of: the row shows the new version, and the
    // icon and size of the package now on the device.
    void updateInPlace()
    {
        RecordingPresenter presenter;
        const StoreApp *app = &m_catalog->apps().at(2);
        const int row = installedRowOf(app->bundleId);
        QVERIFY(row >= 0);
        QCOMPARE(installed()->appAt(row)->status(), int(InstalledAppInfo::VersionOutdated));
        QTRY_VERIFY_WITH_TIMEOUT(QUrl(installed()->appAt(row)->icon()).isLocalFile(), 10000);
        const QImage oldIcon(QUrl(installed()->appAt(row)->icon()).toLocalFile());
        QTRY_COMPARE_WITH_TIMEOUT(installed()->appAt(row)->appSize(), qint64(7), 10000);

        installed()->update(row);
        QTRY_VERIFY_WITH_TIMEOUT(downloadedRowOf(app) >= 0, 30000);
        CHECK(checkListsAgree());
        const int updated = installedRowOf(app->bundleId);
        QVERIFY(updated >= 0);
        InstalledAppInfo *info = installed()->appAt(updated);
        QCOMPARE(info->version(), app->version);
        QCOMPARE(info->status(), int(InstalledAppInfo::VersionCurrent));
        QTRY_VERIFY_WITH_TIMEOUT(info->appSize() > 7, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(QUrl(info->icon()).isLocalFile(), 10000);
        const QImage newIcon(QUrl(info->icon()).toLocalFile());
        QVERIFY(!newIcon.isNull());
        QVERIFY(newIcon.pixel(newIcon.width() / 2, newIcon.height() / 2)
                != oldIcon.pixel(oldIcon.width() / 2, oldIcon.height() / 2));
        QCOMPARE(downloaded()->appAt(downloadedRowOf(app))->status(), int(PackageInstalled));
        QVERIFY(presenter.boxes.isEmpty());
    }
};

QTEST_MAIN(TestListsAgree)
#include "tst_listsagree.moc"
