#pragma once

#include "rowselection.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QUuid>

class DownloadTask;
class QTimer;

// The download tasks as the "下载中" page lists them, in the order they were added, with a
// selection flag per row. Kept across runs in DownloadTasks.xml: read at start-up, then written
// (all-or-nothing, without pausing anything) whenever a task is added or removed or changes its
// status, and every few seconds while bytes arrive, so a crash loses no task and little
// progress. Made by the download manager, on the GUI thread.
class DownloadTasksListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int taskCount READ rowCount NOTIFY taskCountChanged)
public:
    enum Roles {
        NameRole = Qt::UserRole + 1,
        AppSizeRole,
        AppIconRole,
        AppCategoryRole,
        AppVersionRole,
        AppAutherRole,
        StatusRole,
        DownloadSpeedRole,
        DownloadLeftTimeRole,
        AppProgressRole,
        IsSelectedRole,
        UuidRole,
    };

    explicit DownloadTasksListModel(QObject *parent = nullptr);

    Q_INVOKABLE int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE void AddTask(DownloadTask *task);
    Q_INVOKABLE bool RemoveTask(const QUuid &uuid);
    Q_INVOKABLE void removeTask(int index);
    Q_INVOKABLE void setSelected(int index, bool selected);
    Q_INVOKABLE bool isSelected(int index) const;
    Q_INVOKABLE bool isSelectAll() const;
    Q_INVOKABLE QString getUuid(int index) const;
    Q_INVOKABLE QString getName(int index) const;
    Q_INVOKABLE int getProgress(int index) const;
    Q_INVOKABLE int getSpeed(int index) const;
    Q_INVOKABLE int getStatus(int index) const;

    DownloadTask *taskAt(int index) const;

    // Reads DownloadTasks.xml, clears away orphan ".tmp" files and then continues the unfinished
    // tasks (after the caller returns, so the window shows first) when the option is set.
    void load();
    // The quit's write: pauses what runs, writes the list all-or-nothing and writes nothing more
    // afterwards; false when it could not be written.
    bool save();
    // Writes the list as it stands, all-or-nothing, pausing nothing (a session save); false when
    // it could not be written.
    bool saveSnapshot();
    // Writes after each change once the list has been read (a list never read is never
    // overwritten).
    bool isAutoSaving() const { return m_autoSave; }
    // Milliseconds between writes while bytes arrive.
    static void setProgressSaveInterval(int ms);
    // Deletes the working files the program made (WrittenFiles) that no task or row names.
    void removeOrphanTempFiles();

    static QString fileName();

signals:
    void taskCountChanged();

public slots:
    void handleDataChange(DownloadTask *task);
    void handleTaskCountChanged();

private:
    bool write(bool pauseFirst, QString *error = nullptr);
    // The writes after each change: a failure (the old list stays) is told once.
    void autoSave();
    void saveSoon();
    // A task saved as finished: its package goes to the downloaded list unless a record names
    // it already; the task itself is not listed again.
    void adoptFinished(DownloadTask *task);

    QList<DownloadTask *> m_tasks;
    RowSelection m_selection;
    // The files the list read names, refused rows' included: no clean-up takes them.
    QStringList m_loadedPaths;
    QHash<const DownloadTask *, int> m_savedStatus;
    QTimer *m_soonTimer = nullptr;
    QTimer *m_progressTimer = nullptr;
    bool m_autoSave = false;
};
