#pragma once

#include <QString>

#include <memory>

class AssociateIPAEffects;
class DeviceInstallTarget;
class QObject;
class QQmlContext;
class ShareLinkResolver;
class StoreAppUpdater;

// The long-lived services of the program: where they are made (their order is told at the top of
// servicelifetime.cpp), their start steps, the saves of a quit, their stop steps, and the table of
// those the documents reach. The main window owns it and calls the steps in the program's start
// and stop order, between its own window steps.
class ServiceLifetime
{
public:
    ServiceLifetime();
    ~ServiceLifetime();
    ServiceLifetime(const ServiceLifetime &) = delete;
    ServiceLifetime &operator=(const ServiceLifetime &) = delete;

    // ---- Start steps, in this order
    // Makes every service, settings first (loaded), and connects the statistics to the device.
    void makeServices();
    // The device manager starts: a device already attached is announced.
    void startDeviceManager();
    void startOperationThread();
    // The install target, the app updates (store link, download, install) and the download tasks.
    void startDownloadTasks();
    void startDownloadedPackages();
    // Once the main view exists: the install list reaches the downloaded list.
    void connectInstallList();
    // The browser's share-link resolver, for the app updates as for the store page; set back
    // to null before the browser goes.
    void setShareLinkResolver(ShareLinkResolver *resolver);

    // The services the documents reach, set as context properties.
    void publish(QQmlContext *context);
    void publish(QQmlContext *context, const QString &name, QObject *object);

    // ---- Saves
    // The saves of a quit, once, whichever way the program ends; the time log is posted then.
    bool saveAll();
    // A desktop session's save request: the three state files, nothing paused or stopped.
    bool saveState();

    // ---- Stop steps, in this order
    // Stops the device side's worker within the time-out; false when it did not stop.
    bool stopOperationThread();
    // The statistics (their posts awaited) and the updater go while the other services still
    // stand; the posts have been under way since the quit's saves.
    void stopStatistics();
    // Releases the services; device records only when the worker has stopped.
    void release(bool workerStopped);

    // ---- The end of the process, instead of the stop steps
    // What the next start and the servers need once the event loop has returned: the saves, the
    // device worker stopped, the statistics posts answered (or timed out), the icon cache gone.
    // Nothing is released: the process's end frees the rest faster than taking it apart does.
    void finishForExit();

private:
    bool writeState(bool quitting);

    std::unique_ptr<AssociateIPAEffects> m_settingsEffects;
    std::unique_ptr<DeviceInstallTarget> m_installTarget;
    std::unique_ptr<StoreAppUpdater> m_appUpdater;
    bool m_saved = false;
};
