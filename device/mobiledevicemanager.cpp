#include "mobiledevicemanager.h"

#include "applistingjob.h"
#include "devicelogging.h"
#include "messagepresenter.h"
#include "operationthread.h"
#include "refreshoperation.h"
#include "serviceslot.h"
#include "vdeviceinfo.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

namespace {

// A listing that finds the device busy for another reason than the program's own attach read
// is tried again this long after, for as long as the device stays: a busy answer is never
// reported as an empty list.
constexpr int kBusyListRetryMs = 500;
// The longest a command waits for the attach read that holds the device (a slow device's
// photo-folder walk may take long; a hung one must not hold the queue for ever).
constexpr auto kAttachReadWait = std::chrono::minutes(5);
// How long a failed install waits to hear whether its device was leaving.
constexpr auto kDepartureWait = std::chrono::seconds(2);

// The attachment a device read on this thread belongs to: its stages say whose they are.
thread_local quint64 t_readFor = 0;

class ReadFor
{
public:
    explicit ReadFor(quint64 attachment) { t_readFor = attachment; }
    ~ReadFor() { t_readFor = 0; }
    ReadFor(const ReadFor &) = delete;
    ReadFor &operator=(const ReadFor &) = delete;
};

QString fromDevice(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

} // namespace

MobileDeviceManager *MobileDeviceManager::instance()
{
    return ServiceSlot<MobileDeviceManager>::get();
}

MobileDeviceManager *MobileDeviceManager::existing()
{
    MobileDeviceManager *manager = instance();
    return manager && !manager->m_eventsStopped ? manager : nullptr;
}

void MobileDeviceManager::releaseInstance()
{
    MobileDeviceManager *manager = instance();
    // Withdrawn before the destructor runs: the device library's thread never finds it dying.
    ServiceSlot<MobileDeviceManager>::withdraw(manager);
    delete manager;
}

void MobileDeviceManager::stopDeviceEvents()
{
    // Unsubscribing would wait for an event handler, which may be reading a device that never
    // answers. A command under way meets a device that is gone at its next call.
    if (MobileDeviceManager *manager = instance()) {
        manager->m_eventsStopped = true;
        stopDeviceCalls();
    }
}

MobileDeviceManager::MobileDeviceManager()
    : m_deviceInfo(new VDeviceInfo(this))
    , m_refresh(new RefreshOperation)
{
    qRegisterMetaType<AppDiskUsageList>();
}

MobileDeviceManager::~MobileDeviceManager()
{
    ServiceSlot<MobileDeviceManager>::withdraw(this);
    // Callbacks already see no manager (the pointer is cleared before deletion); this waits
    // for one still running before the operation it may queue is deleted.
    unloadMobileDevice();
    delete m_refresh;
}

bool MobileDeviceManager::init()
{
    if (!setupAppleDllPath())
        return false;
    setDeviceNotificationCallback(&MobileDeviceManager::onDeviceNotification);
    setPairingCallback(&MobileDeviceManager::onPairing);
    const int code = initMobileDevice();
    if (code != 0) {
        showMessageBox(QStringLiteral("初始化"),
                       QStringLiteral("设备环境初始化失败: ") + QLatin1Char('\n') + QStringLiteral(" error: ")
                           + QString::number(code),
                       0);
    }
    return true;
}

MobileDeviceManager::InUse MobileDeviceManager::inUse() const
{
    std::lock_guard<std::mutex> lock(m_inUseLock);
    return m_inUse;
}

bool MobileDeviceManager::isCurrent(quint64 attachment) const
{
    // Once the quit has stopped the device road, nothing read before is shown or acted on.
    if (m_eventsStopped)
        return false;
    std::lock_guard<std::mutex> lock(m_inUseLock);
    return m_inUse.connected && m_inUse.attachment == attachment;
}

// ---- Device events (library thread)

void MobileDeviceManager::onDeviceNotification(DeviceNotification *notification)
{
    if (MobileDeviceManager *manager = existing())
        manager->handleDeviceNotification(notification);
}

void MobileDeviceManager::handleDeviceNotification(DeviceNotification *notification)
{
    if (!notification || !notification->device)
        return;
    if (notification->message == 1)
        handleArrival(notification->device, true);
    else if (notification->message == 2)
        handleDeparture(notification->device);
}

void MobileDeviceManager::handleArrival(DeviceHandle device, bool announced)
{
    if (announced)
        retainDevice(device);
    bool newDevice = false;
    quint64 attachment = 0;
    {
        std::lock_guard<std::mutex> lock(m_inUseLock);
        if (!m_attached.contains(device))
            m_attached.append(device);
        // Another device, or this one back after leaving: what was read before is not its.
        newDevice = !m_inUse.connected || m_inUse.device != device;
        if (newDevice) {
            m_inUse.device = device;
            ++m_inUse.attachment;
        }
        m_inUse.connected = true;
        m_device = device;
        m_isDevConnected = true;
        attachment = m_inUse.attachment;
    }
    setConnected(true);
    QMetaObject::invokeMethod(
        this, [this, attachment, newDevice] { showArrival(attachment, newDevice); }, Qt::QueuedConnection);
    readArrivedDevice(device, attachment);
    QMetaObject::invokeMethod(
        this, [this, attachment] { queueListing(attachment); }, Qt::QueuedConnection);
}

void MobileDeviceManager::readArrivedDevice(DeviceHandle device, quint64 attachment)
{
    remoteDevice record = {};
    int result;
    {
        // Commands that meet the device busy meanwhile wait for this read to end.
        {
            std::lock_guard<std::mutex> lock(m_attachLock);
            m_attachReading = true;
            ++m_attachReads;
        }
        const ReadFor tag(attachment);
        result = readDeviceInfo(device, &record, &MobileDeviceManager::onDeviceInfo);
        {
            std::lock_guard<std::mutex> lock(m_attachLock);
            m_attachReading = false;
        }
        m_attachReadEnded.notify_all();
    }
    if (result == ResultOk) {
        freeRemoteDevice(&record);
        return;
    }
    if (result != ResultBusy)
        return;
    // A command holds the device: the facts are read as a command of their own, which waits
    // for the one under way and, like every command, for an attach read.
    OperationThread *worker = OperationThread::instance();
    if (worker && !m_refresh->hasPendingCommand()) {
        qCInfo(lcDeviceManager) << "device busy as it arrived; its facts are read after the command under way";
        m_refresh->addCommand(KindDeviceInfo, Operation::PriorityHigh);
        worker->addOperation(m_refresh);
    }
}

void MobileDeviceManager::handleDeparture(DeviceHandle device)
{
    DeviceHandle remaining = nullptr;
    {
        std::unique_lock<std::mutex> lock(m_inUseLock);
        m_attached.removeAll(device);
        // Another device leaving says nothing about the one in use.
        if (!m_inUse.connected || m_inUse.device != device) {
            lock.unlock();
            qCInfo(lcDeviceManager) << "a device not in use left";
            return;
        }
        m_inUse.connected = false;
        ++m_inUse.attachment;
        m_isDevConnected = false;
        if (!m_attached.isEmpty())
            remaining = m_attached.last();
    }
    setConnected(false);
    {
        std::lock_guard<std::mutex> lock(m_attachLock);
    }
    m_deviceLeft.notify_all();
    if (OperationThread *worker = OperationThread::instance())
        worker->discardAll(); // after a running command
    QMetaObject::invokeMethod(
        this, [this] { showDeparture(); }, Qt::QueuedConnection);
    // A device still attached is the one in use now.
    if (remaining)
        handleArrival(remaining, false);
}

void MobileDeviceManager::setConnected(bool connected)
{
    // Announced on the GUI thread: the property is bound in QML.
    QMetaObject::invokeMethod(
        this, [this, connected] { emit isDevConnectedChanged(connected); }, Qt::QueuedConnection);
}

// ---- Pairing (thread that connected)

void MobileDeviceManager::onPairing(DeviceHandle device, int paired)
{
    if (MobileDeviceManager *manager = existing())
        manager->handlePairing(device, paired != 0);
}

void MobileDeviceManager::handlePairing(DeviceHandle device, bool paired)
{
    const InUse now = inUse();
    if (!now.connected || now.device != device)
        return;
    if (paired) {
        // Paired again: a pairing forgotten later is told again.
        quint64 told = now.attachment;
        m_unpairedTold.compare_exchange_strong(told, 0);
        return;
    }
    // Once, however many commands meet it.
    if (m_unpairedTold.exchange(now.attachment) == now.attachment)
        return;
    const quint64 attachment = now.attachment;
    QMetaObject::invokeMethod(
        this, [this, attachment] { showNotPaired(attachment); }, Qt::QueuedConnection);
}

// ---- What the window shows (GUI thread)

void MobileDeviceManager::showArrival(quint64 attachment, bool newDevice)
{
    if (!isCurrent(attachment))
        return;
    if (newDevice) {
        // Nothing of another device shows while this one is read.
        letGo(m_listing);
        m_listing = nullptr;
        clearRows();
        if (m_factsOf != 0) {
            m_factsOf = 0;
            m_deviceInfo->clear(); // being read
            return;
        }
    }
    // Read again (a device that refused this computer may have paired meanwhile).
    if (m_factsOf == 0 && m_deviceInfo->readState() != VDeviceInfo::Reading)
        m_deviceInfo->setReadState(VDeviceInfo::Reading);
}

void MobileDeviceManager::showDeparture()
{
    letGo(m_listing);
    m_listing = nullptr;
    m_factsOf = 0;
    m_deviceInfo->clear();
    m_rowsShown = false;
    emit clearInstalledAppModel();
}

void MobileDeviceManager::showNotPaired(quint64 attachment)
{
    if (!isCurrent(attachment))
        return;
    m_factsOf = 0;
    m_deviceInfo->clear();
    m_deviceInfo->setReadState(VDeviceInfo::NotPaired);
    showMessageBox(QStringLiteral("连接设备"),
                   QStringLiteral("设备尚未信任此电脑，无法读取设备信息和应用。\n"
                                  "请解锁设备，在终端中运行 idevicepair pair，并在设备上点击“信任”。"
                                  "配对完成后将自动读取设备。"),
                   0);
}

void MobileDeviceManager::clearRows()
{
    if (!m_rowsShown)
        return;
    m_rowsShown = false;
    emit clearInstalledAppModel();
}

// ---- Listings (GUI thread)

void MobileDeviceManager::queueListing(quint64 attachment)
{
    const InUse now = inUse();
    if (!now.connected || now.attachment != attachment || m_eventsStopped)
        return;
    // One waits already: it reads the list as it is when its turn comes.
    if (m_listing && m_listing->attachment() == attachment && m_listing->isWaiting())
        return;
    letGo(m_listing);
    auto *listing = new AppListingJob(now.device, attachment, this);
    m_listing = listing;
    connect(listing, &AppListingJob::appsListed, this,
            [this, listing](const ListedApps &apps, bool listed) { announceListed(listing, apps, listed); });
    connect(listing, &AppListingJob::iconRead, this, [this, listing](int index, const QByteArray &icon) {
        if (isShown(listing))
            emit updateAppIcon(index, icon);
    });
    connect(listing, &AppListingJob::sizesRead, this, [this, listing](const AppDiskUsageList &sizes, int result) {
        if (isShown(listing))
            emit getAppSizeFinished(sizes, result);
    });
    connect(listing, &AppListingJob::listingEnded, this, [this, listing](int result) {
        if (result != ResultBusy || !isShown(listing))
            return;
        qCInfo(lcDeviceManager) << "device busy; the installed-app list is read again shortly";
        QTimer::singleShot(kBusyListRetryMs, listing, [this, listing] {
            if (isShown(listing))
                listing->start();
        });
    });
    connect(listing, &AppListingJob::queueLeft, this, [this, listing] {
        if (listing != m_listing && !listing->isInQueue())
            listing->deleteLater();
    });
    listing->start();
}

bool MobileDeviceManager::reloadInstalledApps()
{
    const InUse now = inUse();
    if (!now.connected)
        return false;
    if (m_listing && m_listing->attachment() == now.attachment && m_listing->isWaiting())
        return false;
    queueListing(now.attachment);
    return true;
}

bool MobileDeviceManager::isShown(const AppListingJob *listing) const
{
    return listing == m_listing && isCurrent(listing->attachment());
}

// A listing let go reads nothing more; it goes once the queue holds none of its commands.
void MobileDeviceManager::letGo(AppListingJob *listing)
{
    if (!listing)
        return;
    listing->drop();
    if (!listing->isInQueue())
        listing->deleteLater();
}

void MobileDeviceManager::announceListed(AppListingJob *listing, const ListedApps &apps, bool listed)
{
    if (!isShown(listing))
        return;
    if (listed) {
        // This list replaces the rows of an earlier one.
        clearRows();
        for (const ListedApp &app : apps)
            emit addAppInfo(app.identifier, app.version, app.name, app.displayName, app.path);
        m_rowsShown = !apps.isEmpty();
    }
    emit appListLoaded();
    if (listed && isShown(listing))
        listing->readSizes();
}

// ---- Device facts (thread that reads)

void MobileDeviceManager::onDeviceInfo(remoteDevice device, int stage)
{
    if (MobileDeviceManager *manager = existing())
        manager->handleDeviceInfo(device, stage);
}

void MobileDeviceManager::handleDeviceInfo(const remoteDevice &device, int stage)
{
    // Copies now: the record's texts are the reader's. Applied on the GUI thread in order, and
    // only while the device read is the one in use.
    const quint64 attachment = t_readFor;
    switch (DeviceInfoStage(stage)) {
    case DeviceInfoStage::Values: {
        const QString name = fromDevice(device.deviceName);
        const QString model = fromDevice(device.deviceClass);
        const QString color = fromDevice(device.deviceColor);
        const QString activity = fromDevice(device.activityTime);
        const QString version = fromDevice(device.productVersion);
        const QString serial = fromDevice(device.serialNumber);
        const QString firmware = fromDevice(device.firmwareVersion);
        const QString hardware = fromDevice(device.hardwareModel);
        const QString platform = fromDevice(device.productType);
        const QString uniqueId = fromDevice(device.uniqueDeviceId);
        const qint64 total = device.totalDiskCapacity;
        const qint64 apps = device.appUsage;
        const qint64 available = device.available;
        QMetaObject::invokeMethod(
            this,
            [=] {
                if (!isCurrent(attachment))
                    return;
                m_factsOf = attachment;
                VDeviceInfo *info = m_deviceInfo;
                info->setDevName(name);
                info->setDevModel(model);
                info->setDevColor(color);
                info->setActivityTime(activity);
                info->setSystemVersion(version);
                info->setSerialsNumber(serial);
                info->setFirmwareVersion(firmware);
                info->setHardwareModel(hardware);
                info->setTotalDiskSize(total);
                info->setAppUsage(apps);
                info->setAvailableDiskSize(available);
                info->setReadState(VDeviceInfo::Read);
                emit deviceFieldsRead(model, platform, name, version, uniqueId);
                emit deviceInfoDone();
            },
            Qt::QueuedConnection);
        break;
    }
    case DeviceInfoStage::Jailbreak: {
        const int jailbroken = device.jailbroken;
        QMetaObject::invokeMethod(
            this,
            [=] {
                if (m_factsOf == attachment && isCurrent(attachment))
                    m_deviceInfo->setIsJailBreaked(jailbroken);
            },
            Qt::QueuedConnection);
        break;
    }
    case DeviceInfoStage::Usage: {
        const qint64 photos = device.photoUsage;
        const qint64 other = device.otherUsage;
        QMetaObject::invokeMethod(
            this,
            [=] {
                if (m_factsOf != attachment || !isCurrent(attachment))
                    return;
                m_deviceInfo->setPhotoUsage(photos);
                m_deviceInfo->setOtherUsage(other);
            },
            Qt::QueuedConnection);
        break;
    }
    }
}

// ---- Commands (operation thread)

int MobileDeviceManager::installPackage(const QString &file, bool *unreached)
{
    // Each install starts from "nothing reported", so its first stage always shows.
    m_installShown = InstallShown();
    const QFileInfo info(file);
    const qint64 size = info.exists() ? info.size() : 0;
    return whenNotBusy([&] {
        return installIpa(m_device.load(), QFile::encodeName(file).constData(), &MobileDeviceManager::onInstallProgress,
                          size, unreached);
    });
}

bool MobileDeviceManager::waitForAttachRead(quint64 readsBefore)
{
    std::unique_lock<std::mutex> lock(m_attachLock);
    if (!m_attachReading && m_attachReads == readsBefore)
        return false; // busy for another reason than the attach read
    return m_attachReadEnded.wait_for(lock, kAttachReadWait, [this] { return !m_attachReading; });
}

quint64 MobileDeviceManager::attachReadsStarted()
{
    std::lock_guard<std::mutex> lock(m_attachLock);
    return m_attachReads;
}

bool MobileDeviceManager::leavesWithin(DeviceHandle device, std::chrono::milliseconds wait)
{
    std::unique_lock<std::mutex> lock(m_attachLock);
    return m_deviceLeft.wait_for(lock, wait, [&] { return !m_isDevConnected || m_device.load() != device; });
}

int MobileDeviceManager::Install(const QString &file, const InstallProgress &progress, bool *leftUnrun)
{
    const DeviceHandle device = m_device.load();
    m_installListener = progress;
    bool unreached = false;
    const int result = installPackage(file, &unreached);
    m_installListener = nullptr;
    // A device pulled out fails the next install at once, often before its departure is heard:
    // that package never reached the device and waits for the next one, as if still queued.
    if (leftUnrun && unreached && leavesWithin(device, kDepartureWait))
        *leftUnrun = true;
    return result;
}

int MobileDeviceManager::Uninstall(const QString &indent)
{
    const QByteArray identifier = indent.toUtf8();
    return whenNotBusy([&] { return uninstallApp(m_device.load(), identifier.constData()); });
}

void MobileDeviceManager::refreshDeviceInfo()
{
    const InUse now = inUse();
    if (!now.connected)
        return;
    const ReadFor tag(now.attachment);
    remoteDevice record = {};
    if (whenNotBusy([&] { return readDeviceInfo(now.device, &record, &MobileDeviceManager::onDeviceInfo); })
        == ResultOk)
        freeRemoteDevice(&record);
}

int MobileDeviceManager::runListingCommand(AppListingJob *listing, OperationKind kind)
{
    m_running = listing;
    int result = ResultUnavailable;
    if (kind == KindInstalledApps) {
        refreshInstalledApps();
        result = m_runningResult;
    } else if (kind == KindGetSize) {
        getAppSizes();
        result = m_runningResult;
    }
    m_running = nullptr;
    return result;
}

void MobileDeviceManager::refreshInstalledApps()
{
    if (m_running)
        m_runningResult = loadInstalledApps();
}

int MobileDeviceManager::loadInstalledApps()
{
    AppListingJob *listing = m_running;
    if (!listing)
        return ResultUnavailable;
    const int result = whenNotBusy([&] {
        return browseAppsWithIcons(listing->device(), &m_appList, &m_appCount, &MobileDeviceManager::onAppListData);
    });
    m_appList = nullptr;
    m_appCount = 0;
    return result;
}

void MobileDeviceManager::getAppSizes()
{
    AppListingJob *listing = m_running;
    if (!listing)
        return;
    remoteApp *list = nullptr;
    int count = 0;
    const int result = whenNotBusy([&] { return loadAppDiskUsage(listing->device(), &list, &count); });
    const RemoteAppList records(list, count);
    AppDiskUsageList sizes;
    sizes.reserve(records.count());
    for (const remoteApp &record : records) {
        if (record.identifier && *record.identifier)
            sizes.append({QString::fromUtf8(record.identifier), record.appSize});
    }
    m_runningResult = result;
    listing->postSizes(sizes, result);
}

// ---- Listing and progress callbacks (operation thread)

void MobileDeviceManager::onAppListData(int stage, void *data, int count)
{
    if (MobileDeviceManager *manager = existing())
        manager->handleAppListData(stage, data, count);
}

void MobileDeviceManager::handleAppListData(int stage, void *data, int count)
{
    AppListingJob *listing = m_running;
    if (!listing)
        return;
    switch (AppListStage(stage)) {
    case AppListStage::Listed: {
        const remoteApp *apps = static_cast<const remoteApp *>(data);
        ListedApps rows;
        rows.reserve(apps ? count : 0);
        for (int i = 0; apps && i < count; ++i) {
            rows.append({fromDevice(apps[i].identifier), fromDevice(apps[i].version), fromDevice(apps[i].name),
                         fromDevice(apps[i].displayName), fromDevice(apps[i].path)});
        }
        listing->postListed(rows, apps != nullptr);
        break;
    }
    case AppListStage::AppIcon: {
        const remoteApp *app = static_cast<const remoteApp *>(data);
        if (!app)
            break;
        const bool hasIcon = app->iconPng && app->iconSize > 0;
        listing->postIcon(count,
                          hasIcon ? QByteArray(reinterpret_cast<const char *>(app->iconPng), qsizetype(app->iconSize))
                                  : QByteArray());
        // Its device left, or the listing was let go: the icons still to come are of no use.
        if (listing->isDropped() || !isCurrent(listing->attachment()))
            stopListing();
        break;
    }
    case AppListStage::Finished:
        break;
    }
}

void MobileDeviceManager::onInstallProgress(int stage, int percent)
{
    if (MobileDeviceManager *manager = existing())
        manager->handleInstallProgress(stage, percent);
}

void MobileDeviceManager::handleInstallProgress(int stage, int percent)
{
    if (m_installShown.take(stage, percent) && m_installListener)
        m_installListener(m_installShown.stage, m_installShown.percent);
}

bool MobileDeviceManager::InstallShown::take(int newStage, int newPercent)
{
    const int previous = percent;
    bool changed = false;
    if (newStage != stage) {
        stage = newStage;
        changed = true;
    }
    // The final reply carries no percent: a partial install percent becomes 100.
    if (ProgressStage(newStage) == ProgressStage::Installing && previous != 0 && previous != 100 && newPercent == 0)
        newPercent = 100;
    if (newPercent != percent) {
        percent = newPercent;
        changed = true;
    }
    return changed;
}
