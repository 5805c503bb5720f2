#include "zipreader.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <minizip/unzip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// minizip reads headers a byte at a time and seeks before each one; over stdio that is a
// locked call per byte and a system call per seek. This reads through a window of its own, so
// header reads stay cheap; reads of a window's size or more go straight to the caller.
struct ZipReader::Stream
{
    static constexpr qint64 WindowSize = 16 * 1024;
    int fd = -1;
    quint64 size = 0;
    quint64 pos = 0;
    QByteArray window;
    quint64 windowStart = 0;
    qint64 windowLength = 0;
    int error = 0;

    uLong read(char *out, uLong wanted)
    {
        uLong done = 0;
        while (done < wanted && pos < size) {
            if (pos < windowStart || pos >= windowStart + quint64(windowLength)) {
                if (wanted - done >= uLong(WindowSize)) {
                    const ssize_t n = pread(fd, out + done, wanted - done, off_t(pos));
                    if (n <= 0)
                        return fail(done);
                    done += uLong(n);
                    pos += quint64(n);
                    continue;
                }
                const ssize_t n = pread(fd, window.data(), WindowSize, off_t(pos));
                if (n <= 0)
                    return fail(done);
                windowStart = pos;
                windowLength = n;
            }
            const quint64 offset = pos - windowStart;
            const uLong n = uLong(qMin<quint64>(wanted - done, quint64(windowLength) - offset));
            std::memcpy(out + done, window.constData() + offset, n);
            done += n;
            pos += n;
        }
        return done;
    }
    uLong fail(uLong done)
    {
        error = 1;
        return done;
    }
};

namespace {

using Stream = ZipReader::Stream;

// The opaque pointer is where the reader learns its stream.
voidpf openFile(voidpf opaque, const void *path, int mode)
{
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ || !path)
        return nullptr;
    // Non-blocking, so that a FIFO given as a package cannot hang the caller.
    const int fd = ::open(static_cast<const char *>(path), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info
    { };
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    auto *file = new Stream;
    file->fd = fd;
    file->size = quint64(info.st_size);
    file->window = QByteArray(Stream::WindowSize, Qt::Uninitialized);
    *static_cast<Stream **>(opaque) = file;
    return file;
}

uLong readFile(voidpf, voidpf stream, void *buf, uLong size)
{
    return static_cast<Stream *>(stream)->read(static_cast<char *>(buf), size);
}

uLong writeFile(voidpf, voidpf, const void *, uLong)
{
    return 0;
}

ZPOS64_T tellFile(voidpf, voidpf stream)
{
    return static_cast<Stream *>(stream)->pos;
}

long seekFile(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto *file = static_cast<Stream *>(stream);
    quint64 base = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        base = 0;
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        base = file->pos;
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        base = file->size;
        break;
    default:
        return -1;
    }
    file->pos = base + offset;
    return 0;
}

int closeFile(voidpf, voidpf stream)
{
    auto *file = static_cast<Stream *>(stream);
    const int result = ::close(file->fd);
    delete file;
    return result;
}

int testFileError(voidpf, voidpf stream)
{
    return static_cast<Stream *>(stream)->error;
}

unzFile openArchive(const QString &path, Stream **stream)
{
    zlib_filefunc64_def functions{openFile, readFile, writeFile, tellFile, seekFile, closeFile, testFileError, stream};
    unzFile zip = unzOpen2_64(QFile::encodeName(path).constData(), &functions);
    if (!zip)
        *stream = nullptr;
    return zip;
}

quint16 le16(const uchar *p)
{
    return quint16(p[0] | p[1] << 8);
}
quint32 le32(const uchar *p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}
quint64 le64(const uchar *p)
{
    return quint64(le32(p)) | quint64(le32(p + 4)) << 32;
}

bool readAt(int fd, char *out, quint64 length, quint64 at)
{
    while (length > 0) {
        const ssize_t n = pread(fd, out, size_t(length), off_t(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n;
        length -= quint64(n);
        at += quint64(n);
    }
    return true;
}

// The last occurrence of a 4-byte signature in the buffer, the one minizip picks.
qint64 findLast(const QByteArray &buffer, const char *signature)
{
    return buffer.lastIndexOf(QByteArrayView(signature, 4));
}

// A directory larger than this is walked entry by entry instead of being held in memory.
constexpr quint64 MaxDirectoryInMemory = 64 * 1024 * 1024;

// Closes the entry opened for reading and reports a CRC mismatch found at its end.
class OpenEntry
{
public:
    explicit OpenEntry(unzFile zip)
        : m_zip(zip)
        , m_open(unzOpenCurrentFile(zip) == UNZ_OK)
    {
    }
    ~OpenEntry()
    {
        if (m_open)
            unzCloseCurrentFile(m_zip);
    }
    bool isOpen() const { return m_open; }
    bool close()
    {
        m_open = false;
        return unzCloseCurrentFile(m_zip) == UNZ_OK;
    }

private:
    unzFile m_zip;
    bool m_open;
};

} // namespace

void ZipReader::Closer::operator()(void *zip) const
{
    unzClose(zip);
}

namespace {

// minizip does not find an end record at offset 0, so it refuses an archive without entries.
bool isEmptyArchive(const QString &path)
{
    QFile file(path);
    if (file.size() < 22 || file.size() > 22 + 0xffff || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray end = file.readAll();
    auto le16 = [&](int at) { return quint16(uchar(end[at]) | uchar(end[at + 1]) << 8); };
    return end.startsWith(QByteArray("PK\x05\x06", 4)) && le16(8) == 0 && le16(10) == 0
        && end.mid(12, 8) == QByteArray(8, '\0') && le16(20) == end.size() - 22;
}

} // namespace

ZipReader::ZipReader(const QString &path)
    : m_zip(openArchive(path, &m_stream))
{
    if (!m_zip)
        m_empty = isEmptyArchive(path);
}

ZipReader::~ZipReader() = default;

bool ZipReader::forEachEntry(const std::function<void(const QByteArray &, const Position &)> &visit)
{
    if (!m_zip)
        return m_empty;
    if (!m_listed) {
        m_listed = true;
        m_listOk = listDirectory();
    }
    // Entries before a damaged one are still seen, as in a walk that stops there.
    for (const Entry &entry : m_entries)
        visit(entry.name, entry.where);
    return m_listOk;
}

bool ZipReader::listDirectory()
{
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(m_zip.get(), &global) != UNZ_OK)
        return false;
    if (global.number_entry == 0)
        return true;
    if (readDirectoryAtOnce())
        return true;
    m_entries.clear();
    return walkDirectory();
}

// One read of the whole central directory, parsed in memory. Any doubt (an odd end record, a
// directory that does not parse, or one that minizip sees differently) leaves it to the walk.
bool ZipReader::readDirectoryAtOnce()
{
    if (!m_stream || m_stream->size < 22)
        return false;
    const int fd = m_stream->fd;
    const quint64 fileSize = m_stream->size;
    const quint64 tailSize = qMin<quint64>(fileSize, 0xffff + 22);
    QByteArray tail(qsizetype(tailSize), Qt::Uninitialized);
    if (!readAt(fd, tail.data(), tailSize, fileSize - tailSize))
        return false;
    const auto *t = reinterpret_cast<const uchar *>(tail.constData());
    const quint64 tailStart = fileSize - tailSize;

    const qint64 end = findLast(tail, "PK\x05\x06");
    if (end < 0 || quint64(end) + 22 > tailSize)
        return false;
    quint64 centralPos = tailStart + quint64(end);
    quint64 count = le16(t + end + 10);
    quint64 directorySize = le32(t + end + 12);
    quint64 directoryOffset = le32(t + end + 16);
    bool countIsCapped = count == 0xffff;

    const qint64 locator = findLast(tail, "PK\x06\x07");
    if (locator >= 0) {
        if (quint64(locator) + 20 > tailSize)
            return false;
        const quint64 recordPos = le64(t + locator + 8);
        uchar record[56];
        if (recordPos + sizeof record > fileSize
            || !readAt(fd, reinterpret_cast<char *>(record), sizeof record, recordPos) || le32(record) != 0x06064b50)
            return false;
        centralPos = recordPos;
        count = le64(record + 32);
        directorySize = le64(record + 40);
        directoryOffset = le64(record + 48);
        countIsCapped = false;
    }
    if (directorySize > MaxDirectoryInMemory || directorySize > centralPos
        || directoryOffset > centralPos - directorySize)
        return false;

    QByteArray directory(qsizetype(directorySize), Qt::Uninitialized);
    if (!readAt(fd, directory.data(), directorySize, centralPos - directorySize))
        return false;
    const auto *d = reinterpret_cast<const uchar *>(directory.constData());
    quint64 at = 0;
    quint64 index = 0;
    // A count of 0xffff without zip64 records means "65,535 or more": the list ends where the
    // entry headers do.
    while (countIsCapped || index < count) {
        if (at + 46 > directorySize || le32(d + at) != 0x02014b50)
            break;
        const quint64 length = 46 + quint64(le16(d + at + 28)) + le16(d + at + 30) + le16(d + at + 32);
        if (at + length > directorySize)
            break;
        m_entries.push_back({QByteArray(reinterpret_cast<const char *>(d + at + 46), le16(d + at + 28)),
                             Position{directoryOffset + at, index}});
        at += length;
        ++index;
    }
    if (countIsCapped ? index < 0xffff : index != count)
        return false;

    // minizip must find the same first and last entries where this read found them.
    auto sameAsMinizip = [&](const Entry &entry) {
        unz64_file_pos pos{entry.where.offsetInDirectory, entry.where.index};
        unz_file_info64 info{};
        QByteArray name(entry.name.size() + 1, Qt::Uninitialized);
        return unzGoToFilePos64(m_zip.get(), &pos) == UNZ_OK
            && unzGetCurrentFileInfo64(m_zip.get(), &info, name.data(), uLong(name.size()), nullptr, 0, nullptr, 0)
            == UNZ_OK
            && info.size_filename == quint64(entry.name.size())
            && std::memcmp(name.constData(), entry.name.constData(), size_t(entry.name.size())) == 0;
    };
    return !m_entries.empty() && unzGoToFirstFile(m_zip.get()) == UNZ_OK
        && unzGetOffset64(m_zip.get()) == m_entries.front().where.offsetInDirectory && sameAsMinizip(m_entries.front())
        && sameAsMinizip(m_entries.back());
}

bool ZipReader::walkDirectory()
{
    unzFile zip = m_zip.get();
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(zip, &global) != UNZ_OK)
        return false;
    // Names are at most 65,535 bytes: one buffer holds any of them whole.
    QByteArray name(65536, Qt::Uninitialized);
    quint64 seen = 0;
    int status = unzGoToFirstFile(zip);
    while (status == UNZ_OK) {
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(zip, &info, name.data(), uLong(name.size()), nullptr, 0, nullptr, 0) != UNZ_OK)
            return false;
        unz64_file_pos pos{};
        if (unzGetFilePos64(zip, &pos) != UNZ_OK)
            return false;
        m_entries.push_back(
            {QByteArray(name.constData(), qsizetype(qMin<uLong>(info.size_filename, uLong(name.size())))),
             Position{pos.pos_in_zip_directory, pos.num_of_file}});
        ++seen;
        status = unzGoToNextFile(zip);
    }
    return status == UNZ_END_OF_LIST_OF_FILE || (global.number_entry == 0xffff && seen >= 0xffff);
}

ZipReader::ReadResult ZipReader::read(const Position &where, qint64 maxSize, QByteArray *out)
{
    if (!m_zip)
        return ReadFailed;
    unzFile zip = m_zip.get();
    unz64_file_pos pos{where.offsetInDirectory, where.index};
    if (unzGoToFilePos64(zip, &pos) != UNZ_OK)
        return ReadFailed;
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return ReadFailed;
    if (info.uncompressed_size > quint64(maxSize))
        return TooLarge;

    OpenEntry entry(zip);
    if (!entry.isOpen())
        return ReadFailed;
    const qsizetype size = qsizetype(info.uncompressed_size);
    QByteArray data(size, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < size) {
        const int n = unzReadCurrentFile(zip, data.data() + got, unsigned(qMin<qsizetype>(size - got, 1 << 20)));
        if (n <= 0)
            break;
        got += n;
    }
    // minizip stops at the declared size; fewer bytes mean a short or broken stream.
    if (got != size || !entry.close())
        return ReadFailed;
    *out = data;
    return ReadOk;
}
