#pragma once

#include <QString>

class IPAInstallInfo;

// The device side as the install intake and the download lists see it: whether a device is
// attached, the install queue, and the installed apps' identifiers and versions. The program's
// is DeviceInstallTarget; the downloaded list holds the one it uses (tests set their own).
class PackageInstallTarget
{
public:
    virtual ~PackageInstallTarget() = default;

    virtual bool isDeviceConnected() const = 0;
    // The record goes to the install queue (the caller has checked it with isZipFile).
    virtual void enqueueInstall(IPAInstallInfo *info) = 0;
    // Every installed identifier followed by ";".
    virtual QString installedIdentifiers() const = 0;
    // The version of the first installed app with exactly this identifier; false when none.
    virtual bool installedVersion(const QString &identifier, QString *version) const = 0;
};
