/*
 * Holds the rows of the download list for its views and keeps DownloadTasks.xml in step with them.
 * Task changes arrive at handleDataChange() and row changes at handleTaskCountChanged(); these
 * start timers that end in autoSave(), except that a finished task is written on the spot.
 * m_autoSave gates all of this: it is false until load() has read the file and false again once
 * save() starts, so neither a half-read list nor a quitting program sets off such a write. m_tasks
 * and m_selection run in parallel by row number, so an insertion or removal must touch both.
 */
#include "downloadtaskslistmodel.h"

#include "atomicfile.h"
#include "damagedstate.h"
#include "downloadedappmodel.h"
#include "downloadfolders.h"
#include "downloadmanager.h"
#include "downloadtask.h"
#include "earlierfiles.h"
#include "ipainstallinfo.h"
#include "savedlist.h"
#include "settings.h"
#include "storelogging.h"
#include "writtenfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <sys/stat.h>

namespace {
// Milliseconds, shared by all models. It is read when the progress timer starts, so a new value
// does not shorten a wait already running.
int g_progressSaveInterval = 3000;
}

DownloadTasksListModel::DownloadTasksListModel(QObject *parent)
    : QAbstractListModel(parent)
    , m_soonTimer(new QTimer(this))
    , m_progressTimer(new QTimer(this))
{
    // Several changes in one turn of the event loop make one write.
    m_soonTimer->setSingleShot(true);
    m_soonTimer->setInterval(0);
    connect(m_soonTimer, &QTimer::timeout, this, &DownloadTasksListModel::autoSave);
    m_progressTimer->setSingleShot(true);
    connect(m_progressTimer, &QTimer::timeout, this, &DownloadTasksListModel::autoSave);
    // The model listens to its own signal, so AddTask() and removeTask() need no saving code of
    // their own.
    connect(this, &DownloadTasksListModel::taskCountChanged, this, &DownloadTasksListModel::handleTaskCountChanged);
}

void DownloadTasksListModel::setProgressSaveInterval(int ms)
{
    g_progressSaveInterval = ms;
}

QString DownloadTasksListModel::fileName()
{
    return QDir(Settings::instance()->dataFolder()).filePath(QStringLiteral("DownloadTasks.xml"));
}

int DownloadTasksListModel::rowCount(const QModelIndex &) const
{
    return int(m_tasks.size());
}

QHash<int, QByteArray> DownloadTasksListModel::roleNames() const
{
    // Views bind to these names, so spellings such as appAuther are part of the interface and
    // cannot be changed here alone.
    return {
        {NameRole, "name"},
        {AppSizeRole, "appSize"},
        {AppIconRole, "appIcon"},
        {AppCategoryRole, "appCategory"},
        {AppVersionRole, "appVersion"},
        {AppAutherRole, "appAuther"},
        {StatusRole, "status"},
        {DownloadSpeedRole, "downloadSpeed"},
        {DownloadLeftTimeRole, "downloadLeftTime"},
        {AppProgressRole, "appProgress"},
        {IsSelectedRole, "isSelected"},
        {UuidRole, "uuid"},
    };
}

DownloadTask *DownloadTasksListModel::taskAt(int index) const
{
    // Row numbers come from outside: -1, or 3 in a list of 3 tasks, gives null here instead of
    // reaching at(), which requires a valid index.
    return index >= 0 && index < m_tasks.size() ? m_tasks.at(index) : nullptr;
}

QVariant DownloadTasksListModel::data(const QModelIndex &index, int role) const
{
    const DownloadTask *task = index.isValid() ? taskAt(index.row()) : nullptr;
    if (!task)
        return QVariant();
    switch (role) {
    case NameRole:
        return task->name();
    case AppSizeRole:
        return task->size(); // 64-bit: a package of 2 GiB or more keeps its size
    case AppIconRole:
        return task->icon();
    case AppCategoryRole:
        return task->category();
    case AppVersionRole:
        return task->version();
    case AppAutherRole:
        return task->author();
    case StatusRole:
        return task->status();
    case DownloadSpeedRole:
        return task->speed();
    case DownloadLeftTimeRole:
        return task->leftTime();
    case AppProgressRole:
        return task->progress();
    case IsSelectedRole:
        // The selection flag belongs to the model, not to the task, so it is looked up by row.
        return m_selection.isSelected(index.row());
    case UuidRole:
        return task->uuid().toString();
    default:
        return QVariant();
    }
}

bool DownloadTasksListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    DownloadTask *task = index.isValid() ? taskAt(index.row()) : nullptr;
    if (!task)
        return false;
    switch (role) {
    case NameRole:
        task->setName(value.toString());
        break;
    case AppSizeRole:
        task->setSize(value.toLongLong());
        break;
    case AppIconRole:
        task->setIcon(value.toString());
        break;
    case AppCategoryRole:
        task->setCategory(value.toString());
        break;
    case AppVersionRole:
        task->setVersion(value.toString());
        break;
    case AppAutherRole:
        task->setAuthor(value.toString());
        break;
    case StatusRole:
        task->setStatus(value.toInt());
        break;
    case DownloadSpeedRole:
        task->setSpeed(value.toInt());
        break;
    case AppProgressRole:
        task->setProgress(value.toInt());
        break;
    // Selection, remaining time and uuid end here and stay unchanged; the selection is set through
    // setSelected().
    default:
        return false;
    }
    emit dataChanged(index, index);
    return true;
}

void DownloadTasksListModel::AddTask(DownloadTask *task)
{
    // The row goes to the end: in a list of 3 tasks, the first and last new row are both 3. Tasks
    // and selection both grow before endInsertRows(), since views may read the new row as soon as
    // that call is made.
    beginInsertRows(QModelIndex(), rowCount(), rowCount());
    m_tasks.append(task);
    // The status at entry is what handleDataChange() compares with later. Without this entry a
    // change of status would not be recognised and would not ask for a write.
    m_savedStatus.insert(task, task->status());
    m_selection.append();
    endInsertRows();
    // A task that is added twice still has one connection, so one change is handled once.
    connect(task, &DownloadTask::dataChanged, this, &DownloadTasksListModel::handleDataChange, Qt::UniqueConnection);
    emit taskCountChanged();
}

bool DownloadTasksListModel::RemoveTask(const QUuid &uuid)
{
    for (int row = 0; row < m_tasks.size(); ++row) {
        if (m_tasks.at(row)->uuid() == uuid) {
            removeTask(row);
            return true;
        }
    }
    return false;
}

void DownloadTasksListModel::removeTask(int index)
{
    DownloadTask *task = taskAt(index);
    if (!task)
        return;
    // Only the row goes: the task object is not deleted here, and whoever removes it must see to
    // its end.
    beginRemoveRows(QModelIndex(), index, index);
    m_tasks.removeAt(index);
    m_selection.removeAt(index);
    endRemoveRows();
    // The same task may still stand in another row; its connection and saved status go only with
    // the last one.
    if (!m_tasks.contains(task)) {
        disconnect(task, &DownloadTask::dataChanged, this, &DownloadTasksListModel::handleDataChange);
        m_savedStatus.remove(task);
    }
    emit taskCountChanged();
}

void DownloadTasksListModel::setSelected(int index, bool selected)
{
    if (m_selection.setSelected(index, selected))
        emit dataChanged(this->index(index), this->index(index));
}

bool DownloadTasksListModel::isSelected(int index) const
{
    return m_selection.isSelected(index);
}

bool DownloadTasksListModel::isSelectAll() const
{
    return m_selection.isAllSelected();
}

QString DownloadTasksListModel::getUuid(int index) const
{
    const DownloadTask *task = taskAt(index);
    // A missing row gives the text of the null uuid, not an empty string.
    return task ? task->uuid().toString() : QUuid().toString();
}

QString DownloadTasksListModel::getName(int index) const
{
    const DownloadTask *task = taskAt(index);
    return task ? task->name() : QString();
}

int DownloadTasksListModel::getProgress(int index) const
{
    const DownloadTask *task = taskAt(index);
    // -1 tells a missing row from a progress of 0; getSpeed() and getStatus() answer the same way.
    return task ? task->progress() : -1;
}

int DownloadTasksListModel::getSpeed(int index) const
{
    const DownloadTask *task = taskAt(index);
    return task ? task->speed() : -1;
}

int DownloadTasksListModel::getStatus(int index) const
{
    const DownloadTask *task = taskAt(index);
    return task ? task->status() : -1;
}

void DownloadTasksListModel::handleDataChange(DownloadTask *task)
{
    const int row = int(m_tasks.indexOf(task));
    if (row < 0)
        return; // a task that has left the list
    emit dataChanged(index(row), index(row));
    if (!m_autoSave)
        return;
    const int status = task->status();
    auto saved = m_savedStatus.find(task);
    // A status that differs from the saved one is a real change of state and is written without
    // waiting for the progress interval. With an equal status only other values have moved, which
    // can wait.
    if (saved != m_savedStatus.end() && *saved != status) {
        *saved = status;
        // A finished task is written at once, before its package is listed as downloaded:
        // whatever moment a crash picks, the next start neither downloads it again nor lists
        // it twice.
        if (status == DownloadTask::Done)
            autoSave();
        else
            saveSoon();
    } else if (status == DownloadTask::Downloading && !m_progressTimer->isActive()) {
        // The running timer is not restarted, so a steady flow of progress cannot put the write
        // off for ever. With 3000 ms, changes at 0, 1000 and 2000 ms lead to one write at about
        // 3000 ms, and the next change starts a new wait.
        m_progressTimer->start(g_progressSaveInterval);
    }
}

void DownloadTasksListModel::handleTaskCountChanged()
{
    // Insertions made while load() runs are not written one by one; load() asks for a single write
    // at its end.
    if (m_autoSave)
        saveSoon();
}

void DownloadTasksListModel::saveSoon()
{
    if (!m_soonTimer->isActive())
        m_soonTimer->start();
}

void DownloadTasksListModel::load()
{
    // Off while reading: a write now would replace the file with the few rows read so far.
    m_autoSave = false;
    // An earlier version's files, at the first start that keeps the record of written files.
    EarlierFiles::takeIn();
    // The manager becomes the host of each task before the task reads its element, and later takes
    // in the unfinished ones.
    DownloadManager *manager = DownloadManager::instance();
    const bool autoContinue = Settings::instance()->isAutoContinueUnfinishedTask();
    QList<QUuid> loaded;
    // One working file, one task: the file itself, whatever path names it.
    QSet<QPair<quint64, quint64>> claimed;

    SavedList list(fileName(), QStringLiteral("DownloadTasks"), QStringLiteral("DownloadTask"));
    while (list.nextRow()) {
        auto *task = new DownloadTask(this);
        task->setHost(manager);
        task->loadFromXml(list.reader());
        if (list.isDamaged()) {
            delete task; // cut off inside its element: half a task is none
            break;
        }
        // Whatever a refused row names stays as it is, and no clean-up takes it either.
        const QString named = task->savedFilePath();
        // The task judges its own file first. A finished task's package must also pass the folder
        // rules for packages, because adoptFinished() is about to hand that path to the downloaded
        // list.
        QString refusal = task->fileRefusal();
        if (refusal.isEmpty() && task->status() == DownloadTask::Done && !named.isEmpty())
            refusal = DownloadFolders::refusal(named, DownloadFolders::Kind::Package, manager->downloadDir().path());
        // Device and inode identify the file, so a symbolic or hard link to a working file already
        // claimed is caught even though its path differs. A file that does not exist yet has no
        // identity and claims nothing.
        struct stat st = {};
        if (refusal.isEmpty() && !task->filePath().isEmpty()
            && ::stat(QFile::encodeName(task->filePath()).constData(), &st) == 0) {
            const QPair<quint64, quint64> identity(st.st_dev, st.st_ino);
            if (claimed.contains(identity))
                refusal = QStringLiteral("已被另一个下载任务使用");
            claimed.insert(identity);
        }
        if (!refusal.isEmpty()) {
            list.refuse(named, refusal);
            m_loadedPaths.append(named);
            delete task;
            continue;
        }
        // adoptFinished() deletes the task, so it must not be touched afterwards and never enters
        // the loaded list.
        if (task->status() == DownloadTask::Done) {
            adoptFinished(task);
            continue;
        }
        // Nothing runs yet: a task stored as running or waiting is a paused one.
        if (task->status() == DownloadTask::Downloading || task->status() == DownloadTask::Waiting)
            task->setStatus(DownloadTask::Pause);
        // The uuid is kept, not the pointer, because the task may be gone by the time the queued
        // call below runs. The path is kept so that the clean-up spares the file.
        loaded.append(manager->insertTask(task));
        m_loadedPaths.append(task->filePath());
    }

    // Taken before the damaged list is set aside, so the decision about the clean-up rests on the
    // reading alone.
    const bool damaged = list.isDamaged();
    list.keepAsideAndTell(QStringLiteral("下载任务列表已损坏，只载入了能读取的任务。"),
                          QStringLiteral("下载任务列表中以下任务未载入："));
    // The tasks of a list not read to its end may name any ".tmp" file: none is deleted.
    if (!damaged)
        removeOrphanTempFiles();
    m_autoSave = true;
    // What was read is written back at once: finished tasks are gone from it from now on.
    saveSoon();

    if (autoContinue && !loaded.isEmpty()) {
        // With the manager as context, the queued call is dropped if the manager is destroyed
        // first.
        QMetaObject::invokeMethod(
            manager,
            [manager, loaded] {
                for (const QUuid &uuid : loaded)
                    manager->continueTask(uuid);
            },
            Qt::QueuedConnection);
    }
}

void DownloadTasksListModel::removeOrphanTempFiles()
{
    // Every file a task, a loaded task or a downloaded package names is kept, by the name the
    // record gives it.
    QStringList named = m_loadedPaths;
    for (const DownloadTask *task : std::as_const(m_tasks))
        named.append(task->filePath());
    // Packages in the downloaded list count as named too, so a recorded working file that one of
    // them names is not deleted.
    named += DownloadedAppModel::savedFilePaths();
    QSet<QString> kept;
    for (const QString &path : std::as_const(named)) {
        // Paths are turned into the form the record uses, since the test below compares plain
        // text: the same file spelled in two ways would otherwise look like an orphan. Empty and
        // relative paths name no recorded file and are passed over.
        if (!path.isEmpty() && QDir::isAbsolutePath(path))
            kept.insert(WrittenFiles::recordedName(path));
    }
    // Only working files the program made: a user's ".tmp" file, wherever it lies, is left alone.
    const QStringList working = WrittenFiles::workingFiles();
    for (const QString &path : working) {
        // What is there now, when it is not deleted, is not the file the program made.
        if (!kept.contains(path) && !DownloadFolders::removeFile(path))
            WrittenFiles::forget(path);
    }
}

void DownloadTasksListModel::adoptFinished(DownloadTask *task)
{
    const QString path = QDir::cleanPath(task->savedFilePath());
    // A finished task whose package is no longer there gets no record and simply drops out of the
    // list. The raw path is tested for emptiness as well, so that a task without a file is never
    // looked up.
    if (!task->savedFilePath().isEmpty() && QFileInfo(path).isFile()) {
        IPAInstallInfo *info = DownloadManager::packageRecord(task, DownloadedAppModel::instance());
        info->setFilePath(path);
        DownloadedAppModel::instance()->addAppWhenLoaded(info);
    }
    // Ownership ends here in both cases, with or without a package.
    delete task;
}

bool DownloadTasksListModel::save()
{
    // Switched off before writing, because pausing the tasks may change their status, and
    // handleDataChange() would answer with new writes. It stays off even when the write fails.
    m_autoSave = false;
    return write(true);
}

bool DownloadTasksListModel::saveSnapshot()
{
    // Leaves m_autoSave as it is, so changes after a session save are still written.
    return write(false);
}

void DownloadTasksListModel::autoSave()
{
    QString error;
    const bool written = write(false, &error);
    // Called after a success as well as a failure, so the teller knows the outcome of each
    // automatic write.
    tellWriteResult(fileName(), written, QStringLiteral("下载"),
                    QStringLiteral("保存下载任务列表失败（%1），原列表保持不变。").arg(error));
}

bool DownloadTasksListModel::write(bool pauseFirst, QString *error)
{
    // This write covers whatever the timers were waiting for. After a failure nothing is retried
    // by itself; the next change starts a timer again.
    m_soonTimer->stop();
    m_progressTimer->stop();
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    // load() and EarlierFiles look for this root name, so it must change in all three places or
    // the saved tasks are no longer found.
    writer.writeStartElement(QStringLiteral("DownloadTasks"));
    for (int row = 0; row < rowCount(); ++row) {
        // saveToXml() is the quit's way and pauses a running task first; writeXml() records the
        // task as it stands and leaves it running.
        if (pauseFirst)
            m_tasks.at(row)->saveToXml(writer);
        else
            m_tasks.at(row)->writeXml(writer);
    }
    writer.writeEndElement();
    writer.writeEndDocument();
    QString why;
    if (writeXmlAtomically(fileName(), bytes, writer, &why))
        return true;
    qCWarning(lcStore, "DownloadTasks.xml not written: %s", qPrintable(why));
    if (error)
        *error = why;
    return false;
}
