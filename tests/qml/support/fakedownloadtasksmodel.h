/*
 * Serves download tasks as list rows, logs the document's removals and selections and then applies
 * them to the rows. The getters read single roles by row index for script code that has no
 * delegate at hand, and leave no log line.
 */
#pragma once

#include "fakelistmodel.h"

// Stands in for the download task list ("downloadingTasksModel").
class FakeDownloadTasksModel : public FakeListModel
{
    Q_OBJECT
    Q_PROPERTY(int taskCount READ taskCount NOTIFY taskCountChanged)
public:
    FakeDownloadTasksModel(CallLog *log, QObject *parent = nullptr)
        : FakeListModel(log,
                        {"name", "appSize", "appIcon", "appCategory", "appVersion", "appAuther", "status",
                         "downloadSpeed", "downloadLeftTime", "appProgress", "isSelected", "uuid"},
                        parent)
    {
        // taskCount is derived from the rows, so its notify signal has to be passed on from the
        // base's count change.
        connect(this, &FakeListModel::countChanged, this, &FakeDownloadTasksModel::taskCountChanged);
    }

    int taskCount() const { return rowCount(); }

    Q_INVOKABLE int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return FakeListModel::rowCount(parent);
    }
    Q_INVOKABLE void removeTask(int index)
    {
        // The logged index is the one before removal. Later rows then move up, so removing the
        // first two tasks one after the other logs "removeTask(0)" twice.
        m_log->record(QStringLiteral("removeTask"), {index});
        removeRowAt(index);
    }
    Q_INVOKABLE void setSelected(int index, bool selected)
    {
        m_log->record(QStringLiteral("setSelected"), {index, selected});
        select(index, selected);
    }
    Q_INVOKABLE bool isSelected(int index) const { return selected(index); }
    Q_INVOKABLE bool isSelectAll() const { return allSelected(); }
    // The uuid still identifies a task after its row index has shifted.
    Q_INVOKABLE QString getUuid(int index) const { return value(index, "uuid").toString(); }
    Q_INVOKABLE QString getName(int index) const { return value(index, "name").toString(); }
    // The numeric getters convert with toInt(), which gives 0 for text that is not a number: a
    // speed stored as "12 KB/s" would read as 0.
    Q_INVOKABLE int getProgress(int index) const { return value(index, "appProgress").toInt(); }
    Q_INVOKABLE int getSpeed(int index) const { return value(index, "downloadSpeed").toInt(); }
    Q_INVOKABLE int getStatus(int index) const { return value(index, "status").toInt(); }

signals:
    void taskCountChanged();
};
