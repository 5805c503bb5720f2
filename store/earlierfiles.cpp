/*
 * Fills the record of written files from the two saved lists when no such record exists yet.
 * takeIn() reads rows leniently with rowsOf(), and looksMade() then compares each named file with
 * its row before it is noted. The outcome matters later: removeOrphanTempFiles() deletes only
 * recorded working files, so a doubtful file is left out and stays on disk.
 */
#include "earlierfiles.h"

#include "downloadedappmodel.h"
#include "downloadfolders.h"
#include "downloadtaskslistmodel.h"
#include "savedtext.h"
#include "storelogging.h"
#include "writtenfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Bounds the rows gathered from one list; later ones are not read.
constexpr int MaxRows = 20000;
// A task row with this status is tested as a finished package, and one with another status as a
// working file.
constexpr int DoneStatus = 4;
// A ZIP archive with entries begins with these four bytes, and an IPA package is a ZIP archive.
const QByteArray ZipEntryHeader("PK\x03\x04", 4);

struct Row
{
    QString path;
    qint64 size = 0;
    // A row without a status keeps -1 and is therefore tested as a working file.
    int status = -1;
};

// The rows of one saved list as far as it reads: each row's file, size and status.
QList<Row> rowsOf(const QString &file, QLatin1String root, QLatin1String rowElement)
{
    QList<Row> rows;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return rows;
    QXmlStreamReader reader(&in);
    if (!reader.readNextStartElement() || reader.name() != root)
        return rows;
    while (reader.readNextStartElement() && rows.size() < MaxRows) {
        if (reader.name() != rowElement) {
            reader.skipCurrentElement();
            continue;
        }
        Row row;
        while (reader.readNextStartElement()) {
            const QStringView name = reader.name();
            if (name == QLatin1String("FilePath"))
                row.path = SavedText::read(reader);
            else if (name == QLatin1String("Size"))
                row.size = SavedText::read(reader).toLongLong();
            else if (name == QLatin1String("Status"))
                row.status = SavedText::read(reader).toInt();
            else
                reader.skipCurrentElement();
        }
        if (reader.hasError())
            break; // half a row is none
        if (!row.path.isEmpty())
            rows.append(row);
    }
    return rows;
}

// The first bytes of the regular file at path, with its size and number of names; false when it
// is no regular file or cannot be read.
bool look(const QString &path, QByteArray *head, qint64 *size, quint64 *links)
{
    // O_NOFOLLOW refuses a symbolic link in the last place of the path, and O_NONBLOCK keeps a
    // named pipe from blocking the open. The type is then checked on the open descriptor, so it
    // concerns the very file that is read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st = {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        *size = st.st_size;
        *links = st.st_nlink;
        head->resize(ZipEntryHeader.size());
        const ssize_t n = ::pread(fd, head->data(), size_t(head->size()), 0);
        // A failed read returns -1 and leaves an empty head; a short one leaves fewer than four
        // bytes. Neither equals the header.
        head->resize(qMax<ssize_t>(0, n));
    }
    ::close(fd);
    return ok;
}

bool looksMade(const Row &row, WrittenFiles::Kind kind)
{
    const QString &path = row.path;
    const QString name = QFileInfo(path).fileName();
    if (!QDir::isAbsolutePath(path) || name.isEmpty() || name.startsWith(QLatin1Char('.'))
        || !DownloadFolders::inAcceptedFolder(path))
        return false;
    struct stat st = {};
    // lstat() does not follow a link, so links and special files are turned away before anything
    // is opened.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    QByteArray head;
    qint64 size = 0;
    quint64 links = 0;
    if (!look(path, &head, &size, &links) || row.size <= 0)
        return false;
    // A finished package must have exactly the size its row gives.
    if (kind == WrittenFiles::Kind::Package)
        return size == row.size && head == ZipEntryHeader;
    // A working file may be incomplete: for a row of 1000 bytes, a file of 400 that begins with
    // the header passes, and so does an empty one, but 1200 bytes do not. A second hard link means
    // that another name shares the file, so it is refused.
    return name.endsWith(QLatin1String(".tmp")) && links == 1 && size <= row.size
        && (size == 0 || head == ZipEntryHeader);
}
} // namespace

void EarlierFiles::takeIn()
{
    if (WrittenFiles::exists())
        return;
    int taken = 0;
    int left = 0;
    auto take = [&](const Row &row, WrittenFiles::Kind kind) {
        // A file already noted is neither checked nor counted again, such as a package that both
        // lists name.
        if (WrittenFiles::knows(row.path, kind))
            return;
        // The order matters: a file is noted only after it has passed the check.
        if (looksMade(row, kind) && WrittenFiles::noteFound(row.path, kind, false)) {
            ++taken;
        } else {
            ++left;
            qCInfo(lcStore).noquote() << "not taken in as the program's:" << row.path;
        }
    };
    const QList<Row> tasks =
        rowsOf(DownloadTasksListModel::fileName(), QLatin1String("DownloadTasks"), QLatin1String("DownloadTask"));
    for (const Row &row : tasks)
        take(row, row.status == DoneStatus ? WrittenFiles::Kind::Package : WrittenFiles::Kind::Working);
    const QList<Row> packages =
        rowsOf(DownloadedAppModel::fileName(), QLatin1String("DownloadedApps"), QLatin1String("DownloadedApp"));
    for (const Row &row : packages)
        take(row, WrittenFiles::Kind::Package);
    // Written even when no row was taken in.
    WrittenFiles::write();
    qCInfo(lcStore) << "files of the saved lists taken in:" << taken << "left as they are:" << left;
}
