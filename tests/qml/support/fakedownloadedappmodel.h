/*
 * Serves rows from the shared list model and logs what the document asks of them. Selecting and
 * deleting really change the rows, so bindings react, while installing and refreshing only leave a
 * log line.
 */
#pragma once

#include "fakelistmodel.h"

// Stands in for the downloaded packages ("downloadedAppModel").
class FakeDownloadedAppModel : public FakeListModel
{
    Q_OBJECT
    Q_PROPERTY(int appCount READ appCount NOTIFY appCountChanged)
public:
    FakeDownloadedAppModel(CallLog *log, QObject *parent = nullptr)
        : FakeListModel(
            log,
            {"name", "appSize", "appIcon", "category", "appVersion", "appAuther", "progress", "status", "isSelected"},
            parent)
    {
        // Relays the base's signal, because appCount is computed from the rows and has no writer
        // to announce a change.
        connect(this, &FakeListModel::countChanged, this, &FakeDownloadedAppModel::appCountChanged);
    }

    int appCount() const { return rowCount(); }

    Q_INVOKABLE int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return FakeListModel::rowCount(parent);
    }
    // Differs from install() only in case: this one logs a row, as in "Install(2)", the other logs
    // "install()" for a request without an index.
    Q_INVOKABLE void Install(int index) { m_log->record(QStringLiteral("Install"), {index}); }
    Q_INVOKABLE void install() { m_log->record(QStringLiteral("install")); }
    Q_INVOKABLE void refresh() { m_log->record(QStringLiteral("downloadedAppModel.refresh")); }
    Q_INVOKABLE void setSelected(int index, bool isSelected)
    {
        m_log->record(QStringLiteral("setSelected"), {index, isSelected});
        select(index, isSelected);
    }
    Q_INVOKABLE bool isSelected(int index) const { return selected(index); }
    Q_INVOKABLE void selectAll(bool toggle)
    {
        m_log->record(QStringLiteral("selectAll"), {toggle});
        for (int i = 0; i < rowCount(); ++i)
            select(i, toggle);
    }
    Q_INVOKABLE bool isSelectAll() const { return allSelected(); }
    Q_INVOKABLE void deleteSelected()
    {
        m_log->record(QStringLiteral("deleteSelected"));
        // Runs from the end because a removal shifts later rows down. With rows 1 and 2 selected,
        // a forward loop would remove 1, find the old row 2 at index 1 and skip it.
        for (int i = rowCount() - 1; i >= 0; --i) {
            if (selected(i))
                removeRowAt(i);
        }
    }

signals:
    void appCountChanged();
};
