#include "refreshoperation.h"

#include "mobiledevicemanager.h"

void RefreshOperation::execute(OperationKind kind)
{
    MobileDeviceManager *manager = MobileDeviceManager::existing();
    if (!manager)
        return;
    switch (kind) {
    case KindGetSize:
        manager->getAppSizes();
        break;
    case KindDeviceInfo:
        manager->refreshDeviceInfo();
        break;
    case KindInstalledApps:
        manager->refreshInstalledApps();
        break;
    default:
        break;
    }
}
