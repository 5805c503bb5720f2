#pragma once

#include "storedownloadsink.h"

// Store links' downloads go to the download manager and the downloaded list.
class DownloadCentreSink : public StoreDownloadSink
{
public:
    bool hasTask(const QString &indent, const QString &version) const override;
    void removeTask(const QString &indent, const QString &version) override;
    QString addTask(const QString &url, const PackageDescription &description, bool isNeedInstall) override;
    void startTask(const QString &uuid) override;
    bool containsDownloaded(const QString &indent, const QString &version) const override;
    bool removeDownloaded(const QString &indent, const QString &version) override;
};
