/*
 * Forwards the sink's calls to two singletons: DownloadManager for tasks and DownloadedAppModel
 * for finished packages. It keeps no state of its own, and task ids pass through it as text,
 * converted from and to QUuid here.
 */
#include "managerdownloadsink.h"

#include "downloadedappmodel.h"
#include "downloadmanager.h"

#include <QUrl>
#include <QUuid>

bool ManagerDownloadSink::hasTask(const QString &indent, const QString &version) const
{
    return DownloadManager::instance()->hasTask(indent, version);
}

void ManagerDownloadSink::removeTask(const QString &indent, const QString &version)
{
    DownloadManager::instance()->removeTask(indent, version);
}

QString ManagerDownloadSink::addTask(const QString &url, const QString &name, const QString &iconUrl,
                                     const QString &category, const QString &version, const QString &auther,
                                     const QString &indent, bool isNeedInstall)
{
    const QUuid uuid = DownloadManager::instance()->addTask(QUrl(url), name, iconUrl, category, version, auther,
                                                            indent, isNeedInstall);
    // A null QUuid would print as a braced row of zeros, so it becomes an empty string, which
    // LinkDownload::start() reads as no task added.
    return uuid.isNull() ? QString() : uuid.toString();
}

void ManagerDownloadSink::startTask(const QString &uuid)
{
    DownloadManager::instance()->startTask(QUuid(uuid));
}

bool ManagerDownloadSink::containsDownloaded(const QString &indent, const QString &version) const
{
    return DownloadedAppModel::instance()->contains(indent, version);
}

bool ManagerDownloadSink::removeDownloaded(const QString &, const QString &, const QString &fileName)
{
    // The identifier and version are ignored: the file name alone picks what is removed.
    return DownloadedAppModel::instance()->removeByFileName(fileName);
}
