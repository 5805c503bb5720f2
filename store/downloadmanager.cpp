/*
 * Runs downloads under a limit on how many go at once. addTask puts a task into m_tasks and the
 * list model under a fresh uuid; startTask or continueTask then takes a slot for it or appends it
 * to m_waitingQueue. m_downloadingCount holds the slots taken and changes through
 * setDownloadingTaskCount, whose signal starts the next waiting task at once. Pausing by uuid and
 * removing are posted to the event loop, while starting and stopping act immediately. A finished
 * download becomes a record in the downloaded list, its task is removed, and the package may be
 * installed.
 */
#include "downloadmanager.h"

#include "downloadedappmodel.h"
#include "downloadtask.h"
#include "downloadtaskslistmodel.h"
#include "installintake.h"
#include "ipainstallinfo.h"
#include "serviceslot.h"
#include "settings.h"

#include <QFileInfo>
#include <QPointer>

DownloadManager *DownloadManager::instance()
{
    return ServiceSlot<DownloadManager>::get();
}

void DownloadManager::releaseInstance()
{
    delete instance();
}

DownloadManager::DownloadManager()
    : m_downloadDir(ServiceSlot<Settings>::required("DownloadManager")->ipaSavingPath())
    , m_tasksModel(new DownloadTasksListModel(this))
{
    connect(Settings::instance(), &Settings::ipaSavingPathChanged, this, &DownloadManager::handleIpaSavingPathChanged);
    connect(Settings::instance(), &Settings::maxDownloadingTaskCountChanged, this,
            &DownloadManager::handleMaxDownloadingTaskCountChanged);
    // The manager listens to its own signal: this is how a slot freed by a stop, a pause or a
    // finish passes to the next waiting task without those methods touching that task.
    connect(this, &DownloadManager::downloadingTaskCountChanged, this,
            &DownloadManager::handleDownloadingTaskCountChanged);
}

DownloadManager::~DownloadManager()
{
    ServiceSlot<DownloadManager>::withdraw(this);
    // The tasks deleted below no longer reach the manager being destroyed.
    for (DownloadTask *task : findChildren<DownloadTask *>())
        task->setHost(nullptr);
    m_waitingQueue.clear();
    delete m_tasksModel;
    // Direct children only: a task nested under another one is deleted by its parent, and a
    // recursive list would delete it twice.
    qDeleteAll(findChildren<DownloadTask *>(Qt::FindDirectChildrenOnly));
}

int DownloadManager::maxDownloadingTaskCount() const
{
    return Settings::instance()->maxDownloadingTaskCount();
}

QUuid DownloadManager::addTask(const QUrl &url, const PackageDescription &description, bool isNeedInstall)
{
    // A store link without a package address has nothing to download.
    if (url.isEmpty())
        return QUuid();
    auto *task = new DownloadTask(url, this);
    task->setHost(this);
    task->setDescription(description);
    task->setIsNeedInstall(isNeedInstall);
    return insertTask(task);
}

QUuid DownloadManager::addTask(const QUrl &url, const QString &name, const QString &icon, const QString &category,
                               const QString &version, const QString &author, const QString &identifier,
                               bool isNeedInstall)
{
    // The identifier is the last text parameter here but the second field of PackageDescription.
    // All of them are QString, so a swapped pair would still compile.
    return addTask(url, PackageDescription{name, identifier, icon, category, version, author}, isNeedInstall);
}

QUuid DownloadManager::addTask(const QUrl &url)
{
    if (url.isEmpty())
        return QUuid();
    auto *task = new DownloadTask(url, this);
    task->setHost(this);
    return insertTask(task);
}

// Registers the task without starting it; the caller starts it by the returned uuid. The uuid is
// set before the model gets the task, because uuidAt leads from a model row back to the key in
// m_tasks.
QUuid DownloadManager::insertTask(DownloadTask *task)
{
    task->setHost(this);
    connect(task, &DownloadTask::finished, this, &DownloadManager::handleTaskFinished);
    const QUuid uuid = QUuid::createUuid();
    task->setUuid(uuid);
    m_tasks.insert(uuid, task);
    m_tasksModel->AddTask(task);
    return uuid;
}

bool DownloadManager::hasTask(const QString &identifier, const QString &version) const
{
    return findTask(identifier, version) != nullptr;
}

DownloadTask *DownloadManager::findTask(const QString &identifier, const QString &version) const
{
    for (DownloadTask *task : m_tasks) {
        if (task->identifier() == identifier && task->version() == version)
            return task;
    }
    return nullptr;
}

// Lets another owner deal with the end of this download: the task stays in m_tasks, but its finish
// no longer makes a downloaded record or frees a slot here. takeBackTask undoes this.
void DownloadManager::handOverTask(DownloadTask *task)
{
    if (task)
        disconnect(task, &DownloadTask::finished, this, &DownloadManager::handleTaskFinished);
}

void DownloadManager::takeBackTask(DownloadTask *task)
{
    // Only a task still registered under its uuid is taken back. The unique connection keeps a
    // repeated call from handling one finish twice, which would free two slots and add two
    // records.
    if (task && m_tasks.value(task->uuid()) == task)
        connect(task, &DownloadTask::finished, this, &DownloadManager::handleTaskFinished, Qt::UniqueConnection);
}

// The signal runs its handler before this returns and may start other tasks, so callers must have
// the queue and the task's own state in order first.
void DownloadManager::setDownloadingTaskCount(int count)
{
    if (count == m_downloadingCount)
        return;
    m_downloadingCount = count;
    emit downloadingTaskCountChanged();
}

// Tells who holds a file name, comparing absolute paths as text. Another task or another app's
// package outranks a package of the same app and version, so SameApp means no one else claims the
// name. The task must not be null.
DownloadTaskHost::NameOwner DownloadManager::nameOwner(const QString &path, const DownloadTask *task) const
{
    const QString wanted = QFileInfo(path).absoluteFilePath();
    for (const DownloadTask *other : std::as_const(m_tasks)) {
        if (other != task && other->filePath() == wanted)
            return NameOwner::Other;
    }
    const DownloadedAppModel *downloaded = DownloadedAppModel::instance();
    if (downloaded->hasOtherPackageAt(wanted, task->identifier(), task->version()))
        return NameOwner::Other;
    return downloaded->hasPackageAt(wanted) ? NameOwner::SameApp : NameOwner::Nobody;
}

QString DownloadManager::getDownloadPath() const
{
    return QUrl::fromLocalFile(m_downloadDir.absolutePath()).toString();
}

// A row without a valid id gives a null uuid, which is never a key in m_tasks; the lookup then
// yields a null task and the callers do nothing.
QUuid DownloadManager::uuidAt(int index) const
{
    return QUuid(m_tasksModel->getUuid(index));
}

void DownloadManager::run(DownloadTask *task)
{
    // Resuming needs a file, recorded ranges and a known size; if one is missing, say the size is
    // still 0, the task goes through the ordinary start. The caller has already taken the slot.
    const bool resumable = !task->filePath().isEmpty() && !task->ranges().isEmpty() && task->size() > 0;
    if (resumable)
        task->resume();
    else
        task->startIfNotRunning();
}

void DownloadManager::startTask(DownloadTask *task)
{
    // A running task holds its slot already.
    if (!task || task->status() == DownloadTask::Downloading)
        return;
    if (!m_quitting && m_downloadingCount < maxDownloadingTaskCount()) {
        // Must come before the count is raised: the count's signal may start the head of the
        // queue, and a task still listed there would be started twice and take two slots.
        m_waitingQueue.removeAll(task);
        setDownloadingTaskCount(m_downloadingCount + 1);
        run(task);
    } else {
        task->setStatus(DownloadTask::Waiting);
        if (!m_waitingQueue.contains(task))
            m_waitingQueue.append(task);
    }
}

void DownloadManager::startTask(const QUuid &uuid)
{
    startTask(m_tasks.value(uuid));
}

void DownloadManager::continueTask(DownloadTask *task)
{
    // Only a paused or aborted task goes on; asking again for one that is waiting or running
    // changes nothing, so it cannot take a second slot.
    if (!task || (task->status() != DownloadTask::Pause && task->status() != DownloadTask::Abort))
        return;
    if (!m_quitting && m_downloadingCount < maxDownloadingTaskCount()) {
        setDownloadingTaskCount(m_downloadingCount + 1);
        run(task);
    } else {
        task->setStatus(DownloadTask::Waiting);
        if (!m_waitingQueue.contains(task))
            m_waitingQueue.append(task);
    }
}

void DownloadManager::continueTask(const QUuid &uuid)
{
    continueTask(m_tasks.value(uuid));
}

void DownloadManager::continueTask(const QString &uuid)
{
    continueTask(QUuid(uuid));
}

void DownloadManager::continueTask(int index)
{
    continueTask(uuidAt(index));
}

void DownloadManager::stopTask(DownloadTask *task)
{
    if (!task)
        return;
    // Only a running task gives back a slot. A waiting or paused one holds none, and lowering the
    // count for it would let more downloads run than the limit allows.
    switch (task->status()) {
    case DownloadTask::Downloading:
        task->stop();
        setDownloadingTaskCount(m_downloadingCount - 1);
        break;
    case DownloadTask::Waiting:
        m_waitingQueue.removeAll(task);
        task->stop();
        break;
    case DownloadTask::Pause:
        task->stop();
        break;
    default:
        break;
    }
}

void DownloadManager::stopTask(const QUuid &uuid)
{
    stopTask(m_tasks.value(uuid));
}

void DownloadManager::stopTask(const QString &uuid)
{
    stopTask(QUuid(uuid));
}

void DownloadManager::stopTask(int index)
{
    stopTask(uuidAt(index));
}

void DownloadManager::pauseTaskJob(DownloadTask *task)
{
    if (!task)
        return;
    if (task->status() == DownloadTask::Downloading) {
        task->pause();
        setDownloadingTaskCount(m_downloadingCount - 1);
    } else if (task->status() == DownloadTask::Waiting) {
        m_waitingQueue.removeAll(task);
        task->pause();
    }
}

void DownloadManager::pauseTask(const QUuid &uuid)
{
    // Run after the caller returns, in the order asked: the page pauses waiting rows before
    // running ones so that no waiting row takes a slot freed a moment later.
    QPointer<DownloadTask> task = m_tasks.value(uuid);
    if (!task)
        return;
    // The status is looked at when the call runs, not now. If the task has been deleted by then,
    // the QPointer is null and pauseTaskJob returns.
    QMetaObject::invokeMethod(
        this, [this, task] { pauseTaskJob(task); }, Qt::QueuedConnection);
}

void DownloadManager::pauseTask(const QString &uuid)
{
    pauseTask(QUuid(uuid));
}

void DownloadManager::pauseTask(int index)
{
    pauseTask(uuidAt(index));
}

void DownloadManager::restartTask(DownloadTask *task)
{
    // A finished package is in the downloaded list: its file is not the task's to delete.
    if (!task || task->status() == DownloadTask::Done)
        return;
    // Stopping a running task frees its slot to the queue first. With a limit of 1 and another
    // task waiting, that one starts and the restarted task goes to the end of the queue.
    stopTask(task);
    task->deleteFiles();
    startTask(task);
}

void DownloadManager::restartTask(int index)
{
    restartTask(m_tasks.value(uuidAt(index)));
}

void DownloadManager::removeTask(const QUuid &uuid)
{
    if (!m_tasks.contains(uuid))
        return;
    // Posted so that a task can be removed from within its own signal, as handleTaskFinished does.
    // The uuid is looked up again later, so a second request for the same task finds nothing.
    QMetaObject::invokeMethod(
        this, [this, uuid] { removeTaskJob(uuid); }, Qt::QueuedConnection);
}

void DownloadManager::removeTask(DownloadTask *task)
{
    if (task)
        removeTask(m_tasks.key(task));
}

void DownloadManager::removeTask(const QString &uuid)
{
    removeTask(QUuid(uuid));
}

void DownloadManager::removeTask(int index)
{
    removeTask(uuidAt(index));
}

void DownloadManager::removeTask(const QString &identifier, const QString &version)
{
    removeTask(findTask(identifier, version));
}

void DownloadManager::removeTaskJob(const QUuid &uuid)
{
    DownloadTask *task = m_tasks.value(uuid);
    if (!task)
        return;
    stopTask(task);
    // The file of a finished task now belongs to the downloaded list, so only unfinished downloads
    // lose their files.
    if (task->status() != DownloadTask::Done)
        task->deleteFiles();
    m_tasksModel->RemoveTask(uuid);
    m_tasks.remove(uuid);
    m_waitingQueue.removeAll(task);
    // The object may still be held by an app update; it only stops refreshing.
    task->stopTimer();
}

void DownloadManager::handleTaskFinished(DownloadTask *task, bool isDone)
{
    if (!isDone)
        return;
    setDownloadingTaskCount(m_downloadingCount - 1);

    DownloadedAppModel *downloaded = DownloadedAppModel::instance();
    IPAInstallInfo *info = packageRecord(task, downloaded);
    downloaded->addApp(info);
    // The removal is only posted, so the task can still be asked below whether it needs
    // installing.
    removeTask(task);

    if (!Settings::instance()->isInstallAfterDownload() && !task->isNeedInstall())
        return;
    InstallIntake::installNow(info,
                              {QStringLiteral("安装"),
                               QStringLiteral("无法自动安装应用：\n设备未连接！\n请连接设备后，在已下载页面手动安装."),
                               QStringLiteral("安装文件: \n%1\n已损坏!")},
                              downloaded->installTarget());
}

// Copies the description and path, so the record does not depend on the task afterwards. The
// parent given here owns it.
IPAInstallInfo *DownloadManager::packageRecord(const DownloadTask *task, QObject *parent, bool isUpdate)
{
    auto *info = new IPAInstallInfo(isUpdate, parent);
    info->setDescription(task->description());
    info->setFilePath(task->filePath());
    return info;
}

void DownloadManager::handleIpaSavingPathChanged()
{
    m_downloadDir = QDir(Settings::instance()->ipaSavingPath());
}

// Starts one task, but that raises the count and brings control back here, so the free slots fill
// one after another until the limit is reached or the queue is empty.
void DownloadManager::handleDownloadingTaskCountChanged()
{
    if (!m_quitting && m_downloadingCount < maxDownloadingTaskCount() && !m_waitingQueue.isEmpty())
        startTask(m_waitingQueue.takeFirst());
}

void DownloadManager::handleMaxDownloadingTaskCountChanged()
{
    const int maximum = maxDownloadingTaskCount();
    if (m_downloadingCount < maximum) {
        // The conditions are tested afresh each round because one startTask can start further
        // tasks through the count's signal.
        while (!m_quitting && m_downloadingCount < maximum && !m_waitingQueue.isEmpty())
            startTask(m_waitingQueue.takeFirst());
        return;
    }
    // With 5 running and a new limit of 2, the excess is 3. The count falls to 4, 3 and 2, never
    // below the limit, so the signal starts no waiting task in place of those just paused.
    int excess = m_downloadingCount - maximum;
    // From the bottom up, each to the head of the queue: they wait in row order.
    for (int row = m_tasksModel->rowCount() - 1; row >= 1 && excess > 0; --row) {
        if (m_tasksModel->getStatus(row) != DownloadTask::Downloading)
            continue;
        DownloadTask *task = m_tasks.value(uuidAt(row));
        if (!task)
            continue;
        task->pause();
        setDownloadingTaskCount(m_downloadingCount - 1);
        task->setStatus(DownloadTask::Waiting);
        m_waitingQueue.removeAll(task);
        m_waitingQueue.prepend(task);
        --excess;
    }
}
