// The in-place update of installed apps, end to end: the installed-app list compares the
// simulated device's apps with the local store, an update asks the store for the link,
// downloads (or reuses a download or a package), queues the package as an update and the
// device installs it; failures and a device that leaves on the way.
#include "appupdatejob.h"
#include "deviceinstalltarget.h"
#include "devicetestsupport.h"
#include "downloadcentresink.h"
#include "downloadedappmodel.h"
#include "downloadlinkhandler.h"
#include "downloadmanager.h"
#include "downloadtask.h"
#include "downloadtaskslistmodel.h"
#include "downloadurlprocesser.h"
#include "downloadworker.h"
#include "installedappinfo.h"
#include "installedappmodel.h"
#include "ipainstallinfo.h"
#include "ipainstalllistmodel.h"
#include "linkrequest.h"
#include "localstoreserver.h"
#include "mobiledevicemanager.h"
#include "operationthread.h"
#include "recordingpresenter.h"
#include "serviceslot.h"
#include "settings.h"
#include "sharelinkresolver.h"
#include "simdevice.h"
#include "storeappupdater.h"
#include "storecatalog.h"
#include "testfiles.h"
#include "writtenfiles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QXmlStreamWriter>
#include <QtTest>

#include <dlfcn.h>

#include <memory>

using namespace DeviceTest;

namespace {

const char kUploadPath[] = "/private/var/mobile/Media/VN_IPA.ipa";

using TestFiles::readAll;
using TestFiles::sha256;
using TestFiles::writeFile;

// Reads share links of one host as the browser's resolver does, from a table.
class TableResolver : public ShareLinkResolver
{
public:
    bool accepts(const QUrl &url) const override { return url.host() == QLatin1String("share.example"); }
    QString resolve(const QString &shareLink) override
    {
        asked << shareLink;
        return table.value(shareLink, QStringLiteral("error: can't parse address"));
    }

    QHash<QString, QString> table;
    QStringList asked;
};

} // namespace

class TestAppUpdate : public QObject
{
    Q_OBJECT

    LocalStoreServer *m_server = nullptr;
    StoreCatalog *m_catalog = nullptr;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
    StoreAppUpdater *m_updater = nullptr;
    std::unique_ptr<DeviceInstallTarget> m_installTarget;
    std::vector<int> m_devices;
    // What /testlink answers: a link reply written by the test.
    QByteArray m_linkBody;

    InstalledAppModel *model() { return ServiceSlot<InstalledAppModel>::make(); }
    DownloadManager *manager() { return ServiceSlot<DownloadManager>::make(); }
    DownloadedAppModel *downloaded() { return ServiceSlot<DownloadedAppModel>::make(); }

    static QString installedVersion() { return QStringLiteral("0.9"); }

    // Attaches a device holding these store apps at an older version and waits until the list
    // has been loaded, compared with the store and the attach's own device read has ended.
    int attachWith(const QStringList &storeIds)
    {
        QJsonArray apps;
        for (const QString &id : storeIds) {
            const StoreApp *app = m_catalog->app(id);
            apps.append(QJsonObject{{"CFBundleIdentifier", app->bundleId},
                                    {"CFBundleName", QStringLiteral("Sample%1").arg(id)},
                                    {"CFBundleDisplayName", app->name},
                                    {"CFBundleShortVersionString", installedVersion()},
                                    {"StaticDiskUsage", 2000000},
                                    {"icon", QJsonObject{{"color", "#336699"}, {"size", 29}}}});
        }
        const QJsonObject scenario{{"name", "iPhone"},
                                   {"afc2", true},
                                   {"values", QJsonObject{{"DeviceName", "iPhone"}, {"ProductVersion", "6.1.3"}}},
                                   {"diskUsage", QJsonObject{{"TotalDataAvailable", 10000000000.0}}},
                                   {"apps", apps}};
        const int id = Sim::attach(QJsonDocument(scenario).toJson(QJsonDocument::Compact));
        if (!id)
            return 0;
        m_devices.push_back(id);
        if (!QTest::qWaitFor([&] { return model()->isDataReady() && model()->appCount() == storeIds.size(); }, 20000))
            return 0;
        simControl<SimDevice_WaitIdleFn>("SimDevice_WaitIdle")(10000);
        return id;
    }

    InstalledAppInfo *row(const QString &storeId)
    {
        return model()->findByIdentifier(m_catalog->app(storeId)->bundleId);
    }
    int rowIndex(InstalledAppInfo *app)
    {
        for (int i = 0; i < model()->appCount(); ++i) {
            if (model()->appAt(i) == app)
                return i;
        }
        return -1;
    }
    // Every updateStatus the row goes through, in order.
    std::shared_ptr<QList<int>> follow(InstalledAppInfo *app)
    {
        auto seen = std::make_shared<QList<int>>();
        connect(app, &InstalledAppInfo::updateStatusChanged, this, [seen](int s) { *seen << s; });
        return seen;
    }
    bool waitForEnd(InstalledAppInfo *app, int timeout = 30000)
    {
        return QTest::qWaitFor(
            [&] { return app->status() != InstalledAppInfo::VersionOutdated && model()->refreshEnabled(); }, timeout);
    }
    QString packageUrl(const QString &storeId, const QString &options = QString())
    {
        QString path = QStringLiteral("/packages/")
            + QString::fromLatin1(QUrl::toPercentEncoding(m_catalog->app(storeId)->fileName));
        if (!options.isEmpty())
            path += QLatin1Char('?') + options;
        return m_server->url(path).toString();
    }
    // A link reply for a store app, with the package address given.
    void setLink(const QString &storeId, const QString &downUrl)
    {
        const StoreApp *app = m_catalog->app(storeId);
        m_linkBody.clear();
        QXmlStreamWriter xml(&m_linkBody);
        xml.writeStartElement(QStringLiteral("root"));
        xml.writeTextElement(QStringLiteral("downUrl"), downUrl);
        xml.writeTextElement(QStringLiteral("iconUrl"),
                             m_server->url(QStringLiteral("/icons/%1.png").arg(storeId)).toString());
        xml.writeTextElement(QStringLiteral("name"), app->name);
        xml.writeTextElement(QStringLiteral("category"), app->category);
        xml.writeTextElement(QStringLiteral("size"), QStringLiteral("0.1"));
        xml.writeTextElement(QStringLiteral("version"), app->version);
        xml.writeTextElement(QStringLiteral("company"), app->company);
        xml.writeTextElement(QStringLiteral("bundleID"), app->bundleId);
        xml.writeEndElement();
    }
    QString testLink(const QString &options = QString())
    {
        return m_server->url(QStringLiteral("/testlink") + (options.isEmpty() ? QString() : QLatin1Char('?') + options))
            .toString();
    }
    int packageRequests(const QString &storeId)
    {
        return int(m_server->requests("GET", QStringLiteral("/packages/") + m_catalog->app(storeId)->fileName).size());
    }
    int installRequests(int id)
    {
        int count = 0;
        for (const QVariant &request : Sim::requests(id, "com.apple.mobile.installation_proxy")) {
            if (request.toMap().value(QStringLiteral("Command")).toString() == QLatin1String("Install"))
                ++count;
        }
        return count;
    }
    // The downloaded list's records of an app.
    QList<IPAInstallInfo *> packagesOf(const QString &storeId)
    {
        QList<IPAInstallInfo *> found;
        for (int i = 0; IPAInstallInfo *info = downloaded()->appAt(i); ++i) {
            if (info->identifier() == m_catalog->app(storeId)->bundleId)
                found << info;
        }
        return found;
    }
    // A package of the store app already in the downloaded list, with these bytes.
    IPAInstallInfo *addDownloadedPackage(const QString &storeId, const QByteArray &bytes)
    {
        const StoreApp *app = m_catalog->app(storeId);
        const QString path = QDir(m_folder).filePath(app->fileName);
        // As a finished download leaves it.
        if (!writeFile(path, bytes) || !WrittenFiles::noteFound(path, WrittenFiles::Kind::Package))
            return nullptr;
        auto *info = new IPAInstallInfo(false, downloaded());
        info->setIpaName(app->name);
        info->setSize(bytes.size());
        info->setVersion(app->version);
        info->setFilePath(path);
        info->setIdentifier(app->bundleId);
        downloaded()->addApp(info);
        return info;
    }
    // A paused task of the store app in the download list.
    DownloadTask *addPausedTask(const QString &storeId)
    {
        const StoreApp *app = m_catalog->app(storeId);
        DownloadTask *task =
            manager()->task(manager()->addTask(QUrl(packageUrl(storeId)), app->name, QString(), app->category,
                                               app->version, app->company, app->bundleId, false));
        manager()->pauseTaskJob(task);
        return task;
    }
    void checkUploadIs(int id, const QString &storeId)
    {
        QCOMPARE(sha256(Sim::readFile(id, kUploadPath)), sha256(m_catalog->packageBytes(storeId)));
    }

private slots:
    void initTestCase()
    {
        setInstallDirs(coreFoundationFolder(), simDeviceFolder());
        m_server = new LocalStoreServer(this);
        m_catalog = new StoreCatalog(m_server);
        QVERIFY(m_server->listen());
        m_server->addRoute(QStringLiteral("/testlink"), [this](const StoreRequest &) {
            return StoreResponse::text(200, "text/xml; charset=utf-8", m_linkBody);
        });
        qputenv("TESSALY_STORE_URL", m_server->baseUrl().toString().toUtf8());
        qputenv("TESSALY_API_URL", m_server->baseUrl().toString().toUtf8());
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_folder = m_dir->filePath(QStringLiteral("VUrodereza"));
        QVERIFY(QDir().mkpath(m_folder));
        Settings *settings = ServiceSlot<Settings>::make();
        settings->setIpaSavingPath(m_folder);
        settings->setMaxDownloadingTaskCount(6);
        settings->setIsInstallAfterDownload(false);
        settings->setIsDeleteIPAAfterInstalled(false);
        QDir().mkpath(settings->dataFolder());
        QFile::remove(DownloadTasksListModel::fileName());
        QFile::remove(DownloadedAppModel::fileName());
        m_server->clearRequests();
        AppUpdateJob::setLinkTimeout(30000);

        // The program's start order.
        ServiceSlot<OperationThread>::make();
        ServiceSlot<MobileDeviceManager>::make();
        ServiceSlot<InstalledAppModel>::make();
        ServiceSlot<IPAInstallListModel>::make();
        downloaded();
        ServiceSlot<DownloadUrlProcesser>::make();
        ServiceSlot<DownloadWorker>::make();
        manager();
        QVERIFY(ServiceSlot<MobileDeviceManager>::make()->init());
        ServiceSlot<OperationThread>::make()->start();
        m_installTarget = std::make_unique<DeviceInstallTarget>();
        downloaded()->setInstallTarget(m_installTarget.get());
        m_updater = new StoreAppUpdater;
        ServiceSlot<InstalledAppModel>::make()->setUpdateSource(m_updater);
    }

    void cleanup()
    {
        // The program's stop order.
        delete m_updater;
        m_updater = nullptr;
        downloaded()->setInstallTarget(nullptr);
        m_installTarget.reset();
        MobileDeviceManager::stopDeviceEvents();
        QVERIFY(OperationThread::stopAndWait());
        OperationThread::releaseInstance();
        DownloadManager::releaseInstance();
        DownloadWorker::releaseInstance();
        DownloadUrlProcesser::releaseInstance();
        InstalledAppModel::releaseInstance();
        MobileDeviceManager::releaseInstance();
        IPAInstallListModel::releaseInstance();
        DownloadedAppModel::releaseInstance();
        for (int id : m_devices) {
            Sim::release(id);
            Sim::detach(id);
        }
        m_devices.clear();
        m_dir.reset();
    }

    // A link's package address is read one way on both roads (the store page's and the
    // update's): escapes of delimiters stay, so the request asks for the file the store named.
    void addressesOnBothRoads_data()
    {
        QTest::addColumn<QString>("path"); // as the link reply gives it
        QTest::addColumn<QByteArray>("target"); // as the store receives it
        QTest::newRow("escaped slash") << "/addr/a%2Fb.ipa" << QByteArray("/addr/a%2Fb.ipa");
        // An escaped dot is a dot: the segment goes, on both roads alike.
        QTest::newRow("escaped dot segment") << "/addr/x/%2E%2E/c.ipa" << QByteArray("/addr/c.ipa");
        QTest::newRow("escaped escapes of dots")
            << "/addr/x/%252E%252E/c.ipa" << QByteArray("/addr/x/%252E%252E/c.ipa");
        QTest::newRow("escaped percent") << "/addr/a%2541.ipa" << QByteArray("/addr/a%2541.ipa");
        QTest::newRow("escaped question mark") << "/addr/a%3Fb.ipa" << QByteArray("/addr/a%3Fb.ipa");
        QTest::newRow("space") << "/addr/a b.ipa" << QByteArray("/addr/a%20b.ipa");
        QTest::newRow("non-ASCII") << "/addr/%E4%B8%AD.ipa" << QByteArray("/addr/%E4%B8%AD.ipa");
    }
    void addressesOnBothRoads()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, target);
        RecordingPresenter presenter;
        const int id = attachWith({"1003"});
        QVERIFY(id);
        const QString downUrl = m_server->baseUrl().toString() + path;
        const auto asked = [this] {
            QList<QByteArray> targets;
            for (const StoreRequest &request : m_server->requests()) {
                if (request.target.startsWith("/addr/"))
                    targets << request.target;
            }
            return targets;
        };

        // The store page.
        DownloadCentreSink sink;
        DownloadLinkHandler links;
        links.setSink(&sink);
        DownloadLinkInfo info;
        info.downUrl = downUrl;
        info.name = QStringLiteral("Page");
        info.version = QStringLiteral("9.9");
        info.indent = QStringLiteral("com.example.page");
        links.handle(info, false);
        QTRY_VERIFY_WITH_TIMEOUT(!asked().isEmpty(), 10000);
        QCOMPARE(asked().first(), target);
        QTRY_COMPARE_WITH_TIMEOUT(manager()->downloadingTaskCount(), 0, 10000);
        m_server->clearRequests();

        // The update of an installed app.
        InstalledAppInfo *app = row("1003");
        setLink("1003", downUrl);
        app->setDownloadUrl(testLink());
        model()->update(rowIndex(app));
        QVERIFY(waitForEnd(app, 20000));
        QVERIFY(!asked().isEmpty());
        QCOMPARE(asked().first(), target);
        QTRY_VERIFY(m_updater->jobs().isEmpty());
    }

    // A share link in the update's link reply goes through the resolver the updater was given,
    // as on the store page: the package is fetched from the address it gives.
    void shareLinkThroughResolver()
    {
        RecordingPresenter presenter;
        const int id = attachWith({"1003"});
        QVERIFY(id);
        const QString shareLink = QStringLiteral("http://share.example/s/abc");
        TableResolver resolver;
        resolver.table.insert(shareLink, packageUrl("1003"));
        m_updater->setResolver(&resolver);
        InstalledAppInfo *app = row("1003");
        setLink("1003", shareLink);
        app->setDownloadUrl(testLink());
        model()->update(rowIndex(app));
        QVERIFY(waitForEnd(app));
        m_updater->setResolver(nullptr);
        QCOMPARE(resolver.asked, QStringList{shareLink});
        QCOMPARE(app->status(), int(InstalledAppInfo::VersionCurrent));
        QCOMPARE(packageRequests("1003"), 1);
        checkUploadIs(id, "1003");
        QVERIFY(presenter.boxes.isEmpty());
    }

    // A new download: resolving, downloading, waiting, uploading, installing, done; the row
    // shows the store's version, the package stays in the downloaded list, the task has left
    // the download list and the device received exactly the served bytes. The package's
    // name is not ASCII, so its address arrives percent-encoded.
    void fullRoad()
    {
        RecordingPresenter presenter;
        const int id = attachWith({"1004"});
        QVERIFY(id);
        InstalledAppInfo *app = row("1004");
        QCOMPARE(app->status(), int(InstalledAppInfo::VersionOutdated));
        const auto seen = follow(app);
        QSignalSpy statuses(app, &InstalledAppInfo::statusChanged);

        model()->update(rowIndex(app));
        QCOMPARE(app->updateStatus(), int(InstalledAppInfo::UpdateResolving)); // returned at once
        QVERIFY(!model()->refreshEnabled());
        QVERIFY(waitForEnd(app));

        QCOMPARE(*seen, (QList<int>{0, 1, 2, 3, 4, 5}));
        QCOMPARE(app->status(), int(InstalledAppInfo::VersionCurrent));
        QCOMPARE(app->version(), m_catalog->app("1004")->version);
        QCOMPARE(statuses.count(), 2); // outdated when started, current at the end
        const QList<IPAInstallInfo *> packages = packagesOf("1004");
        QCOMPARE(packages.size(), 1);
        QVERIFY(packages.first()->isUpdate());
        QCOMPARE(packages.first()->status(), int(PackageInstalled));
        QCOMPARE(QFileInfo(packages.first()->filePath()).absolutePath(), QDir(m_folder).absolutePath());
        QTRY_COMPARE(manager()->tasksModel()->rowCount(), 0);
        QCOMPARE(manager()->downloadingTaskCount(), 0);
        checkUploadIs(id, "1004");
        QCOMPARE(installRequests(id), 1);
        QVERIFY(presenter.boxes.isEmpty());
        QVERIFY(m_updater->jobs().isEmpty());
    }

    // A download or a package already there is reused or replaced, as the user answers.
    void reuse_data()
    {
        QTest::addColumn<QString>("present"); // "paused task", "package", "damaged package", "queued package"
        QTest::addColumn<bool>("again");
        QTest::addColumn<QList<int>>("updateStatuses");
        QTest::addColumn<int>("packageGets");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("failureBox"); // title of the box after the question
        QTest::newRow("paused task, go on") << "paused task" << false << QList<int>{0, 1, 2, 3, 4, 5} << 1 << 0 << "";
        QTest::newRow("paused task, anew") << "paused task" << true << QList<int>{0, 1, 2, 3, 4, 5} << 1 << 0 << "";
        QTest::newRow("package, reuse") << "package" << false << QList<int>{0, 2, 3, 4, 5} << 0 << 0 << "";
        QTest::newRow("package, anew") << "package" << true << QList<int>{0, 1, 2, 3, 4, 5} << 1 << 0 << "";
        QTest::newRow("damaged package") << "damaged package" << false << QList<int>{0} << 0 << 2 << "安装";
        // A package waiting in the install queue is not deleted under it, nor downloaded beside it.
        QTest::newRow("queued package, anew") << "queued package" << true << QList<int>{0} << 0 << 2 << "下载";
    }
    void reuse()
    {
        QFETCH(QString, present);
        QFETCH(bool, again);
        QFETCH(QList<int>, updateStatuses);
        QFETCH(int, packageGets);
        QFETCH(int, status);
        QFETCH(QString, failureBox);
        RecordingPresenter presenter;
        presenter.answers = {again};
        const int id = attachWith({"1002"});
        QVERIFY(id);
        InstalledAppInfo *app = row("1002");
        QString damagedPath;
        if (present == QLatin1String("paused task")) {
            QVERIFY(addPausedTask("1002"));
        } else {
            const QByteArray bytes =
                present == QLatin1String("package") ? m_catalog->packageBytes("1002") : QByteArray("not a zip archive");
            IPAInstallInfo *old = addDownloadedPackage("1002", bytes);
            QVERIFY(old);
            damagedPath = old->filePath();
            if (present == QLatin1String("queued package"))
                old->setStatus(PackageWaiting);
        }
        m_server->clearRequests();
        const auto seen = follow(app);

        model()->update(rowIndex(app));
        QVERIFY(waitForEnd(app));
        QCOMPARE(*seen, updateStatuses);
        QCOMPARE(app->status(), status);
        QCOMPARE(packageRequests(QStringLiteral("1002")), packageGets);
        QCOMPARE(presenter.boxes.first().title, QStringLiteral("升级"));
        QVERIFY(presenter.boxes.first().content.startsWith(
            present.endsWith(QLatin1String("task")) ? QStringLiteral("下载列表中") : QStringLiteral("已下载列表中")));
        if (!failureBox.isEmpty()) {
            QCOMPARE(presenter.boxes.size(), 2);
            QCOMPARE(presenter.boxes.last().title, failureBox);
            if (present == QLatin1String("damaged package"))
                QCOMPARE(presenter.boxes.last().content,
                         QStringLiteral("应用升级失败！\n安装文件: \n") + damagedPath + QStringLiteral("\n已损坏!"));
            else
                QVERIFY(QFile::exists(damagedPath));
            QCOMPARE(installRequests(id), 0);
            QCOMPARE(manager()->tasksModel()->rowCount(), 0);
            QVERIFY(model()->refreshEnabled());
            return;
        }
        QCOMPARE(presenter.boxes.size(), 1);
        // One package record, made for the update; the download's end went to the row alone.
        const QList<IPAInstallInfo *> packages = packagesOf("1002");
        QCOMPARE(packages.size(), 1);
        QVERIFY(packages.first()->isUpdate());
        QTRY_COMPARE(manager()->tasksModel()->rowCount(), 0);
        QCOMPARE(manager()->downloadingTaskCount(), 0);
        checkUploadIs(id, "1002");
        QCOMPARE(installRequests(id), 1);
    }

    // An update's package goes to the device side the downloaded list holds, as a download's
    // does, not to one of its own.
    void updateGoesToTheListsTarget()
    {
        struct RecordingTarget : DeviceInstallTarget
        {
            QList<IPAInstallInfo *> queued;
            void enqueueInstall(IPAInstallInfo *info) override { queued << info; }
        } target;
        downloaded()->setInstallTarget(&target);
        RecordingPresenter presenter;
        presenter.answers = {false};
        const int id = attachWith({"1002"});
        QVERIFY(id);
        InstalledAppInfo *app = row("1002");
        IPAInstallInfo *package = addDownloadedPackage("1002", m_catalog->packageBytes("1002"));
        QVERIFY(package);
        model()->update(rowIndex(app));
        QTRY_COMPARE_WITH_TIMEOUT(target.queued.size(), 1, 10000);
        QCOMPARE(target.queued.first(), package);
        QVERIFY(package->isUpdate());
        QVERIFY(!IPAInstallListModel::instance()->isQueued(package));
        downloaded()->setInstallTarget(m_installTarget.get());
    }

    // "No" to downloading the package again while that very package is being installed as a
    // plain install (from the downloaded list): the update ends however that install ends, the
    // count of work under way comes back down, and the list can be read again. Nothing is
    // downloaded and the package goes to the device once.
    void reusePackageBeingInstalled_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<int>("status");
        QTest::newRow("the install completes") << true << int(InstalledAppInfo::VersionCurrent);
        QTest::newRow("the device refuses it") << false << int(InstalledAppInfo::VersionUpdateFailed);
    }
    void reusePackageBeingInstalled()
    {
        QFETCH(bool, installed);
        QFETCH(int, status);
        RecordingPresenter presenter;
        presenter.answers = {false};
        const int id = attachWith({"1012"});
        QVERIFY(id);
        InstalledAppInfo *app = row("1012");
        IPAInstallInfo *package = addDownloadedPackage("1012", m_catalog->packageBytes("1012"));
        QVERIFY(package);
        // Held after two progress replies; refused after one more when it is let go.
        Sim::setFault(id, "installation_proxy", "stallInstall", 2);
        if (!installed)
            Sim::setFault(id, "installation_proxy", "failInstall", 3);
        package->setInstallNow(true);
        ServiceSlot<IPAInstallListModel>::make()->enqueueInstall(package);
        QTRY_COMPARE_WITH_TIMEOUT(package->status(), int(PackageInstalling), 20000);
        m_server->clearRequests();
        const auto seen = follow(app);

        model()->update(rowIndex(app));
        QTRY_COMPARE(presenter.boxes.size(), 1);
        QCOMPARE(presenter.boxes.first().content, QStringLiteral("已下载列表中已存在该应用升级包，是否重新下载？"));
        QVERIFY(!model()->refreshEnabled());
        Sim::release(id);
        QVERIFY(waitForEnd(app));
        QCOMPARE(app->status(), status);
        QCOMPARE(package->status(), int(installed ? PackageInstalled : PackageFailed));
        QCOMPARE(seen->first(), int(InstalledAppInfo::UpdateResolving));
        QCOMPARE(seen->contains(InstalledAppInfo::UpdateDone), installed);
        if (installed)
            QCOMPARE(app->version(), m_catalog->app("1012")->version);
        QVERIFY(model()->refreshEnabled());
        QCOMPARE(packageRequests(QStringLiteral("1012")), 0);
        QCOMPARE(installRequests(id), 1);
        QTRY_VERIFY(m_updater->jobs().isEmpty());
        QCOMPARE(presenter.boxes.size(), 1);
    }

    // An update that cannot get its package, or whose install the device refuses, ends as
    // failed; the counts are where they belong and nothing is created from a bad link.
    void failures_data()
    {
        QTest::addColumn<QString>("link"); // "error", "empty", "time-out", or a package address option
        QTest::addColumn<bool>("taskLeft");
        QTest::newRow("empty link reply") << "empty" << false;
        QTest::newRow("error in the address") << "error" << false;
        QTest::newRow("no link reply in time") << "time-out" << false;
        QTest::newRow("package not found") << "status=404" << true;
        QTest::newRow("connection cut") << "drop=2000" << true;
    }
    void failures()
    {
        QFETCH(QString, link);
        QFETCH(bool, taskLeft);
        RecordingPresenter presenter;
        QVERIFY(attachWith({"1003"}));
        InstalledAppInfo *app = row("1003");
        QSignalSpy errors(app, &InstalledAppInfo::updateError);
        QSignalSpy parsed(app, &InstalledAppInfo::updateParseDone);
        if (link == QLatin1String("empty")) {
            m_linkBody.clear();
            app->setDownloadUrl(testLink());
        } else if (link == QLatin1String("error")) {
            setLink("1003", QStringLiteral("error: the package is not available"));
            app->setDownloadUrl(testLink());
        } else if (link == QLatin1String("time-out")) {
            AppUpdateJob::setLinkTimeout(500);
            app->setDownloadUrl(testLink(QStringLiteral("hang=1")));
        } else {
            setLink("1003", packageUrl("1003", link));
            app->setDownloadUrl(testLink());
        }

        model()->update(rowIndex(app));
        QVERIFY(waitForEnd(app, 20000));
        QCOMPARE(app->status(), int(InstalledAppInfo::VersionUpdateFailed));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first(), (QList<QVariant>{m_catalog->app("1003")->bundleId, 1}));
        QCOMPARE(parsed.count(), 1);
        QCOMPARE(manager()->tasksModel()->rowCount(), taskLeft ? 1 : 0);
        QCOMPARE(manager()->downloadingTaskCount(), 0);
        QVERIFY(packagesOf("1003").isEmpty());
        QTRY_VERIFY(m_updater->jobs().isEmpty());
    }

    // The device refuses the install: the update fails once, the device's own report of the
    // failure changes nothing more, and the package stays in the downloaded list.
    void deviceRefusesInstall()
    {
        RecordingPresenter presenter;
        const int id = attachWith({"1005", "1006"});
        QVERIFY(id);
        InstalledAppInfo *app = row("1005");
        // Another update stays counted meanwhile, so a second decrement would show.
        InstalledAppInfo *other = row("1006");
        setLink("1006", packageUrl("1006"));
        other->setDownloadUrl(testLink(QStringLiteral("hold=other")));
        model()->update(rowIndex(other));
        Sim::setFault(id, "installation_proxy", "failInstall", 2);
        QSignalSpy errors(app, &InstalledAppInfo::updateError);
        const auto seen = follow(app);

        model()->update(rowIndex(app));
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 30000);
        QCOMPARE(app->status(), int(InstalledAppInfo::VersionUpdateFailed));
        QCOMPARE(app->version(), installedVersion());
        QCOMPARE(seen->first(), 0);
        QVERIFY(!seen->contains(5));
        QCOMPARE(packagesOf("1005").size(), 1);
        QCOMPARE(packagesOf("1005").first()->status(), int(PackageFailed));
        QVERIFY(!model()->refreshEnabled()); // the other update is still under way
        m_server->release(QStringLiteral("other"));
        QVERIFY(waitForEnd(other));
        QCOMPARE(other->status(), int(InstalledAppInfo::VersionCurrent));
        QCOMPARE(app->status(), int(InstalledAppInfo::VersionUpdateFailed));
    }

    // Two rows updating at once each install their own package, though the replies to their
    // link requests arrive in the other order.
    void twoRowsAtOnce()
    {
        RecordingPresenter presenter;
        const int id = attachWith({"1007", "1008"});
        QVERIFY(id);
        InstalledAppInfo *first = row("1007");
        InstalledAppInfo *second = row("1008");
        first->setDownloadUrl(first->downloadUrl() + QStringLiteral("&delay=700"));
        model()->selectAll(true);
        QVERIFY(model()->update());
        QCOMPARE(first->updateStatus(), int(InstalledAppInfo::UpdateResolving));
        QCOMPARE(second->updateStatus(), int(InstalledAppInfo::UpdateResolving));
        QVERIFY(waitForEnd(first) && waitForEnd(second));

        for (InstalledAppInfo *app : {first, second}) {
            QCOMPARE(app->status(), int(InstalledAppInfo::VersionCurrent));
            QCOMPARE(app->updateStatus(), int(InstalledAppInfo::UpdateDone));
        }
        QCOMPARE(first->version(), m_catalog->app("1007")->version);
        QCOMPARE(second->version(), m_catalog->app("1008")->version);
        QCOMPARE(packagesOf("1007").size(), 1);
        QCOMPARE(packagesOf("1008").size(), 1);
        const QStringList apps = Sim::installedApps(id);
        QCOMPARE(apps.count(m_catalog->app("1007")->bundleId), 1);
        QCOMPARE(apps.count(m_catalog->app("1008")->bundleId), 1);
        QCOMPARE(installRequests(id), 2);
    }

    // A failed download retried with the same task: the task's end is handled once, so one
    // package record, one slot given back and one install.
    void retryWithSameTask()
    {
        RecordingPresenter presenter;
        presenter.answers = {false};
        const int id = attachWith({"1009"});
        QVERIFY(id);
        InstalledAppInfo *app = row("1009");
        setLink("1009", packageUrl("1009", QStringLiteral("hold=retry")));
        app->setDownloadUrl(testLink());
        QSignalSpy held(m_server, &LocalStoreServer::requestHeld);
        model()->update(rowIndex(app));
        QVERIFY(held.wait(10000));
        // The user stops the download in the download list.
        DownloadTask *task = manager()->findTask(m_catalog->app("1009")->bundleId, m_catalog->app("1009")->version);
        QVERIFY(task);
        manager()->stopTask(task);
        QVERIFY(waitForEnd(app));
        QCOMPARE(app->status(), int(InstalledAppInfo::VersionUpdateFailed));

        QSignalSpy errors(app, &InstalledAppInfo::updateError);
        model()->update(rowIndex(app));
        QTRY_COMPARE(presenter.boxes.size(), 1);
        m_server->release(QStringLiteral("retry"));
        QVERIFY(waitForEnd(app));
        QCOMPARE(app->status(), int(InstalledAppInfo::VersionCurrent));
        QCOMPARE(errors.count(), 0);
        QCOMPARE(presenter.boxes.size(), 1);
        QCOMPARE(packagesOf("1009").size(), 1);
        QCOMPARE(manager()->downloadingTaskCount(), 0);
        QCOMPARE(installRequests(id), 1);
        checkUploadIs(id, "1009");
    }

    // The device leaves while the link is awaited: the rows go, the late reply starts nothing.
    void detachDuringLinkWait()
    {
        RecordingPresenter presenter;
        const int id = attachWith({"1010"});
        QVERIFY(id);
        InstalledAppInfo *app = row("1010");
        const QString link = app->downloadUrl();
        app->setDownloadUrl(link + QStringLiteral("&hold=link"));
        QSignalSpy held(m_server, &LocalStoreServer::requestHeld);
        model()->update(rowIndex(app));
        QVERIFY(held.wait(10000));
        QCOMPARE(simControl<SimDevice_DetachFn>("SimDevice_Detach")(id), 0);
        QTRY_COMPARE_WITH_TIMEOUT(model()->appCount(), 0, 10000);
        QTRY_VERIFY(m_updater->jobs().isEmpty());

        // The update's request, left without an asker.
        const QList<LinkRequest *> waiting = DownloadUrlProcesser::instance()->findChildren<LinkRequest *>();
        QCOMPARE(waiting.size(), 1);
        QSignalSpy answered(waiting.first(), &LinkRequest::downloadUrlParsed1);
        m_server->release(QStringLiteral("link"));
        QVERIFY(answered.wait(10000));
        // A link asked for after it is answered too: what the late answer set going has run.
        QSignalSpy laterAnswered(DownloadUrlProcesser::instance()->getDownloadUrl1(link),
                                 &LinkRequest::downloadUrlParsed1);
        QVERIFY(laterAnswered.wait(10000));
        QCOMPARE(manager()->tasksModel()->rowCount(), 0);
        QVERIFY(presenter.boxes.isEmpty());
    }

    // The device is unplugged while a package installs and an update's package waits behind
    // it: nothing counts as under way in the installed list any more (its refresh is allowed),
    // the packages stay queued, and once the device is back both go on, the update as an update.
    void detachWithUpdateQueued()
    {
        RecordingPresenter presenter;
        presenter.answers = {false};
        const int id = attachWith({"1013", "1014"});
        QVERIFY(id);
        InstalledAppInfo *app = row("1014");
        IPAInstallInfo *plain = addDownloadedPackage("1013", m_catalog->packageBytes("1013"));
        IPAInstallInfo *update = addDownloadedPackage("1014", m_catalog->packageBytes("1014"));
        QVERIFY(plain && update);
        Sim::setFault(id, "installation_proxy", "stallInstall", 2);
        plain->setInstallNow(true);
        IPAInstallListModel *queue = ServiceSlot<IPAInstallListModel>::make();
        queue->enqueueInstall(plain);
        QTRY_COMPARE_WITH_TIMEOUT(plain->status(), int(PackageInstalling), 20000);
        model()->update(rowIndex(app));
        QTRY_COMPARE(update->status(), int(PackageWaiting));
        QVERIFY(update->isUpdate());
        QVERIFY(!model()->refreshEnabled());

        QCOMPARE(simControl<SimDevice_DetachFn>("SimDevice_Detach")(id), 0);
        QTRY_COMPARE_WITH_TIMEOUT(model()->appCount(), 0, 10000);
        QTRY_VERIFY(!ServiceSlot<MobileDeviceManager>::make()->isDevConnected());
        QVERIFY(model()->refreshEnabled());
        QVERIFY(queue->hasAppInstalling());
        QTRY_VERIFY(m_updater->jobs().isEmpty());

        QCOMPARE(simControl<SimDevice_ReattachFn>("SimDevice_Reattach")(id), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!queue->hasAppInstalling(), 30000);
        QCOMPARE(update->status(), int(PackageInstalled));
        QTRY_VERIFY_WITH_TIMEOUT(model()->isDataReady() && row("1014"), 20000);
        QVERIFY(model()->refreshEnabled());
        QCOMPARE(presenter.boxes.size(), 1);
        checkUploadIs(id, "1014");
    }

    // The device leaves while the package downloads: the download goes back to the download
    // manager, so the package still reaches the downloaded list and the slot is given back.
    void detachDuringDownload()
    {
        RecordingPresenter presenter;
        const int id = attachWith({"1011"});
        QVERIFY(id);
        InstalledAppInfo *app = row("1011");
        setLink("1011", packageUrl("1011", QStringLiteral("hold=package")));
        app->setDownloadUrl(testLink());
        QSignalSpy held(m_server, &LocalStoreServer::requestHeld);
        model()->update(rowIndex(app));
        QVERIFY(held.wait(10000));
        QCOMPARE(app->updateStatus(), int(InstalledAppInfo::UpdateDownloading));
        QCOMPARE(manager()->downloadingTaskCount(), 1);
        QCOMPARE(simControl<SimDevice_DetachFn>("SimDevice_Detach")(id), 0);
        QTRY_COMPARE_WITH_TIMEOUT(model()->appCount(), 0, 10000);
        QTRY_VERIFY(m_updater->jobs().isEmpty());

        m_server->release(QStringLiteral("package"));
        QTRY_COMPARE_WITH_TIMEOUT(packagesOf("1011").size(), 1, 20000);
        QVERIFY(!packagesOf("1011").first()->isUpdate());
        QCOMPARE(readAll(packagesOf("1011").first()->filePath()), m_catalog->packageBytes("1011"));
        QTRY_COMPARE(manager()->tasksModel()->rowCount(), 0);
        QCOMPARE(manager()->downloadingTaskCount(), 0);
        QVERIFY(presenter.boxes.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestAppUpdate)
#include "tst_appupdate.moc"
