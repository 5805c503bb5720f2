#pragma once

#include "packageinstalltarget.h"

// The device side itself: the device manager, the install queue and the installed-app list.
class DeviceInstallTarget : public PackageInstallTarget
{
public:
    bool isDeviceConnected() const override;
    void enqueueInstall(IPAInstallInfo *info) override;
    QString installedIdentifiers() const override;
    bool installedVersion(const QString &identifier, QString *version) const override;
};
