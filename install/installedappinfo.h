#pragma once

#include "operation.h"

#include <QObject>
#include <QString>

class AppUpdateSource;
class IPAInstallInfo;

// One app installed on the attached device: a row of the installed-app list and, through its
// Operation part, the job that uninstalls it on the operation thread. The row is the handle of
// its own uninstall and update: each reports its end on the row (uninstallFinished;
// updateFinished or updateError), so whoever follows them hears about this row and no other
// with the same identifier.
class InstalledAppInfo : public QObject, public Operation
{
    Q_OBJECT
    Q_PROPERTY(QString indentifier READ indentifier NOTIFY indentifierChanged)
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY displayNameChanged)
    Q_PROPERTY(QString version READ version NOTIFY versionChanged)
    Q_PROPERTY(QString latestVer READ latestVer NOTIFY latestVerChanged)
    Q_PROPERTY(QString path READ path NOTIFY pathChanged)
    Q_PROPERTY(QString icon READ icon NOTIFY iconChanged)
    Q_PROPERTY(qint64 appSize READ appSize NOTIFY appSizeChanged)
    Q_PROPERTY(int status READ status NOTIFY statusChanged)
public:
    enum VersionStatus {
        VersionCurrent = 0,
        VersionOutdated = 1,
        VersionUpdateFailed = 2
    };
    enum UpdateStatus {
        UpdateNone = -1,
        UpdateResolving = 0,
        UpdateDownloading = 1,
        UpdateWaiting = 2,
        UpdateUploading = 3,
        UpdateInstalling = 4,
        UpdateDone = 5,
    };
    enum UninstallStatus {
        UninstallIdle = 0,
        Uninstalling = 1
    };

    explicit InstalledAppInfo(QObject *parent = nullptr);

    QString indentifier() const { return m_indentifier; }
    QString name() const { return m_name; }
    QString displayName() const { return m_displayName; }
    QString version() const { return m_version; }
    QString latestVer() const { return m_latestVer; }
    QString path() const { return m_path; }
    QString icon() const { return m_icon; }
    qint64 appSize() const { return m_appSize; }
    int status() const { return m_status; }
    int updateStatus() const { return m_updateStatus; }
    int uninstallStatus() const { return m_uninstallStatus; }
    QString downloadUrl() const { return m_downloadUrl; }

    // Every setter emits the field's signal and then dataChanged, also when nothing changed.
    void setIndentifier(const QString &indentifier);
    void setName(const QString &name);
    void setDisplayName(const QString &displayName);
    void setVersion(const QString &version);
    void setPath(const QString &path);
    void setIcon(const QString &icon);
    void setAppSize(qint64 appSize);
    void setStatus(int status);
    void setUpdateStatus(int updateStatus);
    void setUninstallStatus(int uninstallStatus);
    void setDownloadUrl(const QString &downloadUrl) { m_downloadUrl = downloadUrl; }

    // The store's newest version: the row is current again, then the versions are compared.
    void setLatestVer(const QString &latestVer);
    // Outdated when the installed version is empty or the store's is newer (VersionOrder).
    void compareVersions();

    // Starts the store update of this app without waiting for the store: the row turns
    // outdated and resolving, and the update source carries the road on. False, with nothing
    // changed, unless the row is outdated with no update or uninstall under way, or its last
    // update failed; false too when no update source is installed.
    bool startUpdate();
    // Where the update's package comes from; set by the installed-app list.
    void setUpdateSource(AppUpdateSource *source) { m_updateSource = source; }

    // Used while the row's app is updated (store link, download, install). The row follows the package's install from
    // now on (once, however often the package is used again).
    void followUpdatePackage(IPAInstallInfo *package);
    // The update ended without success: updateError(indentifier, 1).
    void reportUpdateError();
    // The update's package was installed by a plain install: updateFinished(indentifier, 0).
    void reportUpdateInstalled();
    // The store's link reply has been handled: updateParseDone().
    void reportLinkHandled();

signals:
    void dataChanged(InstalledAppInfo *app);
    void indentifierChanged(const QString &indentifier);
    void nameChanged(const QString &name);
    void displayNameChanged(const QString &displayName);
    void versionChanged(const QString &version);
    void latestVerChanged(const QString &latestVer);
    void pathChanged(const QString &path);
    void iconChanged(const QString &icon);
    void appSizeChanged(qint64 appSize);
    void statusChanged(int status);
    void updateStatusChanged(int updateStatus);
    void uninstallStatusChanged(int uninstallStatus);
    // This row's update failed (code 1). It may be reported twice (the package's status and the
    // road's own report).
    void updateError(const QString &indentifier, int code);
    void updateParseDone();
    // This row's update landed: its package was installed (result 0).
    void updateFinished(const QString &indentifier, int result);
    // This row's uninstall ran: the device's result (0 removed), on the GUI thread.
    void uninstallFinished(const QString &indentifier, int result);
    // This row's uninstall was dropped unrun (the device left): no result will come.
    void uninstallDropped();

private slots:
    // The update package's status: waiting, uploading, installing and installed move
    // updateStatus; a failed or damaged package ends the update as failed.
    void handleInstallStatusChanged(int status);

protected:
    // On the operation thread: KindUninstall removes the app from the device. The identifier is
    // not changed while the row is queued.
    void execute(OperationKind kind) override;
    void ran(OperationKind kind) override;
    void dropped(OperationKind kind) override;

private:
    QString m_indentifier;
    QString m_name;
    QString m_displayName;
    QString m_version;
    QString m_latestVer;
    AppUpdateSource *m_updateSource = nullptr;
    QString m_path;
    QString m_icon;
    qint64 m_appSize = -1;
    int m_status = VersionCurrent;
    int m_updateStatus = UpdateNone;
    int m_uninstallStatus = UninstallIdle;
    QString m_downloadUrl;
    // Operation thread: the result of the uninstall that ran, posted once the queue is done.
    int m_uninstallResult = 0;
    bool m_uninstallRan = false;
};
