/*
 * Builds archives through minizip and then edits the finished file where minizip offers no way to
 * get the wanted bytes. Entries are collected in memory first and written in order by write(),
 * which can be called again for another path. The functions that damage an entry work on a closed
 * archive: they load it whole, find the entry through the central directory and write the bytes
 * back.
 */
#include "ipabuilder.h"

#include <QFile>

#include <minizip/zip.h>
#include <zlib.h>

#include <functional>
#include <memory>

namespace {

// Closes the archive on the early returns of write(), where the result no longer matters.
struct ZipCloser
{
    void operator()(void *zf) const { zipClose(zf, nullptr); }
};

quint32 le32(const QByteArray &b, qsizetype at)
{
    const auto *p = reinterpret_cast<const uchar *>(b.constData() + at);
    // The lowest byte comes first: 50 4b 01 02 reads as 0x02014b50. The casts come before the
    // shifts because a byte shifted by 24 could overflow an int.
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

quint16 le16(const QByteArray &b, qsizetype at)
{
    const auto *p = reinterpret_cast<const uchar *>(b.constData() + at);
    return quint16(p[0] | p[1] << 8);
}

void putLe32(QByteArray &b, qsizetype at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(v >> (8 * i));
}

// Finds the central header and local header offsets of an entry (archives without zip64 records).
bool locate(const QByteArray &zip, const QByteArray &name, qsizetype *central, qsizetype *local)
{
    // The end record is the last structure of an archive, so the search runs backwards; 22 is its
    // size without a comment.
    const qsizetype eocd = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (eocd < 0 || eocd + 22 > zip.size())
        return false;
    const quint16 count = le16(zip, eocd + 10);
    qsizetype at = le32(zip, eocd + 16);
    for (int i = 0; i < count; ++i) {
        // 46 is the fixed part of a central header. The bounds test has to come first, since le32
        // does not check the range itself.
        if (at + 46 > zip.size() || le32(zip, at) != 0x02014b50)
            return false;
        const quint16 nameLength = le16(zip, at + 28);
        const quint16 extraLength = le16(zip, at + 30);
        const quint16 commentLength = le16(zip, at + 32);
        if (zip.mid(at + 46, nameLength) == name) {
            *central = at;
            *local = le32(zip, at + 42);
            return true;
        }
        // Name, extra field and comment follow the fixed part, so a header with an 8-byte name and
        // 4 extra bytes is 58 bytes long.
        at += 46 + nameLength + extraLength + commentLength;
    }
    return false;
}

// Hands the whole file to `change` and writes the result over it from the start. When `change`
// returns false, nothing is written and the file stays as it was.
bool rewrite(const QString &path, const std::function<bool(QByteArray &)> &change)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray zip = file.readAll();
    if (!change(zip))
        return false;
    file.seek(0);
    return file.write(zip) == zip.size() && file.resize(zip.size());
}

} // namespace

IpaBuilder &IpaBuilder::add(const QByteArray &name, const QByteArray &data, Method method)
{
    m_entries.append({name, data, method, false, 0, 0});
    return *this;
}

IpaBuilder &IpaBuilder::addRawDeflated(const QByteArray &name, const QByteArray &deflated, quint64 size, quint32 crc)
{
    m_entries.append({name, deflated, Deflated, true, size, crc});
    return *this;
}

IpaBuilder &IpaBuilder::setZip64(bool on)
{
    m_zip64 = on;
    return *this;
}

bool IpaBuilder::write(const QString &path) const
{
    std::unique_ptr<void, ZipCloser> zip(zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE));
    if (!zip)
        return false;
    for (const Entry &e : m_entries) {
        zip_fileinfo info{};
        const int method = e.method == Stored ? 0 : Z_DEFLATED;
        // Bit 11: the name is UTF-8.
        if (zipOpenNewFileInZip4_64(zip.get(), e.name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                    Z_DEFAULT_COMPRESSION, e.raw ? 1 : 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0,
                                    0, 1 << 11, m_zip64 ? 1 : 0)
            != ZIP_OK)
            return false;
        // An empty entry gets no write call; opening and closing it is enough.
        if (!e.data.isEmpty() && zipWriteInFileInZip(zip.get(), e.data.constData(), unsigned(e.data.size())) != ZIP_OK)
            return false;
        // For a raw entry minizip sees just the compressed bytes, so it cannot work out size and
        // CRC and records the given ones, right or wrong.
        const int closed =
            e.raw ? zipCloseFileInZipRaw64(zip.get(), e.rawSize, e.rawCrc) : zipCloseFileInZip(zip.get());
        if (closed != ZIP_OK)
            return false;
    }
    // Released first so that the deleter does not close the archive a second time; closed here
    // because the central directory is written now and a failure must be reported.
    if (zipClose(zip.release(), nullptr) != ZIP_OK)
        return false;
    // minizip writes only the 16-bit entry count (0xffff) below 4 GB; add the zip64 end records
    // that other writers put there.
    if (m_zip64 && m_entries.size() >= 0xffff)
        return rewrite(path, [&](QByteArray &zip) {
            // The end record is exactly the last 22 bytes, because zipClose was given no archive
            // comment.
            const qsizetype eocd = zip.size() - 22;
            const quint32 cdSize = le32(zip, eocd + 12);
            const quint32 cdOffset = le32(zip, eocd + 16);
            QByteArray record(56, '\0');
            putLe32(record, 0, 0x06064b50);
            // The record's size leaves out its signature and the size field itself: 56 - 12 = 44.
            // The 64-bit fields below get their low half only, as the upper half is already zero.
            putLe32(record, 4, 44);
            record[12] = 45;
            record[14] = 45;
            putLe32(record, 24, quint32(m_entries.size()));
            putLe32(record, 32, quint32(m_entries.size()));
            putLe32(record, 40, cdSize);
            putLe32(record, 48, cdOffset);
            QByteArray locator(20, '\0');
            putLe32(locator, 0, 0x07064b50);
            // The new record takes the place where the end record began, so the old eocd is its
            // offset.
            putLe32(locator, 8, quint32(eocd));
            putLe32(locator, 16, 1);
            // Inserted behind the central directory, so the offsets already stored stay valid and
            // the end record remains last.
            zip.insert(eocd, record + locator);
            return true;
        });
    return true;
}

bool IpaBuilder::patchDeclaredSize(const QString &path, const QByteArray &name, quint32 size)
{
    return rewrite(path, [&](QByteArray &zip) {
        qsizetype central = 0, local = 0;
        if (!locate(zip, name, &central, &local))
            return false;
        // The uncompressed size sits at different offsets in the two headers. Compressed size, CRC
        // and data are left alone.
        putLe32(zip, central + 24, size);
        putLe32(zip, local + 22, size);
        return true;
    });
}

bool IpaBuilder::corruptFirstDataByte(const QString &path, const QByteArray &name)
{
    return rewrite(path, [&](QByteArray &zip) {
        qsizetype central = 0, local = 0;
        if (!locate(zip, name, &central, &local))
            return false;
        // The lengths come from the local header, whose extra field may differ from the central
        // one. With a 5-byte name and 20 extra bytes the data start 55 bytes after the local
        // header.
        const qsizetype data = local + 30 + le16(zip, local + 26) + le16(zip, local + 28);
        if (data >= zip.size())
            return false;
        zip[data] = char(~zip[data]);
        return true;
    });
}

bool IpaBuilder::truncateTail(const QString &path, qint64 bytes)
{
    QFile file(path);
    // Cutting more than the file holds leaves it empty.
    return file.resize(qMax<qint64>(0, file.size() - bytes));
}

QByteArray IpaBuilder::deflatedZeros(quint64 size, quint32 *crc)
{
    // After a full flush the compressor forgets its history, so every block of zeros compresses
    // to the same bytes: compress one block and repeat it.
    constexpr quint64 Block = 1 << 20;
    const QByteArray zeros(Block, '\0');
    z_stream s{};
    deflateInit2(&s, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    auto run = [&](const QByteArray &in, int flush) {
        // The 64 spare bytes leave room for the marker that a full flush adds.
        QByteArray out(qsizetype(deflateBound(&s, uLong(in.size())) + 64), Qt::Uninitialized);
        s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
        s.avail_in = uInt(in.size());
        s.next_out = reinterpret_cast<Bytef *>(out.data());
        s.avail_out = uInt(out.size());
        deflate(&s, flush);
        // Counted from avail_out, because total_out would add up the calls made so far.
        out.truncate(out.size() - s.avail_out);
        return out;
    };
    // The flush also ends on a byte boundary, so copies can be joined directly. It runs even for
    // sizes below one block; the rest then still decodes alone, as it refers to nothing before it.
    const QByteArray block = run(zeros, Z_FULL_FLUSH);
    QByteArray stream;
    uLong c = crc32(0, nullptr, 0);
    for (quint64 done = 0; done + Block <= size; done += Block) {
        stream.append(block);
        c = crc32(c, reinterpret_cast<const Bytef *>(zeros.constData()), uInt(Block));
    }
    // For 2.5 MiB the loop adds two blocks and 524288 zeros remain. An exact multiple leaves
    // nothing, but the Z_FINISH call is still needed to end the stream.
    const QByteArray rest(qsizetype(size % Block), '\0');
    c = crc32(c, reinterpret_cast<const Bytef *>(rest.constData()), uInt(rest.size()));
    stream.append(run(rest, Z_FINISH));
    deflateEnd(&s);
    *crc = quint32(c);
    return stream;
}
