/*
 * Holds one installed app's data, decides whether it is outdated and follows its update and
 * uninstall. setLatestVer brings in the store's version and compareVersions may mark the row
 * outdated, which lets startUpdate hand it to the update source. Once followUpdatePackage has
 * connected a package, its status changes move the update status and end in updateFinished or
 * updateError. An uninstall goes through execute, which stores the result, and ran, which posts it
 * as a signal; dropped posts that none will come.
 */
#include "installedappinfo.h"

#include "appupdatesource.h"
#include "ipainstallinfo.h"
#include "mobiledevicemanager.h"
#include "versionorder.h"

#include <utility>

namespace {

// What an uninstall reports when no device manager was there to run it.
constexpr int kResultNoManager = -1;

} // namespace

InstalledAppInfo::InstalledAppInfo(QObject *parent)
    : QObject(parent)
{
}

void InstalledAppInfo::setIndentifier(const QString &indentifier)
{
    m_indentifier = indentifier;
    emit indentifierChanged(m_indentifier);
    emit dataChanged(this);
}

void InstalledAppInfo::setName(const QString &name)
{
    m_name = name;
    emit nameChanged(m_name);
    emit dataChanged(this);
}

void InstalledAppInfo::setDisplayName(const QString &displayName)
{
    m_displayName = displayName;
    emit displayNameChanged(m_displayName);
    emit dataChanged(this);
}

void InstalledAppInfo::setVersion(const QString &version)
{
    m_version = version;
    emit versionChanged(m_version);
    emit dataChanged(this);
}

void InstalledAppInfo::setPath(const QString &path)
{
    m_path = path;
    emit pathChanged(m_path);
    emit dataChanged(this);
}

void InstalledAppInfo::setIcon(const QString &icon)
{
    m_icon = icon;
    emit iconChanged(m_icon);
    emit dataChanged(this);
}

void InstalledAppInfo::setAppSize(qint64 appSize)
{
    m_appSize = appSize;
    emit appSizeChanged(m_appSize);
    emit dataChanged(this);
}

void InstalledAppInfo::setStatus(int status)
{
    m_status = status;
    emit statusChanged(m_status);
    emit dataChanged(this);
}

void InstalledAppInfo::setUpdateStatus(int updateStatus)
{
    m_updateStatus = updateStatus;
    emit updateStatusChanged(m_updateStatus);
    emit dataChanged(this);
}

void InstalledAppInfo::setUninstallStatus(int uninstallStatus)
{
    m_uninstallStatus = uninstallStatus;
    emit uninstallStatusChanged(m_uninstallStatus);
    emit dataChanged(this);
}

void InstalledAppInfo::setLatestVer(const QString &latestVer)
{
    m_latestVer = latestVer;
    emit latestVerChanged(m_latestVer);
    // compareVersions only ever raises the status to outdated, so it is reset first. Going from
    // 1.2 to a store version of 1.3 thus signals status 0 and then 1; an empty store version
    // leaves the row current.
    setStatus(VersionCurrent);
    compareVersions();
    emit dataChanged(this);
}

void InstalledAppInfo::compareVersions()
{
    if (m_latestVer.isEmpty())
        return;
    if (m_version.isEmpty() || VersionOrder::isNewer(m_version, m_latestVer))
        setStatus(VersionOutdated);
}

bool InstalledAppInfo::startUpdate()
{
    const bool idleOutdated =
        m_status == VersionOutdated && m_updateStatus == UpdateNone && m_uninstallStatus == UninstallIdle;
    // A failed row may try again whatever its update status, because a failed package leaves that
    // status where it stopped.
    if (!idleOutdated && m_status != VersionUpdateFailed)
        return false;
    // Looked up before any status changes, so a refusal leaves the row as it was.
    AppUpdateSource *source = m_updateSource;
    if (!source)
        return false;
    setStatus(VersionOutdated);
    // Set before the call, so that a status the source sets during beginUpdate is not overwritten.
    setUpdateStatus(UpdateResolving);
    source->beginUpdate(this);
    return true;
}

void InstalledAppInfo::followUpdatePackage(IPAInstallInfo *package)
{
    // The unique connection keeps a package that is followed twice from reporting each status
    // twice.
    if (package)
        connect(package, &IPAInstallInfo::statusChanged, this, &InstalledAppInfo::handleInstallStatusChanged,
                Qt::UniqueConnection);
}

void InstalledAppInfo::reportUpdateError()
{
    emit updateError(m_indentifier, 1);
}

void InstalledAppInfo::reportUpdateInstalled()
{
    emit updateFinished(m_indentifier, 0);
}

void InstalledAppInfo::reportLinkHandled()
{
    emit updateParseDone();
}

void InstalledAppInfo::handleInstallStatusChanged(int status)
{
    switch (status) {
    case PackageWaiting:
    case PackageUploading:
    case PackageInstalling:
        // The targets UpdateWaiting, UpdateUploading and UpdateInstalling are 2, 3 and 4, so this
        // relies on the package codes being 0, 1 and 2 in the same order.
        setUpdateStatus(status + 2);
        break;
    case PackageInstalled:
        // Only this package's own install job sets it: the update of this row has landed.
        setUpdateStatus(UpdateDone);
        emit updateFinished(m_indentifier, 0);
        break;
    case PackageFailed:
    case PackageDamaged:
        // Only the signal goes out: the update status keeps its last value, for example
        // UpdateUploading.
        reportUpdateError();
        break;
    default:
        break;
    }
}

void InstalledAppInfo::execute(OperationKind kind)
{
    // No manager (not made, or the device road has stopped): the uninstall fails without reaching a device.
    MobileDeviceManager *manager = MobileDeviceManager::existing();
    if (kind != KindUninstall)
        return;
    // Set without a manager too, so that ran() still reports the failure and nobody waits for a
    // result in vain.
    m_uninstallRan = true;
    m_uninstallResult = manager ? manager->Uninstall(m_indentifier) : kResultNoManager;
}

void InstalledAppInfo::ran(OperationKind kind)
{
    // Clearing the flag while testing it gives one report per executed uninstall and leaves the
    // row ready for another.
    if (kind != KindUninstall || !std::exchange(m_uninstallRan, false))
        return;
    // Posted to the row itself: it arrives only while the row exists.
    const int result = m_uninstallResult;
    // The result travels as a copy, so a later run that overwrites the field cannot change this
    // report.
    QMetaObject::invokeMethod(
        this, [this, result] { emit uninstallFinished(m_indentifier, result); }, Qt::QueuedConnection);
}

void InstalledAppInfo::dropped(OperationKind kind)
{
    // Queued like the result, so listeners are called from the row's own thread and not from
    // inside the queue's call.
    if (kind == KindUninstall)
        QMetaObject::invokeMethod(
            this, [this] { emit uninstallDropped(); }, Qt::QueuedConnection);
}
