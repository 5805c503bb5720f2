#include "downloadtask.h"

#include "downloader.h"
#include "downloadfolders.h"
#include "downloadtaskhost.h"
#include "messagepresenter.h"
#include "packagefilename.h"
#include "savedtext.h"
#include "sizerequest.h"
#include "storelogging.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <memory>

namespace {
int g_sizeRequestTimeout = 30 * 1000;
const QString TempSuffix = QStringLiteral(".tmp");

constexpr int MaxNumberedNames = 10000;
// Starts from zero after the package changed on the server, per admission.
constexpr int MaxChangeRestarts = 2;
constexpr int MaxValidatorBytes = 256;

// A validator goes back to the server in a header: only a short, printable one is kept.
QByteArray checkedValidator(const QByteArray &value)
{
    const QByteArray trimmed = value.trimmed();
    if (trimmed.size() > MaxValidatorBytes)
        return QByteArray();
    for (const char c : trimmed) {
        if (c < 0x20 || c > 0x7e)
            return QByteArray();
    }
    return trimmed;
}

// A status this program does not know (a damaged or hand-edited list) reads as a failed
// download, which the list offers to download again.
int knownStatus(int status)
{
    return status >= DownloadTask::Waiting && status <= DownloadTask::Done ? status : DownloadTask::Abort;
}
}

DownloadTask::DownloadTask(const QUrl &url, QObject *parent)
    : QObject(parent)
    , m_url(url)
{
    setStatus(Waiting);
    setSize(0);
    setSpeed(0);
    setLeftTime(QStringLiteral("--:--:--"));
    setProgress(0);
    init(500);
}

DownloadTask::DownloadTask(QObject *parent)
    : QObject(parent)
{
    setStatus(Waiting);
    setSize(0);
    setSpeed(0);
    setProgress(0);
    init(1000);
}

void DownloadTask::init(int interval)
{
    m_sizeRequest = new SizeRequest(this);
    connect(m_sizeRequest, &SizeRequest::finished, this, &DownloadTask::onSizeKnown);
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &DownloadTask::onTimeOut);
    m_timer->start(interval);
}

DownloadTask::~DownloadTask()
{
    m_sizeRequest->abort();
    qDeleteAll(m_ranges); // before the file they point at
    m_ranges.clear();
    delete m_file;
}

void DownloadTask::setSizeRequestTimeout(int ms)
{
    g_sizeRequestTimeout = ms;
}

void DownloadTask::setUuid(const QUuid &uuid)
{
    m_uuid = uuid;
    emit dataChanged(this);
}

void DownloadTask::setDescription(const PackageDescription &description)
{
    m_description = description;
    emit dataChanged(this);
}

void DownloadTask::setName(const QString &name)
{
    m_description.name = name;
    emit dataChanged(this);
}

void DownloadTask::setIdentifier(const QString &identifier)
{
    m_description.identifier = identifier;
    emit dataChanged(this);
}

void DownloadTask::setIcon(const QString &icon)
{
    m_description.icon = icon;
    emit dataChanged(this);
}

void DownloadTask::setCategory(const QString &category)
{
    m_description.category = category;
    emit dataChanged(this);
}

void DownloadTask::setVersion(const QString &version)
{
    m_description.version = version;
    emit dataChanged(this);
}

void DownloadTask::setAuthor(const QString &author)
{
    m_description.author = author;
    emit dataChanged(this);
}

void DownloadTask::setSpeed(int speed)
{
    m_speed = speed;
    emit dataChanged(this);
}

void DownloadTask::setLeftTime(const QString &leftTime)
{
    m_leftTime = leftTime;
    emit dataChanged(this);
}

void DownloadTask::setProgress(int progress)
{
    m_progress = progress;
    emit dataChanged(this);
}

void DownloadTask::setStatus(int status)
{
    m_status = status;
    emit dataChanged(this);
}

void DownloadTask::setSize(qint64 size)
{
    m_description.size = size;
    emit dataChanged(this);
}

QString DownloadTask::filePath() const
{
    return m_file ? m_path : QString();
}

QString DownloadTask::folderPath() const
{
    return m_folder.absolutePath();
}

void DownloadTask::setValidators(const QByteArray &entityTag, const QByteArray &lastModified)
{
    m_entityTag = checkedValidator(entityTag);
    m_lastModified = checkedValidator(lastModified);
}

QByteArray DownloadTask::ifRange() const
{
    // A weak tag may not stand in If-Range; the date is the validator then.
    if (!m_entityTag.isEmpty() && !m_entityTag.startsWith("W/"))
        return m_entityTag;
    return m_lastModified;
}

void DownloadTask::stopTimer()
{
    m_timer->stop();
}

bool DownloadTask::isTimerActive() const
{
    return m_timer->isActive();
}

void DownloadTask::releaseSlot()
{
    if (m_host)
        m_host->setDownloadingTaskCount(m_host->downloadingTaskCount() - 1);
}

void DownloadTask::startIfNotRunning()
{
    if (m_status != Downloading) {
        m_changeRestarts = 0;
        start();
    }
}

void DownloadTask::start()
{
    ++m_runs;
    m_finishedCount = 0;
    m_failedCount = 0;
    m_speed = 0;
    m_progress = 0;
    m_description.size = 0;
    m_entityTag.clear();
    m_lastModified.clear();
    m_ranges.clear(); // earlier ranges have ended and stay idle children
    if (!m_timer->isActive())
        m_timer->start();
    setStatus(Downloading);
    fetchFileSize();
}

void DownloadTask::fetchFileSize()
{
    m_sizeRequest->send(m_url, g_sizeRequestTimeout);
}

void DownloadTask::onSizeKnown(qint64 size, const QByteArray &entityTag, const QByteArray &lastModified)
{
    // Paused or stopped while asking: the manager has already taken the slot back.
    if (m_status != Downloading)
        return;
    setValidators(entityTag, lastModified);
    setSize(size);
    if (size <= 0) {
        emit error(QStringLiteral("can not get file size!"));
        endStart(false, QString());
        return;
    }
    createFileAndRanges();
}

void DownloadTask::endStart(bool withMessage, const QString &message)
{
    // Stopped and its slot given back before the box waits: a pause or a removal that runs
    // meanwhile finds nothing left to give back.
    setStatus(Abort);
    releaseSlot();
    if (withMessage) {
        const quint64 run = m_runs;
        QPointer<DownloadTask> self(this);
        showMessageBox(QStringLiteral("下载"), message, 0);
        // Started again while the box waited: that run reports its own end.
        if (!self || m_runs != run)
            return;
    }
    emit finished(this, false);
}

void DownloadTask::createFileAndRanges()
{
    if (m_host)
        m_folder = m_host->downloadDir();
    const QString name = fileNameForUrl(m_url);

    if (!m_folder.exists() && !QDir().mkpath(m_folder.absolutePath())) {
        endStart(true, QStringLiteral("创建文件保存目录失败。\n请确认文件保存目录为有效路径。"));
        return;
    }

    dropFile();
    // Its files stay the program's after the download folder changes.
    DownloadFolders::record(folderPath());
    // Another task, running or paused, may be filling a working file of this name: it is never
    // touched; this task takes the next free name, as a finished package does. The file is
    // created exclusively, so nothing already on disk is opened or truncated.
    const QString canonicalFolder = QDir(m_folder.absolutePath()).canonicalPath();
    for (int n = 0; n < MaxNumberedNames && !m_file; ++n) {
        const QString path = m_folder.absoluteFilePath(PackageFileName::numbered(name, n) + TempSuffix);
        // The name has no separators; the check guards the folder against any later change of that.
        if (QFileInfo(path).absoluteDir().canonicalPath() != canonicalFolder)
            break;
        if (nameOwner(path) == DownloadTaskHost::NameOwner::Other)
            continue; // a record's package, even one missing from disk, keeps its name
        std::unique_ptr<QFile> file;
        QString why;
        if (DownloadFolders::openWorkingFile(path, true, folderPath(), &file, &why) == DownloadFolders::Opened::Yes) {
            m_file = file.release();
            m_path = path;
            break;
        }
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            break; // not a name clash: the folder refuses new files
    }
    if (!m_file) {
        endStart(true, QStringLiteral("创建文件失败。\n请重新下载该应用。"));
        return;
    }

    const int parts = qMax(1, m_host ? m_host->partCount() : 1);
    QList<Downloader *> ranges;
    for (int i = 0; i < parts; ++i) {
        const qint64 start = m_description.size * i / parts;
        const qint64 end = i == parts - 1 ? m_description.size : m_description.size * (i + 1) / parts;
        auto *range = new Downloader(m_url, m_file, start, end, 0, i, this);
        range->setExpectedTotal(m_description.size);
        range->setIfRange(ifRange());
        connectRange(range);
        ranges.append(range);
    }
    // Listed before they start, so that a range ending at once is counted.
    m_ranges = ranges;
    for (Downloader *range : ranges) {
        if (m_status != Downloading)
            break;
        range->start();
    }
}

void DownloadTask::connectRange(Downloader *range)
{
    connect(range, &Downloader::error, this, &DownloadTask::onError);
    connect(range, &Downloader::finished, this, &DownloadTask::onSubTaskFinished);
}

void DownloadTask::onError(const QString &text)
{
    emit error(text);
}

void DownloadTask::onSubTaskFinished(int index)
{
    Q_UNUSED(index);
    auto *range = qobject_cast<Downloader *>(sender());
    if (!range || !m_ranges.contains(range))
        return; // a range of an earlier run
    ++m_finishedCount;
    const bool allReported = m_finishedCount >= m_ranges.size();
    switch (m_status) {
    case Downloading:
        if (range->state() != Downloader::Done)
            ++m_failedCount;
        if (allReported) {
            bool changed = false;
            for (const Downloader *each : std::as_const(m_ranges))
                changed = changed || each->packageChanged();
            if (m_failedCount == 0)
                completeDownload();
            else if (!changed || !restartChangedPackage())
                failDownload();
        }
        break;
    case Abort:
        if (allReported)
            deleteFiles();
        break;
    case Pause:
        if (allReported && m_file)
            m_file->close();
        break;
    default:
        break;
    }
}

void DownloadTask::failDownload()
{
    setStatus(Abort);
    deleteFiles();
    releaseSlot();
    emit finished(this, false);
}

bool DownloadTask::restartChangedPackage()
{
    if (m_changeRestarts >= MaxChangeRestarts)
        return false;
    ++m_changeRestarts;
    // Never one package from two versions: what was written goes, the slot stays taken.
    qCInfo(lcStore).noquote() << "the package changed on the server, downloading it again:" << m_url.toString();
    deleteFiles();
    start();
    return true;
}

void DownloadTask::completeDownload()
{
    // Complete means exactly the package's bytes are on disk.
    if (!m_file || m_file->size() != m_description.size) {
        emit error(QStringLiteral("The downloaded file does not have the package's size."));
        failDownload();
        return;
    }
    m_file->close();
    const QString finalPath = claimFinalPath();
    if (finalPath.isEmpty() || !DownloadFolders::renameFile(m_path, finalPath, folderPath())) {
        // Not a success: the complete bytes stay in the working file, where a continue finds
        // them and only renames.
        emit error(QStringLiteral("The downloaded file could not be given its final name."));
        setStatus(Pause);
        releaseSlot();
        emit finished(this, false);
        return;
    }
    m_path = finalPath;
    setStatus(Done);
    m_timer->stop();
    emit finished(this, true);
}

DownloadTaskHost::NameOwner DownloadTask::nameOwner(const QString &path) const
{
    return m_host ? m_host->nameOwner(path, this) : DownloadTaskHost::NameOwner::Nobody;
}

QString DownloadTask::claimFinalPath()
{
    // The package is named after its address, whatever free name the working file took. That
    // name, or the next numbered one, is taken only when nothing is there, or when what is
    // there is an earlier package of the same app: another task's file, another app's package
    // and any file the program did not make are never touched.
    const QDir folder = QFileInfo(m_path).absoluteDir();
    const QString name = fileNameForUrl(m_url);
    for (int n = 0; n < MaxNumberedNames; ++n) {
        const QString path = folder.filePath(PackageFileName::numbered(name, n));
        const DownloadTaskHost::NameOwner owner = nameOwner(path);
        if (owner == DownloadTaskHost::NameOwner::Other || path == m_path)
            continue;
        const QFileInfo existing(path);
        if (!existing.exists() && !existing.isSymLink())
            return path;
        if (owner == DownloadTaskHost::NameOwner::SameApp && existing.isFile() && !existing.isSymLink()
            && DownloadFolders::removeFile(path))
            return path;
    }
    return QString();
}

void DownloadTask::stop()
{
    if (m_status == Downloading) {
        setStatus(Abort);
        m_sizeRequest->abort(); // a stop while asking for the size sends no GET afterwards
        bool running = false;
        for (Downloader *range : std::as_const(m_ranges))
            running = running || range->state() == Downloader::Downloading;
        if (running) {
            for (Downloader *range : std::as_const(m_ranges))
                range->stop(); // their reports delete the file
        } else {
            deleteFiles();
        }
    }
    emit finished(this, false);
}

void DownloadTask::pause()
{
    if (m_status == Abort)
        return;
    setStatus(Pause);
    if (m_sizeRequest->isRunning()) {
        m_sizeRequest->abort(); // the start then ends quietly: no size, no file, no GET
        return;
    }
    if (m_file) {
        for (Downloader *range : std::as_const(m_ranges))
            range->pause(); // their reports close the file
    }
}

void DownloadTask::resume()
{
    if (m_status == Downloading)
        return;
    m_changeRestarts = 0;
    setStatus(Downloading);
    if (!m_timer->isActive())
        m_timer->start();

    bool resumable = m_file && !m_ranges.isEmpty() && m_description.size > 0;
    for (Downloader *range : std::as_const(m_ranges))
        resumable = resumable && range->isValid();
    if (resumable && !m_file->isOpen()) {
        // Opened again by its name, which may name something else by now.
        std::unique_ptr<QFile> file;
        QString why;
        resumable =
            DownloadFolders::openWorkingFile(m_path, false, folderPath(), &file, &why) == DownloadFolders::Opened::Yes;
        if (resumable) {
            delete m_file;
            m_file = file.release();
        } else {
            qCWarning(lcStore).noquote() << "not resumed from" << m_path << why;
        }
    }
    if (!resumable) {
        if (m_host)
            m_host->restartTask(this);
        else
            start();
        return;
    }

    // The written counts must match what the file really holds: a shorter file resumes from
    // its end, a longer one loses the bytes nobody counted.
    const qint64 onDisk = m_file->size();
    qint64 needed = 0;
    for (Downloader *range : std::as_const(m_ranges)) {
        range->setFile(m_file);
        range->setUrl(m_url);
        range->setExpectedTotal(m_description.size);
        range->setIfRange(ifRange());
        range->limitDownloaded(onDisk - range->startOffset());
        needed = qMax(needed, range->startOffset() + range->downloaded());
    }
    if (onDisk > needed)
        m_file->resize(needed);

    m_finishedCount = 0;
    m_failedCount = 0;
    const QList<Downloader *> ranges = m_ranges;
    for (Downloader *range : ranges) {
        if (m_status != Downloading || m_ranges != ranges)
            break;
        range->resume();
    }
}

void DownloadTask::deleteFiles()
{
    if (!m_file)
        return;
    m_file->close();
    if (!DownloadFolders::removeFile(m_path))
        qCWarning(lcStore).noquote() << "working file not deleted:" << m_path;
    dropFile();
}

void DownloadTask::dropFile()
{
    delete m_file;
    m_file = nullptr;
    m_path.clear();
}

bool DownloadTask::openFile(const QString &path)
{
    dropFile();
    m_fileRefusal.clear();
    const QString clean = QDir::cleanPath(path);
    std::unique_ptr<QFile> file;
    QString why;
    // Never created here: a missing ".tmp" cannot be resumed, the task starts afresh.
    switch (DownloadFolders::openWorkingFile(clean, false, folderPath(), &file, &why)) {
    case DownloadFolders::Opened::Yes:
        m_file = file.release();
        m_path = clean;
        return true;
    case DownloadFolders::Opened::Refused:
        m_fileRefusal = why;
        qCWarning(lcStore).noquote() << "saved working file refused:" << path << why;
        return false;
    case DownloadFolders::Opened::Failed:
        qCWarning(lcStore).noquote() << "saved working file not opened:" << path << why;
        return false;
    default:
        return false;
    }
}

void DownloadTask::onTimeOut()
{
    if (m_status == Downloading) {
        int speed = 0;
        int percentages = 0;
        for (const Downloader *range : std::as_const(m_ranges)) {
            speed += range->speed();
            percentages += range->percentage();
        }
        setSpeed(speed);
        setProgress(m_ranges.isEmpty() ? 0 : percentages / int(m_ranges.size()));
    } else {
        setSpeed(0);
    }
    setLeftTime(leftTimeText());
}

QString DownloadTask::leftTimeText() const
{
    if (m_speed <= 0)
        return QStringLiteral("--:--:--");
    // (100 − progress) × size / 100, without the product: a server may announce any size.
    const qint64 left = 100 - qBound(0, m_progress, 100);
    const qint64 size = qMax<qint64>(0, m_description.size);
    const qint64 remaining = size / 100 * left + size % 100 * left / 100;
    const qint64 seconds = remaining / m_speed / 1024;
    auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return two(seconds / 3600) + QLatin1Char(':') + two((seconds / 60) % 60) + QLatin1Char(':') + two(seconds % 60);
}

void DownloadTask::saveToXml(QXmlStreamWriter &writer)
{
    if (m_status == Waiting || m_status == Downloading)
        pause();
    writeXml(writer);
}

void DownloadTask::writeXml(QXmlStreamWriter &writer) const
{
    writer.writeStartElement(QStringLiteral("DownloadTask"));
    // The version the written bytes are of, for the resume's If-Range.
    if (!m_entityTag.isEmpty())
        writer.writeAttribute(QStringLiteral("ETag"), QString::fromLatin1(m_entityTag));
    if (!m_lastModified.isEmpty())
        writer.writeAttribute(QStringLiteral("LastModified"), QString::fromLatin1(m_lastModified));
    writer.writeTextElement(QStringLiteral("Uuid"), m_uuid.toString());
    SavedText::write(writer, QStringLiteral("Url"), m_url.toString());
    using Element = PackageDescription::Element;
    m_description.writeElements(
        writer,
        {Element::Name, Element::Identifier, Element::Size, Element::Icon, Element::Category, Element::Version});
    writer.writeTextElement(QStringLiteral("Progress"), QString::number(m_progress));
    writer.writeTextElement(QStringLiteral("Status"), QString::number(m_status));
    SavedText::write(writer, QStringLiteral("FilePath"), filePath());
    for (const Downloader *range : std::as_const(m_ranges))
        range->saveToXml(writer);
    writer.writeEndElement();
}

void DownloadTask::loadFromXml(QXmlStreamReader &reader)
{
    if (m_host)
        m_folder = m_host->downloadDir();
    const QXmlStreamAttributes attributes = reader.attributes();
    setValidators(attributes.value(QLatin1String("ETag")).toLatin1(),
                  attributes.value(QLatin1String("LastModified")).toLatin1());
    while (reader.readNextStartElement()) {
        const QStringView name = reader.name();
        if (name == QLatin1String("Downloader")) {
            auto *range = new Downloader(m_url, m_file, 0, 0, 0, 0, this);
            range->loadFromXml(reader);
            connectRange(range);
            m_ranges.append(range);
            continue;
        }
        if (m_description.readElement(reader)) {
            emit dataChanged(this);
            continue;
        }
        const QString text = SavedText::read(reader);
        if (name == QLatin1String("Uuid"))
            setUuid(QUuid(text));
        else if (name == QLatin1String("Url"))
            setUrl(QUrl(text));
        else if (name == QLatin1String("Progress"))
            setProgress(qBound(0, text.toInt(), 100));
        else if (name == QLatin1String("Status"))
            setStatus(knownStatus(text.toInt()));
        else if (name == QLatin1String("FilePath"))
            m_savedPath = text;
    }
    // A finished task names its package, which is not a working file to open.
    if (m_status != Done && !m_savedPath.isEmpty())
        openFile(m_savedPath);
}
