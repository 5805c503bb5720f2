/*
 * Holds the program's options in memory, loads them from an XML file and writes them back on
 * request. The constructor gives usable values without reading the file; loadSettings() then makes
 * sure of the data folder and applies the file through readSettingsFile(), or the defaults when
 * there is no file. Setters store a value and emit its signal, but nothing reaches the disk before
 * saveSettings(). Two of the signals lead to handlers that pass the option on to m_effects, so the
 * effects must be set before loading if loaded values are to act outside the program.
 */
#include "settings.h"

#include "apppaths.h"
#include "atomicfile.h"
#include "corelogging.h"
#include "damagedstate.h"
#include "messagepresenter.h"
#include "savedtext.h"
#include "serviceslot.h"
#include "settingseffects.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {
const QString kFileName = QStringLiteral("settings.xml");
}

Settings *Settings::instance()
{
    return ServiceSlot<Settings>::get();
}

// The destructor empties the slot, so a second call deletes null, which does nothing.
void Settings::releaseInstance()
{
    delete instance();
}

// Every option starts at its default, so one that settings.xml lacks has a sound value.
Settings::Settings(QObject *parent)
    : QObject(parent)
{
    initDataFolder();
    // Only named here: the folder is made when the defaults are applied (no settings.xml), never
    // at every start.
    m_ipaSavingPath = defaultSavingPath(false);
    // The two handlers run for setter calls and for loaded values, since both emit these signals;
    // setDefaults() assigns the two fields directly and does not reach them.
    connect(this, &Settings::isAssociateIPAFilesChanged, this, &Settings::handleIsAssociateIPAFilesChanged);
    connect(this, &Settings::isAutoRunChanged, this, &Settings::handleIsAutoRunChanged);
}

Settings::~Settings()
{
    // withdraw() clears the slot only when it holds this very object, so destroying a separately
    // built Settings leaves the announced one in place.
    ServiceSlot<Settings>::withdraw(this);
}

void Settings::initDataFolder()
{
    m_dataFolder = AppPaths::dataFolder();
}

// Takes the first base where the folder exists or, with create set, can be made. Without create a
// missing folder is accepted untried, so a later call that creates may settle on another base. A
// plain file of that name rules its base out.
QString Settings::defaultSavingPath(bool create)
{
    const QString name = QStringLiteral("VUrodereza");
    const QStringList bases = {
        QStandardPaths::writableLocation(QStandardPaths::DownloadLocation),
        QDir::homePath(),
        AppPaths::dataFolder(),
    };
    for (const QString &base : bases) {
        // An unknown location comes back empty and a missing home as the root; neither should
        // receive downloads.
        if (base.isEmpty() || base == QLatin1String("/"))
            continue;
        const QString candidate = QDir(base).filePath(name);
        if (QFileInfo(candidate).isDir() || (!QFileInfo::exists(candidate) && (!create || QDir().mkpath(candidate))))
            return candidate;
    }
    // With no usable base, downloads go straight into the data folder, without a subfolder.
    return AppPaths::dataFolder();
}

// The signal goes out even when the value is unchanged, so setting the same value again applies
// the autostart option again.
void Settings::setIsAutoRun(bool value)
{
    m_isAutoRun = value;
    emit isAutoRunChanged();
}

void Settings::setIsAssociateIPAFiles(bool value)
{
    m_isAssociateIPAFiles = value;
    emit isAssociateIPAFilesChanged();
}

void Settings::setIsMinimizeWhenExit(bool value)
{
    m_isMinimizeWhenExit = value;
    emit isMinimizeWhenExitChanged();
}

void Settings::setIsNotRemindCloseDialog(bool value)
{
    m_isNotRemindCloseDialog = value;
    emit isNotRemindCloseDialogChanged();
}

void Settings::setIsInstallAfterDownload(bool value)
{
    m_isInstallAfterDownload = value;
    emit isInstallAfterDownloadChanged();
}

void Settings::setIsDeleteIPAAfterInstalled(bool value)
{
    m_isDeleteIPAAfterInstalled = value;
    emit isDeleteIPAAfterInstalledChanged();
}

void Settings::setClientUpdateSetting(int value)
{
    m_clientUpdateSetting = value;
    emit clientUpdateSettingChanged();
}

void Settings::setAppUpdateSetting(int value)
{
    m_appUpdateSetting = value;
    emit appUpdateSettingChanged();
}

void Settings::setIpaSavingPath(const QString &value)
{
    m_ipaSavingPath = value;
    emit ipaSavingPathChanged();
}

void Settings::setAccount115(const QString &value)
{
    m_account115 = value;
    emit account115Changed();
}

void Settings::setPwd115(const QString &value)
{
    m_pwd115 = value;
    emit pwd115Changed();
}

void Settings::setIsAutoContinueUnfinishedTask(bool value)
{
    m_isAutoContinueUnfinishedTask = value;
    emit isAutoContinueUnfinishedTaskChanged();
}

void Settings::setMaxDownloadingTaskCount(int value)
{
    // The range is applied before the comparison: with 6 stored, a request for 9 becomes 6 and
    // emits nothing, while 0 becomes 1.
    value = qBound(1, value, 6);
    if (value == m_maxDownloadingTaskCount)
        return;
    m_maxDownloadingTaskCount = value;
    emit maxDownloadingTaskCountChanged();
}

// Only the download folder announces itself: nothing else is connected before the first load.
void Settings::setDefaults()
{
    m_isAutoRun = false;
    m_isAssociateIPAFiles = false;
    m_isMinimizeWhenExit = false;
    m_isNotRemindCloseDialog = false;
    m_isInstallAfterDownload = true;
    m_isDeleteIPAAfterInstalled = false;
    m_clientUpdateSetting = 1;
    m_appUpdateSetting = 2;
    m_maxDownloadingTaskCount = 6;
    setIpaSavingPath(defaultSavingPath());
    m_account115.clear();
    m_pwd115.clear();
    m_isAutoContinueUnfinishedTask = true;
}

void Settings::loadSettings()
{
    // Without a data folder every later file of the program would be lost silently.
    if (m_dataFolder.isEmpty() || !QDir().mkpath(QFileInfo(m_dataFolder).absoluteFilePath())) {
        showMessageBox(QStringLiteral("设置"), QStringLiteral("读取应用设置失败！"), 0);
        m_dataFolder = QDir::currentPath();
    }

    const QString path = QDir(m_dataFolder).filePath(kFileName);
    // A missing file is an ordinary first start, not damage, so no warning is shown.
    if (!QFileInfo::exists(path)) {
        setDefaults();
        return;
    }
    QFile file(path);
    // Stays false when the file cannot be opened, so an unreadable file is treated like a damaged
    // one.
    bool whole = false;
    if (file.open(QIODevice::ReadOnly))
        whole = readSettingsFile(&file);
    else
        qCWarning(lcCore) << "cannot read" << path << file.errorString();
    // The file is closed before keepAside() deals with the same path.
    file.close();
    if (!whole) {
        // Kept aside, so that the next save does not replace what could not be read.
        const QString aside = keepAside(path);
        // Options read before the error keep their loaded values. On a first load the others still
        // hold what the constructor gave them, so setDefaults() is not needed here and would undo
        // what was read.
        tellLater(QStringLiteral("设置"),
                  QStringLiteral("设置文件已损坏，未能读取的选项已恢复为默认值。\n") + keptAsideText(aside));
    }
    if (m_effects)
        m_effects->registerOpenWith();
}

// Applies the known elements in file order, each with its signal, and stops at the first
// XML error; what was read before it stays.
bool Settings::readSettingsFile(QIODevice *device)
{
    struct BoolOption
    {
        QLatin1String element;
        bool Settings::*member;
        void (Settings::*changed)();
    };
    // Member pointers let one loop serve all the yes/no options: it stores into the field, then
    // emits the matching signal. A new option of this kind needs a row here and a line in
    // saveSettings().
    static const BoolOption bools[] = {
        {QLatin1String("IsAutoRun"), &Settings::m_isAutoRun, &Settings::isAutoRunChanged},
        {QLatin1String("IsAssociateIPAFiles"), &Settings::m_isAssociateIPAFiles, &Settings::isAssociateIPAFilesChanged},
        {QLatin1String("IsMinimizeWhenExit"), &Settings::m_isMinimizeWhenExit, &Settings::isMinimizeWhenExitChanged},
        {QLatin1String("IsNotRemindCloseDialog"), &Settings::m_isNotRemindCloseDialog,
         &Settings::isNotRemindCloseDialogChanged},
        {QLatin1String("IsInstallAfterDownload"), &Settings::m_isInstallAfterDownload,
         &Settings::isInstallAfterDownloadChanged},
        {QLatin1String("IsDeleteIPAAfterInstalled"), &Settings::m_isDeleteIPAAfterInstalled,
         &Settings::isDeleteIPAAfterInstalledChanged},
        {QLatin1String("IsAutoContinueUnfinishedTask"), &Settings::m_isAutoContinueUnfinishedTask,
         &Settings::isAutoContinueUnfinishedTaskChanged},
    };

    QXmlStreamReader xml(device);
    // An empty file ends here too, because no start element is found.
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("Settings")) {
        if (xml.hasError())
            qCWarning(lcCore) << "settings.xml:" << xml.errorString();
        return false;
    }
    while (xml.readNextStartElement()) {
        const QString name = xml.name().toString();
        // Taken before readElementText() leaves the start tag. The mark is the one
        // SavedText::write() sets, but the text is read here directly because a child element
        // should count as an error, whereas SavedText::read() skips it.
        const QString escape = xml.attributes().value(QLatin1String("escaped")).toString();
        QString text = xml.readElementText();
        if (escape == QLatin1String("1"))
            SavedText::unescape(&text);
        // Checked before the value is applied, so that text cut short by an error does not replace
        // an option.
        if (xml.hasError())
            break;
        bool handled = false;
        for (const BoolOption &option : bools) {
            if (name == option.element) {
                // toInt() gives 0 for text that is not a number, so "1" switches the option on
                // while "0" and "true" both switch it off.
                this->*option.member = text.toInt() != 0;
                emit(this->*option.changed)();
                handled = true;
                break;
            }
        }
        if (handled)
            continue;
        // A name that matches nothing below is passed over, so a file with unknown options still
        // loads.
        if (name == QLatin1String("ClientUpdateSetting")) {
            m_clientUpdateSetting = text.toInt();
            emit clientUpdateSettingChanged();
        } else if (name == QLatin1String("AppUpdateSetting")) {
            m_appUpdateSetting = text.toInt();
            emit appUpdateSettingChanged();
        } else if (name == QLatin1String("IpaSavingPath")) {
            // An empty folder would send downloads to whatever the working directory is.
            setIpaSavingPath(text.isEmpty() ? defaultSavingPath() : text);
        } else if (name == QLatin1String("MaxDownloadingTaskCount")) {
            // The setter limits the value: "20" loads as 6, and text that is not a number is read
            // as 0 and loads as 1.
            setMaxDownloadingTaskCount(text.toInt());
        }
    }
    if (!xml.hasError()) {
        // The rest of the document: something after the root is damage too.
        while (!xml.atEnd() && !xml.hasError())
            xml.readNext();
    }
    if (xml.hasError()) {
        qCWarning(lcCore) << "settings.xml:" << xml.errorString() << "at line" << xml.lineNumber();
        return false;
    }
    return true;
}

// The whole document is built in memory before the target path comes into play. The element names
// must match those readSettingsFile() compares, or an option would be lost at the next load.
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
    // The path is the only free text here and may hold characters XML cannot carry; the other
    // elements are plain numbers.
    SavedText::write(xml, QStringLiteral("IpaSavingPath"), m_ipaSavingPath);
    xml.writeTextElement(QStringLiteral("MaxDownloadingTaskCount"), QString::number(m_maxDownloadingTaskCount));
    xml.writeTextElement(QStringLiteral("IsAutoContinueUnfinishedTask"), b(m_isAutoContinueUnfinishedTask));
    xml.writeEndElement();
    xml.writeEndDocument();
    QString error;
    if (writeXmlAtomically(QDir(m_dataFolder).filePath(kFileName), bytes, xml, &error))
        return true;
    qCWarning(lcCore) << "cannot write settings.xml:" << error;
    return false;
}

void Settings::handleIsAssociateIPAFilesChanged()
{
    // Without effects the option is still stored and announced, but nothing outside changes.
    if (!m_effects)
        return;
    if (m_isAssociateIPAFiles)
        m_effects->associate();
    else
        m_effects->unassociate();
}

// Takes the value from the field, so whoever emits the signal must assign the field first.
void Settings::handleIsAutoRunChanged()
{
    if (m_effects)
        m_effects->setAutoRun(m_isAutoRun);
}
