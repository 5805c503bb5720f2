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
    // Releases the services if that has not been done.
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

    // ---- The quit
    // The one way the program ends, once, after its event loop has returned: the saves (the
    // statistics posts start with them), the device road stopped (no event, hand-over or
    // command from then on; a worker still in a device command given up at the deadline), the
    // statistics posts answered or timed out, the icon cache gone. Then the main window ends
    // the process without taking anything apart; a test frees the services afterwards by
    // deleting the window, whose destructor runs this first when the test has not.
    void finishForExit();
    // True once the worker has ended (false while a command the quit gave up on still runs).
    bool workerStopped() const { return m_workerStopped; }
    // Frees the services in the reverse order of their making, after the quit (run first if it
    // has not been). Only tests get here: the program ends its process before. The device's
    // records and the worker stay when a command the quit gave up on still runs.
    void release();

private:
    bool writeState(bool quitting);
    // Bounded by the quit's deadline for the device.
    bool stopDeviceRoad();

    std::unique_ptr<AssociateIPAEffects> m_settingsEffects;
    std::unique_ptr<DeviceInstallTarget> m_installTarget;
    std::unique_ptr<StoreAppUpdater> m_appUpdater;
    bool m_saved = false;
    bool m_finished = false;
    bool m_released = false;
    bool m_workerStopped = false;
};
