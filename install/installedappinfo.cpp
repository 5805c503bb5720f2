#include "installedappinfo.h"

#include "appupdatesource.h"
#include "ipainstallinfo.h"
#include "mobiledevicemanager.h"

#include <QStringList>

#include <algorithm>

namespace {

// A version part as a number of any length: its digits without leading zeros; a part that is
// not a plain number counts as 0 (the empty text).
QStringView numericPart(const QStringList &parts, qsizetype i)
{
    if (i >= parts.size())
        return {};
    QStringView part = QStringView(parts.at(i)).trimmed();
    if (part.isEmpty() || !std::all_of(part.begin(), part.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return {};
    while (!part.isEmpty() && part.front() == u'0')
        part = part.mid(1);
    return part;
}

} // namespace

InstalledAppInfo::InstalledAppInfo(QObject *parent)
    : QObject(parent)
{
}

void InstalledAppInfo::setIndentifier(const QString &indentifier)
{
    m_indentifier = indentifier;
    emit indentifierChanged(m_indentifier);
    emit dataChanged(this);
}

void InstalledAppInfo::setName(const QString &name)
{
    m_name = name;
    emit nameChanged(m_name);
    emit dataChanged(this);
}

void InstalledAppInfo::setDisplayName(const QString &displayName)
{
    m_displayName = displayName;
    emit displayNameChanged(m_displayName);
    emit dataChanged(this);
}

void InstalledAppInfo::setVersion(const QString &version)
{
    m_version = version;
    emit versionChanged(m_version);
    emit dataChanged(this);
}

void InstalledAppInfo::setPath(const QString &path)
{
    m_path = path;
    emit pathChanged(m_path);
    emit dataChanged(this);
}

void InstalledAppInfo::setIcon(const QString &icon)
{
    m_icon = icon;
    emit iconChanged(m_icon);
    emit dataChanged(this);
}

void InstalledAppInfo::setAppSize(qint64 appSize)
{
    m_appSize = appSize;
    emit appSizeChanged(m_appSize);
    emit dataChanged(this);
}

void InstalledAppInfo::setStatus(int status)
{
    m_status = status;
    emit statusChanged(m_status);
    emit dataChanged(this);
}

void InstalledAppInfo::setUpdateStatus(int updateStatus)
{
    m_updateStatus = updateStatus;
    emit updateStatusChanged(m_updateStatus);
    emit dataChanged(this);
}

void InstalledAppInfo::setUninstallStatus(int uninstallStatus)
{
    m_uninstallStatus = uninstallStatus;
    emit uninstallStatusChanged(m_uninstallStatus);
    emit dataChanged(this);
}

void InstalledAppInfo::setLatestVer(const QString &latestVer)
{
    m_latestVer = latestVer;
    emit latestVerChanged(m_latestVer);
    setStatus(VersionCurrent);
    compareVersions();
    emit dataChanged(this);
}

void InstalledAppInfo::compareVersions()
{
    if (m_latestVer.isEmpty())
        return;
    if (m_version.isEmpty() || isNewerVersion(m_version, m_latestVer))
        setStatus(VersionOutdated);
}

bool InstalledAppInfo::isNewerVersion(const QString &installed, const QString &latest)
{
    const QStringList mine = installed.split(QLatin1Char('.'));
    const QStringList store = latest.split(QLatin1Char('.'));
    const qsizetype parts = std::max(mine.size(), store.size());
    for (qsizetype i = 0; i < parts; ++i) {
        const QStringView a = numericPart(mine, i);
        const QStringView b = numericPart(store, i);
        if (a.size() != b.size())
            return b.size() > a.size();
        const int order = a.compare(b);
        if (order != 0)
            return order < 0;
    }
    return false;
}

bool InstalledAppInfo::startUpdate()
{
    const bool idleOutdated =
        m_status == VersionOutdated && m_updateStatus == UpdateNone && m_uninstallStatus == UninstallIdle;
    if (!idleOutdated && m_status != VersionUpdateFailed)
        return false;
    AppUpdateSource *source = m_updateSource;
    if (!source)
        return false;
    setStatus(VersionOutdated);
    setUpdateStatus(UpdateResolving);
    source->beginUpdate(this);
    return true;
}

void InstalledAppInfo::followUpdatePackage(IPAInstallInfo *package)
{
    if (package)
        connect(package, &IPAInstallInfo::statusChanged, this, &InstalledAppInfo::handleInstallStatusChanged,
                Qt::UniqueConnection);
}

void InstalledAppInfo::reportUpdateError()
{
    emit updateError(m_indentifier, 1);
}

void InstalledAppInfo::reportLinkHandled()
{
    emit updateParseDone();
}

void InstalledAppInfo::handleInstallStatusChanged(int status)
{
    switch (status) {
    case PackageWaiting:
    case PackageUploading:
    case PackageInstalling:
    case PackageInstalled:
        setUpdateStatus(status + 2);
        break;
    case PackageFailed:
    case PackageDamaged:
        reportUpdateError();
        break;
    default:
        break;
    }
}

void InstalledAppInfo::execute(OperationKind kind)
{
    // Queued commands never create the manager: that happens on the GUI thread at start.
    MobileDeviceManager *manager = MobileDeviceManager::existing();
    if (kind == KindUninstall && manager)
        manager->Uninstall(m_indentifier);
}
