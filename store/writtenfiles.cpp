/*
 * Keeps a record of files by path, each with its identity from statx and, for packages, a digest,
 * and answers whether the file now at a path is the one recorded. Lookups and changes go through
 * current(), which loads the XML record on first use and again when the file on disk has changed.
 * Changes are made in memory and then normally written out whole by writeRecord(). The shared
 * state is g_record, which has no lock, and matches() holds the rules for recognising a file.
 */
#include "writtenfiles.h"

#include "atomicfile.h"
#include "damagedstate.h"
#include "filestamp.h"
#include "savedtext.h"
#include "settings.h"
#include "storelogging.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {
// Far more than any list holds; a larger record is not the program's.
constexpr int MaxEntries = 20000;
// Compared with the file's size before it is opened, so a larger file is not parsed at all.
constexpr qint64 MaxRecordBytes = 16 * 1024 * 1024;
constexpr qint64 DigestPart = 64 * 1024;

const QLatin1String WorkingText("working");
const QLatin1String PackageText("package");

// A file as the system describes it.
struct Identity
{
    bool regular = false;
    // Device and inode name a file while it exists, but a file system may give the inode of a
    // deleted file to a new one; the birth time tells those two apart.
    quint64 device = 0;
    quint64 inode = 0;
    qint64 born = 0; // ns since the epoch; 0 where the file system keeps none
    qint64 size = 0;
    qint64 modified = 0; // ns since the epoch
    quint64 links = 0;
};

struct Entry
{
    WrittenFiles::Kind kind = WrittenFiles::Kind::Working;
    Identity identity;
    QByteArray digest; // packages only, hex
};

// The record in memory, with the stamp of its file at the last read or successful write. While
// unwritten is set, current() does not reread the same file, which would lose the pending change.
struct Record
{
    QString file;
    FileStamp stamp;
    bool unwritten = false; // a change not yet on disk (the last write failed)
    QMap<QString, Entry> entries;
};
Record g_record;

qint64 nanoseconds(const struct statx_timestamp &t)
{
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

Identity fromStatx(const struct statx &st)
{
    Identity id;
    id.regular = S_ISREG(st.stx_mode);
    id.device = makedev(st.stx_dev_major, st.stx_dev_minor);
    id.inode = st.stx_ino;
    id.born = (st.stx_mask & STATX_BTIME) ? nanoseconds(st.stx_btime) : 0;
    id.size = qint64(st.stx_size);
    id.modified = nanoseconds(st.stx_mtime);
    id.links = st.stx_nlink;
    return id;
}

// Never follows a link: a link is no regular file.
bool identityOf(const QString &path, Identity *id)
{
    struct statx st = {};
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
                &st)
        != 0)
        return false;
    *id = fromStatx(st);
    return true;
}

bool identityOf(int fd, Identity *id)
{
    struct statx st = {};
    // Asks about the open descriptor itself, so the answer holds even if the name has since been
    // given to another file.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return false;
    *id = fromStatx(st);
    return true;
}

bool sameFile(const Identity &a, const Identity &b)
{
    // A birth time unknown on either side is not compared; device and inode then decide alone.
    return a.device == b.device && a.inode == b.inode && (a.born == 0 || b.born == 0 || a.born == b.born);
}

// pread may return fewer bytes than asked for, so this loops until the length is filled. Reaching
// the end of the file first is a failure, which catches a file shortened meanwhile; a length of 0
// succeeds at once.
bool readAt(int fd, qint64 offset, qint64 length, QByteArray *out)
{
    out->resize(length);
    qint64 done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, out->data() + done, size_t(length - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// The digest of the regular file at `path`, whose identity the caller has just read; empty
// when it cannot be read or is not that file any more.
QByteArray digestOf(const QString &path, const Identity &expected)
{
    // O_NOFOLLOW refuses a link put in the file's place, and O_NONBLOCK keeps the open from
    // waiting on a FIFO.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    QByteArray digest;
    Identity opened;
    // The path was examined before the open, so the opened file is compared with what was seen
    // then; a swap in between gives no digest.
    if (identityOf(fd, &opened) && opened.regular && sameFile(opened, expected) && opened.size == expected.size) {
        const qint64 head = qMin(opened.size, DigestPart);
        // The parts do not overlap. At 200 KiB the tail starts at 136 KiB; at 100 KiB it starts at
        // 64 KiB, where the head ends, and holds 36 KiB; at 64 KiB or less it is empty.
        const qint64 tailStart = qMax(head, opened.size - DigestPart);
        QByteArray first;
        QByteArray last;
        if (readAt(fd, 0, head, &first) && readAt(fd, tailStart, opened.size - tailStart, &last)) {
            QCryptographicHash hash(QCryptographicHash::Sha256);
            // The size is hashed too, because the middle of a large file is not.
            hash.addData(QByteArray::number(opened.size));
            hash.addData(first);
            hash.addData(last);
            digest = hash.result().toHex();
        }
    }
    ::close(fd);
    return digest;
}

QString kindText(WrittenFiles::Kind kind)
{
    return kind == WrittenFiles::Kind::Package ? PackageText : WorkingText;
}

// Declared ahead because readRecord() rewrites a record it could not fully read.
bool writeRecord(Record &record);

// Reads one File element to its end; false when it is not one the program writes.
bool readEntry(QXmlStreamReader &reader, QString *name, Entry *entry)
{
    bool kindRead = false;
    bool numbers = true;
    while (reader.readNextStartElement()) {
        const QStringView element = reader.name();
        const QString text = SavedText::read(reader);
        bool ok = true;
        if (element == QLatin1String("Path")) {
            *name = text;
        } else if (element == QLatin1String("Kind")) {
            kindRead = text == WorkingText || text == PackageText;
            entry->kind = text == PackageText ? WrittenFiles::Kind::Package : WrittenFiles::Kind::Working;
        } else if (element == QLatin1String("Device")) {
            entry->identity.device = text.toULongLong(&ok);
        } else if (element == QLatin1String("Inode")) {
            entry->identity.inode = text.toULongLong(&ok);
        } else if (element == QLatin1String("Born")) {
            entry->identity.born = text.toLongLong(&ok);
        } else if (element == QLatin1String("Size")) {
            entry->identity.size = text.toLongLong(&ok);
        } else if (element == QLatin1String("Modified")) {
            entry->identity.modified = text.toLongLong(&ok);
        } else if (element == QLatin1String("Digest")) {
            entry->digest = text.toLatin1();
        }
        // One number that does not parse refuses the whole entry, while a number left out stays 0.
        numbers = numbers && ok;
    }
    // Lookups use absolute, clean names, so another form could not be found again: "/a/../b" is
    // refused because cleanPath() makes it "/b".
    return numbers && kindRead && QDir::isAbsolutePath(*name) && QDir::cleanPath(*name) == *name;
}

void readRecord(Record *record)
{
    record->entries.clear();
    record->unwritten = false;
    // Stamped before the file is read, so a change made during the reading shows as a difference
    // at the next current().
    record->stamp = FileStamp::of(record->file);
    if (!record->stamp.exists())
        return;
    QFile in(record->file);
    bool whole = false;
    int skipped = 0;
    if (record->stamp.size() <= MaxRecordBytes && in.open(QIODevice::ReadOnly)) {
        QXmlStreamReader reader(&in);
        if (reader.readNextStartElement() && reader.name() == QLatin1String("WrittenFiles")) {
            while (reader.readNextStartElement()) {
                if (reader.name() != QLatin1String("File")) {
                    reader.skipCurrentElement();
                    continue;
                }
                QString name;
                Entry entry;
                // A good entry beyond the MaxEntries limit is counted as skipped, which is enough
                // to treat the record as damaged below.
                if (readEntry(reader, &name, &entry) && !reader.hasError() && record->entries.size() < MaxEntries)
                    record->entries.insert(name, entry);
                else if (!reader.hasError())
                    ++skipped;
            }
            // Reads on past the root element, so that an error after it, such as stray text, also
            // counts against the record.
            while (!reader.atEnd() && !reader.hasError())
                reader.readNext();
            whole = !reader.hasError();
        }
        in.close();
    }
    // whole stays false for a file that is too large, cannot be opened, has another root element
    // or is broken XML.
    if (whole && skipped == 0)
        return;
    // What could not be read is no longer known: those files stay as they are, the program's
    // or not. The record read so far is written at once, so the next start takes nothing in.
    const QString aside = keepAside(record->file);
    tellLater(QStringLiteral("下载"),
              QStringLiteral("已下载文件的记录已损坏。记录中未能读取的文件不会再被本程序续传或删除。\n")
                  + keptAsideText(aside));
    record->stamp = FileStamp::of(record->file);
    writeRecord(*record);
}

// Returns g_record itself. A later call may reload it and replace the entries, so iterators into
// them must not be kept across one. A new data folder gives another file name, and with it a fresh
// record.
Record &current()
{
    const QString file = WrittenFiles::fileName();
    if (g_record.file != file) {
        g_record = Record();
        g_record.file = file;
        readRecord(&g_record);
    } else if (!g_record.unwritten && FileStamp::of(file) != g_record.stamp) {
        // Changed or removed outside the program: read as it is now.
        readRecord(&g_record);
    }
    return g_record;
}

void changed()
{
    // Writes g_record directly: going through current() here could reread the file and lose the
    // change just made.
    writeRecord(g_record);
}

bool writeRecord(Record &record)
{
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("WrittenFiles"));
    for (auto it = record.entries.cbegin(); it != record.entries.cend(); ++it) {
        const Identity &id = it->identity;
        writer.writeStartElement(QStringLiteral("File"));
        SavedText::write(writer, QStringLiteral("Path"), it.key());
        writer.writeTextElement(QStringLiteral("Kind"), kindText(it->kind));
        writer.writeTextElement(QStringLiteral("Device"), QString::number(id.device));
        writer.writeTextElement(QStringLiteral("Inode"), QString::number(id.inode));
        writer.writeTextElement(QStringLiteral("Born"), QString::number(id.born));
        writer.writeTextElement(QStringLiteral("Size"), QString::number(id.size));
        writer.writeTextElement(QStringLiteral("Modified"), QString::number(id.modified));
        if (it->kind == WrittenFiles::Kind::Package)
            writer.writeTextElement(QStringLiteral("Digest"), QString::fromLatin1(it->digest));
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndDocument();
    QString error;
    const bool written = writeXmlAtomically(record.file, bytes, writer, &error);
    // After a failure, memory stays ahead of the disk until a later write succeeds. After a
    // success, the new stamp keeps current() from taking this write for an outside change.
    record.unwritten = !written;
    if (written)
        record.stamp = FileStamp::of(record.file);
    else
        qCWarning(lcStore, "WrittenFiles.xml not written: %s", qPrintable(error));
    tellWriteResult(
        record.file, written, QStringLiteral("下载"),
        QStringLiteral("无法保存已下载文件的记录（%1）。\n本次运行中下载的文件在下次启动后可能无法续传或删除。")
            .arg(error));
    return written;
}

// A working file changes as it is filled, so its size and time are not compared. A package is
// tested from cheap to costly: size, then place and modification time, and last the digest, which
// has to read the file. A copy has another inode, so it is recognised by the digest or not at all.
bool matches(const Entry &entry, const QString &path, WrittenFiles::Kind kind, const Identity &id)
{
    if (!id.regular || entry.kind != kind)
        return false;
    if (kind == WrittenFiles::Kind::Working)
        return sameFile(entry.identity, id);
    if (entry.identity.size != id.size)
        return false;
    if (sameFile(entry.identity, id) && entry.identity.modified == id.modified)
        return true;
    return !entry.digest.isEmpty() && digestOf(path, id) == entry.digest;
}
} // namespace

QString WrittenFiles::fileName()
{
    return QDir(Settings::instance()->dataFolder()).filePath(QStringLiteral("WrittenFiles.xml"));
}

QString WrittenFiles::recordedName(const QString &path)
{
    const QFileInfo info(QDir::cleanPath(path));
    const QString folder = info.absolutePath();
    // With /d a link to /data/dl, "/d/a.tmp" is recorded as "/data/dl/a.tmp". A folder that does
    // not exist has no canonical path, and the absolute path is used as it stands.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return QDir(canonical.isEmpty() ? folder : canonical).filePath(info.fileName());
}

void WrittenFiles::noteWorking(const QString &path, int fd)
{
    Entry entry;
    entry.kind = Kind::Working;
    // Without an identity nothing is recorded, and knows() will not vouch for the file later.
    if (!identityOf(fd, &entry.identity))
        return;
    // An older entry under this name is replaced, so the name now stands for the new file.
    current().entries.insert(recordedName(path), entry);
    changed();
}

bool WrittenFiles::noteFound(const QString &path, Kind kind, bool writeNow)
{
    Entry entry;
    entry.kind = kind;
    if (!identityOf(path, &entry.identity) || !entry.identity.regular)
        return false;
    if (kind == Kind::Package) {
        // A package whose digest cannot be read is not recorded, and an earlier entry under its
        // name stays as it was.
        entry.digest = digestOf(path, entry.identity);
        if (entry.digest.isEmpty())
            return false;
    }
    Record &record = current();
    record.entries.insert(recordedName(path), entry);
    // Otherwise the unwritten mark keeps current() from rereading the file and dropping the entry,
    // so several files can be noted and then saved by one write().
    if (writeNow)
        changed();
    else
        record.unwritten = true;
    return true;
}

bool WrittenFiles::knows(const QString &path, Kind kind)
{
    Identity id;
    if (!identityOf(path, &id))
        return false;
    Record &record = current();
    const QString name = recordedName(path);
    const auto it = record.entries.constFind(name);
    if (it == record.entries.cend() || !matches(*it, path, kind, id))
        return false;
    // matches() may have succeeded by place or by digest, and this repeats the place test to see
    // which. Storing the new identity spares later calls the digest while the file stays
    // unchanged.
    if (kind == Kind::Package && !(sameFile(it->identity, id) && it->identity.modified == id.modified)) {
        // Known by its content (copied back, say): known by its place from now on.
        Entry updated = *it;
        updated.identity = id;
        record.entries.insert(name, updated);
        changed();
    }
    return true;
}

bool WrittenFiles::knowsOpened(const QString &path, Kind kind, int fd)
{
    Identity id;
    if (!identityOf(fd, &id))
        return false;
    // Unlike knows(), a match by digest leaves the record as it is. The digest is read through the
    // path, and digestOf() gives none when the path no longer leads to the file open at fd.
    const Record &record = current();
    const auto it = record.entries.constFind(recordedName(path));
    return it != record.entries.cend() && matches(*it, path, kind, id);
}

bool WrittenFiles::knowsName(const QString &path)
{
    return current().entries.contains(recordedName(path));
}

void WrittenFiles::forget(const QString &path)
{
    // Forgetting a name that is not recorded writes nothing.
    if (current().entries.remove(recordedName(path)) > 0)
        changed();
}

QStringList WrittenFiles::workingFiles()
{
    QStringList names;
    // The names are copied into a list of their own, so forget() may be called while going over
    // it.
    const Record &record = current();
    for (auto it = record.entries.cbegin(); it != record.entries.cend(); ++it) {
        if (it->kind == Kind::Working)
            names.append(it.key());
    }
    return names;
}

bool WrittenFiles::exists()
{
    // Tells of the file as last read or written; entries held in memory alone do not make it true.
    return current().stamp.exists();
}

bool WrittenFiles::write()
{
    // An outside change is read in first, unless changes are still waiting to be written; those
    // then replace the file.
    return writeRecord(current());
}
