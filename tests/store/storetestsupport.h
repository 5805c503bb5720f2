#pragma once

#include "downloadtask.h"
#include "downloadtaskhost.h"
#include "downloadworker.h"
#include "localstoreserver.h"
#include "packagebytes.h"
#include "serviceslot.h"
#include "writtenfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>
#include <QTest>

#include <memory>

// The test package: deterministic bytes of the local store's /file endpoint.
constexpr qint64 PackageSize = 1048576;
constexpr quint32 PackageSeed = 7;

inline QByteArray source(qint64 size = PackageSize)
{
    return PackageBytes::bytes(size, PackageSeed);
}

// The package's address on the server, with misbehaviours asked for in `options`.
inline QUrl packageAddress(const LocalStoreServer *server, const QString &path, const QString &options = QString(),
                           qint64 size = PackageSize)
{
    QString query = QStringLiteral("size=%1&seed=%2").arg(size).arg(PackageSeed);
    if (!options.isEmpty())
        query += QLatin1Char('&') + options;
    return server->url(path + QLatin1Char('?') + query);
}

// The whole content of a file (empty when it cannot be read).
inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The copies of a damaged state file kept aside beside it ("<path>.damaged-...").
inline QStringList keptAside(const QString &path)
{
    const QFileInfo file(path);
    QStringList paths;
    for (const QString &name : file.dir().entryList({file.fileName() + QStringLiteral(".damaged-*")}, QDir::Files))
        paths.append(file.dir().filePath(name));
    return paths;
}

// Waits until the download worker has run every job posted before the call and the GUI thread
// has had every report the worker made until then.
inline bool drainDownloadWorker(int timeoutMs = 10000)
{
    auto reached = std::make_shared<bool>(false);
    DownloadWorker::post([reached] { DownloadWorker::report([reached] { *reached = true; }); });
    return QTest::qWaitFor([&reached] { return *reached; }, timeoutMs);
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Stands in for the download manager: a folder, one range per task, a running count, and a restart that does what the
// manager's does.
class TestDownloadHost : public DownloadTaskHost
{
public:
    explicit TestDownloadHost(const QString &folder)
        : folder(folder)
    {
    }

    QDir downloadDir() const override { return QDir(folder); }
    int partCount() const override { return parts; }
    int downloadingTaskCount() const override { return count; }
    void setDownloadingTaskCount(int value) override
    {
        count = value;
        ++countChanges;
    }
    void restartTask(DownloadTask *task) override
    {
        ++restarts;
        if (task->status() == DownloadTask::Downloading) {
            task->stop();
            setDownloadingTaskCount(count - 1);
        } else if (task->status() == DownloadTask::Pause) {
            task->stop();
        }
        task->deleteFiles();
        setDownloadingTaskCount(count + 1);
        task->startIfNotRunning();
    }
    NameOwner nameOwner(const QString &path, const DownloadTask *) const override
    {
        if (inUse.contains(path))
            return NameOwner::Other;
        return ownPackages.contains(path) ? NameOwner::SameApp : NameOwner::Nobody;
    }

    // Admits a task as the manager does with a free slot.
    void admit(DownloadTask *task)
    {
        setDownloadingTaskCount(count + 1);
        task->startIfNotRunning();
    }
    void continueTask(DownloadTask *task)
    {
        setDownloadingTaskCount(count + 1);
        task->resume();
    }
    // The manager's pause of a running task gives its slot back.
    void pauseTask(DownloadTask *task)
    {
        task->pause();
        setDownloadingTaskCount(count - 1);
    }

    QString folder;
    int parts = 1;
    int count = 0;
    int countChanges = 0;
    int restarts = 0;
    QSet<QString> inUse; // another task's file or another app's package
    QSet<QString> ownPackages; // earlier packages of the same app
};
