/*
 * Keeps the options in plain members that QML reads and writes through MEMBER properties, so the
 * setters are generated by moc and not written here. Saving is only logged, so a changed value
 * lasts as long as the object does. FakeWindow sets ipaSavingPath by its name as a string, so
 * renaming that property would break the folder chooser without a compile error.
 */
#pragma once

#include "calllog.h"

#include <QObject>

// Stands in for the options object ("settings"), with the defaults of a first start.
class FakeSettings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isAutoRun MEMBER m_isAutoRun NOTIFY isAutoRunChanged)
    Q_PROPERTY(bool isAssociateIPAFiles MEMBER m_isAssociateIPAFiles NOTIFY isAssociateIPAFilesChanged)
    Q_PROPERTY(bool isMinimizeWhenExit MEMBER m_isMinimizeWhenExit NOTIFY isMinimizeWhenExitChanged)
    Q_PROPERTY(bool isNotRemindCloseDialog MEMBER m_isNotRemindCloseDialog NOTIFY isNotRemindCloseDialogChanged)
    Q_PROPERTY(bool isInstallAfterDownload MEMBER m_isInstallAfterDownload NOTIFY isInstallAfterDownloadChanged)
    Q_PROPERTY(
        bool isDeleteIPAAfterInstalled MEMBER m_isDeleteIPAAfterInstalled NOTIFY isDeleteIPAAfterInstalledChanged)
    Q_PROPERTY(int clientUpdateSetting MEMBER m_clientUpdateSetting NOTIFY clientUpdateSettingChanged)
    Q_PROPERTY(int appUpdateSetting MEMBER m_appUpdateSetting NOTIFY appUpdateSettingChanged)
    Q_PROPERTY(QString ipaSavingPath MEMBER m_ipaSavingPath NOTIFY ipaSavingPathChanged)
    Q_PROPERTY(QString account115 MEMBER m_account115 NOTIFY account115Changed)
    Q_PROPERTY(QString pwd115 MEMBER m_pwd115 NOTIFY pwd115Changed)
    Q_PROPERTY(bool isAutoContinueUnfinishedTask MEMBER m_isAutoContinueUnfinishedTask NOTIFY
                   isAutoContinueUnfinishedTaskChanged)
    Q_PROPERTY(int maxDownloadingTaskCount MEMBER m_maxDownloadingTaskCount NOTIFY maxDownloadingTaskCountChanged)
public:
    // The log is held as a bare pointer and not owned, so it has to outlive the calls made here.
    FakeSettings(CallLog *log, QObject *parent = nullptr)
        : QObject(parent)
        , m_log(log)
    {
    }

    Q_INVOKABLE bool saveSettings()
    {
        // The log entry carries no values; a test that wants to know what would be saved reads the
        // properties.
        m_log->record(QStringLiteral("saveSettings"));
        // Success is fixed, so a view's handling of a failed save cannot be reached through this
        // fake.
        return true;
    }

signals:
    // The generated property setters emit these signals, and only when the value differs: writing
    // false to isAutoRun on a fresh object emits nothing.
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

private:
    CallLog *m_log;
    bool m_isAutoRun = false;
    bool m_isAssociateIPAFiles = false;
    bool m_isMinimizeWhenExit = false;
    bool m_isNotRemindCloseDialog = false;
    bool m_isInstallAfterDownload = true;
    bool m_isDeleteIPAAfterInstalled = false;
    int m_clientUpdateSetting = 1;
    int m_appUpdateSetting = 2;
    // Only a string: nothing in this class creates the folder or checks that it exists.
    QString m_ipaSavingPath = QStringLiteral("/tmp/VUrodereza");
    QString m_account115;
    QString m_pwd115;
    bool m_isAutoContinueUnfinishedTask = true;
    int m_maxDownloadingTaskCount = 6;
};
