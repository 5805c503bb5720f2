#pragma once

#include "appdiskusage.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

class AppIconPipeline;
class AppUpdateSource;
class GetLatestVersionThread;
class InstalledAppInfo;

template <typename Service>
class ServiceSlot;

// The apps installed on the attached device as the user interface lists them, with a cache
// folder of their icons, the joined identifier text the downloaded list reads, a count of
// uninstalls and updates under way and the flag that the store's update check has been applied.
// Filled and emptied by the device manager's signals, which reach it on its own thread, one
// listing of the device in use at a time; each row reports the end of its own uninstall and
// update. Process-wide singleton on the GUI thread.
class InstalledAppModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int appCount READ appCount NOTIFY appCountChanged)
    Q_PROPERTY(bool isDataReady READ isDataReady NOTIFY isDataReadyChanged)
    Q_PROPERTY(bool refreshEnabled READ refreshEnabled NOTIFY refreshEnabledChanged)
public:
    enum Roles {
        NameRole = Qt::UserRole + 1,
        AppSizeRole,
        AppIconRole,
        AppCurVerRole,
        AppLatestVerRole,
        AppIndentifierRole,
        StatusRole,
        UpdateStatusRole,
        UninstallStatusRole,
        IsSelectedRole,
    };

    static InstalledAppModel *instance();

    // The store side's source of update packages, handed to every row; none: no update starts.
    void setUpdateSource(AppUpdateSource *source);
    // Removes the icon cache folder (also done on destruction).
    void clearIconDir();
    static void releaseInstance();

    int rowCount(const QModelIndex &parent) const override;
    Q_INVOKABLE int rowCount() const { return int(appList.size()); }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int appCount() const { return int(appList.size()); }
    bool isDataReady() const { return m_isDataReady; }
    bool refreshEnabled() const { return busyCount <= 0; }

    Q_INVOKABLE void setSelected(int index, bool isSelected);
    Q_INVOKABLE void selectAll(bool toggle);
    Q_INVOKABLE bool isSelectAll() const;
    Q_INVOKABLE void uninstall(int index);
    Q_INVOKABLE bool uninstall();
    Q_INVOKABLE void update(int index);
    Q_INVOKABLE bool update();
    // Reads the list of the device in use again (the device manager queues the listing); does
    // nothing while a listing waits for its turn or without a device.
    Q_INVOKABLE void refresh();

    // Every row's identifier followed by ";", in row order.
    QString appIndentCollection() const { return m_appIndentCollection; }
    // The first row with this identifier, or null.
    InstalledAppInfo *findByIdentifier(const QString &identifier) const;
    InstalledAppInfo *appAt(int index) const;
    bool hasApp(const InstalledAppInfo *app) const;
    QString iconFolder() const;
    // The update check of this list (its time-out can be shortened).
    GetLatestVersionThread *latestVersionCheck() const { return getLatestVersionThread; }

    void addAppInfo(const QString &identifier, const QString &version, const QString &name, const QString &displayName,
                    const QString &path);
    void removeApp(int index);
    void removeAll();

public slots:
    void handleAddAppInfo(const QString &indent, const QString &ver, const QString &name, const QString &displayName,
                          const QString &path);
    void handleAppListLoaded();
    // index: the app's place in the listing, which rows removed since do not shift.
    void handleUpdateAppIcon(int index, const QByteArray &icon);
    void handleClear();
    void handleGetAppSizeFinished(const AppDiskUsageList &sizes, int result);
    void handleDataChange(InstalledAppInfo *app);
    void handleDataReady(const QByteArray &data);
    // Packages have been installed onto the device: its list is read again once no uninstall
    // or update is under way, so that new and updated apps show with their icons and sizes.
    void handleInstallsLanded();

signals:
    void appCountChanged(int count);
    void isDataReadyChanged();
    void appIndentCollectionChanged(const QString &collection);
    void refreshEnabledChanged();
    // The list is being read again (true): its rows leave and come back one by one, so the
    // identifier collection is whole again only when this turns false.
    void appListReloadingChanged(bool reloading);

private slots:
    // The ends each row reports of its own uninstall and update, connected to every row: each
    // acts on the row that sent it (the identifier is that row's own, never looked up).
    void handleUninstallFinished(const QString &indent, int result);
    void handleUninstallDropped();
    void handleUpdateFinished(const QString &indent, int result);

private:
    friend class ServiceSlot<InstalledAppModel>;
    InstalledAppModel();
    ~InstalledAppModel() override;

    void appendIdentifier(const QString &identifier);
    void setDataReady(bool ready);
    void setReloading(bool reloading);
    void changeBusyCount(int delta);
    void reloadWhenIdle();
    void startVersionCheck();
    void applyVersionReply(const QByteArray &data);
    // The row whose report is being delivered, or null.
    InstalledAppInfo *reportingRow() const;
    static bool isUninstalling(const InstalledAppInfo *app);

    QList<InstalledAppInfo *> appList;
    QList<bool> selectedList;
    QString m_appIndentCollection;
    // Identifier -> first row with it, kept for the downloaded list's lookups.
    QHash<QString, InstalledAppInfo *> m_firstByIdentifier;
    QHash<QString, int> m_identifierRows;
    // The rows of the listing being shown, in the device's order (null where a row has left):
    // an icon names its row by this place.
    QList<InstalledAppInfo *> m_listed;
    GetLatestVersionThread *getLatestVersionThread;
    bool m_isDataReady = false;
    // From a reload's start (or the device's clearing before a listing) until the listing is in.
    bool m_reloading = false;
    // A list was loaded while a check ran: its reply belongs to the old list.
    bool m_recheck = false;
    int busyCount = 0;
    // Installs have landed; the list is read again when busyCount reaches 0.
    bool m_reloadWanted = false;
    // Rows whose update is counted in busyCount until its first end report.
    QSet<InstalledAppInfo *> m_countedUpdates;
    // Rows whose uninstall is counted in busyCount until it reports its end.
    QSet<InstalledAppInfo *> m_countedUninstalls;
    AppUpdateSource *m_updateSource = nullptr;
    AppIconPipeline *m_icons;
};
