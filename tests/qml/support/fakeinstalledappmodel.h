/*
 * Serves installed apps as list rows and logs the document's requests. Selection calls change the
 * rows, but uninstall, update and refresh do not: a test plays the device's part by changing rows,
 * statuses and the two flags itself.
 */
#pragma once

#include "fakelistmodel.h"

// Stands in for the installed apps ("installedAppModel"). uninstall() and update() answer
// whether a row was selected, as the real list does for a sound selection.
class FakeInstalledAppModel : public FakeListModel
{
    Q_OBJECT
    Q_PROPERTY(int appCount READ appCount NOTIFY appCountChanged)
    Q_PROPERTY(bool isDataReady MEMBER m_isDataReady NOTIFY isDataReadyChanged)
    Q_PROPERTY(bool refreshEnabled MEMBER m_refreshEnabled NOTIFY refreshEnabledChanged)
public:
    FakeInstalledAppModel(CallLog *log, QObject *parent = nullptr)
        : FakeListModel(log,
                        {"name", "appSize", "appIcon", "appCurVer", "appLatestVer", "appIndentifier", "status",
                         "updateStatus", "uninstallStatus", "isSelected"},
                        parent)
    {
        // Without this relay, bindings on appCount would keep their old number when rows come or
        // go.
        connect(this, &FakeListModel::countChanged, this, &FakeInstalledAppModel::appCountChanged);
    }

    int appCount() const { return rowCount(); }

    Q_INVOKABLE int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return FakeListModel::rowCount(parent);
    }
    Q_INVOKABLE void setSelected(int index, bool isSelected)
    {
        m_log->record(QStringLiteral("setSelected"), {index, isSelected});
        select(index, isSelected);
    }
    // Logs the toggle once, then applies it to each row; an empty list still gets its log line.
    Q_INVOKABLE void selectAll(bool toggle)
    {
        m_log->record(QStringLiteral("selectAll"), {toggle});
        for (int i = 0; i < rowCount(); ++i)
            select(i, toggle);
    }
    Q_INVOKABLE bool isSelectAll() const { return allSelected(); }
    // Both overloads log under one name and differ in the brackets: "uninstall(3)" for a single
    // row, "uninstall()" for the selection. The update pair below works the same way.
    Q_INVOKABLE void uninstall(int index) { m_log->record(QStringLiteral("uninstall"), {index}); }
    Q_INVOKABLE bool uninstall()
    {
        m_log->record(QStringLiteral("uninstall"));
        // The request is logged even when the answer is false, so a log line alone does not show
        // that something was selected.
        return anySelected();
    }
    Q_INVOKABLE void update(int index) { m_log->record(QStringLiteral("update"), {index}); }
    Q_INVOKABLE bool update()
    {
        m_log->record(QStringLiteral("update"));
        return anySelected();
    }
    Q_INVOKABLE void refresh() { m_log->record(QStringLiteral("installedAppModel.refresh")); }

signals:
    void appCountChanged();
    void isDataReadyChanged();
    void refreshEnabledChanged();

private:
    // Stops at the first selected row; an empty list gives false.
    bool anySelected() const
    {
        for (int i = 0; i < rowCount(); ++i) {
            if (selected(i))
                return true;
        }
        return false;
    }

    // Both flags start true, so a document sees a loaded, refreshable list unless the test writes
    // otherwise.
    bool m_isDataReady = true;
    bool m_refreshEnabled = true;
};
