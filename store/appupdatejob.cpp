#include "appupdatejob.h"

#include "downloadcentresink.h"
#include "downloadedappmodel.h"
#include "downloadmanager.h"
#include "downloadtask.h"
#include "downloadurlprocesser.h"
#include "installedappinfo.h"
#include "installintake.h"
#include "installjob.h"
#include "ipainstallinfo.h"
#include "ipainstalllistmodel.h"
#include "linkdownload.h"
#include "linkrequest.h"
#include "messagepresenter.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcUpdate, "quillon.store.update")

namespace {

int g_linkTimeoutMs = 30 * 1000;

const QString kTitle = QStringLiteral("升级");

bool isQueuedStatus(int status)
{
    return status == PackageWaiting || status == PackageUploading || status == PackageInstalling;
}

} // namespace

void AppUpdateJob::setLinkTimeout(int ms)
{
    g_linkTimeoutMs = ms;
}

int AppUpdateJob::linkTimeout()
{
    return g_linkTimeoutMs;
}

AppUpdateJob::AppUpdateJob(InstalledAppInfo *app, QObject *parent)
    : QObject(parent)
    , m_app(app)
    , m_manager(DownloadManager::instance())
{
    // A row deleted on the way (the device left): what it holds goes back, nothing reaches it.
    connect(app, &QObject::destroyed, this, [this] {
        giveBackTask();
        finish();
    });
    m_linkTimer.setSingleShot(true);
    connect(&m_linkTimer, &QTimer::timeout, this, &AppUpdateJob::handleLinkTimeout);
}

AppUpdateJob::~AppUpdateJob()
{
    giveBackTask();
}

void AppUpdateJob::start()
{
    m_request = DownloadUrlProcesser::instance()->getDownloadUrl1(m_app->downloadUrl());
    connect(m_request, &LinkRequest::downloadUrlParsed1, this, &AppUpdateJob::handleDownloadUrlParsed);
    m_linkTimer.start(g_linkTimeoutMs);
}

void AppUpdateJob::abandon()
{
    giveBackTask();
    finish();
}

void AppUpdateJob::handleDownloadUrlParsed(const QString &downUrl, const QString &iconUrl, const QString &name,
                                           const QString &category, const QString &version, const QString &auther,
                                           const QString &indent, float size)
{
    const DownloadLinkInfo info{downUrl, iconUrl, name, category, version, auther, indent, size};
    if (m_answered || m_finished)
        return;
    m_answered = true;
    m_linkTimer.stop();
    // Carried on after the answer's emission has ended: the questions below wait for the user.
    QMetaObject::invokeMethod(
        this, [this, info] { handleLink(info); }, Qt::QueuedConnection);
}

void AppUpdateJob::handleLinkTimeout()
{
    if (m_answered || m_finished)
        return;
    m_answered = true;
    qCWarning(lcUpdate) << "no link reply in time for" << (m_app ? m_app->indentifier() : QString());
    fail();
}

void AppUpdateJob::handleLink(const DownloadLinkInfo &info)
{
    if (m_finished || !m_app)
        return;
    QPointer<AppUpdateJob> self(this);
    LinkDownload::Road road;
    road.title = kTitle;
    road.packageQuestion = QStringLiteral("已下载列表中已存在该应用升级包，是否重新下载？");
    road.keepPackageOnNo = true;
    road.stillWanted = [self] { return self && !self->m_finished && self->m_app; };
    DownloadCentreSink sink;
    LinkDownload::Result result = LinkDownload::start(sink, m_resolver, info, road);
    // The download in the list may end or leave while its question waits: then the link is
    // taken again, once.
    if (result.outcome == LinkDownload::Outcome::InTaskList) {
        if (reuseTask(info) || !self || m_finished)
            return;
        result = LinkDownload::start(sink, m_resolver, info, road);
    }
    if (!self || m_finished || !m_app)
        return;

    switch (result.outcome) {
    case LinkDownload::Outcome::Added:
        downloadAnew(m_manager ? m_manager->task(QUuid::fromString(result.uuid)) : nullptr);
        return;
    case LinkDownload::Outcome::PackageKept:
        if (IPAInstallInfo *package = DownloadedAppModel::instance()->find(info.indent, info.version)) {
            reusePackage(package);
            return;
        }
        break;
    case LinkDownload::Outcome::Abandoned:
        return;
    default:
        break;
    }
    // No package behind the link, the older package waiting in the install queue, the download
    // list's task gone again.
    fail();
}

bool AppUpdateJob::reuseTask(const DownloadLinkInfo &info)
{
    DownloadTask *found = m_manager ? m_manager->findTask(info.indent, info.version) : nullptr;
    if (!found || found->status() == DownloadTask::Done)
        return false;
    QPointer<DownloadTask> task(found);
    QPointer<AppUpdateJob> self(this);
    const bool again = showMessageBox(kTitle, QStringLiteral("下载列表中已存在该应用升级包，是否重新下载？"), 1);
    if (!self || m_finished || !m_app)
        return true;
    // The task may have ended or left the list while the question waited.
    if (!task || !m_manager || m_manager->task(task->uuid()) != task || task->status() == DownloadTask::Done)
        return false;
    // A restart stops a running download, which reports that end to the manager, not here.
    if (again)
        m_manager->restartTask(task);
    takeOver(task);
    m_app->setUpdateStatus(InstalledAppInfo::UpdateDownloading);
    endLinkWait();
    // Admitted through the manager's slots like any other download.
    if (task->status() == DownloadTask::Pause)
        m_manager->continueTask(task);
    else if (task->status() == DownloadTask::Abort)
        m_manager->restartTask(task);
    return true;
}

void AppUpdateJob::reusePackage(IPAInstallInfo *package)
{
    IPAInstallListModel *queue = IPAInstallListModel::instance();
    InstallJob *running = package->installJob();
    package->setUpdate(true);
    package->setInstallNow(true);
    m_app->followUpdatePackage(package);
    if (running && !running->isUpdate()) {
        // With the device as a plain install, which reports no update result: the update ends
        // however that install ends. A failure reaches the row through the package itself;
        // dropped unrun (the device left), the package goes to the device again as an update.
        connect(running, &InstallJob::finished, this, &AppUpdateJob::handlePlainInstallEnd);
        connect(running, &InstallJob::droppedUnrun, this, &AppUpdateJob::finish);
        connect(running, &QObject::destroyed, this, &AppUpdateJob::finish);
        endLinkWait();
        return;
    }
    // Waiting for its install, which goes to the device as an update and moves the row.
    if (isQueuedStatus(package->status()) || queue->isQueued(package)) {
        endLinkWait();
        finish();
        return;
    }
    installPackage(package);
    endLinkWait();
    finish();
}

void AppUpdateJob::handlePlainInstallEnd(int result)
{
    if (m_finished)
        return;
    if (result == 0 && m_app)
        m_app->reportUpdateInstalled();
    finish();
}

void AppUpdateJob::downloadAnew(DownloadTask *task)
{
    if (!task) {
        fail();
        return;
    }
    takeOver(task);
    m_app->setUpdateStatus(InstalledAppInfo::UpdateDownloading);
    endLinkWait();
    m_manager->startTask(task);
}

void AppUpdateJob::handleDownloadFinished(DownloadTask *task, bool isDone)
{
    if (task != m_task || m_finished)
        return;
    disconnect(task, &DownloadTask::finished, this, &AppUpdateJob::handleDownloadFinished);
    if (!isDone) {
        // The task stays in the download list (a retry or the user may go on with it).
        giveBackTask();
        fail();
        return;
    }
    // This end is handled here in the manager's place: its slot is given back once.
    m_task = nullptr;
    if (m_manager)
        m_manager->setDownloadingTaskCount(m_manager->downloadingTaskCount() - 1);

    DownloadedAppModel *downloaded = DownloadedAppModel::instance();
    IPAInstallInfo *package = DownloadManager::packageRecord(task, downloaded, true);
    package->setInstallNow(true);
    if (m_app)
        m_app->followUpdatePackage(package);
    downloaded->addApp(package);
    if (m_manager)
        m_manager->removeTask(task);
    installPackage(package);
    finish();
}

void AppUpdateJob::installPackage(IPAInstallInfo *package)
{
    // No device needed: the update waits in the queue for one.
    QPointer<AppUpdateJob> self(this);
    const auto outcome = InstallIntake::installNow(
        package, {QStringLiteral("安装"), QString(), QStringLiteral("应用升级失败！\n安装文件: \n%1\n已损坏!")},
        DownloadedAppModel::instance()->installTarget());
    if (outcome == InstallIntake::Damaged && self && m_app)
        m_app->reportUpdateError();
}

void AppUpdateJob::takeOver(DownloadTask *task)
{
    m_task = task;
    m_manager->handOverTask(task);
    connect(task, &DownloadTask::finished, this, &AppUpdateJob::handleDownloadFinished, Qt::UniqueConnection);
}

void AppUpdateJob::giveBackTask()
{
    if (!m_task)
        return;
    disconnect(m_task, nullptr, this, nullptr);
    if (m_manager)
        m_manager->takeBackTask(m_task);
    m_task = nullptr;
}

void AppUpdateJob::fail()
{
    if (m_app) {
        m_app->reportUpdateError();
        endLinkWait();
    }
    finish();
}

void AppUpdateJob::endLinkWait()
{
    if (m_linkWaitEnded || !m_app)
        return;
    m_linkWaitEnded = true;
    m_app->reportLinkHandled();
}

void AppUpdateJob::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_linkTimer.stop();
    if (m_request)
        disconnect(m_request, nullptr, this, nullptr);
    deleteLater();
}
