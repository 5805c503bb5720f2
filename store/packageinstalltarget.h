#pragma once

#include <QString>

class IPAInstallInfo;

// What the download lists need from the device side: whether a device is attached, the install
// queue, and the installed apps' identifiers and versions. The downloaded list holds it (the
// download manager reaches it there); the program sets one that forwards to the device manager,
// the install queue and the installed-app list; tests set their own. Without one, no device is
// attached and nothing is installed.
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
