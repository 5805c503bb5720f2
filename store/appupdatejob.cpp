#include "appupdatejob.h"

#include "downloadedappmodel.h"
#include "downloadmanager.h"
#include "downloadtask.h"
#include "downloadurlprocesser.h"
#include "installedappinfo.h"
#include "installintake.h"
#include "installjob.h"
#include "ipainstallinfo.h"
#include "ipainstalllistmodel.h"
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
    , m_processer(DownloadUrlProcesser::instance())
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
    connect(m_processer, &DownloadUrlProcesser::requestAnswered, this, &AppUpdateJob::handleLinkAnswer);
    m_requestId = m_processer->getDownloadUrl1(m_app->downloadUrl());
    m_linkTimer.start(g_linkTimeoutMs);
}

void AppUpdateJob::abandon()
{
    giveBackTask();
    finish();
}

void AppUpdateJob::handleLinkAnswer(quint64 requestId, const DownloadLinkInfo &info)
{
    // Only the answer to this road's own request.
    if (requestId != m_requestId || m_answered || m_finished)
        return;
    m_answered = true;
    m_linkTimer.stop();
    disconnect(m_processer, nullptr, this, nullptr);
    // Carried on after the processer's emission has ended: the questions below wait for the user.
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
    // A failed request answers with empty texts; the store writes "error:" into the address
    // when it has no package.
    const QString downUrl = info.downUrl.trimmed();
    const QUrl url(QUrl::fromPercentEncoding(downUrl.toLocal8Bit()), QUrl::TolerantMode);
    if (downUrl.isEmpty() || downUrl.contains(QLatin1String("error:")) || !url.isValid() || !m_manager) {
        fail();
        return;
    }

    QPointer<AppUpdateJob> self(this);
    if (reuseTask(info) || !self || m_finished)
        return;

    DownloadedAppModel *downloaded = DownloadedAppModel::instance();
    if (downloaded->contains(info.indent, info.version)) {
        const bool again = showMessageBox(kTitle, QStringLiteral("已下载列表中已存在该应用升级包，是否重新下载？"), 1);
        if (!self || m_finished || !m_app)
            return;
        if (again) {
            const bool removed = downloaded->removeByFileName(DownloadTask::fileNameForUrl(url));
            if (!self || m_finished || !m_app)
                return;
            // A package of that name waits in the install queue: it stays, nothing is downloaded.
            if (!removed) {
                fail();
                return;
            }
        } else if (IPAInstallInfo *package = downloaded->find(info.indent, info.version)) {
            reusePackage(package);
            return;
        }
    }
    if (!m_manager) {
        fail();
        return;
    }
    downloadAnew(url, info);
}

bool AppUpdateJob::reuseTask(const DownloadLinkInfo &info)
{
    DownloadTask *found = m_manager->findTask(info.indent, info.version);
    // A finished task is on its way out of the list; its package is in the downloaded list.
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

void AppUpdateJob::downloadAnew(const QUrl &url, const DownloadLinkInfo &info)
{
    DownloadTask *task = m_manager->task(m_manager->addTask(url));
    if (!task) {
        fail();
        return;
    }
    task->setName(info.name);
    task->setIcon(info.iconUrl);
    task->setCategory(info.category);
    task->setVersion(info.version);
    task->setAuthor(info.auther);
    task->setIdentifier(info.indent);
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
        package, {QStringLiteral("安装"), QString(), QStringLiteral("应用升级失败！\n安装文件: \n%1\n已损坏!")});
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
    if (m_processer)
        disconnect(m_processer, nullptr, this, nullptr);
    deleteLater();
}
