#include "downloadfolders.h"

#include "atomicfile.h"
#include "damagedstate.h"
#include "filestamp.h"
#include "savedtext.h"
#include "settings.h"
#include "storelogging.h"
#include "writtenfiles.h"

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
    FileStamp stamp;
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

QString notOursText()
{
    return QStringLiteral("不是本程序写入的文件");
}

// Folders no download folder of the past may be: the whole system, the home folder itself and
// what holds it, the system's own folders, and hidden ones (a user's keys, the program's data).
bool isForbiddenFolder(const QString &folder)
{
    static const QStringList exactly = {
        QStringLiteral("/home"), QStringLiteral("/media"), QStringLiteral("/mnt"), QStringLiteral("/opt"),
        QStringLiteral("/root"), QStringLiteral("/srv"),   QStringLiteral("/tmp"), QStringLiteral("/run/media"),
    };
    static const QStringList within = {
        QStringLiteral("/bin"),  QStringLiteral("/boot"),  QStringLiteral("/dev"),   QStringLiteral("/etc"),
        QStringLiteral("/lib"),  QStringLiteral("/lib32"), QStringLiteral("/lib64"), QStringLiteral("/libx32"),
        QStringLiteral("/proc"), QStringLiteral("/sbin"),  QStringLiteral("/sys"),   QStringLiteral("/usr"),
        QStringLiteral("/var"),
    };
    if (folder == QLatin1String("/") || exactly.contains(folder))
        return true;
    for (const QString &system : within) {
        if (folder == system || folder.startsWith(system + QLatin1Char('/')))
            return true;
    }
    if (folder.startsWith(QLatin1String("/run/")) && !folder.startsWith(QLatin1String("/run/media/")))
        return true;
    // The home folder, as written and as it is on disk, and every folder that holds it.
    for (const QString &home : {QDir::cleanPath(QDir::homePath()), QDir(QDir::homePath()).canonicalPath()}) {
        if (!home.isEmpty() && (home == folder || home.startsWith(folder + QLatin1Char('/'))))
            return true;
    }
    const QStringList parts = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (part.startsWith(QLatin1Char('.')))
            return true;
    }
    return false;
}

// A folder of the record is taken only as the program writes it: absolute, clean, with no link
// on the way (as it is on disk, when it is there), and none of the folders above.
bool isRecordable(const QString &folder)
{
    if (!QDir::isAbsolutePath(folder) || QDir::cleanPath(folder) != folder || isForbiddenFolder(folder))
        return false;
    const QFileInfo info(folder);
    if (!info.exists() && !info.isSymLink())
        return true;
    return info.canonicalFilePath() == folder;
}

QStringList readRecord(const QString &file, bool *dropped)
{
    QStringList folders;
    *dropped = false;
    QFile in(file);
    if (!in.exists())
        return folders;
    bool whole = false;
    if (in.open(QIODevice::ReadOnly)) {
        QXmlStreamReader reader(&in);
        if (reader.readNextStartElement() && reader.name() == QLatin1String("DownloadFolders")) {
            while (reader.readNextStartElement()) {
                if (reader.name() == QLatin1String("Folder")) {
                    const QString folder = SavedText::read(reader);
                    if (!isRecordable(folder)) {
                        // Its rows are refused, and said, where a list names them.
                        qCWarning(lcStore).noquote() << "DownloadFolders.xml: not a download folder:" << folder;
                        *dropped = true;
                    } else if (folders.size() < MaxRecorded && !folders.contains(folder)) {
                        folders.append(folder);
                    }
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
                  QStringLiteral("下载目录记录已损坏，以前使用过的下载目录中的文件可能不再列出。\n")
                      + keptAsideText(aside));
        *dropped = true;
    }
    return folders;
}

void writeRecord(Record &record)
{
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("DownloadFolders"));
    for (const QString &folder : record.folders)
        SavedText::write(writer, QStringLiteral("Folder"), folder);
    writer.writeEndElement();
    writer.writeEndDocument();
    QString error;
    const bool written = writeXmlAtomically(record.file, bytes, writer, &error);
    if (written)
        record.stamp = FileStamp::of(record.file);
    else
        qCWarning(lcStore, "DownloadFolders.xml not written: %s", qPrintable(error));
    tellWriteResult(record.file, written, QStringLiteral("下载"),
                    QStringLiteral("无法保存下载目录记录（%1）。").arg(error));
}

Record &currentRecord()
{
    const QString file = DownloadFolders::fileName();
    if (g_record.file != file || FileStamp::of(file) != g_record.stamp) {
        bool dropped = false;
        const QStringList folders = readRecord(file, &dropped);
        // Taken after the reading: a damaged file is aside by now.
        g_record = {file, folders, FileStamp::of(file)};
        // Written without what it may not hold, so that no version reads that again.
        if (dropped && QFileInfo::exists(file))
            writeRecord(g_record);
    }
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
    // Recorded folders as written: one that resolves elsewhere since (a link put in its place)
    // is not the folder recorded.
    return DownloadFolders::recordedFolders().contains(resolved);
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
    // Files of a folder it may not hold stay the program's through the record of written files.
    if (resolved.isEmpty() || !isRecordable(resolved))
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
    struct stat st = {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        // Nothing there: nothing to touch. Only a name the program wrote to, or one in a download
        // folder, may be made there again.
        if (WrittenFiles::knowsName(path) || inAcceptedFolder(path, also))
            return QString();
        return outsideText();
    }
    if (S_ISLNK(st.st_mode))
        return linkText();
    if (!S_ISREG(st.st_mode))
        return notRegularText();
    // Written through, a second name would change a file elsewhere.
    if (kind == Kind::Working && st.st_nlink > 1)
        return QStringLiteral("另有硬链接");
    if (!WrittenFiles::knows(path, kind == Kind::Working ? WrittenFiles::Kind::Working : WrittenFiles::Kind::Package))
        return notOursText();
    return QString();
}

bool DownloadFolders::inAcceptedFolder(const QString &path, const QString &also)
{
    return QDir::isAbsolutePath(path) && isAcceptedFolder(resolvedFolder(QFileInfo(path).absolutePath()), also);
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
    else if (create) {
        if (const QString folder = openedFolder(fd); !folder.isEmpty() && !isAcceptedFolder(folder, also))
            refused = outsideText();
    } else if (!WrittenFiles::knowsOpened(path, WrittenFiles::Kind::Working, fd)) {
        refused = notOursText();
    }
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
        if (create)
            ::unlink(QFile::encodeName(path).constData());
        *why = opened->errorString();
        return Opened::Failed;
    }
    // From now on the program's, until it is deleted.
    if (create)
        WrittenFiles::noteWorking(path, int(opened->handle()));
    *file = std::move(opened);
    return Opened::Yes;
}

bool DownloadFolders::removeFile(const QString &path, QString *why)
{
    if (why)
        why->clear();
    if (path.isEmpty())
        return true;
    QString refused;
    struct stat st = {};
    if (!QDir::isAbsolutePath(path)) {
        refused = outsideText();
    } else if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        WrittenFiles::forget(path); // gone: nothing to delete, nothing to know of it
        return true;
    } else if (S_ISLNK(st.st_mode)) {
        refused = linkText();
    } else if (!S_ISREG(st.st_mode)) {
        refused = notRegularText();
    } else if (!WrittenFiles::knows(path, WrittenFiles::Kind::Package)
               && !WrittenFiles::knows(path, WrittenFiles::Kind::Working)) {
        refused = notOursText();
    }
    if (!refused.isEmpty()) {
        qCWarning(lcStore).noquote() << "not deleted:" << path << refused;
        if (why)
            *why = refused;
        return false;
    }
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
        if (why)
            *why = qt_error_string(errno);
        return false;
    }
    WrittenFiles::forget(path);
    return true;
}

bool DownloadFolders::renameFile(const QString &from, const QString &to, const QString &also)
{
    struct stat st = {};
    if (!refusal(from, Kind::Working, also).isEmpty() || ::lstat(QFile::encodeName(to).constData(), &st) == 0
        || QFileInfo(from).absolutePath() != QFileInfo(to).absolutePath() || !renameWithoutReplacing(from, to))
        return false;
    // The same file under its package name: recorded as a package from now on.
    WrittenFiles::forget(from);
    if (!WrittenFiles::noteFound(to, WrittenFiles::Kind::Package))
        qCWarning(lcStore).noquote() << "the package could not be recorded:" << to;
    return true;
}
