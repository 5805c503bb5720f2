/*
 * Keeps the downloaded packages as the rows of a list model, with a selection that runs parallel
 * to the rows, and mirrors them in an XML file. Adding or removing a row emits appCountChanged,
 * and the handler of that signal writes the whole list, except while load() is filling it. A row's
 * status is worked out again from what the install target reports, but a row in the install queue
 * is left alone. Records handed to addAppWhenLoaded() before load() has run wait in a second list
 * and are added at its end. Deleting a row also asks DownloadFolders to delete its file.
 */
#include "downloadedappmodel.h"

#include "atomicfile.h"
#include "damagedstate.h"
#include "downloadfolders.h"
#include "earlierfiles.h"
#include "installintake.h"
#include "ipainstallinfo.h"
#include "messagepresenter.h"
#include "packageinstalltarget.h"
#include "savedlist.h"
#include "savedtext.h"
#include "serviceslot.h"
#include "settings.h"
#include "storelogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

// The statuses a saved row keeps (queue states are written in their lasting form).
bool isKnownStatus(int status)
{
    return status == PackageReady || status == PackageDamaged || status == PackageInstalled || status == PackageFailed;
}
}

DownloadedAppModel *DownloadedAppModel::instance()
{
    return ServiceSlot<DownloadedAppModel>::get();
}

void DownloadedAppModel::releaseInstance()
{
    // The destructor withdraws the object from its slot. Where the slot holds none and gives null,
    // the delete does nothing.
    delete instance();
}

DownloadedAppModel::DownloadedAppModel()
{
    // The model listens to its own signal, so each emit of appCountChanged writes the file before
    // the emit returns.
    connect(this, &DownloadedAppModel::appCountChanged, this, &DownloadedAppModel::handleAppCountChanged);
}

DownloadedAppModel::~DownloadedAppModel()
{
    ServiceSlot<DownloadedAppModel>::withdraw(this);
    // Records made elsewhere outlive the list: they must not call back into it.
    for (IPAInstallInfo *info : std::as_const(m_apps))
        disconnect(info, nullptr, this, nullptr);
}

QString DownloadedAppModel::fileName()
{
    return QDir(Settings::instance()->dataFolder()).filePath(QStringLiteral("DownloadedAppInfos.xml"));
}

int DownloadedAppModel::rowCount(const QModelIndex &) const
{
    return int(m_apps.size());
}

QHash<int, QByteArray> DownloadedAppModel::roleNames() const
{
    return {
        {NameRole, "name"},         {AppSizeRole, "appSize"},       {AppIconRole, "appIcon"},
        {CategoryRole, "category"}, {AppVersionRole, "appVersion"}, {AppAutherRole, "appAuther"},
        {ProgressRole, "progress"}, {StatusRole, "status"},         {IsSelectedRole, "isSelected"},
    };
}

IPAInstallInfo *DownloadedAppModel::appAt(int index) const
{
    // Null for an index out of range, negative ones included; data(), Install() and removeAppAt()
    // rely on this as their range check.
    return index >= 0 && index < m_apps.size() ? m_apps.at(index) : nullptr;
}

QVariant DownloadedAppModel::data(const QModelIndex &index, int role) const
{
    const IPAInstallInfo *info = index.isValid() ? appAt(index.row()) : nullptr;
    if (!info)
        return QVariant();
    switch (role) {
    case NameRole:
        return info->ipaName();
    case AppSizeRole:
        return info->size();
    case AppIconRole:
        return info->icon();
    case CategoryRole:
        return info->category();
    case AppVersionRole:
        return info->version();
    case AppAutherRole:
        return info->author();
    case ProgressRole:
        return info->progress();
    case StatusRole:
        return info->status();
    case IsSelectedRole:
        // The selection belongs to the row, not to the record, so it is looked up by row number.
        return m_selection.isSelected(index.row());
    default:
        return QVariant();
    }
}

bool DownloadedAppModel::isInInstallQueue(const IPAInstallInfo *info)
{
    const int status = info->status();
    return status == PackageWaiting || status == PackageUploading || status == PackageInstalling;
}

void DownloadedAppModel::showInQueueMessage()
{
    showMessageBox(QStringLiteral("下载"), QStringLiteral("无法删除安装队列中的应用。请稍后再试！"), 0);
}

void DownloadedAppModel::updateInstalledState(IPAInstallInfo *info, const QString &collection)
{
    // A package waiting for or undergoing its install keeps that status.
    if (isInInstallQueue(info))
        return;
    // A record whose identifier is not in the collection becomes PackageReady. One that is found
    // keeps its status unless the version check below makes it PackageInstalled.
    int status = info->status();
    if (!collection.contains(info->identifier())) {
        status = PackageReady;
    } else if (const PackageInstallTarget *target = m_installTarget) {
        QString version;
        // The collection is one text and contains() also finds parts of it: "com.a.app" is found
        // inside "com.a.app2", and an empty identifier is found anywhere. So the identifier must
        // not be empty, and the target's version for it must equal the record's.
        if (!info->identifier().isEmpty() && target->installedVersion(info->identifier(), &version)
            && version == info->version())
            status = PackageInstalled;
    }
    info->setStatus(status);
}

void DownloadedAppModel::addApp(IPAInstallInfo *info)
{
    // The count before the append is the number of the new row: with three rows, the new one is
    // row 3. m_apps and m_selection must grow together between the begin and end calls, because
    // data() reads both with the same row number.
    const int row = rowCount();
    beginInsertRows(QModelIndex(), row, row);
    m_apps.append(info);
    m_selection.append();
    endInsertRows();
    // The same record may stand in two rows; the unique connection keeps one change from being
    // handled twice.
    connect(info, &IPAInstallInfo::dataChanged, this, &DownloadedAppModel::handleDataChanged, Qt::UniqueConnection);
    emit appCountChanged();
    updateInstalledState(info, m_installTarget ? m_installTarget->installedIdentifiers() : QString());
}

bool DownloadedAppModel::removeAppAt(int index)
{
    IPAInstallInfo *info = appAt(index);
    if (!info)
        return false;
    if (isInInstallQueue(info))
        return false;
    QString why;
    // removeFile() also succeeds for an empty path and for a file that is already gone, so such
    // rows go without a message.
    if (!DownloadFolders::removeFile(info->filePath(), &why)) {
        // The row goes as asked; the file stays, and the user hears why.
        tellLater(QStringLiteral("下载"), QStringLiteral("以下文件未删除：\n%1：%2").arg(info->filePath(), why));
    }
    // The view must hear of the removal before the lists change, and both lists must lose the same
    // index, or later rows would show their neighbour's selection.
    beginRemoveRows(QModelIndex(), index, index);
    m_apps.removeAt(index);
    m_selection.removeAt(index);
    endRemoveRows();
    // Another row may still hold this record and needs its change signal.
    if (!m_apps.contains(info))
        disconnect(info, &IPAInstallInfo::dataChanged, this, &DownloadedAppModel::handleDataChanged);
    emit appCountChanged();
    // The record is taken out of the list but not deleted, so deleteSelected() may go on comparing
    // its pointer. Records made by load() are children of this model.
    return true;
}

void DownloadedAppModel::removeApp(const QString &identifier, const QString &version)
{
    for (int row = 0; row < m_apps.size(); ++row) {
        if (m_apps.at(row)->identifier() == identifier && m_apps.at(row)->version() == version) {
            // Only the first match is removed, and the loop ends here because the rows behind it
            // have moved up. A match in the install queue stays, as removeAppAt() refuses it.
            removeAppAt(row);
            return;
        }
    }
}

bool DownloadedAppModel::contains(const QString &identifier, const QString &version) const
{
    return find(identifier, version) != nullptr;
}

IPAInstallInfo *DownloadedAppModel::find(const QString &identifier, const QString &version) const
{
    for (IPAInstallInfo *info : m_apps) {
        if (info->identifier() == identifier && info->version() == version)
            return info;
    }
    return nullptr;
}

bool DownloadedAppModel::hasOtherPackageAt(const QString &path, const QString &identifier, const QString &version) const
{
    // A difference in either value is enough: asked for version 1.0, a row with the same
    // identifier and path but version 1.1 counts as another package.
    const IPAInstallInfo *info = packageAt(
        path, [&](const IPAInstallInfo *i) { return i->identifier() != identifier || i->version() != version; });
    return info != nullptr;
}

bool DownloadedAppModel::hasPackageAt(const QString &path) const
{
    return packageAt(path, [](const IPAInstallInfo *) { return true; }) != nullptr;
}

const IPAInstallInfo *DownloadedAppModel::packageAt(const QString &path,
                                                    const std::function<bool(const IPAInstallInfo *)> &which) const
{
    // Both sides are made absolute before the comparison, so a relative and an absolute spelling
    // match. Links are not resolved: two names that lead to one file through a link count as
    // different.
    const QString wanted = QFileInfo(path).absoluteFilePath();
    for (const IPAInstallInfo *info : m_apps) {
        if (!info->filePath().isEmpty() && QFileInfo(info->filePath()).absoluteFilePath() == wanted && which(info))
            return info;
    }
    return nullptr;
}

void DownloadedAppModel::Install(int index)
{
    IPAInstallInfo *info = appAt(index);
    if (!info)
        return;
    // The target may be null here, when no device is attached.
    InstallIntake::installNow(info,
                              {QStringLiteral("安装"), QStringLiteral("设备未连接。请连接设备后选择安装应用。"),
                               QStringLiteral("安装文件: \n%1\n已损坏!")},
                              m_installTarget);
}

void DownloadedAppModel::install()
{
    for (int row = 0; row < m_apps.size(); ++row) {
        // A record still waiting, uploading or installing is passed over, so it is not handed in a
        // second time.
        if (m_selection.isSelected(row) && !isInInstallQueue(m_apps.at(row)))
            Install(row);
    }
}

void DownloadedAppModel::refresh()
{
    // Both checks are needed: there may be no target, or a target whose device is not connected.
    if (!m_installTarget || !m_installTarget->isDeviceConnected()) {
        showMessageBox(QStringLiteral("刷新"), QStringLiteral("设备未连接。请连接设备后选择刷新。"), 0);
        return;
    }
    handleAppIdentCollectionChanged(m_installTarget->installedIdentifiers());
}

void DownloadedAppModel::setSelected(int index, bool isSelected)
{
    // Views learn of the new IsSelectedRole value through this signal, sent when the selection
    // answers true.
    if (m_selection.setSelected(index, isSelected))
        emit dataChanged(this->index(index), this->index(index));
}

bool DownloadedAppModel::isSelected(int index) const
{
    return m_selection.isSelected(index);
}

void DownloadedAppModel::selectAll(bool toggle)
{
    for (int row = 0; row < m_apps.size(); ++row)
        setSelected(row, toggle);
}

bool DownloadedAppModel::isSelectAll() const
{
    return m_selection.isAllSelected();
}

void DownloadedAppModel::deleteSelected()
{
    // The records are collected first because each removal shifts the rows: with rows 0 and 1
    // selected, deleting row 0 makes the second one row 0.
    QList<IPAInstallInfo *> chosen;
    for (int row = 0; row < m_apps.size(); ++row) {
        if (m_selection.isSelected(row))
            chosen.append(m_apps.at(row));
    }
    for (IPAInstallInfo *info : std::as_const(chosen)) {
        // The first queued record ends the whole deletion; records before it in the list are
        // already gone by then.
        if (isInInstallQueue(info)) {
            showInQueueMessage();
            return;
        }
        // The row of this very record: another row may hold the same package.
        int row = -1;
        for (int i = 0; i < m_apps.size(); ++i) {
            if (m_apps.at(i) == info && m_selection.isSelected(i)) {
                row = i;
                break;
            }
        }
        if (row >= 0)
            removeAppAt(row);
    }
}

void DownloadedAppModel::handleDataChanged(IPAInstallInfo *info)
{
    const int row = int(m_apps.indexOf(info));
    // A record that is no longer in the list gives -1 and is not announced.
    if (row >= 0)
        emit dataChanged(index(row), index(row));
}

void DownloadedAppModel::handleAppIdentCollectionChanged(const QString &collection)
{
    if (m_installedListReloading)
        return;
    for (IPAInstallInfo *info : std::as_const(m_apps))
        updateInstalledState(info, collection);
}

void DownloadedAppModel::handleInstalledListReloading(bool reloading)
{
    // The flag must change before the call below, since handleAppIdentCollectionChanged() returns
    // at once while it is set. Collections that arrived during the reload were dropped, so the
    // current one is asked for here.
    m_installedListReloading = reloading;
    if (!reloading)
        handleAppIdentCollectionChanged(m_installTarget ? m_installTarget->installedIdentifiers() : QString());
}

void DownloadedAppModel::handleAppCountChanged()
{
    // load() adds its rows through addApp(), which emits this signal each time. Without this check
    // the first row read would replace the saved list with a list of one.
    if (m_loading)
        return;
    QString error;
    const bool written = write(&error);
    tellWriteResult(fileName(), written, QStringLiteral("下载"),
                    QStringLiteral("保存已下载列表失败（%1），原列表保持不变。").arg(error));
}

void DownloadedAppModel::load()
{
    m_loading = true;
    // An earlier version's files, at the first start that keeps the record of written files.
    EarlierFiles::takeIn();
    SavedList list(fileName(), QStringLiteral("DownloadedApps"), QStringLiteral("DownloadedApp"));
    while (list.nextRow()) {
        auto *info = new IPAInstallInfo(false, this);
        info->loadFromXml(list.reader());
        if (list.isDamaged()) {
            delete info; // cut off inside its element
            break;
        }
        // Deleting the row deletes this file: only a package of the program's own.
        const QString refusal = info->filePath().isEmpty()
            ? QString()
            : DownloadFolders::refusal(info->filePath(), DownloadFolders::Kind::Package);
        if (!refusal.isEmpty()) {
            list.refuse(info->filePath(), refusal);
            delete info;
            continue;
        }
        // This must come before addApp(): updateInstalledState() leaves queue states alone, so a
        // row read as waiting would keep that status and removeAppAt() would refuse it.
        if (!isKnownStatus(info->status()))
            info->setStatus(PackageReady);
        addApp(info);
    }
    m_loading = false;
    // Set before the waiting records are handed over, or addAppWhenLoaded() would only queue them
    // again. With m_loading cleared as well, each one added is written to the file.
    m_loaded = true;
    // The rows read are the list from now on.
    if (list.keepAsideAndTell(QStringLiteral("已下载列表已损坏，只载入了能读取的应用。"),
                              QStringLiteral("已下载列表中以下应用未载入：")))
        save();
    const QList<IPAInstallInfo *> waiting = std::exchange(m_waitingForLoad, {});
    for (IPAInstallInfo *info : waiting)
        addAppWhenLoaded(info);
}

void DownloadedAppModel::addAppWhenLoaded(IPAInstallInfo *info)
{
    if (!m_loaded) {
        m_waitingForLoad.append(info);
        return;
    }
    // From here the record belongs to the list or is deleted, so a caller must not use it
    // afterwards without looking it up. Duplicates are judged by file path alone, not by
    // identifier and version.
    const QString path = QFileInfo(info->filePath()).absoluteFilePath();
    for (const IPAInstallInfo *row : std::as_const(m_apps)) {
        if (QFileInfo(row->filePath()).absoluteFilePath() == path) {
            delete info;
            return;
        }
    }
    addApp(info);
}

bool DownloadedAppModel::save()
{
    return write(nullptr);
}

bool DownloadedAppModel::write(QString *error)
{
    // The document is built whole in memory before the file is touched. Records still in
    // m_waitingForLoad are not part of it.
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("DownloadedApps"));
    for (const IPAInstallInfo *info : std::as_const(m_apps))
        info->saveToXml(writer);
    writer.writeEndElement();
    writer.writeEndDocument();
    QString why;
    if (writeXmlAtomically(fileName(), bytes, writer, &why))
        return true;
    qCWarning(lcStore, "DownloadedAppInfos.xml not written: %s", qPrintable(why));
    if (error)
        *error = why;
    return false;
}

QStringList DownloadedAppModel::savedFilePaths()
{
    QStringList paths;
    QFile file(fileName());
    if (!file.open(QIODevice::ReadOnly))
        return paths;
    QXmlStreamReader reader(&file);
    // Elements are matched by name at any depth. A damaged file still yields the paths that stand
    // before the damage.
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("FilePath"))
            paths.append(SavedText::read(reader));
    }
    // The rows in memory can be ahead of the file, for example after a failed write, so their
    // paths are added too. A path found in both places appears twice in the result.
    if (const DownloadedAppModel *list = instance()) {
        for (const IPAInstallInfo *info : std::as_const(list->m_apps))
            paths.append(info->filePath());
    }
    return paths;
}
