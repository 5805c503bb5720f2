// A person's main road through the program, with every piece real: the main window with its
// store browser on a page of the local store, the download manager, the downloaded list, the
// install queue, a simulated device attached by "USB", and the installed-app list.
//
//  1. The user clicks "下载" on a store page; the package downloads and lands in the downloaded
//     list; the user installs it from there; after a refresh the installed list shows it.
//  2. The user clicks "下载并安装": the same road in one step.
//  3. The store publishes a newer version of the first app: the installed list marks it, and an
//     update replaces it in place.
#include "appicon.h"
#include "devicetestsupport.h"
#include "downloadedappmodel.h"
#include "downloadmanager.h"
#include "downloadtaskslistmodel.h"
#include "installedappinfo.h"
#include "installedappmodel.h"
#include "ipainstallinfo.h"
#include "localstoreserver.h"
#include "mainwindow.h"
#include "mobiledevicemanager.h"
#include "realprogram.h"
#include "recordingpresenter.h"
#include "serviceslot.h"
#include "settings.h"
#include "simdevice.h"
#include "storecatalog.h"
#include "testfiles.h"
#include "webwidget.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

#include <memory>
#include <optional>

using namespace DeviceTest;

namespace {

const char kUploadPath[] = "/private/var/mobile/Media/VN_IPA.ipa";

using TestFiles::readAll;
using TestFiles::sha256;

// The threads of this process whose name is `name`.
int threadsNamed(const QByteArray &name)
{
    int count = 0;
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            ++count;
    }
    return count;
}

} // namespace

class TestMainRoad : public QObject
{
    Q_OBJECT

    RealProgram m_program;
    StoreCatalog *m_catalog = m_program.catalog();
    QMetaObject::Connection m_following;

    DownloadedAppModel *downloaded() { return ServiceSlot<DownloadedAppModel>::make(); }
    InstalledAppModel *installed() { return ServiceSlot<InstalledAppModel>::make(); }

    QVariant evaluate(const QString &script)
    {
        std::optional<QVariant> result;
        m_program.window()->webWidget()->view()->page()->runJavaScript(script, [&](const QVariant &v) { result = v; });
        if (!QTest::qWaitFor([&] { return result.has_value(); }, 10000))
            qWarning("the page did not answer the script %s", qPrintable(script));
        return result.value_or(QVariant());
    }
    bool openStorePage()
    {
        QSignalSpy loaded(m_program.window()->webWidget()->view()->page(), &QWebEnginePage::loadFinished);
        m_program.window()->webWidget()->Navigate(
            m_program.server()->url(QStringLiteral("/index.aspx?category=all")).toString());
        return loaded.wait(20000) && loaded.last().at(0).toBool();
    }
    // Clicks a link of the page as the user does, once the page shows it: the browser's own
    // first load of the home page may still be replacing the document the test asked for.
    bool click(const QString &elementId)
    {
        const QString shown =
            QStringLiteral("document.readyState === 'complete' && document.getElementById('%1') !== null")
                .arg(elementId);
        if (!QTest::qWaitFor([&] { return evaluate(shown).toBool(); }, 20000))
            return false;
        evaluate(QStringLiteral("document.getElementById('%1').click()").arg(elementId));
        return true;
    }
    // Every status a package of the downloaded list goes through from now on, once it is there.
    std::shared_ptr<QList<int>> followPackage(const StoreApp *app)
    {
        auto seen = std::make_shared<QList<int>>();
        m_following =
            connect(downloaded(), &QAbstractItemModel::rowsInserted, this,
                    [this, seen, bundleId = app->bundleId, version = app->version](const QModelIndex &, int first) {
                        IPAInstallInfo *info = downloaded()->appAt(first);
                        if (info && info->identifier() == bundleId && info->version() == version)
                            connect(info, &IPAInstallInfo::statusChanged, this, [seen](int s) { *seen << s; });
                    });
        return seen;
    }
    int rowOf(QAbstractItemModel *model, int role, const QString &value)
    {
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->data(model->index(row, 0), role).toString() == value)
                return row;
        }
        return -1;
    }
    // The package's road onto the device, once the installed list has read the device again:
    // that reading announces the package's state again once the list is whole.
    void checkInstallRoad(const StoreApp *app, const QList<int> *statuses)
    {
        QTRY_VERIFY_WITH_TIMEOUT(installed()->isDataReady() && installed()->findByIdentifier(app->bundleId), 20000);
        QCOMPARE(statuses->mid(0, 5),
                 (QList<int>{PackageReady, PackageWaiting, PackageUploading, PackageInstalling, PackageInstalled}));
        // The reading of the list announces it installed again, never ready on the way.
        for (int status : statuses->mid(5))
            QCOMPARE(status, int(PackageInstalled));
    }
    // The user's refresh of the installed list; then the app's row as the list shows it.
    void checkInstalledRow(const StoreApp *app)
    {
        installed()->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(installed()->isDataReady() && installed()->findByIdentifier(app->bundleId), 20000);
        const int row = rowOf(installed(), InstalledAppModel::AppIndentifierRole, app->bundleId);
        QVERIFY(row >= 0);
        const QModelIndex index = installed()->index(row);
        QCOMPARE(index.data(InstalledAppModel::NameRole).toString(), app->name);
        QCOMPARE(index.data(InstalledAppModel::AppCurVerRole).toString(), app->version);
        QCOMPARE(index.data(InstalledAppModel::StatusRole).toInt(), int(InstalledAppInfo::VersionCurrent));
        QTRY_VERIFY_WITH_TIMEOUT(index.data(InstalledAppModel::AppSizeRole).toLongLong() > 0, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(QUrl(index.data(InstalledAppModel::AppIconRole).toString()).isLocalFile(), 10000);
        const QImage icon = QImage(QUrl(index.data(InstalledAppModel::AppIconRole).toString()).toLocalFile())
                                .convertToFormat(QImage::Format_ARGB32);
        QVERIFY(!icon.isNull());
        // The package's own icon, back from its iOS form in the right colours.
        const QImage expected = AppIcon::image(app->id, icon.width()).convertToFormat(QImage::Format_ARGB32);
        for (const QPoint at :
             {QPoint(2, 2), QPoint(icon.width() / 2, 4), QPoint(icon.width() / 2, icon.height() - 3)}) {
            const QRgb got = icon.pixel(at);
            const QRgb want = expected.pixel(at);
            QVERIFY2(qAbs(qRed(got) - qRed(want)) <= 2 && qAbs(qGreen(got) - qGreen(want)) <= 2
                         && qAbs(qBlue(got) - qBlue(want)) <= 2,
                     qPrintable(QColor(got).name() + QStringLiteral(" for ") + QColor(want).name()));
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_program.startStore());
        QVERIFY(m_program.openWindow());
        // This user installs downloads from the downloaded list, not at once.
        ServiceSlot<Settings>::make()->setIsInstallAfterDownload(false);

        // A jailbroken device with one app of its own is plugged in.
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
                                    {"icon", QJsonObject{{"color", "#aa8800"}, {"size", 29}}}}}}};
        QVERIFY2(m_program.attach(scenario), qPrintable(Sim::lastError()));
        QTRY_VERIFY_WITH_TIMEOUT(ServiceSlot<MobileDeviceManager>::make()->isDevConnected(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(installed()->isDataReady() && installed()->appCount() == 1, 20000);
        simControl<SimDevice_WaitIdleFn>("SimDevice_WaitIdle")(10000); // the attach's own device read has ended
        QVERIFY(openStorePage());
    }

    void cleanup() { disconnect(m_following); }

    // The transfers' thread ends with the services, not with the application object.
    void cleanupTestCase()
    {
        QCOMPARE(threadsNamed("DownloadWorker"), 1);
        m_program.close();
        QCOMPARE(threadsNamed("DownloadWorker"), 0);
    }

    // "下载", then "安装" in the downloaded list.
    void downloadThenInstall()
    {
        RecordingPresenter presenter;
        const StoreApp *app = m_catalog->app(QStringLiteral("1001"));
        const auto statuses = followPackage(app);

        QVERIFY(click(QStringLiteral("download-1001")));
        QTRY_VERIFY_WITH_TIMEOUT(downloaded()->contains(app->bundleId, app->version), 30000);
        IPAInstallInfo *package = downloaded()->find(app->bundleId, app->version);
        QCOMPARE(readAll(package->filePath()), m_catalog->packageBytes(app->id));
        QCOMPARE(package->ipaName(), app->name);
        QTRY_COMPARE(ServiceSlot<DownloadManager>::make()->tasksModel()->rowCount(), 0);
        QTRY_COMPARE(evaluate(QStringLiteral("loadingEndCount")).toInt(), 1);
        QCOMPARE(package->status(), int(PackageReady));
        const int row = rowOf(downloaded(), DownloadedAppModel::NameRole, app->name);
        QVERIFY(row >= 0);

        downloaded()->Install(row);
        QTRY_COMPARE_WITH_TIMEOUT(package->status(), int(PackageInstalled), 30000);
        checkInstallRoad(app, statuses.get());
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(sha256(Sim::readFile(m_program.device(), kUploadPath)), sha256(m_catalog->packageBytes(app->id)));
        QVERIFY(Sim::installedApps(m_program.device()).contains(app->bundleId));
        checkInstalledRow(app);
        QVERIFY(presenter.boxes.isEmpty());
    }

    // "下载" again while the downloaded package is being installed: the user's OK to replacing
    // it is refused (its file is on its way to the device), nothing is added, and the page's
    // waiting display ends all the same.
    void downloadAgainWhileInstalling()
    {
        RecordingPresenter presenter;
        presenter.answers = {true};
        const StoreApp *app = m_catalog->app(QStringLiteral("1001"));
        IPAInstallInfo *package = downloaded()->find(app->bundleId, app->version);
        QVERIFY(package);
        QVERIFY(openStorePage());
        Sim::setFault(m_program.device(), "installation_proxy", "stallInstall", 2);
        // The held install goes on whatever happens here.
        auto release = qScopeGuard([this] { Sim::release(m_program.device()); });
        downloaded()->Install(rowOf(downloaded(), DownloadedAppModel::NameRole, app->name));
        QTRY_COMPARE_WITH_TIMEOUT(package->status(), int(PackageInstalling), 20000);

        QVERIFY(click(QStringLiteral("download-1001")));
        QTRY_COMPARE_WITH_TIMEOUT(presenter.boxes.size(), 2, 20000);
        QCOMPARE(presenter.boxes.at(0).content, QStringLiteral("已下载列表中已存在该应用。需要重新下载该应用么？"));
        QCOMPARE(presenter.boxes.at(1).content, QStringLiteral("无法删除安装队列中的应用。请稍后再试！"));
        QTRY_COMPARE(evaluate(QStringLiteral("loadingEndCount")).toInt(), 1);
        QCOMPARE(ServiceSlot<DownloadManager>::make()->tasksModel()->rowCount(), 0);

        release.dismiss();
        Sim::release(m_program.device());
        QTRY_COMPARE_WITH_TIMEOUT(package->status(), int(PackageInstalled), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(installed()->isDataReady() && installed()->refreshEnabled()
                                     && installed()->findByIdentifier(app->bundleId),
                                 30000);
        QVERIFY(QFile::exists(package->filePath()));
        QCOMPARE(presenter.boxes.size(), 2);
    }

    // "下载并安装": downloaded, listed and installed without another click.
    void downloadAndInstallInOneStep()
    {
        RecordingPresenter presenter;
        const StoreApp *app = m_catalog->app(QStringLiteral("1004"));
        const auto statuses = followPackage(app);
        QVERIFY(openStorePage());

        QVERIFY(click(QStringLiteral("install-1004")));
        QTRY_VERIFY_WITH_TIMEOUT(downloaded()->contains(app->bundleId, app->version), 30000);
        IPAInstallInfo *package = downloaded()->find(app->bundleId, app->version);
        QTRY_COMPARE_WITH_TIMEOUT(package->status(), int(PackageInstalled), 30000);
        checkInstallRoad(app, statuses.get());
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(sha256(Sim::readFile(m_program.device(), kUploadPath)), sha256(m_catalog->packageBytes(app->id)));
        QCOMPARE(readAll(package->filePath()), m_catalog->packageBytes(app->id));
        checkInstalledRow(app);
        QVERIFY(presenter.boxes.isEmpty());
    }

    // The store's newer version of the first app replaces it in place.
    void updateInPlace()
    {
        RecordingPresenter presenter;
        QList<StoreApp> apps = m_catalog->apps();
        apps[0].version = QStringLiteral("1.1.5");
        m_catalog->setApps(apps);
        const StoreApp *app = m_catalog->app(QStringLiteral("1001"));

        installed()->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(installed()->isDataReady() && installed()->findByIdentifier(app->bundleId), 20000);
        InstalledAppInfo *row = installed()->findByIdentifier(app->bundleId);
        QCOMPARE(row->status(), int(InstalledAppInfo::VersionOutdated));
        QCOMPARE(row->latestVer(), app->version);
        QList<int> seen;
        connect(row, &InstalledAppInfo::updateStatusChanged, this, [&seen](int s) { seen << s; });

        installed()->update(rowOf(installed(), InstalledAppModel::AppIndentifierRole, app->bundleId));
        // The list is read again once the update is on the device: the row is a new one then.
        QTRY_VERIFY_WITH_TIMEOUT(seen.contains(5) && installed()->refreshEnabled() && installed()->isDataReady()
                                     && installed()->findByIdentifier(app->bundleId),
                                 30000);
        QCOMPARE(seen.mid(0, 6), (QList<int>{0, 1, 2, 3, 4, 5}));
        for (int status : seen.mid(6))
            QCOMPARE(status, 5); // the reading of the list announces the finished update again
        row = installed()->findByIdentifier(app->bundleId);
        QCOMPARE(row->status(), int(InstalledAppInfo::VersionCurrent));
        QCOMPARE(row->version(), app->version);
        QVERIFY(downloaded()->contains(app->bundleId, app->version));
        QVERIFY(downloaded()->find(app->bundleId, app->version)->isUpdate());
        QCOMPARE(sha256(Sim::readFile(m_program.device(), kUploadPath)), sha256(m_catalog->packageBytes(app->id)));
        checkInstalledRow(app);
        QVERIFY(presenter.boxes.isEmpty());
    }
};

QTEST_MAIN(TestMainRoad)
#include "tst_mainroad.moc"
