#pragma once

#include <QDir>
#include <QString>

class DownloadTask;
class QNetworkAccessManager;

// What a download task needs from the download manager that drives it: the folder and the
// network access of the moment, the number of ranges, the running count and a fresh restart.
// The manager sets itself as the host of each task it drives; tests set a small one of their own.
class DownloadTaskHost
{
public:
    virtual ~DownloadTaskHost() = default;

    virtual QDir downloadDir() const = 0;
    virtual QNetworkAccessManager *networkAccessManager() const = 0;
    virtual int partCount() const = 0;
    virtual int downloadingTaskCount() const = 0;
    virtual void setDownloadingTaskCount(int count) = 0;
    // Stops the task if needed, deletes its files and admits it again for a fresh start.
    virtual void restartTask(DownloadTask *task) = 0;
    // True when a package file is still named by a record other than the task's own (the
    // downloaded list): the finished download must then not replace it.
    virtual bool isPackageFileInUse(const QString &path, const DownloadTask *task) const
    {
        Q_UNUSED(path);
        Q_UNUSED(task);
        return false;
    }
};
