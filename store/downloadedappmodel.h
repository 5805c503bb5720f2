#pragma once

#include "rowselection.h"

#include <QAbstractListModel>
#include <QList>
#include <QStringList>

#include <functional>

class IPAInstallInfo;
class PackageInstallTarget;

template <typename Service>
class ServiceSlot;

// The downloaded packages as the "已下载" page lists them: whether each is installed on the
// attached device with the same version, installing and deleting selected ones, kept in
// DownloadedAppInfos.xml (written after every change). Process-wide singleton on the GUI thread.
class DownloadedAppModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int appCount READ rowCount NOTIFY appCountChanged)
public:
    enum Roles {
        NameRole = Qt::UserRole + 1,
        AppSizeRole,
        AppIconRole,
        CategoryRole,
        AppVersionRole,
        AppAutherRole,
        ProgressRole,
        StatusRole,
        IsSelectedRole,
    };

    static DownloadedAppModel *instance();

    // The device side the list installs to and checks installed versions against; none: no
    // device is attached.
    void setInstallTarget(PackageInstallTarget *target) { m_installTarget = target; }
    PackageInstallTarget *installTarget() const { return m_installTarget; }
    static void releaseInstance();

    Q_INVOKABLE int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE void Install(int index);
    Q_INVOKABLE void install();
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void setSelected(int index, bool isSelected);
    Q_INVOKABLE bool isSelected(int index) const;
    Q_INVOKABLE void selectAll(bool toggle);
    Q_INVOKABLE bool isSelectAll() const;
    Q_INVOKABLE void deleteSelected();

    void addApp(IPAInstallInfo *info);
    // Adds the record once the list has been read, unless a row names the same file by then
    // (the record is then deleted).
    void addAppWhenLoaded(IPAInstallInfo *info);
    // False when the row is in the install queue (its file is about to be installed).
    bool removeAppAt(int index);
    void removeApp(const QString &identifier, const QString &version);
    bool contains(const QString &identifier, const QString &version) const;
    IPAInstallInfo *find(const QString &identifier, const QString &version) const;
    IPAInstallInfo *appAt(int index) const;
    // True when a row of another package (identifier or version) names this file.
    bool hasOtherPackageAt(const QString &path, const QString &identifier, const QString &version) const;
    // True when any row names this file.
    bool hasPackageAt(const QString &path) const;

    void load();
    // Writes the list all-or-nothing; false when it could not be written.
    bool save();

    static QString fileName();
    // The package paths that DownloadedAppInfos.xml names, read without loading the list.
    static QStringList savedFilePaths();

signals:
    void appCountChanged();

public slots:
    void handleDataChanged(IPAInstallInfo *info);
    void handleAppIdentCollectionChanged(const QString &collection);
    // While the installed list is read again its collection is partial: the rows keep their
    // installed state and are worked out again once the list is whole.
    void handleInstalledListReloading(bool reloading);
    void handleAppCountChanged();

private:
    friend class ServiceSlot<DownloadedAppModel>;
    DownloadedAppModel();
    ~DownloadedAppModel() override;

    // The first row that names this file and passes the check; null when none.
    const IPAInstallInfo *packageAt(const QString &path,
                                    const std::function<bool(const IPAInstallInfo *)> &which) const;

    bool write(QString *error);
    void updateInstalledState(IPAInstallInfo *info, const QString &collection);
    static bool isInInstallQueue(const IPAInstallInfo *info);
    void showInQueueMessage();

    QList<IPAInstallInfo *> m_apps;
    RowSelection m_selection;
    PackageInstallTarget *m_installTarget = nullptr;
    bool m_loading = false;
    bool m_loaded = false;
    bool m_installedListReloading = false;
    QList<IPAInstallInfo *> m_waitingForLoad;
};
