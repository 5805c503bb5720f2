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

public:
    // The manager that was made, or null (instance() never makes one either).
    static MobileDeviceManager *instance();
    // The manager for the device library's callbacks and the queued commands: null also once
    // its device events have stopped.
    static MobileDeviceManager *existing();
    static void releaseInstance();
    // At the quit: from now on device events, and the replies of a device read still under
    // way, find no manager, and every later device call fails at once. Returns at once,
    // whatever a device is doing; the subscription itself ends with the manager.
    static void stopDeviceEvents();

    // Loads the device library and subscribes to device events. False (and no message) when the
    // registry names no device library; a loading failure is shown, and the result is still true.
    bool init();

    VDeviceInfo *deviceInfo() const { return m_deviceInfo; }
    bool isDevConnected() const { return m_isDevConnected; }

    // GUI thread: queues a new listing of the device in use, which replaces the rows once it is
    // in. False, and nothing queued, without a device or while a listing of it waits its turn.
    bool reloadInstalledApps();

    // What an install shows of the device's reports: each stage (a ProgressStage) and each
    // percent once, as they change. The first install reply after an upload that reached 100
    // shows 0; the final reply, which carries no percent, turns a partial install percent into
    // 100 (so does an error reply).
    struct InstallShown
    {
        int stage = 0; // nothing reported yet
        int percent = 0;
        // Takes one report of the device; false when it changes nothing shown.
        bool take(int stage, int percent);
    };
    // Hears an install's stage and percent after every change, on the operation thread.
    using InstallProgress = std::function<void(int stage, int percent)>;

    // Device commands, run on the operation thread by the operations queued for them, each of
    // which takes its own result (and blocks while the device works: none is for the QML).
    // Installs a package on the device in use for the install job that runs it (an update is
    // installed like any package); the device's result. An install that failed before reaching
    // the device because the device was leaving sets *leftUnrun, as for a command dropped from
    // the queue at a detach.
    int Install(const QString &file, const InstallProgress &progress, bool *leftUnrun = nullptr);
    // Removes the app `indent` for the row that runs it; the device's result.
    int Uninstall(const QString &indent);
    void refreshDeviceInfo();
    // Runs a command of `listing` on the operation thread; the device's result.
    int runListingCommand(AppListingJob *listing, OperationKind kind);

    // Where the device library's events land, on its own thread.
    void handleDeviceNotification(DeviceNotification *notification);

signals:
    void isDevConnectedChanged(bool connected);
    // The rows of a listing of the device in use, in the device's order, each row once.
    void addAppInfo(const QString &identifier, const QString &version, const QString &name, const QString &displayName,
                    const QString &path);
    // After the last row (also when the device gave no list), before the icons.
    void appListLoaded();
    // index: the app's place in the listing; icon: its PNG as the device gave it, empty without.
    void updateAppIcon(int index, const QByteArray &icon);
    // The rows shown go: their device left or another one is in use, or a new listing's rows
    // follow.
    void clearInstalledAppModel();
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
    // Whether what was read during `attachment` is still about the device in use (never once the
    // quit has stopped the device road).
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
    // Operation thread: an install's progress (a ProgressStage; percent).
    void handleInstallProgress(int stage, int percent);
    // The commands of the listing being run (runListingCommand): its apps with their icons,
    // and their sizes, read from the listing's own device and posted to it.
    void refreshInstalledApps();
    void getAppSizes();
    int loadInstalledApps();

    // GUI thread.
    void showArrival(quint64 attachment, bool newDevice);
    void showDeparture();
    void showNotPaired(quint64 attachment);
    void queueListing(quint64 attachment);
    void letGo(AppListingJob *listing);
    bool isShown(const AppListingJob *listing) const;
    void announceListed(AppListingJob *listing, const ListedApps &apps, bool listed);
    void clearRows();

    int installPackage(const QString &file, bool *unreached);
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
    std::atomic<bool> m_eventsStopped{false};
    std::atomic<DeviceHandle> m_device{nullptr};
    std::atomic<bool> m_isDevConnected{false};
    // The attachment whose missing pairing the user was told of (told once, until it pairs).
    std::atomic<quint64> m_unpairedTold{0};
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
    // The running install: what it shows, and its listener (operation thread only).
    InstallShown m_installShown;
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
