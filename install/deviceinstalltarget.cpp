/*
 * Forwards each call to the device manager, the install list or the installed-app list, looked up
 * anew every time, so the object keeps no state. Without a manager no device counts as connected.
 */
#include "deviceinstalltarget.h"

#include "installedappinfo.h"
#include "installedappmodel.h"
#include "ipainstalllistmodel.h"
#include "mobiledevicemanager.h"

bool DeviceInstallTarget::isDeviceConnected() const
{
    const MobileDeviceManager *manager = MobileDeviceManager::existing();
    return manager && manager->isDevConnected();
}

void DeviceInstallTarget::enqueueInstall(IPAInstallInfo *info)
{
    IPAInstallListModel::instance()->enqueueInstall(info);
}

QString DeviceInstallTarget::installedIdentifiers() const
{
    return InstalledAppModel::instance()->appIndentCollection();
}

bool DeviceInstallTarget::installedVersion(const QString &identifier, QString *version) const
{
    const InstalledAppInfo *app = InstalledAppModel::instance()->findByIdentifier(identifier);
    if (!app)
        return false;
    // A null version only asks whether the app is installed.
    if (version)
        *version = app->version();
    return true;
}
