#include "downloadcentresink.h"

#include "downloadedappmodel.h"
#include "downloadmanager.h"
#include "downloadtask.h"
#include "ipainstallinfo.h"
#include "messagepresenter.h"

#include <QUrl>
#include <QUuid>

bool DownloadCentreSink::hasTask(const QString &indent, const QString &version) const
{
    // A finished task is on its way out of the list; its package is in the downloaded list.
    const DownloadTask *task = DownloadManager::instance()->findTask(indent, version);
    return task && task->status() != DownloadTask::Done;
}

void DownloadCentreSink::removeTask(const QString &indent, const QString &version)
{
    DownloadManager::instance()->removeTask(indent, version);
}

QString DownloadCentreSink::addTask(const QString &url, const PackageDescription &description, bool isNeedInstall)
{
    const QUuid uuid = DownloadManager::instance()->addTask(QUrl(url, QUrl::TolerantMode), description, isNeedInstall);
    return uuid.isNull() ? QString() : uuid.toString();
}

void DownloadCentreSink::startTask(const QString &uuid)
{
    DownloadManager::instance()->startTask(QUuid::fromString(uuid));
}

bool DownloadCentreSink::containsDownloaded(const QString &indent, const QString &version) const
{
    return DownloadedAppModel::instance()->contains(indent, version);
}

bool DownloadCentreSink::removeDownloaded(const QString &indent, const QString &version)
{
    // Only that app's own row goes (not every package of the same file name), and never one
    // waiting in the install queue.
    DownloadedAppModel *model = DownloadedAppModel::instance();
    for (int row = 0; IPAInstallInfo *info = model->appAt(row); ++row) {
        if (info->identifier() != indent || info->version() != version)
            continue;
        if (model->removeAppAt(row))
            return true;
        showMessageBox(QStringLiteral("下载"), QStringLiteral("无法删除安装队列中的应用。请稍后再试！"), 0);
        return false;
    }
    return true;
}
