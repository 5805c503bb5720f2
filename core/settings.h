#pragma once

#include <QObject>
#include <QString>

class QIODevice;
class SettingsEffects;

// The program's options, persisted in settings.xml in the per-user data folder.
class Settings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isAutoRun READ isAutoRun WRITE setIsAutoRun NOTIFY isAutoRunChanged)
    Q_PROPERTY(bool isAssociateIPAFiles READ isAssociateIPAFiles WRITE setIsAssociateIPAFiles NOTIFY
                   isAssociateIPAFilesChanged)
    Q_PROPERTY(
        bool isMinimizeWhenExit READ isMinimizeWhenExit WRITE setIsMinimizeWhenExit NOTIFY isMinimizeWhenExitChanged)
    Q_PROPERTY(bool isNotRemindCloseDialog READ isNotRemindCloseDialog WRITE setIsNotRemindCloseDialog NOTIFY
                   isNotRemindCloseDialogChanged)
    Q_PROPERTY(bool isInstallAfterDownload READ isInstallAfterDownload WRITE setIsInstallAfterDownload NOTIFY
                   isInstallAfterDownloadChanged)
    Q_PROPERTY(bool isDeleteIPAAfterInstalled READ isDeleteIPAAfterInstalled WRITE setIsDeleteIPAAfterInstalled NOTIFY
                   isDeleteIPAAfterInstalledChanged)
    Q_PROPERTY(
        int clientUpdateSetting READ clientUpdateSetting WRITE setClientUpdateSetting NOTIFY clientUpdateSettingChanged)
    Q_PROPERTY(int appUpdateSetting READ appUpdateSetting WRITE setAppUpdateSetting NOTIFY appUpdateSettingChanged)
    Q_PROPERTY(QString ipaSavingPath READ ipaSavingPath WRITE setIpaSavingPath NOTIFY ipaSavingPathChanged)
    Q_PROPERTY(QString account115 READ account115 WRITE setAccount115 NOTIFY account115Changed)
    Q_PROPERTY(QString pwd115 READ pwd115 WRITE setPwd115 NOTIFY pwd115Changed)
    Q_PROPERTY(bool isAutoContinueUnfinishedTask READ isAutoContinueUnfinishedTask WRITE setIsAutoContinueUnfinishedTask
                   NOTIFY isAutoContinueUnfinishedTaskChanged)
    Q_PROPERTY(int maxDownloadingTaskCount READ maxDownloadingTaskCount WRITE setMaxDownloadingTaskCount NOTIFY
                   maxDownloadingTaskCountChanged)

public:
    // The program's options object is made by the service lifetime (ServiceSlot<Settings>) and
    // reached through instance(); tests also build objects of their own.
    explicit Settings(QObject *parent = nullptr);
    ~Settings() override;

    // The options object that was made; null before and after its life.
    static Settings *instance();
    static void releaseInstance();

    bool isAutoRun() const { return m_isAutoRun; }
    bool isAssociateIPAFiles() const { return m_isAssociateIPAFiles; }
    bool isMinimizeWhenExit() const { return m_isMinimizeWhenExit; }
    bool isNotRemindCloseDialog() const { return m_isNotRemindCloseDialog; }
    bool isInstallAfterDownload() const { return m_isInstallAfterDownload; }
    bool isDeleteIPAAfterInstalled() const { return m_isDeleteIPAAfterInstalled; }
    int clientUpdateSetting() const { return m_clientUpdateSetting; }
    int appUpdateSetting() const { return m_appUpdateSetting; }
    QString ipaSavingPath() const { return m_ipaSavingPath; }
    QString account115() const { return m_account115; }
    QString pwd115() const { return m_pwd115; }
    bool isAutoContinueUnfinishedTask() const { return m_isAutoContinueUnfinishedTask; }
    int maxDownloadingTaskCount() const { return m_maxDownloadingTaskCount; }

    void setIsAutoRun(bool value);
    void setIsAssociateIPAFiles(bool value);
    void setIsMinimizeWhenExit(bool value);
    void setIsNotRemindCloseDialog(bool value);
    void setIsInstallAfterDownload(bool value);
    void setIsDeleteIPAAfterInstalled(bool value);
    void setClientUpdateSetting(int value);
    void setAppUpdateSetting(int value);
    void setIpaSavingPath(const QString &value);
    void setAccount115(const QString &value);
    void setPwd115(const QString &value);
    void setIsAutoContinueUnfinishedTask(bool value);
    void setMaxDownloadingTaskCount(int value);

    QString dataFolder() const { return m_dataFolder; }
    // Reads settings.xml (defaults when there is none). Makes the data folder first; when it
    // cannot be made the user is told and the current directory serves for the whole run.
    void loadSettings();
    void setDefaults();
    // Writes settings.xml all-or-nothing; false when it could not be written (the caller
    // reports it).
    Q_INVOKABLE bool saveSettings();

    // Where the association and autostart options take effect; none (nothing happens) until set.
    void setEffects(SettingsEffects *effects) { m_effects = effects; }
    SettingsEffects *effects() const { return m_effects; }

    // Where downloads go by default: "VUrodereza" in the download folder, then in the home
    // folder, then the data folder; only a folder that exists or can be made.
    // The default download folder, made when `create` is set (else only named).
    static QString defaultSavingPath(bool create = true);

signals:
    void isAutoRunChanged();
    void isAssociateIPAFilesChanged();
    void isMinimizeWhenExitChanged();
    void isNotRemindCloseDialogChanged();
    void isInstallAfterDownloadChanged();
    void isDeleteIPAAfterInstalledChanged();
    void clientUpdateSettingChanged();
    void appUpdateSettingChanged();
    void ipaSavingPathChanged();
    void account115Changed();
    void pwd115Changed();
    void isAutoContinueUnfinishedTaskChanged();
    void maxDownloadingTaskCountChanged();

private slots:
    void handleIsAssociateIPAFilesChanged();
    void handleIsAutoRunChanged();

private:
    void initDataFolder();
    // False when the file could not be read to its end (an XML error, another root).
    bool readSettingsFile(QIODevice *device);

    bool m_isAutoRun = false;
    bool m_isAssociateIPAFiles = false;
    bool m_isMinimizeWhenExit = false;
    bool m_isNotRemindCloseDialog = false;
    bool m_isInstallAfterDownload = true;
    bool m_isDeleteIPAAfterInstalled = false;
    int m_clientUpdateSetting = 1;
    int m_appUpdateSetting = 2;
    QString m_ipaSavingPath;
    QString m_account115;
    QString m_pwd115;
    bool m_isAutoContinueUnfinishedTask = true;
    QString m_dataFolder;
    int m_maxDownloadingTaskCount = 6;
    SettingsEffects *m_effects = nullptr;
};
