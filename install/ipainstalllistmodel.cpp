#include "ipainstalllistmodel.h"

#include "installjob.h"
#include "ipainstallinfo.h"
#include "messagepresenter.h"
#include "mobiledevicemanager.h"
#include "operationthread.h"
#include "serviceslot.h"
#include "settings.h"

#include <QDir>
#include <QTimer>
#include <QUrl>

#include <utility>

namespace {

// The device lacks the free space for the package.
constexpr int kResultNoSpace = 9;
// The device was busy with another call (the read that follows an attach): the package is
// handed over again after a pause, a bounded number of times.
constexpr int kResultBusy = 8;
constexpr int kBusyRetries = 20;
int g_busyRetryMs = 500;

} // namespace

IPAInstallListModel *IPAInstallListModel::instance()
{
    return ServiceSlot<IPAInstallListModel>::get();
}

void IPAInstallListModel::setBusyRetryDelay(int ms)
{
    g_busyRetryMs = ms;
}

void IPAInstallListModel::releaseInstance()
{
    delete instance();
}

IPAInstallListModel::IPAInstallListModel()
{
    // Install results come from each install's own job (installNext), not the manager's broadcast.
    MobileDeviceManager *manager = ServiceSlot<MobileDeviceManager>::required("IPAInstallListModel");
    connect(manager, &MobileDeviceManager::isDevConnectedChanged, this, &IPAInstallListModel::handleDevConnChanged);
    // A device may have attached before this model existed.
    handleDevConnChanged(manager->isDevConnected());
}

IPAInstallListModel::~IPAInstallListModel()
{
    ServiceSlot<IPAInstallListModel>::withdraw(this);
}

int IPAInstallListModel::rowCount(const QModelIndex &) const
{
    return int(installList.size());
}

QHash<int, QByteArray> IPAInstallListModel::roleNames() const
{
    return {{IpaNameRole, "ipaName"}, {IpaProgressRole, "ipaProgress"}, {IpaStatusRole, "ipaStatus"}};
}

QVariant IPAInstallListModel::data(const QModelIndex &index, int role) const
{
    const IPAInstallInfo *info = index.isValid() && index.model() == this ? rowAt(index.row()) : nullptr;
    if (!info)
        return {};
    switch (role) {
    case IpaNameRole:
        return info->ipaName();
    case IpaProgressRole:
        return info->progress();
    case IpaStatusRole:
        return info->status();
    default:
        return {};
    }
}

IPAInstallInfo *IPAInstallListModel::rowAt(int index) const
{
    return index >= 0 && index < installList.size() ? installList.at(index) : nullptr;
}

// ---- Properties

int IPAInstallListModel::curInstallIndex() const
{
    if (installList.isEmpty())
        return 0;
    if (installQueue.isEmpty())
        return -1;
    return int(installList.indexOf(installQueue.first()));
}

QString IPAInstallListModel::curIpaName() const
{
    return installQueue.isEmpty() ? QString() : installQueue.first()->ipaName();
}

int IPAInstallListModel::curInstallProgress() const
{
    return installQueue.isEmpty() ? 0 : installQueue.first()->progress();
}

int IPAInstallListModel::curInstallStatus() const
{
    return installQueue.isEmpty() ? -1 : installQueue.first()->status();
}

// ---- Getters of the installer's details

template <typename T>
T IPAInstallListModel::rowField(int index, T (IPAInstallInfo::*getter)() const) const
{
    const IPAInstallInfo *info = rowAt(index);
    return info ? (info->*getter)() : T();
}

QString IPAInstallListModel::getIpaName(int index) const
{
    return rowField(index, &IPAInstallInfo::ipaName);
}
QString IPAInstallListModel::getIpaIcon(int index) const
{
    // Image.source takes addresses: a local file becomes a file URL; a web address stays.
    const QString icon = rowField(index, &IPAInstallInfo::icon);
    return QDir::isAbsolutePath(icon) ? QUrl::fromLocalFile(icon).toString() : icon;
}
QString IPAInstallListModel::getIpaVersion(int index) const
{
    return rowField(index, &IPAInstallInfo::version);
}
QString IPAInstallListModel::getIpaCategory(int index) const
{
    return rowField(index, &IPAInstallInfo::category);
}
QString IPAInstallListModel::getIpaMiniOS(int index) const
{
    return rowField(index, &IPAInstallInfo::minimumOS);
}
qint64 IPAInstallListModel::getIpaSize(int index) const
{
    return rowField(index, &IPAInstallInfo::size);
}

QString IPAInstallListModel::getIpaSupportPlatform(int index) const
{
    return rowField(index, &IPAInstallInfo::supportPlatform);
}

// ---- The install list

void IPAInstallListModel::AddElement(const QString &element)
{
    AddElement(new IPAInstallInfo(element, false, this));
}

void IPAInstallListModel::AddElement(IPAInstallInfo *info)
{
    if (!info)
        return;
    addedPaths.insert(info->filePath());
    // The record being installed keeps the status the device gave it.
    if (!info->installJob())
        info->setStatus(PackageWaiting);
    const int row = int(installList.size());
    beginInsertRows(QModelIndex(), row, row);
    installList.append(info);
    endInsertRows();
    connect(info, &IPAInstallInfo::dataChanged, this, &IPAInstallListModel::handleDataChanged, Qt::UniqueConnection);
    emit installIPACountChanged();
    // "安装" has been pressed already: left waiting, the package would be dropped unseen when
    // the installer clears its list after the batch.
    if (m_batchStarted && !installQueue.contains(info))
        joinBatch(info);
}

void IPAInstallListModel::joinBatch(IPAInstallInfo *info)
{
    // Behind the batch's last queued row, ahead of downloads queued meanwhile: the queue leaves
    // the install list (the installer's cue to count down) only when every row is through. With
    // no row left it goes right after the package being installed.
    qsizetype at = qMin<qsizetype>(1, installQueue.size());
    for (qsizetype i = installQueue.size() - 1; i >= 0; --i) {
        if (installList.contains(installQueue.at(i))) {
            at = i + 1;
            break;
        }
    }
    installQueue.insert(at, info);
    if (installQueue.size() == 1)
        installNext();
}

bool IPAInstallListModel::containsPath(const QString &path) const
{
    return !path.isEmpty() && addedPaths.contains(path);
}

void IPAInstallListModel::clear()
{
    // Whatever has been handed to the device stays queued, so that its results land on it.
    for (IPAInstallInfo *info : std::as_const(installList)) {
        if (!info->installJob())
            installQueue.removeAll(info);
    }
    for (IPAInstallInfo *info : std::as_const(installList))
        disconnect(info, &IPAInstallInfo::dataChanged, this, &IPAInstallListModel::handleDataChanged);
    beginResetModel();
    installList.clear();
    endResetModel();
    addedPaths.clear();
    m_batchStarted = false;
    emit installIPACountChanged();
}

// ---- The install queue

void IPAInstallListModel::enqueueInstall(IPAInstallInfo *info)
{
    if (!info)
        return;
    if (!info->installJob())
        info->setStatus(PackageWaiting);
    const bool wasEmpty = installQueue.isEmpty();
    installQueue.append(info);
    if (info->installNow() && wasEmpty)
        installNext();
}

void IPAInstallListModel::startInstall()
{
    const bool wasEmpty = installQueue.isEmpty();
    m_batchStarted = true;
    const QList<IPAInstallInfo *> rows = installList;
    for (IPAInstallInfo *info : rows)
        enqueueInstall(info);
    if (wasEmpty)
        installNext();
}

void IPAInstallListModel::installNext()
{
    emit curInstallIndexChanged();
    if (installQueue.isEmpty())
        return;
    // Without a device the head waits; the device's return starts it. The manager's own flag
    // turns false as soon as a device leaves, often before its signal arrives here: a package
    // handed over in between would only fail.
    if (!m_devConnected || !MobileDeviceManager::instance()->isDevConnected())
        return;
    // One install at a time: a second hand-over would install the head twice.
    if (runningJob())
        return;
    auto *job = new InstallJob(installQueue.first());
    connect(this, &QObject::destroyed, job, &InstallJob::abandon);
    connect(job, &InstallJob::stageChanged, this, &IPAInstallListModel::handleInstallStatusChanged);
    connect(job, &InstallJob::progressChanged, this, &IPAInstallListModel::handleInstallProgressChanged);
    connect(job, &InstallJob::finished, this, &IPAInstallListModel::handleInstallFinished);
    connect(job, &InstallJob::droppedUnrun, this, &IPAInstallListModel::handleInstallDropped);
    job->start();
}

InstallJob *IPAInstallListModel::runningJob() const
{
    return installQueue.isEmpty() ? nullptr : installQueue.first()->installJob();
}

IPAInstallInfo *IPAInstallListModel::installingRecord() const
{
    InstallJob *job = runningJob();
    return job ? job->package() : nullptr;
}

InstallJob *IPAInstallListModel::reportingJob() const
{
    return qobject_cast<InstallJob *>(sender());
}

void IPAInstallListModel::handleInstallStatusChanged(int stage)
{
    InstallJob *job = reportingJob();
    if (!job)
        return;
    if (IPAInstallInfo *info = job->package())
        info->setStatus(stage);
    emit curInstallStatusChanged();
}

void IPAInstallListModel::handleInstallProgressChanged(int percent)
{
    InstallJob *job = reportingJob();
    if (!job)
        return;
    if (IPAInstallInfo *info = job->package())
        info->setProgress(percent);
    emit curInstallProgressChanged();
}

void IPAInstallListModel::handleInstallFinished(int result)
{
    InstallJob *job = reportingJob();
    if (!job)
        return;
    IPAInstallInfo *info = job->package();
    if (!info) {
        installNext();
        return;
    }
    // An update reports its result to the installed-app list too, so only what went to the
    // device as a plain install is retried.
    if (result == kResultBusy && !job->isUpdate() && m_busyRetries < kBusyRetries) {
        ++m_busyRetries;
        info->setStatus(PackageWaiting);
        info->setProgress(0);
        QTimer::singleShot(g_busyRetryMs, this, [this] { installNext(); });
        return;
    }
    m_busyRetries = 0;
    // Out of the queue before anything can open a box: whatever happens meanwhile cannot make
    // this remove a different record.
    const qsizetype at = installQueue.indexOf(info);
    if (at >= 0)
        installQueue.removeAt(at);
    info->setStatus(result == 0 ? PackageInstalled : PackageFailed);
    info->setProgress(0);
    if (result == 0 && Settings::instance()->isDeleteIPAAfterInstalled())
        deleteInstalledFile(info); // the record may be gone afterwards
    if (result == kResultNoSpace)
        showMessageBox(QStringLiteral("磁盘空间"), QStringLiteral("磁盘空间不足，请清理后重新安装."), 0);
    if (result == 0)
        m_landedSinceIdle = true;
    if (installQueue.isEmpty() && std::exchange(m_landedSinceIdle, false))
        emit installsLanded();
    installNext();
}

void IPAInstallListModel::handleInstallDropped()
{
    InstallJob *job = reportingJob();
    if (!job)
        return;
    if (IPAInstallInfo *info = job->package()) {
        info->setStatus(PackageWaiting);
        info->setProgress(0);
    }
    installNext();
}

void IPAInstallListModel::deleteInstalledFile(IPAInstallInfo *info)
{
    // A package added by path has no identifier and stays where the user keeps it.
    if (info->identifier().isEmpty())
        return;
    emit removeDownloadedPackage(info->identifier(), info->version());
}

void IPAInstallListModel::handleDataChanged(IPAInstallInfo *info)
{
    const int row = int(installList.indexOf(info));
    if (row >= 0)
        emit dataChanged(index(row), index(row));
}

void IPAInstallListModel::handleDevConnChanged(bool connected)
{
    m_devConnected = connected;
    // The head waited for the device (a command dropped at a detach has been taken back by now).
    if (connected && !installQueue.isEmpty() && !runningJob())
        installNext();
}
