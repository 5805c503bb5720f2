#pragma once

#include "downloadtaskhost.h"
#include "packagedescription.h"

#include <QDir>
#include <QList>
#include <QMap>
#include <QObject>
#include <QUrl>
#include <QUuid>

class DownloadTask;
class DownloadTasksListModel;
class IPAInstallInfo;

template <typename Service>
class ServiceSlot;

// Creates and controls every download: at most Settings::maxDownloadingTaskCount tasks download
// at a time, the others wait in a first-in first-out queue. A finished package goes to the
// downloaded list and, when asked, to the install queue. Process-wide singleton on the GUI thread.
class DownloadManager : public QObject, public DownloadTaskHost
{
    Q_OBJECT
public:
    static DownloadManager *instance();
    static void releaseInstance();

    // A new task of the package at url, not started; a null id when url is empty.
    QUuid addTask(const QUrl &url, const PackageDescription &description, bool isNeedInstall);
    QUuid addTask(const QUrl &url, const QString &name, const QString &icon, const QString &category,
                  const QString &version, const QString &author, const QString &identifier, bool isNeedInstall);
    QUuid addTask(const QUrl &url);
    QUuid insertTask(DownloadTask *task);

    bool hasTask(const QString &identifier, const QString &version) const;
    DownloadTask *findTask(const QString &identifier, const QString &version) const;
    DownloadTask *task(const QUuid &uuid) const { return m_tasks.value(uuid); }
    DownloadTasksListModel *tasksModel() const { return m_tasksModel; }
    QList<DownloadTask *> waitingQueue() const { return m_waitingQueue; }

    // DownloadTaskHost
    QDir downloadDir() const override { return m_downloadDir; }
    int partCount() const override { return m_partCount; }
    int downloadingTaskCount() const override { return m_downloadingCount; }
    void setDownloadingTaskCount(int count) override;
    void restartTask(DownloadTask *task) override;
    NameOwner nameOwner(const QString &path, const DownloadTask *task) const override;

    void startTask(DownloadTask *task);
    void startTask(const QUuid &uuid);
    void continueTask(DownloadTask *task);
    void stopTask(DownloadTask *task);
    void removeTask(const QString &identifier, const QString &version);
    void pauseTaskJob(DownloadTask *task);
    void removeTaskJob(const QUuid &uuid);

    // An app update handles the end of this task itself (handOverTask) until it gives the
    // task back (takeBackTask; only a task still in the list is taken back).
    void handOverTask(DownloadTask *task);
    void takeBackTask(DownloadTask *task);

    // The downloaded list's record of a finished task's package (isUpdate: the package updates
    // an installed app).
    static IPAInstallInfo *packageRecord(const DownloadTask *task, QObject *parent, bool isUpdate = false);

    // Set at quit before the lists are written: nothing is admitted any more.
    void setQuitting(bool quitting) { m_quitting = quitting; }
    bool isQuitting() const { return m_quitting; }

    Q_INVOKABLE void removeTask(DownloadTask *task);
    Q_INVOKABLE void removeTask(const QUuid &uuid);
    Q_INVOKABLE void removeTask(const QString &uuid);
    Q_INVOKABLE void removeTask(int index);
    Q_INVOKABLE void stopTask(const QUuid &uuid);
    Q_INVOKABLE void stopTask(const QString &uuid);
    Q_INVOKABLE void stopTask(int index);
    Q_INVOKABLE void pauseTask(const QUuid &uuid);
    Q_INVOKABLE void pauseTask(const QString &uuid);
    Q_INVOKABLE void pauseTask(int index);
    Q_INVOKABLE void continueTask(const QUuid &uuid);
    Q_INVOKABLE void continueTask(const QString &uuid);
    Q_INVOKABLE void continueTask(int index);
    Q_INVOKABLE void restartTask(int index);
    Q_INVOKABLE QString getDownloadPath() const;

signals:
    void downloadingTaskCountChanged();

private slots:
    void handleTaskFinished(DownloadTask *task, bool isDone);
    void handleIpaSavingPathChanged();
    void handleDownloadingTaskCountChanged();
    void handleMaxDownloadingTaskCountChanged();

private:
    friend class ServiceSlot<DownloadManager>;
    DownloadManager();
    ~DownloadManager() override;

    int maxDownloadingTaskCount() const;
    QUuid uuidAt(int index) const;
    // Runs an admitted task: a paused download with its file and ranges goes on, any other
    // starts afresh.
    void run(DownloadTask *task);

    QDir m_downloadDir;
    int m_partCount = 1;
    QMap<QUuid, DownloadTask *> m_tasks;
    DownloadTasksListModel *m_tasksModel;
    int m_downloadingCount = 0;
    QList<DownloadTask *> m_waitingQueue;
    bool m_quitting = false;
};
