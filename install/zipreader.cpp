#include "zipreader.h"

#include <QFile>

#include <minizip/unzip.h>

namespace {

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
    : m_zip(unzOpen64(QFile::encodeName(path).constData()))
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
