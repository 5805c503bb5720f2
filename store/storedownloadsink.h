#pragma once

#include <QString>

struct PackageDescription;

// Where a store link's package goes (LinkDownload): the download list and the downloaded
// list. DownloadCentreSink is the one over the download manager and the downloaded list.
class StoreDownloadSink
{
public:
    virtual ~StoreDownloadSink() = default;

    // The download list.
    virtual bool hasTask(const QString &indent, const QString &version) const = 0;
    virtual void removeTask(const QString &indent, const QString &version) = 0;
    // Returns the new task's id; empty when nothing was added.
    virtual QString addTask(const QString &url, const PackageDescription &description, bool isNeedInstall) = 0;
    virtual void startTask(const QString &uuid) = 0;

    // The downloaded list.
    virtual bool containsDownloaded(const QString &indent, const QString &version) const = 0;
    // Removes that app's downloaded package (the row of that identifier and version) before it
    // is downloaded again. False when it cannot go now (it waits in the install queue); the
    // sink has told the user why, and nothing is downloaded.
    virtual bool removeDownloaded(const QString &indent, const QString &version) = 0;
};
