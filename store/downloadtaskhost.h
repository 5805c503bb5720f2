#pragma once

#include <QDir>
#include <QString>

class DownloadTask;

// What a download task needs from the download manager that drives it: the folder of the
// moment, the number of ranges, the running count and a fresh restart.
// The manager sets itself as the host of each task it drives; tests set a small one of their own.
class DownloadTaskHost
{
public:
    virtual ~DownloadTaskHost() = default;

    virtual QDir downloadDir() const = 0;
    virtual int partCount() const = 0;
    virtual int downloadingTaskCount() const = 0;
    virtual void setDownloadingTaskCount(int count) = 0;
    // Stops the task if needed, deletes its files and admits it again for a fresh start.
    virtual void restartTask(DownloadTask *task) = 0;
    // Who holds a name in the download folder, as far as the program knows: nothing of its
    // own (a user's file, or no file at all), an earlier package of the same app (a record of
    // the same identifier and version), or something else of the program's (another task's
    // working or final file, another app's package record).
    enum class NameOwner {
        Nobody,
        SameApp,
        Other
    };
    virtual NameOwner nameOwner(const QString &path, const DownloadTask *task) const
    {
        Q_UNUSED(path);
        Q_UNUSED(task);
        return NameOwner::Nobody;
    }
};
