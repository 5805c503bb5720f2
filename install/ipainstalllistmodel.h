#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QString>

#include "ipainstallinfo.h"

class InstallJob;

template <typename Service>
class ServiceSlot;

// The one way packages reach the device, one at a time. The install list holds the rows of the
// batch installer (packages given by path); the install queue every package waiting for or
// undergoing installation, whatever it came from, its head being the one installed. Records
// belong to their makers; only the ones made from a path here have this model as parent.
// Process-wide singleton on the GUI thread.
class IPAInstallListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int curInstallIndex READ curInstallIndex NOTIFY curInstallIndexChanged)
    Q_PROPERTY(QString curIpaName READ curIpaName NOTIFY curInstallIndexChanged)
    Q_PROPERTY(int curInstallProgress READ curInstallProgress NOTIFY curInstallProgressChanged)
    Q_PROPERTY(int curInstallStatus READ curInstallStatus NOTIFY curInstallStatusChanged)
    Q_PROPERTY(int installingIPACount READ installingIPACount NOTIFY installIPACountChanged)
public:
    enum Roles {
        IpaNameRole = Qt::UserRole + 1,
        IpaProgressRole,
        IpaStatusRole
    };

    static IPAInstallListModel *instance();
    static void releaseInstance();
    // The pause before a package that met a busy device is handed over again (500 ms).
    static void setBusyRetryDelay(int ms);

    int rowCount(const QModelIndex &parent) const override;
    Q_INVOKABLE int rowCount() const { return int(installList.size()); }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int curInstallIndex() const;
    QString curIpaName() const;
    int curInstallProgress() const;
    int curInstallStatus() const;
    int installingIPACount() const { return int(installList.size()); }

    Q_INVOKABLE void startInstall();
    Q_INVOKABLE void AddElement(const QString &element);
    Q_INVOKABLE void AddElement(IPAInstallInfo *info);
    Q_INVOKABLE void clear();
    Q_INVOKABLE bool hasAppInstalling() const { return !installQueue.isEmpty(); }
    Q_INVOKABLE QString getIpaName(int index) const;
    Q_INVOKABLE QString getIpaIcon(int index) const;
    Q_INVOKABLE QString getIpaVersion(int index) const;
    Q_INVOKABLE QString getIpaCategory(int index) const;
    Q_INVOKABLE QString getIpaMiniOS(int index) const;
    Q_INVOKABLE QString getIpaSupportPlatform(int index) const;
    Q_INVOKABLE qint64 getIpaSize(int index) const;

    // Appends a record to the install queue; it starts at once when it is to be installed now
    // and nothing else is queued. Callers come through InstallIntake, which tests the package.
    void enqueueInstall(IPAInstallInfo *info);
    // Hands the queue head to the operation thread (never a second time while it is pending,
    // and only while a device is attached).
    void installNext();
    // True when exactly this path has been added to the install list since the last clear.
    bool containsPath(const QString &path) const;
    // True while the record waits in the install queue or is being installed.
    bool isQueued(IPAInstallInfo *info) const { return installQueue.contains(info); }
    // The record whose install is with the device, or null.
    IPAInstallInfo *installingRecord() const;

public slots:
    void handleDataChanged(IPAInstallInfo *info);
    void handleDevConnChanged(bool connected);

signals:
    void curInstallIndexChanged();
    void installIPACountChanged();
    void curInstallProgressChanged();
    void curInstallStatusChanged();
    // A downloaded package has been installed and is to leave the downloaded list with its file.
    void removeDownloadedPackage(const QString &identifier, const QString &version);
    // The queue has run dry and at least one package reached the device since it last did.
    void installsLanded();

private slots:
    // The reports of each install this model hands to the device, connected to its InstallJob:
    // each acts on the package of the job that sent it, whatever the queue holds meanwhile; a
    // report no install job of this model sent changes nothing.
    void handleInstallStatusChanged(int stage);
    void handleInstallProgressChanged(int percent);
    void handleInstallFinished(int result);
    // Dropped unrun (the device left): no result comes; the package waits to be handed over again.
    void handleInstallDropped();

private:
    friend class ServiceSlot<IPAInstallListModel>;
    IPAInstallListModel();
    ~IPAInstallListModel() override;

    IPAInstallInfo *rowAt(int index) const;
    // The job of the install that is with the device: the queue head's, handed over alone.
    InstallJob *runningJob() const;
    // The install job whose report is being delivered, or null.
    InstallJob *reportingJob() const;
    // A getter's value for a row; the empty value for an index outside the list.
    template <typename T>
    T rowField(int index, T (IPAInstallInfo::*getter)() const) const;
    void deleteInstalledFile(IPAInstallInfo *info);
    // Queues a row added while a batch installs with the batch's rows.
    void joinBatch(IPAInstallInfo *info);

    QList<IPAInstallInfo *> installList;
    QList<IPAInstallInfo *> installQueue;
    QSet<QString> addedPaths;
    // The device as this model has been told of it; nothing is handed over without one.
    bool m_devConnected = false;
    // From "安装" (startInstall) until the installer clears its list: rows added meanwhile are
    // queued as they come.
    bool m_batchStarted = false;
    int m_busyRetries = 0;
    bool m_landedSinceIdle = false;
};
