/*
 * Turns a KindDeviceInfo command into a manager refresh; other kinds do nothing.
 */
#include "refreshoperation.h"

#include "mobiledevicemanager.h"

void RefreshOperation::execute(OperationKind kind)
{
    MobileDeviceManager *manager = MobileDeviceManager::existing();
    if (manager && kind == KindDeviceInfo)
        manager->refreshDeviceInfo();
}
