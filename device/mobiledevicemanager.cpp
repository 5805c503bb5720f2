#include "mobiledevicemanager.h"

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
    return instance();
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
    if (existing())
        unloadMobileDevice();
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
    const int code = initMobileDevice();
    if (code != 0) {
        showMessageBox(QStringLiteral("初始化"),
                       QStringLiteral("设备环境初始化失败: ") + QLatin1Char('\n') + QStringLiteral(" error: ")
                           + QString::number(code),
                       0);
    }
    return true;
}

// ---- Device events (library thread)

void MobileDeviceManager::onDeviceNotification(DeviceNotification *notification)
{
    if (MobileDeviceManager *manager = existing())
        manager->handleDeviceNotification(notification);
}

void MobileDeviceManager::handleDeviceNotification(DeviceNotification *notification)
{
    if (!notification)
        return;
    if (notification->message == 2) {
        // Another device leaving says nothing about the one in use.
        if (!notification->device || notification->device != m_device.load())
            return;
        setConnected(false);
        {
            std::lock_guard<std::mutex> lock(m_attachLock);
        }
        m_deviceLeft.notify_all();
        OperationThread::instance()->discardAll(); // after a running command
        QMetaObject::invokeMethod(
            this, [this] { m_deviceInfo->clear(); }, Qt::QueuedConnection);
        m_appRowsSent = 0;
        emit clearInstalledAppModel();
        return;
    }
    m_device = notification->device;
    if (notification->message != 1)
        return;
    retainDevice(notification->device);
    setConnected(true);
    remoteDevice record = {};
    {
        // Commands that meet the device busy meanwhile wait for this read to end.
        {
            std::lock_guard<std::mutex> lock(m_attachLock);
            m_attachReading = true;
            ++m_attachReads;
        }
        const int result = readDeviceInfo(notification->device, &record, &MobileDeviceManager::onDeviceInfo);
        {
            std::lock_guard<std::mutex> lock(m_attachLock);
            m_attachReading = false;
        }
        m_attachReadEnded.notify_all();
        if (result == ResultOk)
            freeRemoteDevice(&record);
    }
    if (!m_refresh->hasPendingCommand())
        queueInstalledApps();
}

void MobileDeviceManager::setConnected(bool connected)
{
    m_isDevConnected = connected;
    // Announced on the GUI thread: the property is bound in QML.
    QMetaObject::invokeMethod(
        this, [this, connected] { emit isDevConnectedChanged(connected); }, Qt::QueuedConnection);
}

void MobileDeviceManager::queueInstalledApps()
{
    m_refresh->addCommand(KindInstalledApps, Operation::PriorityHigh);
    OperationThread::instance()->addOperation(m_refresh);
}

// ---- Device facts (thread that reads)

void MobileDeviceManager::onDeviceInfo(remoteDevice device, int stage)
{
    if (MobileDeviceManager *manager = existing())
        manager->handleDeviceInfo(device, stage);
}

void MobileDeviceManager::handleDeviceInfo(const remoteDevice &device, int stage)
{
    // Copies now: the record's texts are the reader's. Applied on the GUI thread in order.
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
                emit deviceFieldsRead(model, platform, name, version, uniqueId);
                emit deviceInfoDone();
            },
            Qt::QueuedConnection);
        break;
    }
    case DeviceInfoStage::Jailbreak: {
        const int jailbroken = device.jailbroken;
        QMetaObject::invokeMethod(
            this, [=] { m_deviceInfo->setIsJailBreaked(jailbroken); }, Qt::QueuedConnection);
        break;
    }
    case DeviceInfoStage::Usage: {
        const qint64 photos = device.photoUsage;
        const qint64 other = device.otherUsage;
        QMetaObject::invokeMethod(
            this,
            [=] {
                m_deviceInfo->setPhotoUsage(photos);
                m_deviceInfo->setOtherUsage(other);
            },
            Qt::QueuedConnection);
        break;
    }
    }
}

// ---- Commands (operation thread)

int MobileDeviceManager::installPackage(const QString &file)
{
    // Each install starts from "nothing reported", so its first stage always shows.
    m_installStatus = 0;
    m_installProgress = 0;
    const QFileInfo info(file);
    const qint64 size = info.exists() ? info.size() : 0;
    return whenNotBusy([&] {
        return installIpa(m_device.load(), QFile::encodeName(file).constData(), &MobileDeviceManager::onInstallProgress,
                          size);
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

int MobileDeviceManager::runInstall(const QString &file, bool isUpdate, const QString &indent,
                                    const InstallProgress &progress, bool *leftUnrun)
{
    const DeviceHandle device = m_device.load();
    m_installListener = progress;
    const int result = installPackage(file);
    m_installListener = nullptr;
    // A device pulled out fails the next install at once, often before its departure is heard:
    // that package never reached the device and waits for the next one, as if still queued.
    if (leftUnrun && result == ResultConnectFailed && m_installStatus == 0 && leavesWithin(device, kDepartureWait)) {
        *leftUnrun = true;
        return result;
    }
    emit installFinished(result);
    if (isUpdate)
        emit updateFinished(indent, result);
    return result;
}

void MobileDeviceManager::Install(const QString &file)
{
    runInstall(file, false, QString(), nullptr);
}

void MobileDeviceManager::Update(const QString &file, const QString &indent)
{
    runInstall(file, true, indent, nullptr);
}

int MobileDeviceManager::Uninstall(const QString &indent)
{
    const QByteArray identifier = indent.toUtf8();
    const int result = whenNotBusy([&] { return uninstallApp(m_device.load(), identifier.constData()); });
    emit uninstallFinished(indent, result);
    return result;
}

void MobileDeviceManager::refreshDeviceInfo()
{
    remoteDevice record = {};
    if (whenNotBusy([&] { return readDeviceInfo(m_device.load(), &record, &MobileDeviceManager::onDeviceInfo); })
        == ResultOk)
        freeRemoteDevice(&record);
}

void MobileDeviceManager::refreshInstalledApps()
{
    loadInstalledApps();
}

void MobileDeviceManager::loadInstalledApps()
{
    DeviceHandle listed = nullptr;
    const int result = whenNotBusy([this, &listed] {
        listed = m_device.load();
        return browseAppsWithIcons(listed, &m_appList, &m_appCount, &MobileDeviceManager::onAppListData);
    });
    m_appList = nullptr;
    m_appCount = 0;
    // A device that arrived while this listing read the one that left found a listing under
    // way and queued none of its own: it is listed now.
    if (listed != m_device.load() && m_isDevConnected) {
        qCInfo(lcDeviceManager) << "another device arrived during the listing; it is listed now";
        queueInstalledApps();
        return;
    }
    if (result != ResultBusy)
        return;
    qCInfo(lcDeviceManager) << "device busy; the installed-app list is read again shortly";
    QMetaObject::invokeMethod(
        this,
        [this] {
            QTimer::singleShot(kBusyListRetryMs, this, [this] {
                if (m_isDevConnected)
                    queueInstalledApps();
            });
        },
        Qt::QueuedConnection);
}

void MobileDeviceManager::getAppSizes()
{
    remoteApp *list = nullptr;
    int count = 0;
    const int result = whenNotBusy([&] { return loadAppDiskUsage(m_device.load(), &list, &count); });
    const RemoteAppList records(list, count);
    AppDiskUsageList sizes;
    sizes.reserve(records.count());
    for (const remoteApp &record : records) {
        if (record.identifier && *record.identifier)
            sizes.append({QString::fromUtf8(record.identifier), record.appSize});
    }
    emit getAppSizeFinished(sizes, result);
}

// ---- Listing and progress callbacks (operation thread)

void MobileDeviceManager::onAppListData(int stage, void *data, int count)
{
    if (MobileDeviceManager *manager = existing())
        manager->handleAppListData(stage, data, count);
}

void MobileDeviceManager::handleAppListData(int stage, void *data, int count)
{
    switch (AppListStage(stage)) {
    case AppListStage::Listed: {
        const remoteApp *apps = static_cast<const remoteApp *>(data);
        // Every row sent since the last clear is in the receiver's list by the time this arrives
        // (the signals keep their order), whatever it has shown yet: they are cleared first.
        if (m_appRowsSent.exchange(0) > 0)
            emit clearInstalledAppModel();
        for (int i = 0; apps && i < count; ++i) {
            ++m_appRowsSent;
            emit addAppInfo(fromDevice(apps[i].identifier), fromDevice(apps[i].version), fromDevice(apps[i].name),
                            fromDevice(apps[i].displayName), fromDevice(apps[i].path));
        }
        emit appListLoaded();
        break;
    }
    case AppListStage::AppIcon: {
        const remoteApp *app = static_cast<const remoteApp *>(data);
        if (!app)
            break;
        const bool hasIcon = app->iconPng && app->iconSize > 0;
        emit updateAppIcon(count,
                           hasIcon ? QByteArray(reinterpret_cast<const char *>(app->iconPng), qsizetype(app->iconSize))
                                   : QByteArray());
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
    const int previous = m_installProgress;
    bool changed = false;
    if (stage != m_installStatus) {
        m_installStatus = stage;
        changed = true;
        emit installStatusChanged(stage);
    }
    // The final reply carries no percent: a partial install percent becomes 100.
    if (ProgressStage(stage) == ProgressStage::Installing && previous != 0 && previous != 100 && percent == 0) {
        m_installProgress = 100;
        changed = true;
        emit installProgressChanged(100);
    } else if (percent != m_installProgress) {
        m_installProgress = percent;
        changed = true;
        emit installProgressChanged(percent);
    }
    if (changed && m_installListener)
        m_installListener(m_installStatus, m_installProgress);
}
