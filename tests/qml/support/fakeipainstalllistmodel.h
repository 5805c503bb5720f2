/*
 * Serves the install queue as list rows, with getters for details that are not among the model's
 * roles. Starting an installation is only logged: progress, the current index and the installing
 * flag move when a test or the document sets them.
 */
#pragma once

#include "fakelistmodel.h"

// Stands in for the install list ("ipaInstallInfoModel"). Besides the three roles a row may
// carry "icon", "size", "version", "category", "miniOS" and "platform" for the detail getters.
class FakeIpaInstallListModel : public FakeListModel
{
    Q_OBJECT
    Q_PROPERTY(int curInstallIndex MEMBER m_curInstallIndex NOTIFY curInstallIndexChanged)
    Q_PROPERTY(int installingIPACount READ installingIPACount NOTIFY installIPACountChanged)
public:
    FakeIpaInstallListModel(CallLog *log, QObject *parent = nullptr)
        : FakeListModel(log, {"ipaName", "ipaProgress", "ipaStatus"}, parent)
    {
        // The count property is named differently from its signal, so this relay is what links row
        // changes to installingIPACount.
        connect(this, &FakeListModel::countChanged, this, &FakeIpaInstallListModel::installIPACountChanged);
    }

    int installingIPACount() const { return rowCount(); }
    // Sets what hasAppInstalling() answers. Neither call is logged, and with no notify signal a
    // binding on the answer is not evaluated again.
    Q_INVOKABLE void setHasAppInstalling(bool installing) { m_installing = installing; }

    Q_INVOKABLE int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return FakeListModel::rowCount(parent);
    }
    Q_INVOKABLE void startInstall() { m_log->record(QStringLiteral("startInstall")); }
    Q_INVOKABLE void clear()
    {
        m_log->record(QStringLiteral("clear"));
        // Empties the rows only; the current index and the installing flag keep their values.
        setRows({});
    }
    Q_INVOKABLE bool hasAppInstalling() const { return m_installing; }
    Q_INVOKABLE QString getIpaName(int index) const { return value(index, "ipaName").toString(); }
    Q_INVOKABLE QString getIpaIcon(int index) const { return value(index, "icon").toString(); }
    Q_INVOKABLE QString getIpaVersion(int index) const { return value(index, "version").toString(); }
    Q_INVOKABLE QString getIpaCategory(int index) const { return value(index, "category").toString(); }
    Q_INVOKABLE QString getIpaMiniOS(int index) const { return value(index, "miniOS").toString(); }
    Q_INVOKABLE QString getIpaSupportPlatform(int index) const { return value(index, "platform").toString(); }
    // 64-bit conversion, since a package of 3000000000 bytes would not fit an int.
    Q_INVOKABLE qint64 getIpaSize(int index) const { return value(index, "size").toLongLong(); }

signals:
    void curInstallIndexChanged();
    void installIPACountChanged();

private:
    // -1 matches no row, so no entry is current at the start.
    int m_curInstallIndex = -1;
    bool m_installing = false;
};
