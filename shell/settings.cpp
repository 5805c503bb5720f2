/*
 * Holds the program's preferences in one shared object and writes them as XML into the data
 * folder. createInstance and destroyInstance bracket its life, and instance() hands it out in
 * between, making it on demand if nobody has yet. A setter stores its value and then emits the
 * change signal, so connected slots already read the new value. Saving takes the fields as they
 * stand at that moment.
 */
#include "settings.h"

#include "apppaths.h"
#include "atomicfile.h"
#include "messagepresenter.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {
Settings *g_instance = nullptr;
// Tells an object that was destroyed from one not made yet, since g_instance is null in both
// cases.
bool g_destroyed = false;
}

Settings *Settings::instance()
{
    if (!g_instance) {
        if (g_destroyed) {
            // Late callers during shutdown get defaults, never a re-created, unloaded object.
            static Settings *defaults = new Settings;
            // Made on the first late call and shared by later ones; changes made to it do not
            // reach the destroyed object.
            return defaults;
        }
        g_instance = new Settings;
    }
    return g_instance;
}

Settings *Settings::createInstance()
{
    // An earlier object is freed first, so pointers taken from instance() before this call dangle.
    // Clearing the flag makes instance() serve the real object again after a destroyInstance.
    delete g_instance;
    g_destroyed = false;
    g_instance = new Settings;
    return g_instance;
}

void Settings::destroyInstance()
{
    delete g_instance;
    // Without this, instance() would keep returning the freed object, because it tests the pointer
    // before the flag.
    g_instance = nullptr;
    g_destroyed = true;
}

Settings::Settings(QObject *parent)
    : QObject(parent)
{
    initDataFolder();
    // Assigned directly, so no change signal goes out. The call can create the folder on disk,
    // even for the late defaults object.
    m_ipaSavingPath = defaultSavingPath();
    connect(this, &Settings::isAssociateIPAFilesChanged, this, &Settings::handleIsAssociateIPAFilesChanged);
    connect(this, &Settings::isAutoRunChanged, this, &Settings::handleIsAutoRunChanged);
}

void Settings::initDataFolder()
{
    const QString folder = AppPaths::dataFolder();
    // mkpath also succeeds when the folder already exists. If it cannot be made, the working
    // directory takes its place, so saveSettings still has a folder to write to.
    if (QDir().mkpath(folder))
        m_dataFolder = folder;
    else
        m_dataFolder = QDir::currentPath();
}

// Takes the first base, from downloads through home to the data folder, under which the named
// folder exists or can be made. If none works, the data folder itself is returned.
QString Settings::defaultSavingPath()
{
    const QString name = QStringLiteral("VUrodereza");
    const QStringList bases = {
        QStandardPaths::writableLocation(QStandardPaths::DownloadLocation),
        QDir::homePath(),
        AppPaths::dataFolder(),
    };
    for (const QString &base : bases) {
        // An empty base would make the path relative to the working directory, and homePath()
        // gives "/" when there is no home directory.
        if (base.isEmpty() || base == QLatin1String("/"))
            continue;
        const QString candidate = QDir(base).filePath(name);
        // A plain file of that name fails both halves: with such a file in the downloads folder,
        // the search moves on to the home directory.
        if (QFileInfo(candidate).isDir() || (!QFileInfo::exists(candidate) && QDir().mkpath(candidate)))
            return candidate;
    }
    return AppPaths::dataFolder();
}

// This setter and the plain ones below emit even when the value is unchanged, so setting the same
// value twice runs connected slots twice.
void Settings::setIsAutoRun(bool value) { m_isAutoRun = value; emit isAutoRunChanged(); }
void Settings::setIsAssociateIPAFiles(bool value) { m_isAssociateIPAFiles = value; emit isAssociateIPAFilesChanged(); }
void Settings::setIsMinimizeWhenExit(bool value) { m_isMinimizeWhenExit = value; emit isMinimizeWhenExitChanged(); }
void Settings::setIsNotRemindCloseDialog(bool value) { m_isNotRemindCloseDialog = value; emit isNotRemindCloseDialogChanged(); }
void Settings::setIsInstallAfterDownload(bool value) { m_isInstallAfterDownload = value; emit isInstallAfterDownloadChanged(); }
void Settings::setIsDeleteIPAAfterInstalled(bool value) { m_isDeleteIPAAfterInstalled = value; emit isDeleteIPAAfterInstalledChanged(); }
void Settings::setClientUpdateSetting(int value) { m_clientUpdateSetting = value; emit clientUpdateSettingChanged(); }
void Settings::setAppUpdateSetting(int value) { m_appUpdateSetting = value; emit appUpdateSettingChanged(); }
void Settings::setIpaSavingPath(const QString &value) { m_ipaSavingPath = value; emit ipaSavingPathChanged(); }
void Settings::setAccount115(const QString &value) { m_account115 = value; emit account115Changed(); }
void Settings::setPwd115(const QString &value) { m_pwd115 = value; emit pwd115Changed(); }
void Settings::setIsAutoContinueUnfinishedTask(bool value) { m_isAutoContinueUnfinishedTask = value; emit isAutoContinueUnfinishedTaskChanged(); }

void Settings::setMaxDownloadingTaskCount(int value)
{
    // The count is clamped before it is compared: 0 becomes 1 and 9 becomes 6, so asking for 9
    // when the count is already 6 emits nothing.
    value = qBound(1, value, 6);
    if (value == m_maxDownloadingTaskCount)
        return;
    m_maxDownloadingTaskCount = value;
    emit maxDownloadingTaskCountChanged();
}

void Settings::setDefaults()
{
    // Goes through the setter, so listeners hear of the path; the other fields keep their values.
    setIpaSavingPath(defaultSavingPath());
}

void Settings::loadSettings()
{
    // Filled in fully with the settings work; until then only the defaults.
    setDefaults();
}

// Builds the whole document in memory before touching the disk, and returns the result of the file
// write. Flags are stored as 1 or 0, numbers as decimal text.
bool Settings::saveSettings()
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("Settings"));
    auto b = [](bool v) { return v ? QStringLiteral("1") : QStringLiteral("0"); };
    xml.writeTextElement(QStringLiteral("IsAutoRun"), b(m_isAutoRun));
    xml.writeTextElement(QStringLiteral("IsAssociateIPAFiles"), b(m_isAssociateIPAFiles));
    xml.writeTextElement(QStringLiteral("IsMinimizeWhenExit"), b(m_isMinimizeWhenExit));
    xml.writeTextElement(QStringLiteral("IsNotRemindCloseDialog"), b(m_isNotRemindCloseDialog));
    xml.writeTextElement(QStringLiteral("IsInstallAfterDownload"), b(m_isInstallAfterDownload));
    xml.writeTextElement(QStringLiteral("IsDeleteIPAAfterInstalled"), b(m_isDeleteIPAAfterInstalled));
    xml.writeTextElement(QStringLiteral("ClientUpdateSetting"), QString::number(m_clientUpdateSetting));
    xml.writeTextElement(QStringLiteral("AppUpdateSetting"), QString::number(m_appUpdateSetting));
    xml.writeTextElement(QStringLiteral("IpaSavingPath"), m_ipaSavingPath);
    xml.writeTextElement(QStringLiteral("MaxDownloadingTaskCount"), QString::number(m_maxDownloadingTaskCount));
    xml.writeTextElement(QStringLiteral("IsAutoContinueUnfinishedTask"), b(m_isAutoContinueUnfinishedTask));
    xml.writeEndElement();
    xml.writeEndDocument();
    return writeFileAtomically(QDir(m_dataFolder).filePath(QStringLiteral("settings.xml")), bytes);
}

void Settings::handleIsAssociateIPAFilesChanged()
{
}

void Settings::handleIsAutoRunChanged()
{
}
