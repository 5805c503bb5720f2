#include "applistingjob.h"

#include "mobiledevicemanager.h"
#include "operationthread.h"

#include <utility>

AppListingJob::AppListingJob(DeviceHandle device, quint64 attachment, QObject *owner)
    : QObject(owner)
    , m_device(device)
    , m_attachment(attachment)
{
}

bool AppListingJob::queue(OperationKind kind, OperationPriority priority)
{
    // No worker (the program is stopping): nothing is queued any more.
    OperationThread *worker = OperationThread::instance();
    if (!worker || m_dropped)
        return false;
    ++m_commandsOut;
    if (kind == KindInstalledApps)
        ++m_listingsQueued;
    addCommand(kind, priority);
    worker->addOperation(this);
    return true;
}

void AppListingJob::start()
{
    queue(KindInstalledApps, PriorityHigh);
}

void AppListingJob::readSizes()
{
    queue(KindGetSize, PriorityLow);
}

void AppListingJob::postListed(const ListedApps &apps, bool listed)
{
    QMetaObject::invokeMethod(
        this, [this, apps, listed] { emit appsListed(apps, listed); }, Qt::QueuedConnection);
}

void AppListingJob::postIcon(int index, const QByteArray &icon)
{
    QMetaObject::invokeMethod(
        this, [this, index, icon] { emit iconRead(index, icon); }, Qt::QueuedConnection);
}

void AppListingJob::postSizes(const AppDiskUsageList &sizes, int result)
{
    QMetaObject::invokeMethod(
        this, [this, sizes, result] { emit sizesRead(sizes, result); }, Qt::QueuedConnection);
}

void AppListingJob::execute(OperationKind kind)
{
    if (kind == KindInstalledApps)
        --m_listingsQueued;
    if (kind != KindInstalledApps && kind != KindGetSize)
        return;
    // Without a manager (not made, or the device road has stopped), or let go: nothing is read.
    MobileDeviceManager *manager = MobileDeviceManager::existing();
    if (!manager || m_dropped)
        return;
    const int result = manager->runListingCommand(this, kind);
    if (kind == KindInstalledApps) {
        m_listingRan = true;
        m_listResult = result;
    }
}

// After the queue's last touch of a command: the reports go out, and only then may the owner
// let the job go.
void AppListingJob::ran(OperationKind kind)
{
    if (kind == KindInstalledApps && std::exchange(m_listingRan, false)) {
        const int result = m_listResult;
        QMetaObject::invokeMethod(
            this, [this, result] { emit listingEnded(result); }, Qt::QueuedConnection);
    }
    QMetaObject::invokeMethod(
        this, [this] { leftQueue(); }, Qt::QueuedConnection);
}

void AppListingJob::dropped(OperationKind kind)
{
    if (kind == KindInstalledApps)
        --m_listingsQueued;
    QMetaObject::invokeMethod(
        this, [this] { leftQueue(); }, Qt::QueuedConnection);
}

void AppListingJob::leftQueue()
{
    --m_commandsOut;
    emit queueLeft();
}
