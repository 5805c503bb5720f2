#include "installedappmodel.h"

#include "apppaths.h"
#include "cgbipngconverter.h"
#include "getlatestversionthread.h"
#include "installedappinfo.h"
#include "messagepresenter.h"
#include "mobiledevicemanager.h"
#include "operationthread.h"
#include "refreshoperation.h"
#include "serverconfig.h"
#include "versionreply.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMultiHash>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

namespace {

InstalledAppModel *g_instance = nullptr;

// The cached icon's address when no icon could be written.
const QString kNoIcon = QStringLiteral("file:///");

// Icons from the device thread are handed to this thread at most this often (one display
// frame), each hand-over with every icon that arrived since the last: the device thread then
// wakes this thread once per batch instead of once per icon.
constexpr std::chrono::milliseconds kIconBatchTime(16);

} // namespace

InstalledAppModel *InstalledAppModel::instance()
{
    if (!g_instance)
        g_instance = new InstalledAppModel;
    return g_instance;
}

void InstalledAppModel::releaseInstance()
{
    delete g_instance;
    g_instance = nullptr;
}

InstalledAppModel::InstalledAppModel()
    : getLatestVersionThread(new GetLatestVersionThread(this))
{
    connect(getLatestVersionThread, &GetLatestVersionThread::dataReady, this, &InstalledAppModel::handleDataReady);
    // A list loaded while the previous check ran gets its own check once that one has ended.
    connect(getLatestVersionThread, &QThread::finished, this, [this] {
        if (m_recheck) {
            m_recheck = false;
            startVersionCheck();
        }
    });
    initIconDir();

    MobileDeviceManager *manager = MobileDeviceManager::instance();
    // Icons from the device thread are handed over in batches (see iconArrived). Every other
    // signal of the manager sends the icons that arrived before it first, so that the model
    // still sees everything in the order the manager sent it: these run on the sending thread,
    // before the signal's own hand-over is queued (slots run in the order they were connected).
    auto sendIconsFirst = [this] {
        if (QThread::currentThread() != thread())
            sendArrivingIcons();
    };
    connect(
        manager, &MobileDeviceManager::addAppInfo, this,
        [this, sendIconsFirst] {
            sendIconsFirst();
            m_rowsAnnounced.fetch_add(1, std::memory_order_relaxed);
        },
        Qt::DirectConnection);
    connect(manager, &MobileDeviceManager::addAppInfo, this, &InstalledAppModel::handleAddAppInfo);
    connect(manager, &MobileDeviceManager::appListLoaded, this, sendIconsFirst, Qt::DirectConnection);
    connect(manager, &MobileDeviceManager::appListLoaded, this, &InstalledAppModel::handleAppListLoaded);
    // An icon from the device thread is written off the GUI thread; one emitted on this thread
    // is handled at once.
    connect(
        manager, &MobileDeviceManager::updateAppIcon, this,
        [this](int index, const QByteArray &icon) {
            if (QThread::currentThread() == thread())
                handleUpdateAppIcon(index, icon);
            else
                iconArrived(index, icon);
        },
        Qt::DirectConnection);
    m_iconWriter.setMaxThreadCount(1);
    m_iconWriter.setObjectName(QStringLiteral("IconWriter"));
    connect(manager, &MobileDeviceManager::updateAppSize, this, sendIconsFirst, Qt::DirectConnection);
    connect(
        manager, &MobileDeviceManager::clearInstalledAppModel, this,
        [this, sendIconsFirst] {
            sendIconsFirst();
            m_rowsAnnounced.store(0, std::memory_order_relaxed);
        },
        Qt::DirectConnection);
    connect(manager, &MobileDeviceManager::clearInstalledAppModel, this, &InstalledAppModel::handleClear);
    connect(manager, &MobileDeviceManager::getAppSizeFinished, this, sendIconsFirst, Qt::DirectConnection);
    connect(manager, &MobileDeviceManager::getAppSizeFinished, this, &InstalledAppModel::handleGetAppSizeFinished);
    connect(manager, &MobileDeviceManager::uninstallFinished, this, sendIconsFirst, Qt::DirectConnection);
    connect(manager, &MobileDeviceManager::uninstallFinished, this, &InstalledAppModel::handleUninstallFinished);
    connect(manager, &MobileDeviceManager::updateFinished, this, sendIconsFirst, Qt::DirectConnection);
    connect(manager, &MobileDeviceManager::updateFinished, this, &InstalledAppModel::handleUpdateFinished);
}

InstalledAppModel::~InstalledAppModel()
{
    // The check ends first, so that no reply is delivered to a model being destroyed.
    delete getLatestVersionThread;
    getLatestVersionThread = nullptr;
    // The operation thread has stopped by now: nothing runs these any more.
    delete refreshOperation;
    delete appSizeOperation;
    clearIconDir();
}

int InstalledAppModel::rowCount(const QModelIndex &) const
{
    return int(appList.size());
}

QHash<int, QByteArray> InstalledAppModel::roleNames() const
{
    return {
        {NameRole, "name"},
        {AppSizeRole, "appSize"},
        {AppIconRole, "appIcon"},
        {AppCurVerRole, "appCurVer"},
        {AppLatestVerRole, "appLatestVer"},
        {AppIndentifierRole, "appIndentifier"},
        {StatusRole, "status"},
        {UpdateStatusRole, "updateStatus"},
        {UninstallStatusRole, "uninstallStatus"},
        {IsSelectedRole, "isSelected"},
    };
}

QVariant InstalledAppModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.model() != this || index.column() != 0 || index.row() >= appList.size())
        return {};
    const InstalledAppInfo *app = appList.at(index.row());
    switch (role) {
    case NameRole:
        if (!app->displayName().isEmpty())
            return app->displayName();
        if (!app->name().isEmpty())
            return app->name();
        return QStringLiteral("未知应用");
    case AppSizeRole:
        return app->appSize();
    case AppIconRole:
        return app->icon();
    case AppCurVerRole:
        return app->version();
    case AppLatestVerRole:
        return app->latestVer();
    case AppIndentifierRole:
        return app->indentifier();
    case StatusRole:
        return app->status();
    case UpdateStatusRole:
        return app->updateStatus();
    case UninstallStatusRole:
        return app->uninstallStatus();
    case IsSelectedRole:
        return selectedList.at(index.row());
    default:
        return {};
    }
}

InstalledAppInfo *InstalledAppModel::appAt(int index) const
{
    return index >= 0 && index < appList.size() ? appList.at(index) : nullptr;
}

InstalledAppInfo *InstalledAppModel::findByIdentifier(const QString &identifier) const
{
    return m_firstByIdentifier.value(identifier, nullptr);
}

// ---- Rows

void InstalledAppModel::handleAddAppInfo(const QString &indent, const QString &ver, const QString &name,
                                         const QString &displayName, const QString &path)
{
    addAppInfo(indent, ver, name, displayName, path);
}

void InstalledAppModel::setUpdateSource(AppUpdateSource *source)
{
    m_updateSource = source;
    for (InstalledAppInfo *app : std::as_const(appList))
        app->setUpdateSource(source);
}

void InstalledAppModel::addAppInfo(const QString &identifier, const QString &version, const QString &name,
                                   const QString &displayName, const QString &path)
{
    auto *app = new InstalledAppInfo(this);
    app->setUpdateSource(m_updateSource);
    app->setIndentifier(identifier);
    app->setName(name);
    app->setVersion(version);
    app->setDisplayName(displayName);
    app->setPath(path);

    const int row = int(appList.size());
    beginInsertRows(QModelIndex(), row, row);
    appList.append(app);
    selectedList.append(false);
    endInsertRows();
    if (m_identifierRows[identifier]++ == 0)
        m_firstByIdentifier.insert(identifier, app);
    connect(app, &InstalledAppInfo::dataChanged, this, &InstalledAppModel::handleDataChange);
    connect(app, &InstalledAppInfo::updateError, this, &InstalledAppModel::handleUpdateFinished);
    connect(app, &InstalledAppInfo::updateInstalled, this,
            [this](const QString &identifier) { handleUpdateFinished(identifier, 0); });
    rowsCountChanged();
    appendIdentifier(identifier);
}

void InstalledAppModel::appendIdentifier(const QString &identifier)
{
    m_appIndentCollection += identifier + QLatin1Char(';');
    emit appIndentCollectionChanged(m_appIndentCollection);
}

void InstalledAppModel::rowsCountChanged()
{
    // The device manager reads the count on the operation thread.
    MobileDeviceManager::instance()->setInstalledAppRowCount(int(appList.size()));
    emit appCountChanged(int(appList.size()));
}

void InstalledAppModel::removeApp(int index)
{
    if (index < 0 || index >= appList.size())
        return;
    InstalledAppInfo *app = appList.at(index);
    const QString identifier = app->indentifier();
    if (index == 0) {
        // The common case (the list emptied from the top) needs no rebuild.
        m_appIndentCollection.remove(0, identifier.size() + 1);
    } else {
        QString text;
        for (int i = 0; i < appList.size(); ++i) {
            if (i != index)
                text += appList.at(i)->indentifier() + QLatin1Char(';');
        }
        m_appIndentCollection = text;
    }
    if (--m_identifierRows[identifier] <= 0) {
        m_identifierRows.remove(identifier);
        m_firstByIdentifier.remove(identifier);
    } else if (m_firstByIdentifier.value(identifier) == app) {
        for (int i = index + 1; i < appList.size(); ++i) {
            if (appList.at(i)->indentifier() == identifier) {
                m_firstByIdentifier.insert(identifier, appList.at(i));
                break;
            }
        }
    }
    emit appIndentCollectionChanged(m_appIndentCollection);

    beginRemoveRows(QModelIndex(), index, index);
    appList.removeAt(index);
    selectedList.removeAt(index);
    endRemoveRows();
    rowsCountChanged();
}

void InstalledAppModel::removeAll()
{
    while (!appList.isEmpty()) {
        InstalledAppInfo *app = appList.first();
        removeApp(0);
        m_countedUpdates.remove(app);
        if (!app->icon().isEmpty() && app->icon() != kNoIcon) {
            const QString file = QUrl(app->icon()).toLocalFile();
            if (m_iconFiles.remove(file))
                QFile::remove(file);
        }
        // A row still queued on the operation thread stays alive until the model goes.
        if (!app->hasPendingCommand())
            delete app;
        else
            disconnect(app, nullptr, this, nullptr);
    }
}

void InstalledAppModel::handleDataChange(InstalledAppInfo *app)
{
    const int row = int(appList.indexOf(app));
    if (row >= 0)
        emit dataChanged(index(row), index(row));
}

void InstalledAppModel::handleClear()
{
    // With the device still there a listing follows (the device's own reload); without, the
    // list stays empty.
    setReloading(MobileDeviceManager::instance()->isDevConnected());
    removeAll();
    // Work under way on the device that left never reports its end.
    m_countedUpdates.clear();
    m_reloadWanted = false;
    if (busyCount != 0) {
        busyCount = 0;
        emit refreshEnabledChanged();
    }
    setDataReady(false);
}

// ---- Selection

void InstalledAppModel::setSelected(int index, bool isSelected)
{
    if (index < 0 || index >= selectedList.size())
        return;
    selectedList[index] = isSelected;
    emit dataChanged(this->index(index), this->index(index));
}

void InstalledAppModel::selectAll(bool toggle)
{
    for (int i = 0; i < selectedList.size(); ++i) {
        selectedList[i] = toggle;
        emit dataChanged(index(i), index(i));
    }
}

bool InstalledAppModel::isSelectAll() const
{
    return !selectedList.isEmpty() && !selectedList.contains(false);
}

// ---- Uninstall and update

void InstalledAppModel::changeBusyCount(int delta)
{
    busyCount = std::max(0, busyCount + delta);
    emit refreshEnabledChanged();
    reloadWhenIdle();
}

void InstalledAppModel::uninstall(int index)
{
    InstalledAppInfo *app = appAt(index);
    // A row already on its way off the device is not queued a second time.
    if (!app || app->uninstallStatus() == InstalledAppInfo::Uninstalling)
        return;
    changeBusyCount(+1);
    app->setUninstallStatus(InstalledAppInfo::Uninstalling);
    app->addCommand(KindUninstall, Operation::PriorityHigh);
    OperationThread::instance()->addOperation(app);
}

bool InstalledAppModel::uninstall()
{
    bool any = false;
    for (int i = 0; i < selectedList.size(); ++i) {
        if (!selectedList.at(i))
            continue;
        any = true;
        selectedList[i] = false;
        uninstall(i);
    }
    return any;
}

void InstalledAppModel::handleUninstallFinished(const QString &identifier, int result)
{
    // The row that is being uninstalled, when two rows share the identifier.
    int row = -1;
    for (int i = 0; i < appList.size(); ++i) {
        if (appList.at(i)->indentifier() != identifier)
            continue;
        if (row < 0 || appList.at(i)->uninstallStatus() == InstalledAppInfo::Uninstalling) {
            row = i;
            if (appList.at(i)->uninstallStatus() == InstalledAppInfo::Uninstalling)
                break;
        }
    }
    if (row >= 0) {
        appList.at(row)->setUninstallStatus(InstalledAppInfo::UninstallIdle);
        if (result == 0)
            removeApp(row);
    }
    changeBusyCount(-1);
    if (row >= 0 && result != 0)
        showMessageBox(QStringLiteral("卸载"), QStringLiteral("应用卸载失败！"), 0);
}

void InstalledAppModel::update(int index)
{
    InstalledAppInfo *app = appAt(index);
    if (!app
        || (app->status() != InstalledAppInfo::VersionOutdated
            && app->status() != InstalledAppInfo::VersionUpdateFailed))
        return;
    changeBusyCount(+1);
    // A row whose earlier update has not reported its end yet is counted once.
    bool counted = false;
    if (app->startUpdate() && !m_countedUpdates.contains(app)) {
        m_countedUpdates.insert(app);
        counted = true;
    }
    if (!counted)
        changeBusyCount(-1);
}

bool InstalledAppModel::update()
{
    bool any = false;
    for (int i = 0; i < selectedList.size(); ++i) {
        if (selectedList.at(i)) {
            any = true;
            update(i);
        }
    }
    return any;
}

void InstalledAppModel::handleUpdateFinished(const QString &identifier, int result)
{
    InstalledAppInfo *app = findByIdentifier(identifier);
    if (!app)
        return;
    if (result != 0) {
        app->setStatus(InstalledAppInfo::VersionUpdateFailed);
    } else {
        app->setStatus(InstalledAppInfo::VersionCurrent);
        app->setVersion(app->latestVer());
    }
    // A failed install reports its end twice (the row's error, then the device's result).
    if (m_countedUpdates.remove(app))
        changeBusyCount(-1);
}

// ---- Reload

void InstalledAppModel::refresh()
{
    if (!refreshOperation)
        refreshOperation = new RefreshOperation;
    if (refreshOperation->hasPendingCommand())
        return;
    setDataReady(false);
    setReloading(true);
    removeAll();
    refreshOperation->addCommand(KindInstalledApps, Operation::PriorityHigh);
    OperationThread::instance()->addOperation(refreshOperation);
}

void InstalledAppModel::handleInstallsLanded()
{
    if (!MobileDeviceManager::instance()->isDevConnected())
        return;
    m_reloadWanted = true;
    // Not ready from now on: a new listing is on its way.
    setDataReady(false);
    reloadWhenIdle();
}

void InstalledAppModel::reloadWhenIdle()
{
    if (!m_reloadWanted || busyCount > 0)
        return;
    // Later: the row whose end report brought the count to 0 may still be in its signal.
    QTimer::singleShot(0, this, [this] {
        if (!m_reloadWanted || busyCount > 0)
            return;
        m_reloadWanted = false;
        if (MobileDeviceManager::instance()->isDevConnected())
            refresh();
    });
}

void InstalledAppModel::setDataReady(bool ready)
{
    m_isDataReady = ready;
    emit isDataReadyChanged();
}

void InstalledAppModel::setReloading(bool reloading)
{
    if (reloading == m_reloading)
        return;
    m_reloading = reloading;
    emit appListReloadingChanged(m_reloading);
}

// ---- After a listing: sizes and the store's versions

void InstalledAppModel::handleAppListLoaded()
{
    setReloading(false);
    if (!appSizeOperation)
        appSizeOperation = new RefreshOperation;
    appSizeOperation->addCommand(KindGetSize, Operation::PriorityLow);
    OperationThread::instance()->addOperation(appSizeOperation);
    startVersionCheck();
}

void InstalledAppModel::startVersionCheck()
{
    if (getLatestVersionThread->isRunning()) {
        m_recheck = true;
        return;
    }
    // Form-encoded: bundle identifiers pass unchanged, anything else cannot break the form.
    QByteArray body = QByteArrayLiteral("BundleId=");
    for (const InstalledAppInfo *app : std::as_const(appList))
        body += app->indentifier().toUtf8().toPercentEncoding(QByteArray(), "~") + ';';
    getLatestVersionThread->setPostData(body);
    getLatestVersionThread->start();
}

void InstalledAppModel::handleDataReady(const QByteArray &data)
{
    // The reply of a check made for a list that has been replaced since.
    if (m_recheck)
        return;
    applyVersionReply(data);
    // A reload that waits for busy rows makes this reply an old list's too.
    setDataReady(!m_reloadWanted);
}

void InstalledAppModel::applyVersionReply(const QByteArray &data)
{
    if (appList.isEmpty())
        return;
    QHash<QString, InstalledAppInfo *> rows; // the later row wins
    for (InstalledAppInfo *app : std::as_const(appList))
        rows.insert(app->indentifier(), app);

    const QUrl directDownload = ServerConfig::storeAddress(QStringLiteral("/DirectDownload.aspx"));
    for (const LatestVersion &latest : parseVersionReply(data)) {
        InstalledAppInfo *app = rows.value(latest.bundleId, nullptr);
        if (!app)
            continue;
        app->setLatestVer(latest.version);
        // The store's id goes into the address encoded, so it cannot add parameters.
        QUrl address = directDownload;
        address.setQuery(QStringLiteral("id=") + QString::fromLatin1(QUrl::toPercentEncoding(latest.id))
                         + QStringLiteral("&client=pc"));
        app->setDownloadUrl(address.toString(QUrl::FullyEncoded));
    }
}

// ---- Sizes

void InstalledAppModel::handleGetAppSizeFinished(const AppDiskUsageList &sizes, int result)
{
    if (result != 0)
        return;
    QMultiHash<QString, InstalledAppInfo *> rows;
    for (InstalledAppInfo *app : std::as_const(appList)) {
        if (!app->indentifier().isEmpty())
            rows.insert(app->indentifier(), app);
    }
    for (const AppDiskUsage &record : sizes) {
        const auto range = rows.equal_range(record.identifier);
        for (auto it = range.first; it != range.second; ++it)
            it.value()->setAppSize(record.appSize);
    }
}

// ---- Icons

void InstalledAppModel::initIconDir()
{
    iconDir.setPath(AppPaths::cacheFolder(QStringLiteral("InstalledAppImages")));
    iconDir.mkpath(QStringLiteral("."));
}

namespace {

// Safe on any thread.
bool writeIconFile(const QString &path, QByteArray png)
{
    // An icon in the iOS form of PNG is stored as a standard one, which the views can read;
    // anything else is stored as it came.
    QByteArray standard;
    if (CgbiPngConverter().convertData(png, &standard) == CgbiPngConverter::NoError)
        png = standard;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(png) == png.size() && file.flush();
}

} // namespace

QString InstalledAppModel::newIconPath(const InstalledAppInfo *app)
{
    // Named after the identifier, never the device-supplied app name; a new name per write,
    // so that a view never shows a cached image of an earlier load.
    const QByteArray hash = QCryptographicHash::hash(app->indentifier().toUtf8(), QCryptographicHash::Sha1).toHex();
    return iconDir.filePath(QString::fromLatin1(hash) + QLatin1Char('-') + QString::number(++m_iconGeneration)
                            + QStringLiteral(".png"));
}

void InstalledAppModel::setRowIcon(InstalledAppInfo *app, const QString &url)
{
    const QString previous = QUrl(app->icon()).toLocalFile();
    app->setIcon(url);
    if (!previous.isEmpty() && m_iconFiles.remove(previous))
        QFile::remove(previous);
}

void InstalledAppModel::handleUpdateAppIcon(int index, const QByteArray &icon)
{
    InstalledAppInfo *app = appAt(index);
    if (!app)
        return;
    QString url = kNoIcon;
    if (!icon.isEmpty()) {
        const QString path = newIconPath(app);
        m_iconFiles.insert(path);
        if (writeIconFile(path, icon))
            url = QUrl::fromLocalFile(path).toString();
    }
    setRowIcon(app, url);
}

// Sending thread. An icon waits for the next hand-over unless the last one is a frame ago or
// this is the last row's icon; any other signal of the manager sends it first as well.
void InstalledAppModel::iconArrived(int index, const QByteArray &bytes)
{
    std::lock_guard<std::mutex> lock(m_arrivingLock);
    m_arrivingIcons.push_back({index, bytes});
    const auto now = std::chrono::steady_clock::now();
    if (index >= m_rowsAnnounced.load(std::memory_order_relaxed) - 1 || now - m_lastIconHandOver >= kIconBatchTime)
        handOverArrivingIcons(now);
}

// Sending thread.
void InstalledAppModel::sendArrivingIcons()
{
    std::lock_guard<std::mutex> lock(m_arrivingLock);
    if (!m_arrivingIcons.empty())
        handOverArrivingIcons(std::chrono::steady_clock::now());
}

// Under m_arrivingLock, so that hand-overs are queued in the order the icons arrived.
void InstalledAppModel::handOverArrivingIcons(std::chrono::steady_clock::time_point now)
{
    auto batch = std::make_shared<IconBatch>();
    batch->swap(m_arrivingIcons);
    m_lastIconHandOver = now;
    QMetaObject::invokeMethod(
        this, [this, batch] { writeIconsLater(*batch); }, Qt::QueuedConnection);
}

void InstalledAppModel::writeIconsLater(IconBatch &batch)
{
    struct Job
    {
        QPointer<InstalledAppInfo> row;
        QString path;
        QByteArray bytes;
        bool written;
    };
    auto jobs = std::make_shared<std::vector<Job>>();
    for (ArrivingIcon &icon : batch) {
        const QByteArray bytes = std::exchange(icon.bytes, QByteArray());
        InstalledAppInfo *app = appAt(icon.index);
        if (!app)
            continue;
        if (bytes.isEmpty()) {
            setRowIcon(app, kNoIcon);
            continue;
        }
        const QString path = newIconPath(app);
        m_iconFiles.insert(path);
        jobs->push_back({QPointer<InstalledAppInfo>(app), path, bytes, false});
    }
    if (jobs->empty())
        return;
    // One write task and one report back per batch.
    m_iconWriter.start([this, jobs] {
        for (Job &job : *jobs) {
            job.written = writeIconFile(job.path, std::exchange(job.bytes, QByteArray()));
        }
        QMetaObject::invokeMethod(
            this,
            [this, jobs] {
                for (const Job &job : *jobs) {
                    // The row may have gone with a reload meanwhile; its file goes too.
                    if (!job.row || !appList.contains(job.row.data())) {
                        if (m_iconFiles.remove(job.path))
                            QFile::remove(job.path);
                        continue;
                    }
                    setRowIcon(job.row.data(), job.written ? QUrl::fromLocalFile(job.path).toString() : kNoIcon);
                }
            },
            Qt::QueuedConnection);
    });
}

void InstalledAppModel::clearIconDir()
{
    m_iconWriter.waitForDone();
    // Only the files this model wrote; the folder goes when nothing else is left in it.
    for (const QString &file : std::as_const(m_iconFiles))
        QFile::remove(file);
    m_iconFiles.clear();
    const QString name = iconDir.dirName();
    QDir parent = iconDir;
    if (parent.cdUp())
        parent.rmdir(name);
}
