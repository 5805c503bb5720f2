#pragma once

#include "downloadedappmodel.h"
#include "downloadmanager.h"
#include "downloadtask.h"
#include "downloadtaskslistmodel.h"
#include "ipainstallinfo.h"
#include "localstoreserver.h"
#include "packageinstalltarget.h"
#include "serviceslot.h"
#include "settings.h"
#include "storetestsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>

// A download folder, the local store and fresh singletons of the manager and the downloaded
// list for each test; the saved lists are removed from the data folder.
struct ManagerFixture
{
    ManagerFixture()
    {
        server.listen();
        folder = dir.filePath(QStringLiteral("VUrodereza"));
        QDir().mkpath(folder);
        Settings *settings = ServiceSlot<Settings>::make();
        settings->setIpaSavingPath(folder);
        settings->setMaxDownloadingTaskCount(6);
        settings->setIsInstallAfterDownload(false);
        settings->setIsAutoContinueUnfinishedTask(false);
        QDir().mkpath(settings->dataFolder());
        removeSavedLists();
        make();
    }
    ~ManagerFixture()
    {
        release();
        removeSavedLists();
    }
    // In the program's order, once the options are set.
    static void make()
    {
        ServiceSlot<DownloadedAppModel>::make();
        ServiceSlot<DownloadWorker>::make();
        ServiceSlot<DownloadManager>::make();
    }
    static void release()
    {
        DownloadManager::releaseInstance();
        DownloadWorker::releaseInstance();
        DownloadedAppModel::releaseInstance();
    }
    // The lists and the record of written files: each test starts as a first start does.
    static void removeSavedLists()
    {
        for (const QString &list :
             {DownloadTasksListModel::fileName(), DownloadedAppModel::fileName(), WrittenFiles::fileName()}) {
            QFile::remove(list);
            for (const QString &aside : keptAside(list))
                QFile::remove(aside);
        }
    }
    // A package of `size` bytes named NAME.ipa, with the store's options.
    QUrl url(const QString &name, const QString &options = QString(), qint64 size = 4096) const
    {
        QString query = QStringLiteral("size=%1&seed=7").arg(size);
        if (!options.isEmpty())
            query += QLatin1Char('&') + options;
        return server.url(QStringLiteral("/file/") + name + QStringLiteral(".ipa?") + query);
    }
    QString folderPath(const QString &name) const { return QDir(folder).filePath(name); }

    LocalStoreServer server;
    QTemporaryDir dir;
    QString folder;
};

// Stands in for the device side: a device that is attached or not, the installed apps, and
// the install queue as a list of what was handed to it.
class TestInstallTarget : public PackageInstallTarget
{
public:
    TestInstallTarget()
        : m_list(ServiceSlot<DownloadedAppModel>::make())
    {
        m_list->setInstallTarget(this);
    }
    ~TestInstallTarget() override
    {
        if (m_list && m_list->installTarget() == this)
            m_list->setInstallTarget(nullptr);
    }
    bool isDeviceConnected() const override { return connected; }
    void enqueueInstall(IPAInstallInfo *info) override
    {
        info->setStatus(PackageWaiting);
        queued.append(info);
    }
    QString installedIdentifiers() const override
    {
        QString text;
        for (const auto &app : installed)
            text += app.first + QLatin1Char(';');
        return text;
    }
    bool installedVersion(const QString &identifier, QString *version) const override
    {
        for (const auto &app : installed) {
            if (app.first == identifier) {
                *version = app.second;
                return true;
            }
        }
        return false;
    }

    bool connected = false;
    QList<QPair<QString, QString>> installed;
    QList<IPAInstallInfo *> queued;

private:
    QPointer<DownloadedAppModel> m_list; // the downloaded list it is set on
};

// Files larger than `bytes` cannot be written while it lives: a disk that fills up mid-write.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_old); }

private:
    rlimit m_old{};
};
