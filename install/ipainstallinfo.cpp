/*
 * Keeps one package record and announces its changes: each setter stores its value first and then
 * emits dataChanged with the record itself, so a list can find the row to refresh. A record made
 * from a path is filled by the parser during construction, while one made without a path starts as
 * PackageReady and gets its contents from the setters or from loadFromXml. Saving and loading both
 * pass the status through lastingStatus, so a queue state does not outlive the program.
 */
#include "ipainstallinfo.h"

#include "installjob.h"
#include "ipaparser.h"
#include "messagepresenter.h"
#include "savedtext.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

IPAInstallInfo::IPAInstallInfo(bool isUpdate, QObject *parent)
    : QObject(parent)
    , m_isUpdate(isUpdate)
{
}

IPAInstallInfo::IPAInstallInfo(const QString &path, bool isUpdate, QObject *parent)
    : QObject(parent)
    , m_parser(new IPAParser(this))
    , m_status(PackageUnparsed)
    , m_isUpdate(isUpdate)
{
    // Set before parsing, so a damaged package still has its path.
    setFilePath(path);
    loadFromPackage(path);
}

// The parser and any remaining InstallJob are children, deleted by the QObject base destructor.
// The job's QPointer to this record is null by then, so its end() does not call back into it.
IPAInstallInfo::~IPAInstallInfo() = default;

InstallJob *IPAInstallInfo::installJob() const
{
    return m_installJob;
}

void IPAInstallInfo::setInstallJob(InstallJob *job)
{
    m_installJob = job;
}

// The identifier is not filled from the package; IPAInstallListModel asks for the removal of an
// installed package only when the record has one.
void IPAInstallInfo::loadFromPackage(const QString &path)
{
    if (m_parser->parse(path)) {
        setIpaName(m_parser->name());
        setSize(m_parser->size());
        setIcon(m_parser->icon());
        setVersion(m_parser->version());
        setCategory(m_parser->genre());
        setMinimumOS(m_parser->minimumOSVersion());
        setSupportPlatform(m_parser->supportedPlatforms());
        m_status = PackageReady;
    } else {
        showMessageBox(QStringLiteral("安装"), QStringLiteral("IPA文件已损坏！"), 0);
        m_status = PackageDamaged;
    }
}

void IPAInstallInfo::setDescription(const PackageDescription &description)
{
    m_description = description;
    emit dataChanged(this);
}

void IPAInstallInfo::setFilePath(const QString &filePath)
{
    m_filePath = filePath;
    emit dataChanged(this);
}

void IPAInstallInfo::setIpaName(const QString &ipaName)
{
    m_description.name = ipaName;
    emit dataChanged(this);
}

void IPAInstallInfo::setIdentifier(const QString &identifier)
{
    m_description.identifier = identifier;
    emit dataChanged(this);
}

void IPAInstallInfo::setSize(qint64 size)
{
    m_description.size = size;
    emit dataChanged(this);
}

void IPAInstallInfo::setIcon(const QString &icon)
{
    m_description.icon = icon;
    emit dataChanged(this);
}

void IPAInstallInfo::setVersion(const QString &version)
{
    m_description.version = version;
    emit dataChanged(this);
}

void IPAInstallInfo::setCategory(const QString &category)
{
    m_description.category = category;
    emit dataChanged(this);
}

void IPAInstallInfo::setMinimumOS(const QString &minimumOS)
{
    m_minimumOS = minimumOS;
    emit dataChanged(this);
}

void IPAInstallInfo::setSupportPlatform(const QString &supportPlatform)
{
    m_supportPlatform = supportPlatform;
    emit dataChanged(this);
}

void IPAInstallInfo::setAuthor(const QString &author)
{
    m_description.author = author;
    emit dataChanged(this);
}

void IPAInstallInfo::setStatus(int status)
{
    m_status = status;
    emit statusChanged(status);
    emit dataChanged(this);
}

void IPAInstallInfo::setProgress(int progress)
{
    m_progress = progress;
    emit dataChanged(this);
}

// Applying this twice changes nothing more: 1 (uploading) becomes -200, and -200 comes back as it
// is. That lets both saveToXml and loadFromXml call it.
int IPAInstallInfo::lastingStatus(int status)
{
    switch (status) {
    case PackageWaiting:
        return PackageReady;
    case PackageUploading:
    case PackageInstalling:
        return PackageFailed;
    default:
        return status;
    }
}

void IPAInstallInfo::saveToXml(QXmlStreamWriter &writer) const
{
    using Element = PackageDescription::Element;
    writer.writeStartElement(QStringLiteral("DownloadedApp"));
    m_description.writeElements(writer,
                                {Element::Name, Element::Icon, Element::Size, Element::Version, Element::Category});
    // Only the written number is converted; m_status keeps its live value, so saving during an
    // install does not disturb it.
    writer.writeTextElement(QStringLiteral("Status"), QString::number(lastingStatus(m_status)));
    SavedText::write(writer, QStringLiteral("FilePath"), m_filePath);
    m_description.writeElements(writer, {Element::Identifier});
    writer.writeEndElement();
}

// Children may come in any order. A Status text that is no number reads as 0, PackageWaiting, and
// so ends as 100, PackageReady.
void IPAInstallInfo::loadFromXml(QXmlStreamReader &reader)
{
    while (reader.readNextStartElement()) {
        // Copied before readElement can move the reader on, since the later branches still compare
        // it.
        const QString name = reader.name().toString();
        if (m_description.readElement(reader)) {
            emit dataChanged(this);
        } else if (name == QLatin1String("Status")) {
            // A queue state in the file (hand-edited, or from another writer) would leave the
            // package stuck as "in queue": read it in its lasting form.
            setStatus(lastingStatus(SavedText::read(reader).toInt()));
        } else if (name == QLatin1String("FilePath")) {
            setFilePath(SavedText::read(reader));
        } else {
            // Unknown children, nested ones included, are skipped whole so that the rest of the
            // file still reads.
            reader.skipCurrentElement();
        }
    }
}
