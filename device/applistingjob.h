#pragma once

#include "appdiskusage.h"
#include "mobiledevicebridge.h"
#include "operation.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>

// One app of a listing, as the device listed it.
struct ListedApp
{
    QString identifier;
    QString version;
    QString name;
    QString displayName;
    QString path;
};
using ListedApps = QList<ListedApp>;

// One reading of a device's installed apps: the handle the device manager makes when it queues
// a listing. It says whose it is (the device and the attachment of it that was in use when it
// was made); what its commands read on the operation thread (the rows, each app's icon, the
// sizes) is posted to it, so a listing that is let go takes everything it still had coming with
// it. The manager is its owner and parent, and the only one that queues it.
class AppListingJob : public QObject, public Operation
{
    Q_OBJECT
public:
    AppListingJob(DeviceHandle device, quint64 attachment, QObject *owner);

    DeviceHandle device() const { return m_device; }
    quint64 attachment() const { return m_attachment; }

    // Queues the reading of the list (again, after the device was found busy).
    void start();
    // Queues the reading of the apps' sizes, once the list is in.
    void readSizes();
    // A reading of the list waits in the queue (has not begun).
    bool isWaiting() const { return m_listingsQueued.load() > 0; }
    // GUI thread: the queue may still touch it (a command of it was queued and has not yet
    // reported that it ran or was dropped). Let go only once this is false.
    bool isInQueue() const { return m_commandsOut > 0; }
    // Let go by its owner (any thread): nothing more is read for it.
    void drop() { m_dropped = true; }
    bool isDropped() const { return m_dropped.load(); }

    // Operation thread, while a command of this listing runs: what it read, posted here.
    void postListed(const ListedApps &apps, bool listed);
    void postIcon(int index, const QByteArray &icon);
    void postSizes(const AppDiskUsageList &sizes, int result);

signals:
    // The apps in the device's order; listed false when the device gave no list at all.
    void appsListed(const ListedApps &apps, bool listed);
    // The icon of the app at `index` of the list (empty without one).
    void iconRead(int index, const QByteArray &icon);
    void sizesRead(const AppDiskUsageList &sizes, int result);
    // The reading of the list has ended with this result (ResultBusy: nothing was read).
    void listingEnded(int result);
    // The queue holds no command of it any more (one ran, or was dropped at a detach).
    void queueLeft();

protected:
    void execute(OperationKind kind) override;
    void ran(OperationKind kind) override;
    void dropped(OperationKind kind) override;

private:
    const DeviceHandle m_device;
    const quint64 m_attachment;
    std::atomic<bool> m_dropped{false};
    std::atomic<int> m_listingsQueued{0};
    // GUI thread: commands queued and not yet reported back.
    int m_commandsOut = 0;
    // Operation thread: the listing command that ran, and its result.
    bool m_listingRan = false;
    int m_listResult = 0;

    bool queue(OperationKind kind, OperationPriority priority);
    void leftQueue();
};
