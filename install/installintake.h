#pragma once

#include <QString>
#include <QStringList>

class IPAInstallInfo;
class PackageInstallTarget;

// Where a package enters the install queue; every caller comes through here. A package to
// install now (downloaded, an update's) goes to the queue; packages given by path go to the
// batch installer's list, which queues them when the user starts it. Each road checks that the
// file is a package and, where the caller asks, that a device is attached; the caller chooses
// the words of the boxes.
class InstallIntake
{
public:
    enum Outcome {
        Queued,
        NoDevice,
        Damaged,
    };

    struct Words
    {
        QString title;
        // Shown when no device is attached; empty: the package waits in the queue for one.
        QString noDevice;
        // Shown for files that are no package; "%1" stands for the path (packagesOnly: each path
        // followed by a line break).
        QString damaged;
    };

    // Marks the package to install now and appends it to the install queue of `target`, the device
    // side the downloaded list holds (DownloadedAppModel::installTarget), for every caller.
    static Outcome installNow(IPAInstallInfo *info, const Words &words, PackageInstallTarget *target);
    // The paths that are packages; the others are named in one box.
    static QStringList packagesOnly(const QStringList &paths, const Words &words);
    // Adds the paths that are packages to the batch installer's list and returns them.
    static QStringList addToInstaller(const QStringList &paths, const Words &words);
};
