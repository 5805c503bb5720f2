/*
 * Keeps one row per installed app and runs the uninstalls, updates and store version checks that
 * belong to those rows. The device manager's signals fill the list: rows arrive one by one, then
 * the end of the listing starts a version check on a worker thread, and its reply supplies latest
 * versions and download addresses and sets the data ready. A shared count of uninstalls and
 * updates under way holds back a wanted reload until it reaches 0. Rows, selection flags and
 * identifier lookups have to change together, and a row object may outlive its place in the list
 * while its uninstall runs.
 */
#include "installedappmodel.h"

#include "appiconpipeline.h"
#include "getlatestversionthread.h"
#include "installedappinfo.h"
#include "messagepresenter.h"
#include "mobiledevicemanager.h"
#include "operationthread.h"
#include "serverconfig.h"
#include "serviceslot.h"
#include "versionreply.h"

#include <QMultiHash>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <utility>

InstalledAppModel *InstalledAppModel::instance()
{
    return ServiceSlot<InstalledAppModel>::get();
}

void InstalledAppModel::releaseInstance()
{
    delete instance();
}

InstalledAppModel::InstalledAppModel()
    : getLatestVersionThread(new GetLatestVersionThread(this))
    , m_icons(new AppIconPipeline(this))
{
    connect(getLatestVersionThread, &GetLatestVersionThread::dataReady, this, &InstalledAppModel::handleDataReady);
    // A list loaded while the previous check ran gets its own check once that one has ended.
    connect(getLatestVersionThread, &QThread::finished, this, [this] {
        if (m_recheck) {
            // Cleared before the restart, because startVersionCheck sets it again if the thread
            // still counts as running. Until here it stays set, which lets handleDataReady
            // recognise the old list's reply.
            m_recheck = false;
            startVersionCheck();
        }
    });

    // The manager announces on this thread, one listing of the device in use at a time.
    MobileDeviceManager *manager = ServiceSlot<MobileDeviceManager>::required("InstalledAppModel");
    connect(manager, &MobileDeviceManager::addAppInfo, this, &InstalledAppModel::handleAddAppInfo);
    connect(manager, &MobileDeviceManager::updateAppIcon, this, &InstalledAppModel::handleUpdateAppIcon);
    connect(manager, &MobileDeviceManager::clearInstalledAppModel, this, &InstalledAppModel::handleClear);
    connect(manager, &MobileDeviceManager::appListLoaded, this, &InstalledAppModel::handleAppListLoaded);
    connect(manager, &MobileDeviceManager::getAppSizeFinished, this, &InstalledAppModel::handleGetAppSizeFinished);
}

InstalledAppModel::~InstalledAppModel()
{
    ServiceSlot<InstalledAppModel>::withdraw(this);
    // The check ends first, so that no reply is delivered to a model being destroyed.
    delete getLatestVersionThread;
    getLatestVersionThread = nullptr;
    m_icons->clear();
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
    // Indexes of another model, such as a proxy's, and indexes kept from before a removal, whose
    // row is now past the end, yield an empty value instead of reading out of bounds.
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

bool InstalledAppModel::hasApp(const InstalledAppInfo *app) const
{
    return appList.contains(app);
}

QString InstalledAppModel::iconFolder() const
{
    return m_icons->folder();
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
    // The fields are filled before the row is inserted and before dataChanged is connected, so
    // views get one complete insertion and no change notices for a half-filled row.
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
    // A new identifier starts at 0 and the old value is tested, so only its first row enters the
    // lookup. Adding the same identifier twice gives 0 to 1 with an insert, then 1 to 2 without
    // one.
    if (m_identifierRows[identifier]++ == 0)
        m_firstByIdentifier.insert(identifier, app);
    connect(app, &InstalledAppInfo::dataChanged, this, &InstalledAppModel::handleDataChange);
    connect(app, &InstalledAppInfo::updateFinished, this, &InstalledAppModel::handleUpdateFinished);
    connect(app, &InstalledAppInfo::updateError, this, &InstalledAppModel::handleUpdateFinished);
    connect(app, &InstalledAppInfo::uninstallFinished, this, &InstalledAppModel::handleUninstallFinished);
    connect(app, &InstalledAppInfo::uninstallDropped, this, &InstalledAppModel::handleUninstallDropped);
    m_listed.append(app);
    emit appCountChanged(int(appList.size()));
    appendIdentifier(identifier);
}

void InstalledAppModel::appendIdentifier(const QString &identifier)
{
    m_appIndentCollection += identifier + QLatin1Char(';');
    emit appIndentCollectionChanged(m_appIndentCollection);
}

// Takes the row out of the list, the joined text and the lookups, but does not delete the object;
// removeAll goes on using the pointer afterwards.
void InstalledAppModel::removeApp(int index)
{
    if (index < 0 || index >= appList.size())
        return;
    InstalledAppInfo *app = appList.at(index);
    const QString identifier = app->indentifier();
    // With "a.b;c.d;" and "a.b" leaving, 3 + 1 characters are cut and "c.d;" remains.
    if (index == 0) {
        // The common case (the list emptied from the top) needs no rebuild.
        m_appIndentCollection.remove(0, identifier.size() + 1);
    } else {
        // Rebuilt by row instead of searched by text, because a search for "a;" would also hit the
        // end of "x.a;" and could not tell duplicates apart.
        QString text;
        for (int i = 0; i < appList.size(); ++i) {
            if (i != index)
                text += appList.at(i)->indentifier() + QLatin1Char(';');
        }
        m_appIndentCollection = text;
    }
    // The lookup must keep naming the first remaining row. With rows a, b, a, removing row 0
    // lowers the count for a from 2 to 1 and the search from row 1 on finds row 2; removing row 2
    // instead leaves the entry as it is.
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
    // Receivers run while the row is still in appList: the text and the lookup are already without
    // it, appCount is not.
    emit appIndentCollectionChanged(m_appIndentCollection);

    beginRemoveRows(QModelIndex(), index, index);
    appList.removeAt(index);
    selectedList.removeAt(index);
    endRemoveRows();
    // The place is set to null, not removed, so later places keep their numbers: after B leaves A,
    // B, C, an icon for place 2 still reaches C. During removeAll m_listed is already empty and
    // nothing is found.
    const qsizetype listed = m_listed.indexOf(app);
    if (listed >= 0)
        m_listed[listed] = nullptr;
    emit appCountChanged(int(appList.size()));
}

void InstalledAppModel::removeAll()
{
    m_listed.clear();
    while (!appList.isEmpty()) {
        InstalledAppInfo *app = appList.first();
        removeApp(0);
        // Taken out before the row can be deleted, so that a new row at the same address is not
        // mistaken for one with a counted update.
        m_countedUpdates.remove(app);
        m_icons->forgetRow(app);
        // A row whose uninstall is under way lives until that uninstall reports its end here.
        if (isUninstalling(app)) {
            // The two uninstall signals stay connected, because their handlers are what deletes
            // this row once no command of it is pending.
            disconnect(app, &InstalledAppInfo::dataChanged, this, nullptr);
            disconnect(app, &InstalledAppInfo::updateFinished, this, nullptr);
            disconnect(app, &InstalledAppInfo::updateError, this, nullptr);
        } else {
            delete app;
        }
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
    // A surviving row that does report later is then not found in the set, so it takes nothing off
    // the count of newer work.
    m_countedUninstalls.clear();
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
    // Each change made here ends in reloadWhenIdle, so the report that brings the count to 0 also
    // starts a reload that was waiting.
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
    // Counted, remembered and marked before it is queued, so that the operation's report finds the
    // row in the set and a second call is turned away by the status.
    changeBusyCount(+1);
    m_countedUninstalls.insert(app);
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
        // Unticked so that the next call does not take the row again; update() leaves the ticks
        // alone.
        selectedList[i] = false;
        uninstall(i);
    }
    return any;
}

bool InstalledAppModel::isUninstalling(const InstalledAppInfo *app)
{
    // Status alone is not enough, since the end handlers set it to idle even when another command
    // of the row is still pending.
    return app->uninstallStatus() == InstalledAppInfo::Uninstalling || app->hasPendingCommand();
}

InstalledAppInfo *InstalledAppModel::reportingRow() const
{
    // sender() is set only while a slot runs in answer to a signal, so a handler called directly
    // gets null and returns without effect.
    return qobject_cast<InstalledAppInfo *>(sender());
}

void InstalledAppModel::handleUninstallFinished(const QString &, int result)
{
    InstalledAppInfo *app = reportingRow();
    if (!app)
        return;
    // False when handleClear has emptied the set and zeroed the count meanwhile; subtracting then
    // would take off another row's entry.
    const bool counted = m_countedUninstalls.remove(app);
    const int row = int(appList.indexOf(app));
    app->setUninstallStatus(InstalledAppInfo::UninstallIdle);
    if (row < 0) {
        // The row left the list while its uninstall ran (a reload). The listing that replaced
        // it may have been read before the app left the device: it is read again.
        if (!app->hasPendingCommand())
            app->deleteLater();
        if (result == 0)
            m_reloadWanted = true;
    } else if (result == 0) {
        removeApp(row);
    }
    if (counted)
        changeBusyCount(-1);
    else
        reloadWhenIdle();
    if (result != 0)
        showMessageBox(QStringLiteral("卸载"), QStringLiteral("应用卸载失败！"), 0);
}

// Unlike a failed end, this shows no message box. The row stays listed, or is deleted later if a
// reload has already taken it out and no command is pending.
void InstalledAppModel::handleUninstallDropped()
{
    InstalledAppInfo *app = reportingRow();
    if (!app)
        return;
    const bool counted = m_countedUninstalls.remove(app);
    app->setUninstallStatus(InstalledAppInfo::UninstallIdle);
    if (!appList.contains(app) && !app->hasPendingCommand())
        app->deleteLater();
    if (counted)
        changeBusyCount(-1);
}

void InstalledAppModel::update(int index)
{
    InstalledAppInfo *app = appAt(index);
    if (!app
        || (app->status() != InstalledAppInfo::VersionOutdated
            && app->status() != InstalledAppInfo::VersionUpdateFailed))
        return;
    // Raised before the start and taken back if none was made or the row is already counted: from
    // 0, a refused start goes to 1 and back to 0, while a good one stays at 1.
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

void InstalledAppModel::handleUpdateFinished(const QString &, int result)
{
    InstalledAppInfo *app = reportingRow();
    if (!app)
        return;
    if (result != 0) {
        app->setStatus(InstalledAppInfo::VersionUpdateFailed);
    } else {
        app->setStatus(InstalledAppInfo::VersionCurrent);
        // The version is taken from the store's earlier answer, so the row shows it without a new
        // listing.
        app->setVersion(app->latestVer());
    }
    // A failed update may report its end twice (its package's status, then its road).
    if (m_countedUpdates.remove(app))
        changeBusyCount(-1);
}

// ---- Reload

void InstalledAppModel::refresh()
{
    // One owner queues listings: the device manager, which refuses while one waits its turn.
    if (!MobileDeviceManager::instance()->reloadInstalledApps())
        return;
    // Reached only when the manager has accepted, so a refused refresh keeps the present rows.
    // Reloading is announced before the rows go, which tells listeners that the identifier text is
    // incomplete for now.
    setDataReady(false);
    setReloading(true);
    removeAll();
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
        // Asked again because something may have happened in between: a new uninstall or update, a
        // handleClear that dropped the wish, or an earlier timer that already served it.
        if (!m_reloadWanted || busyCount > 0)
            return;
        // Left set, it would make handleDataReady report the new list as not ready.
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
    // The listing reads the apps' sizes itself; the store's versions are asked for here.
    setReloading(false);
    // An empty list is checked as well, because only the handling of a reply sets the data ready.
    startVersionCheck();
}

void InstalledAppModel::startVersionCheck()
{
    if (getLatestVersionThread->isRunning()) {
        // start() does nothing on a thread that is still running, so the wish is noted and served
        // by the finished handler.
        m_recheck = true;
        return;
    }
    // Form-encoded: bundle identifiers pass unchanged, anything else cannot break the form.
    QByteArray body = QByteArrayLiteral("BundleId=");
    // Each identifier is encoded before its separator is added, which stays a plain ";". "com.a"
    // and "b&c" give "BundleId=com.a;b%26c;", and "~", which would pass by default, is forced to
    // "%7E".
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
    // Versions and addresses go in before the ready signal, so a receiver finds them in the rows.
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
        // An id of "1&x=2" gives the query "id=1%26x%3D2&client=pc", and FullyEncoded below keeps
        // those escapes in the text.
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
    // Several rows may share an identifier and each gets the size, whereas applyVersionReply fills
    // only the last of them.
    QMultiHash<QString, InstalledAppInfo *> rows;
    for (InstalledAppInfo *app : std::as_const(appList)) {
        // Without this test a record lacking an identifier would set its size on each row lacking
        // one.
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

void InstalledAppModel::handleUpdateAppIcon(int index, const QByteArray &icon)
{
    // value() gives null for a place beyond the listing or one whose row has left, so setIcon is
    // also called with a null row.
    m_icons->setIcon(m_listed.value(index, nullptr), icon);
}

void InstalledAppModel::clearIconDir()
{
    m_icons->clear();
}
