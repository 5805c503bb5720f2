#pragma once

#include "appdiskusage.h"
#include "applistingjob.h"
#include "mobiledevicebridge.h"
#include "operation.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

class RefreshOperation;
class VDeviceInfo;

template <typename Service>
class ServiceSlot;

// The one object through which the program sees the device: loads the device library,
// follows devices arriving and leaving, runs device commands when the operation queue asks,
// and publishes results as signals. Process-wide singleton without a Qt parent, on the GUI
// thread. Device events arrive on the library's own thread and commands run on the operation
// thread; what they find is handed to the GUI thread, where the facts, the listing's rows,
// icons and sizes are announced, each only while the device it came from is still the one in
// use.
class MobileDeviceManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isDevConnected READ isDevConnected NOTIFY isDevConnectedChanged)
    Q_PROPERTY(int installStatus READ installStatus NOTIFY installStatusChanged)
    Q_PROPERTY(int installProgress READ installProgress NOTIFY installProgressChanged)

public:
    enum ErrorCode {
        UnknownError = 0
    };
    Q_ENUM(ErrorCode)

    // The manager that was made, or null (instance() never makes one either; kept for the
    // device callbacks and queued commands that read it so).
    static MobileDeviceManager *instance();
    static MobileDeviceManager *existing();
    static void releaseInstance();
    // Cancels the device-event subscription (waiting for a running event handler); later device
    // calls fail at once. For the stop order, before the operation thread is stopped.
    static void stopDeviceEvents();

    // Loads the device library and subscribes to device events. False (and no message) when the
    // registry names no device library; a loading failure is shown, and the result is still true.
    bool init();

    VDeviceInfo *deviceInfo() const { return m_deviceInfo; }
    bool isDevConnected() const { return m_isDevConnected; }
    // 1 uploading, 2 installing (0 before the first install).
    int installStatus() const { return m_installStatus; }
    int installProgress() const { return m_installProgress; }

    // GUI thread: queues a new listing of the device in use, which replaces the rows once it is
    // in. False, and nothing queued, without a device or while a listing of it waits its turn.
    bool reloadInstalledApps();

    // Hears an install's stage (a ProgressStage) and percent after every change, on the
    // operation thread.
    using InstallProgress = std::function<void(int stage, int percent)>;
    // Installs a package, as an update of the app `indent` when isUpdate, on the operation
    // thread, and returns the device's result to the caller (an install job). Sends the same
    // broadcast signals as Install and Update. An install that failed before reaching the device
    // because the device was leaving sets *leftUnrun instead and broadcasts nothing, as for a
    // command dropped from the queue at a detach.
    int runInstall(const QString &file, bool isUpdate, const QString &indent, const InstallProgress &progress,
                   bool *leftUnrun = nullptr);

    // Device commands, run on the operation thread by queued operations.
    Q_INVOKABLE void Install(const QString &file);
    Q_INVOKABLE void Update(const QString &file, const QString &indent);
    // Returns the device's result to the operation that ran it (the row being uninstalled),
    // after the broadcast uninstallFinished.
    Q_INVOKABLE int Uninstall(const QString &indent);
    Q_INVOKABLE void refreshDeviceInfo();
    // The commands of the listing being run (runListingCommand): its apps with their icons,
    // and their sizes, read from the listing's own device and posted to it.
    Q_INVOKABLE void refreshInstalledApps();
    Q_INVOKABLE void getAppSizes();
    int loadInstalledApps();
    // Runs a command of `listing` on the operation thread; the device's result.
    int runListingCommand(AppListingJob *listing, OperationKind kind);

    // Where the device module's callbacks land. Device events: on the library's thread;
    // install progress (a ProgressStage; percent): on the operation thread.
    void handleDeviceNotification(DeviceNotification *notification);
    void handleInstallProgress(int stage, int percent);

signals:
    // Sent by nothing: every command's failure travels in its result. Kept for listeners that
    // know it.
    void error(MobileDeviceManager::ErrorCode code);
    void isDevConnectedChanged(bool connected);
    // The rows of a listing of the device in use, in the device's order, each row once.
    void addAppInfo(const QString &identifier, const QString &version, const QString &name, const QString &displayName,
                    const QString &path);
    // After the last row (also when the device gave no list), before the icons.
    void appListLoaded();
    // index: the app's place in the listing; icon: its PNG as the device gave it, empty without.
    void updateAppIcon(int index, const QByteArray &icon);
    // Sent by no command: getAppSizeFinished carries all sizes at once.
    void updateAppSize(int index, qint64 size);
    // The rows shown go: their device left or another one is in use, or a new listing's rows
    // follow.
    void clearInstalledAppModel();
    void installStatusChanged(int stage); // a ProgressStage
    void installProgressChanged(int percent);
    void installFinished(int result);
    // Broadcasts for listeners only: an uninstall's and an update's own ends reach their row
    // (InstalledAppInfo::uninstallEnded, updateEnded), which nothing matches by identifier.
    void uninstallFinished(const QString &indent, int result);
    void updateFinished(const QString &indent, int result);
    // Every app's size as the device listed it; empty when the read failed (result not 0).
    void getAppSizeFinished(const AppDiskUsageList &sizes, int result);
    // After stage 1 of every device read, on the GUI thread once the facts are in place.
    void deviceInfoDone();
    // The device fields the usage statistics report, on the GUI thread just before
    // deviceInfoDone: model (device class), platform (product type), name, system version,
    // unique device id.
    void deviceFieldsRead(const QString &model, const QString &platform, const QString &name,
                          const QString &systemVersion, const QString &uniqueId);

private:
    friend class ServiceSlot<MobileDeviceManager>;
    MobileDeviceManager();
    ~MobileDeviceManager() override;

    // The device in use: its handle, which attachment of it this is (a new number whenever the
    // device in use changes or leaves), and whether it is attached.
    struct InUse
    {
        DeviceHandle device = nullptr;
        quint64 attachment = 0;
        bool connected = false;
    };
    InUse inUse() const;
    // Whether what was read during `attachment` is still about the device in use.
    bool isCurrent(quint64 attachment) const;

    // The callbacks given to the device module; they reach the singleton only while it exists.
    static void onDeviceNotification(DeviceNotification *notification);
    static void onDeviceInfo(remoteDevice device, int stage);
    static void onAppListData(int stage, void *data, int count);
    static void onInstallProgress(int stage, int percent);
    static void onPairing(DeviceHandle device, int paired);

    // Library thread.
    void handleArrival(DeviceHandle device, bool announced);
    void handleDeparture(DeviceHandle device);
    void readArrivedDevice(DeviceHandle device, quint64 attachment);
    void setConnected(bool connected);
    // Any device thread.
    void handlePairing(DeviceHandle device, bool paired);
    void handleDeviceInfo(const remoteDevice &device, int stage);
    void handleAppListData(int stage, void *data, int count);

    // GUI thread.
    void showArrival(quint64 attachment, bool newDevice);
    void showDeparture();
    void showNotPaired(quint64 attachment);
    void queueListing(quint64 attachment);
    void letGo(AppListingJob *listing);
    bool isShown(const AppListingJob *listing) const;
    void announceListed(AppListingJob *listing, const ListedApps &apps, bool listed);
    void clearRows();

    int installPackage(const QString &file);
    // Runs a device call; when it meets the device busy because of the attach read, waits for
    // that read to end and runs it again (no retry count a slow device could exhaust).
    template <typename Call>
    int whenNotBusy(Call call)
    {
        for (;;) {
            const quint64 readsBefore = attachReadsStarted();
            const int result = call();
            if (result != ResultBusy || !waitForAttachRead(readsBefore))
                return result;
        }
    }
    // False at once when no attach read ran since `readsBefore` (the device is busy for another
    // reason), or when the read outlasts the wait.
    bool waitForAttachRead(quint64 readsBefore);
    // Whether `device` has left, or leaves within the wait (operation thread).
    bool leavesWithin(DeviceHandle device, std::chrono::milliseconds wait);
    quint64 attachReadsStarted();

    // The device in use, written by the library thread under m_inUseLock; the handle and the
    // connected flag are mirrored for reads that need only one of them.
    mutable std::mutex m_inUseLock;
    InUse m_inUse;
    // Attached devices in the order they arrived (under m_inUseLock): when the one in use
    // leaves, the last of the others is in use.
    QList<DeviceHandle> m_attached;
    std::atomic<DeviceHandle> m_device{nullptr};
    std::atomic<bool> m_isDevConnected{false};
    // The attachment whose missing pairing the user was told of (told once, until it pairs).
    std::atomic<quint64> m_unpairedTold{0};
    std::atomic<int> m_installStatus{0};
    std::atomic<int> m_installProgress{0};
    // The read of a device that has just arrived (library thread) holds the device's busy flag;
    // commands that meet it wait for its end.
    std::mutex m_attachLock;
    std::condition_variable m_attachReadEnded;
    // Told when the device in use leaves (under m_attachLock).
    std::condition_variable m_deviceLeft;
    bool m_attachReading = false;
    quint64 m_attachReads = 0;
    VDeviceInfo *m_deviceInfo;
    // Carries the facts' read of a device that arrived while a command held it.
    RefreshOperation *m_refresh;
    // The running install's listener (operation thread only).
    InstallProgress m_installListener;
    // What the running listing published (none again once it has returned).
    remoteApp *m_appList = nullptr;
    int m_appCount = 0;
    // Operation thread: the listing whose command runs, and that command's result.
    AppListingJob *m_running = nullptr;
    int m_runningResult = 0;
    // GUI thread: the listing whose rows are (or are about to be) shown; the attachment whose
    // facts VDeviceInfo holds (0: none); whether rows were announced since the last clear.
    AppListingJob *m_listing = nullptr;
    quint64 m_factsOf = 0;
    bool m_rowsShown = false;
};
