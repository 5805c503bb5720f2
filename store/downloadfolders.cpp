#include "downloadfolders.h"

#include "atomicfile.h"
#include "damagedstate.h"
#include "settings.h"
#include "storelogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int MaxRecorded = 32;
const QString TempSuffix = QStringLiteral(".tmp");

struct Record
{
    QString file; // the record file these were read from
    QStringList folders; // canonical paths, the latest first
};
Record g_record;

QString outsideText()
{
    return QStringLiteral("不在下载目录中");
}

QString linkText()
{
    return QStringLiteral("是链接");
}

QString notRegularText()
{
    return QStringLiteral("不是普通文件");
}

QStringList readRecord(const QString &file)
{
    QStringList folders;
    QFile in(file);
    if (!in.exists())
        return folders;
    bool whole = false;
    if (in.open(QIODevice::ReadOnly)) {
        QXmlStreamReader reader(&in);
        if (reader.readNextStartElement() && reader.name() == QLatin1String("DownloadFolders")) {
            while (reader.readNextStartElement()) {
                if (reader.name() == QLatin1String("Folder")) {
                    const QString folder = reader.readElementText(QXmlStreamReader::SkipChildElements);
                    if (QDir::isAbsolutePath(folder) && folders.size() < MaxRecorded)
                        folders.append(QDir::cleanPath(folder));
                } else {
                    reader.skipCurrentElement();
                }
            }
            while (!reader.atEnd() && !reader.hasError())
                reader.readNext();
            whole = !reader.hasError();
        }
        in.close();
    }
    if (!whole) {
        const QString aside = keepAside(file);
        tellLater(QStringLiteral("下载"),
                  QStringLiteral("下载目录记录已损坏，以前使用过的下载目录中的文件可能不再列出。")
                      + (aside.isEmpty() ? QString() : QStringLiteral("\n原文件已另存为：\n") + aside));
    }
    return folders;
}

void writeRecord(const Record &record)
{
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("DownloadFolders"));
    for (const QString &folder : record.folders)
        writer.writeTextElement(QStringLiteral("Folder"), folder);
    writer.writeEndElement();
    writer.writeEndDocument();
    QString error;
    if (!writeFileAtomically(record.file, bytes, &error))
        qCWarning(lcStore, "DownloadFolders.xml not written: %s", qPrintable(error));
}

Record &currentRecord()
{
    const QString file = DownloadFolders::fileName();
    if (g_record.file != file)
        g_record = {file, readRecord(file)};
    return g_record;
}

// A folder as it is on disk (links resolved); a folder that does not exist, cleaned.
QString resolvedFolder(const QString &folder)
{
    if (folder.isEmpty())
        return QString();
    const QString absolute = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QString canonical = QFileInfo(absolute).canonicalFilePath();
    return canonical.isEmpty() ? absolute : canonical;
}

bool isAcceptedFolder(const QString &resolved, const QString &also)
{
    if (resolved.isEmpty())
        return false;
    if (resolved == resolvedFolder(Settings::instance()->ipaSavingPath()) || resolved == resolvedFolder(also))
        return true;
    for (const QString &folder : DownloadFolders::recordedFolders()) {
        if (resolved == resolvedFolder(folder))
            return true;
    }
    return false;
}

// The folder of the file that an open descriptor really is, as the kernel names it.
QString openedFolder(int fd)
{
    const QString link = QStringLiteral("/proc/self/fd/") + QString::number(fd);
    const QString target = QFileInfo(link).symLinkTarget();
    return target.isEmpty() ? QString() : QFileInfo(target).absolutePath();
}
} // namespace

QString DownloadFolders::fileName()
{
    return QDir(Settings::instance()->dataFolder()).filePath(QStringLiteral("DownloadFolders.xml"));
}

QStringList DownloadFolders::recordedFolders()
{
    return currentRecord().folders;
}

void DownloadFolders::record(const QString &folder)
{
    const QString resolved = resolvedFolder(folder);
    if (resolved.isEmpty())
        return;
    Record &record = currentRecord();
    if (record.folders.value(0) == resolved)
        return;
    record.folders.removeAll(resolved);
    record.folders.prepend(resolved);
    while (record.folders.size() > MaxRecorded)
        record.folders.removeLast();
    writeRecord(record);
}

QString DownloadFolders::refusal(const QString &path, Kind kind, const QString &also)
{
    if (!QDir::isAbsolutePath(path))
        return outsideText();
    const QFileInfo info(path);
    const QString name = info.fileName();
    // Names the program never makes: hidden ones, and working files without their suffix.
    if (name.isEmpty() || name.startsWith(QLatin1Char('.'))
        || (kind == Kind::Working && (!name.endsWith(TempSuffix) || name == TempSuffix)))
        return QStringLiteral("不是本程序的下载文件");
    if (!isAcceptedFolder(resolvedFolder(info.absolutePath()), also))
        return outsideText();
    struct stat st = {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QString(); // nothing there: nothing to touch
    if (S_ISLNK(st.st_mode))
        return linkText();
    if (!S_ISREG(st.st_mode))
        return notRegularText();
    // Written through, a second name would change a file elsewhere.
    if (kind == Kind::Working && st.st_nlink > 1)
        return QStringLiteral("另有硬链接");
    return QString();
}

DownloadFolders::Opened DownloadFolders::openWorkingFile(const QString &path, bool create, const QString &also,
                                                         std::unique_ptr<QFile> *file, QString *why)
{
    file->reset();
    why->clear();
    *why = refusal(path, Kind::Working, also);
    if (!why->isEmpty())
        return Opened::Refused;
    int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    if (create)
        flags |= O_CREAT | O_EXCL;
    const int fd = ::open(QFile::encodeName(path).constData(), flags, 0666);
    if (fd < 0) {
        const int error = errno;
        switch (error) {
        case ELOOP:
            *why = linkText();
            return Opened::Refused;
        case ENOENT:
            return Opened::Missing;
        case EEXIST:
            return Opened::Taken;
        default:
            *why = qt_error_string(error);
            return Opened::Failed;
        }
    }
    // What was opened, not what the name showed a moment before.
    struct stat st = {};
    QString refused;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        refused = notRegularText();
    else if (st.st_nlink > 1)
        refused = QStringLiteral("另有硬链接");
    else if (const QString folder = openedFolder(fd); !folder.isEmpty() && !isAcceptedFolder(folder, also))
        refused = outsideText();
    if (!refused.isEmpty()) {
        ::close(fd);
        if (create)
            ::unlink(QFile::encodeName(path).constData());
        *why = refused;
        return Opened::Refused;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto opened = std::make_unique<QFile>();
    if (!opened->open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *why = opened->errorString();
        return Opened::Failed;
    }
    *file = std::move(opened);
    return Opened::Yes;
}

bool DownloadFolders::removeFile(const QString &path, const QString &also)
{
    if (path.isEmpty())
        return true;
    const QString refused = refusal(path, Kind::Package, also);
    if (!refused.isEmpty()) {
        qCWarning(lcStore).noquote() << "not deleted:" << path << refused;
        return false;
    }
    return ::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT;
}

bool DownloadFolders::renameFile(const QString &from, const QString &to, const QString &also)
{
    if (!refusal(from, Kind::Package, also).isEmpty() || !refusal(to, Kind::Package, also).isEmpty()
        || QFileInfo(from).absolutePath() != QFileInfo(to).absolutePath())
        return false;
    return renameWithoutReplacing(from, to);
}
