#include "zipreader.h"

#include <QFile>

#include <cstring>

#include <minizip/unzip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// minizip reads headers a byte at a time and seeks before each one; over stdio that is a
// locked call per byte and a system call per seek. This reads through a window of its own,
// so walking the directory of a package with thousands of entries stays cheap.
struct WindowedFile
{
    static constexpr qint64 WindowSize = 64 * 1024;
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
                    // A large read goes straight to the caller's buffer.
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

voidpf openFile(voidpf, const void *path, int mode)
{
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ || !path)
        return nullptr;
    // Non-blocking, so that a FIFO given as a package cannot hang the caller.
    const int fd = ::open(static_cast<const char *>(path), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info{};
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    auto *file = new WindowedFile;
    file->fd = fd;
    file->size = quint64(info.st_size);
    file->window = QByteArray(WindowedFile::WindowSize, Qt::Uninitialized);
    return file;
}

uLong readFile(voidpf, voidpf stream, void *buf, uLong size)
{
    return static_cast<WindowedFile *>(stream)->read(static_cast<char *>(buf), size);
}

uLong writeFile(voidpf, voidpf, const void *, uLong)
{
    return 0;
}

ZPOS64_T tellFile(voidpf, voidpf stream)
{
    return static_cast<WindowedFile *>(stream)->pos;
}

long seekFile(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto *file = static_cast<WindowedFile *>(stream);
    quint64 base = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = file->pos; break;
    case ZLIB_FILEFUNC_SEEK_END: base = file->size; break;
    default: return -1;
    }
    file->pos = base + offset;
    return 0;
}

int closeFile(voidpf, voidpf stream)
{
    auto *file = static_cast<WindowedFile *>(stream);
    const int result = ::close(file->fd);
    delete file;
    return result;
}

int testFileError(voidpf, voidpf stream)
{
    return static_cast<WindowedFile *>(stream)->error;
}

unzFile openArchive(const QString &path)
{
    zlib_filefunc64_def functions{openFile, readFile, writeFile, tellFile, seekFile, closeFile, testFileError, nullptr};
    return unzOpen2_64(QFile::encodeName(path).constData(), &functions);
}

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
    : m_zip(openArchive(path))
{
    if (!m_zip)
        m_empty = isEmptyArchive(path);
}

ZipReader::~ZipReader() = default;

bool ZipReader::forEachEntry(const std::function<void(const QByteArray &, const Position &)> &visit)
{
    if (!m_zip)
        return m_empty;
    unzFile zip = m_zip.get();
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(zip, &global) != UNZ_OK)
        return false;
    if (global.number_entry == 0)
        return true;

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
        visit(QByteArray(name.constData(), qsizetype(qMin<uLong>(info.size_filename, uLong(name.size())))),
              Position{pos.pos_in_zip_directory, pos.num_of_file});
        ++seen;
        status = unzGoToNextFile(zip);
    }
    // A count of 0xffff without zip64 records means "65,535 or more": the list ends where the
    // entry headers do.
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
