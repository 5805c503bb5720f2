// The long-lived services of the program, made here and nowhere else, in this order:
//
//   0. the network policy   the proxy rule read from the environment, handed to the web engine
//                           before it starts; the documents' network access factory (it lives
//                           until the process ends: engines use it from their image threads)
//   1. Settings             the options, loaded before anything reads them
//   2. DeviceLibrary        the device libraries' bindings (loaded when the manager starts),
//                           which the package reader uses too
//   3. OperationThread      the device worker
//   4. MobileDeviceManager  the attached device
//   5. InstalledAppModel    the device's apps (listens to the manager before it starts)
//   6. IPAInstallListModel  the install queue
//   7. DownloadedAppModel   the downloaded packages
//   8. DownloadUrlProcesser the store's link requests
//   9. DownloadWorker       the download engine's thread, on which every transfer runs
//  10. DownloadManager      the download tasks
//  11. UserInfoGatherer     the usage statistics (hears of every device read)
//  12. UpdateSoftware       the client's own update
//
// The quit (finishForExit) saves, stops the device road and awaits the statistics; the program
// then ends its process. The services are released, in the reverse order and the options last,
// only when a test deletes the window: the device's records and the worker only once the worker
// has ended. X::instance() answers what was made here (null before and after); it never makes
// one. Tests make the services they reach with ServiceSlot<X>::make().
#include "servicelifetime.h"

#include "associateipaeffects.h"
#include "boundednetworkaccessmanagerfactory.h"
#include "deviceinstalltarget.h"
#include "devicelibrary.h"
#include "downloadedappmodel.h"
#include "downloadmanager.h"
#include "downloadtaskslistmodel.h"
#include "downloadurlprocesser.h"
#include "downloadworker.h"
#include "installedappmodel.h"
#include "ipainstalllistmodel.h"
#include "messagepresenter.h"
#include "mobiledevicebridge.h"
#include "mobiledevicemanager.h"
#include "networkpolicy.h"
#include "operationthread.h"
#include "serviceslot.h"
#include "settings.h"
#include "shelllogging.h"
#include "startuptrace.h"
#include "storeappupdater.h"
#include "updatesoftware.h"
#include "userinfogatherer.h"
#include "vdeviceinfo.h"
#include "webengineproxy.h"

#include <QQmlContext>

namespace {

// How long the quit waits for the device command under way before it gives the worker up. The
// state is saved before and nothing the command does after the stop is kept, so the wait only
// lets a device that answers see its command end in order (its next call fails at once); one
// that does not answer must not hold the quit.
constexpr int kStopTimeoutMs = 500;
// When a test frees the services after a quit that gave the worker up: its device has been let
// go, so the command ends with the call it is in.
constexpr int kReleaseWaitMs = 30000;

// The services the documents reach, by the names the documents use.
struct PublishedService
{
    const char *name;
    QObject *(*object)();
};

const PublishedService kPublished[] = {
    {"downloadManager", [] { return static_cast<QObject *>(DownloadManager::instance()); }},
    {"downloadingTasksModel", [] { return static_cast<QObject *>(DownloadManager::instance()->tasksModel()); }},
    {"settings", [] { return static_cast<QObject *>(Settings::instance()); }},
    {"ipaInstallInfoModel", [] { return static_cast<QObject *>(IPAInstallListModel::instance()); }},
    {"mobileDeviceManager", [] { return static_cast<QObject *>(MobileDeviceManager::instance()); }},
    {"devInfo", [] { return static_cast<QObject *>(MobileDeviceManager::instance()->deviceInfo()); }},
    {"installedAppModel", [] { return static_cast<QObject *>(InstalledAppModel::instance()); }},
    {"downloadedAppModel", [] { return static_cast<QObject *>(DownloadedAppModel::instance()); }},
    {"userInfo", [] { return static_cast<QObject *>(UserInfoGatherer::instance()); }},
};

} // namespace

ServiceLifetime::ServiceLifetime() = default;

ServiceLifetime::~ServiceLifetime()
{
    release();
}

void ServiceLifetime::makeServices()
{
    NetworkPolicy::readEnvironment();
    WebEngineProxy::follow(*NetworkPolicy::proxyRule());
    ServiceSlot<BoundedNetworkAccessManagerFactory>::make(BoundedNetworkAccessManagerFactory::MaxReplyBytes,
                                                          BoundedNetworkAccessManagerFactory::ReplyTimeoutMs);
    m_settingsEffects = std::make_unique<AssociateIPAEffects>();
    Settings *settings = ServiceSlot<Settings>::make();
    settings->setEffects(m_settingsEffects.get());
    settings->loadSettings();
    ServiceSlot<DeviceLibrary>::make();
    ServiceSlot<OperationThread>::make();
    MobileDeviceManager *deviceManager = ServiceSlot<MobileDeviceManager>::make();
    ServiceSlot<InstalledAppModel>::make();
    ServiceSlot<IPAInstallListModel>::make();
    ServiceSlot<DownloadedAppModel>::make();
    ServiceSlot<DownloadUrlProcesser>::make();
    ServiceSlot<DownloadWorker>::make();
    ServiceSlot<DownloadManager>::make();
    UserInfoGatherer *userInfo = ServiceSlot<UserInfoGatherer>::make();
    ServiceSlot<UpdateSoftware>::make();
    // The statistics hear of every device read, the first one included.
    QObject::connect(deviceManager, &MobileDeviceManager::deviceFieldsRead, userInfo,
                     &UserInfoGatherer::handleDeviceFieldsRead);
    QObject::connect(deviceManager, &MobileDeviceManager::deviceInfoDone, userInfo,
                     &UserInfoGatherer::handleDeviceInfoDone);
}

void ServiceLifetime::startDeviceManager()
{
    // The installed list already listens: a device attached now is announced to it.
    MobileDeviceManager::instance()->init();
}

void ServiceLifetime::startOperationThread()
{
    OperationThread::instance()->start();
}

void ServiceLifetime::startDownloadTasks()
{
    m_installTarget = std::make_unique<DeviceInstallTarget>();
    DownloadedAppModel::instance()->setInstallTarget(m_installTarget.get());
    m_appUpdater = std::make_unique<StoreAppUpdater>();
    InstalledAppModel::instance()->setUpdateSource(m_appUpdater.get());
    DownloadManager::instance()->tasksModel()->load();
}

void ServiceLifetime::startDownloadedPackages()
{
    DownloadedAppModel::instance()->load();
    QObject::connect(InstalledAppModel::instance(), &InstalledAppModel::appIndentCollectionChanged,
                     DownloadedAppModel::instance(), &DownloadedAppModel::handleAppIdentCollectionChanged);
    QObject::connect(InstalledAppModel::instance(), &InstalledAppModel::appListReloadingChanged,
                     DownloadedAppModel::instance(), &DownloadedAppModel::handleInstalledListReloading);
}

void ServiceLifetime::connectInstallList()
{
    QObject::connect(IPAInstallListModel::instance(), &IPAInstallListModel::removeDownloadedPackage,
                     DownloadedAppModel::instance(), &DownloadedAppModel::removeApp);
    QObject::connect(IPAInstallListModel::instance(), &IPAInstallListModel::installsLanded,
                     InstalledAppModel::instance(), &InstalledAppModel::handleInstallsLanded);
}

void ServiceLifetime::publish(QQmlContext *context)
{
    for (const PublishedService &service : kPublished)
        publish(context, QString::fromLatin1(service.name), service.object());
}

void ServiceLifetime::publish(QQmlContext *context, const QString &name, QObject *object)
{
    context->setContextProperty(name, object);
}

bool ServiceLifetime::saveAll()
{
    if (m_saved)
        return true;
    m_saved = true;
    // An upload in progress stops first.
    cancelTransfer();
    // No task starts after the lists are written: what is written is what the next start continues.
    DownloadManager::instance()->setQuitting(true);
    const bool ok = writeState(true);
    // Under way while the services stop; awaited last.
    UserInfoGatherer::instance()->sendTimeLog();
    return ok;
}

bool ServiceLifetime::saveState()
{
    return m_saved || writeState(false);
}

bool ServiceLifetime::writeState(bool quitting)
{
    DownloadTasksListModel *tasks = DownloadManager::instance()->tasksModel();
    bool ok = true;
    if (!DownloadedAppModel::instance()->save()) {
        ok = false;
        ::showMessageBox(QStringLiteral("下载"), QStringLiteral("保存已下载列表失败！"), 0);
    }
    if (!(quitting ? tasks->save() : tasks->saveSnapshot())) {
        ok = false;
        ::showMessageBox(QStringLiteral("下载"), QStringLiteral("保存下载任务列表失败！"), 0);
    }
    if (!Settings::instance()->saveSettings()) {
        ok = false;
        ::showMessageBox(QStringLiteral("设置"), QStringLiteral("保存应用设置失败！"), 0);
    }
    // Last: posted now, awaited with the time log when the services stop.
    UserInfoGatherer::instance()->reportClientInfo();
    return ok;
}

bool ServiceLifetime::stopDeviceRoad()
{
    cancelTransfer();
    // Returns at once: an event handler may be reading a device that never answers.
    MobileDeviceManager::stopDeviceEvents();
    const bool stopped = OperationThread::stopAndWait(kStopTimeoutMs);
    if (!stopped)
        qCWarning(lcShell) << "the device worker was given up after" << kStopTimeoutMs
                           << "ms: a device command had not ended";
    return stopped;
}

void ServiceLifetime::setShareLinkResolver(ShareLinkResolver *resolver)
{
    if (m_appUpdater)
        m_appUpdater->setResolver(resolver);
}

void ServiceLifetime::finishForExit()
{
    if (m_finished)
        return;
    m_finished = true;
    saveAll();
    StartupTrace::mark("state saved");
    // Before the statistics' wait, whose event loop delivers what the device road posted
    // before it stopped: from here on nothing reaches the worker or the device library.
    m_workerStopped = stopDeviceRoad();
    StartupTrace::mark("device road stopped");
    // Within one post time-out from the time log, sent with the saves; no window is on the
    // screen meanwhile (a second start finds none and changes nothing).
    UserInfoGatherer::instance()->waitForPosts();
    StartupTrace::mark("statistics answered");
    InstalledAppModel::instance()->clearIconDir();
}

void ServiceLifetime::release()
{
    if (m_released)
        return;
    finishForExit();
    m_released = true;
    UpdateSoftware::releaseInstance();
    UserInfoGatherer::releaseInstance();
    // A worker the quit gave up on may have ended since (a test let its device go).
    if (!m_workerStopped)
        m_workerStopped = OperationThread::stopAndWait(kReleaseWaitMs);
    // Updates under way give their downloads back to the manager first.
    if (!m_workerStopped)
        InstalledAppModel::instance()->setUpdateSource(nullptr); // the list stays, the updater goes
    m_appUpdater.reset();
    DownloadManager::releaseInstance();
    // Its transfers went with their downloads; the thread ends here.
    DownloadWorker::releaseInstance();
    DownloadUrlProcesser::releaseInstance();
    // Package and app records are device operations: they go only once the worker is gone.
    if (m_workerStopped) {
        DownloadedAppModel::releaseInstance();
        IPAInstallListModel::releaseInstance();
        InstalledAppModel::releaseInstance();
        MobileDeviceManager::releaseInstance();
        OperationThread::releaseInstance();
        DeviceLibrary::releaseInstance();
    } else {
        // The list stays; the target it points at goes with this object.
        DownloadedAppModel::instance()->setInstallTarget(nullptr);
    }
    // The options last, so late signals still read loaded values.
    Settings::releaseInstance();
}
