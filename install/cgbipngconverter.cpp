/*
 * Rebuilds a CgBI PNG as a standard one and passes other PNGs on chunk by chunk. convertData
 * drives the work: readChunks splits the bytes and records the IHDR fields, recompressIdat
 * inflates the image stream, swaps red and blue and deflates it again, and writePng joins the
 * chunks. These steps share the member fields, so they work only in that order, and release clears
 * the fields before a run and again once the chunks are handled. convert wraps the same path with
 * file reading and writing.
 */
#include "cgbipngconverter.h"

#include "atomicfile.h"

#include <QFile>

#include <cstring>
#include <zlib.h>

namespace {

const char PngSignature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};

uint32_t readBigEndian32(const char *p)
{
    // Read as unsigned: a plain char of 0x80 or more may be negative, and its sign bits would
    // spill over the higher bytes of the result.
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | uint32_t(u[3]);
}

void appendBigEndian32(QByteArray &out, uint32_t v)
{
    const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(bytes, 4);
}

bool isType(const PngChunk &chunk, const char *type)
{
    // The type has no terminating zero, so exactly four bytes are compared.
    return std::memcmp(chunk.type, type, 4) == 0;
}

// A zlib stream ended on every way out.
struct ZStream
{
    z_stream stream{};
    // Stays null until the init call has succeeded, so a stream that was never set up is not
    // ended.
    int (*end)(z_streamp) = nullptr;
    ~ZStream()
    {
        if (end)
            end(&stream);
    }
};

} // namespace

const char *CgbiPngConverter::errorText(int result)
{
    switch (result) {
    case NoError:
        return "No error";
    case SourceNotFound:
        return "Could not find source file";
    case SourceUnreadable:
        return "Could not read source file";
    case NotPng:
        return "Source file is not a PNG file";
    case DestinationUnwritable:
        return "Could not write to destination file";
    case UnexpectedFormat:
        return "Source file has not the expected format";
    case ZlibError:
        return "Error in zlib library";
    case InflateOverflow:
        return "Inflated image overflow";
    case DeflateOverflow:
        return "Deflated image overflow";
    }
    return "Unknown error";
}

int CgbiPngConverter::convert(const char *src, const char *dst)
{
    QFile source(QFile::decodeName(src));
    if (!source.open(QIODevice::ReadOnly))
        return SourceNotFound;
    const QByteArray in = source.readAll();
    // Closed before the write, because src and dst may name the same file.
    source.close();

    QByteArray out;
    const int result = convertData(in, &out);
    if (result != NoError)
        return result;
    if (!writeFileAtomically(QFile::decodeName(dst), out))
        return DestinationUnwritable;
    return NoError;
}

int CgbiPngConverter::convertData(const QByteArray &in, QByteArray *out)
{
    release();
    if (in.size() < 8)
        return SourceUnreadable;
    if (std::memcmp(in.constData(), PngSignature, 8) != 0)
        return NotPng;
    int result = readChunks(in);
    if (result == NoError)
        result = recompressIdat();
    // Must run before release() empties the fields it reads. With a null out the input is still
    // checked and converted, but no result is built.
    if (result == NoError && out)
        *out = writePng();
    release();
    return result;
}

int CgbiPngConverter::readChunks(const QByteArray &in)
{
    const char *data = in.constData();
    const qint64 total = in.size();
    qint64 pos = 8;
    bool seenIdat = false;
    for (;;) {
        // A chunk starts with four length and four type bytes. Data that stops without an IEND
        // chunk ends up here and is refused.
        if (total - pos < 8)
            return SourceUnreadable;
        PngChunk chunk;
        // The length counts the data alone, so the check below adds the four CRC bytes: with 10
        // bytes left, a length of 8 is refused because 12 are needed.
        chunk.length = readBigEndian32(data + pos);
        std::memcpy(chunk.type, data + pos + 4, 4);
        pos += 8;
        // Lengths come from the file: check them against what is there before copying anything.
        if (chunk.length > 0x7fffffffu || qint64(chunk.length) + 4 > total - pos)
            return SourceUnreadable;
        chunk.data = QByteArray(data + pos, chunk.length);
        pos += chunk.length;
        chunk.crc = readBigEndian32(data + pos);
        pos += 4;

        if (isType(chunk, "IHDR")) {
            if (chunk.length != 13 || m_seenIhdr)
                return UnexpectedFormat;
            const char *h = chunk.data.constData();
            m_width = readBigEndian32(h);
            m_height = readBigEndian32(h + 4);
            m_bitDepth = uint8_t(h[8]);
            m_colourType = uint8_t(h[9]);
            m_compressionMethod = uint8_t(h[10]);
            m_filterMethod = uint8_t(h[11]);
            m_interlaceMethod = uint8_t(h[12]);
            m_seenIhdr = true;
            // Stays false when an IDAT came first, which a CgBI file is refused for below.
            m_ihdrBeforeIdat = !seenIdat;
            // Each row is one filter byte plus four bytes per pixel: a 60 x 60 icon gives 60 * (1
            // + 240) = 14460 bytes.
            rawSize = uint64_t(m_height) * (1 + 4 * uint64_t(m_width));
        } else if (isType(chunk, "CgBI")) {
            isCgbi = true;
        } else if (isType(chunk, "IDAT")) {
            seenIdat = true;
        }
        const bool end = isType(chunk, "IEND");
        chunks.push_back(std::move(chunk));
        if (end)
            break;
    }

    if (isCgbi) {
        // The row size and the red-blue swap fit only 8-bit RGBA without interlacing. Other PNGs
        // skip these checks, since their pixels are never decoded.
        if (!m_seenIhdr || !m_ihdrBeforeIdat || m_bitDepth != 8 || m_colourType != 6 || m_compressionMethod != 0
            || m_filterMethod != 0 || m_interlaceMethod != 0)
            return UnexpectedFormat;
        // The filter bytes count too: 4095 x 4095 gives 67080195 bytes and passes, while 4096 x
        // 4096 gives 67112960 and exceeds the limit of 67108864.
        if (m_width == 0 || m_height == 0 || rawSize > MaxRawSize)
            return UnexpectedFormat;
    }
    return NoError;
}

int CgbiPngConverter::recompressIdat()
{
    if (!isCgbi)
        return NoError;

    // The image data of all IDAT chunks form one raw deflate stream.
    QByteArray compressed;
    for (const PngChunk &chunk : chunks) {
        if (isType(chunk, "IDAT"))
            compressed.append(chunk.data);
    }

    // One byte more than the image needs tells an oversized stream apart from an exact one.
    QByteArray raw(qsizetype(rawSize + 1), Qt::Uninitialized);
    {
        ZStream inflater;
        // Negative window bits tell zlib to expect raw deflate data, without the zlib header and
        // checksum that a standard PNG has.
        if (inflateInit2(&inflater.stream, -MAX_WBITS) != Z_OK)
            return ZlibError;
        inflater.end = inflateEnd;
        z_stream &s = inflater.stream;
        s.next_in = reinterpret_cast<Bytef *>(compressed.data());
        s.avail_in = uInt(compressed.size());
        s.next_out = reinterpret_cast<Bytef *>(raw.data());
        s.avail_out = uInt(raw.size());
        const int ret = inflate(&s, Z_FINISH);
        // For a 1 x 1 image rawSize is 5 and the buffer 6. A stream of 7 bytes fills the buffer
        // unfinished and stops here; one of 6 can end normally and is caught by the total_out
        // check. Z_BUF_ERROR with room left means that the input ran out, which is a ZlibError.
        if (ret == Z_BUF_ERROR && s.avail_out == 0)
            return InflateOverflow;
        if (ret != Z_STREAM_END)
            return ZlibError;
        if (s.total_out > rawSize)
            return InflateOverflow;
        // A short image would be accepted as broken pixels: refuse it.
        if (s.total_out != rawSize)
            return ZlibError;
    }
    // Drops the spare byte, so that exactly the image is compressed again.
    raw.truncate(qsizetype(rawSize));
    swapRedBlue(raw);

    // The output only has to be a valid PNG, shown at once: the fastest level does.
    ZStream deflater;
    // Plain deflateInit adds the zlib header and checksum that standard PNG readers expect around
    // the image data.
    if (deflateInit(&deflater.stream, Z_BEST_SPEED) != Z_OK)
        return ZlibError;
    deflater.end = deflateEnd;
    z_stream &s = deflater.stream;
    // deflateBound gives the worst-case size for this stream's settings, so it needs the
    // initialised stream, and a single Z_FINISH call can then take the whole image.
    m_idat = QByteArray(qsizetype(deflateBound(&s, uLong(rawSize))), Qt::Uninitialized);
    s.next_in = reinterpret_cast<Bytef *>(raw.data());
    s.avail_in = uInt(raw.size());
    s.next_out = reinterpret_cast<Bytef *>(m_idat.data());
    s.avail_out = uInt(m_idat.size());
    if (deflate(&s, Z_FINISH) != Z_STREAM_END)
        return DeflateOverflow;
    m_idat.truncate(qsizetype(s.total_out));
    return NoError;
}

void CgbiPngConverter::swapRedBlue(QByteArray &raw) const
{
    // Every PNG filter works byte by byte against the same byte of neighbouring pixels, so
    // swapping the filtered bytes gives the correctly filtered swapped image.
    char *row = raw.data();
    // With a width of 2 the stride is 9: the filter byte is at 0 and the pixels start at 1 and 5,
    // so bytes 1 and 3, then 5 and 7, change places.
    const qsizetype stride = 1 + 4 * qsizetype(m_width);
    for (uint32_t y = 0; y < m_height; ++y, row += stride) {
        char *pixel = row + 1;
        for (uint32_t x = 0; x < m_width; ++x, pixel += 4)
            std::swap(pixel[0], pixel[2]);
    }
}

QByteArray CgbiPngConverter::writePng() const
{
    QByteArray out(PngSignature, 8);
    bool idatWritten = false;
    for (const PngChunk &chunk : chunks) {
        // The capital first letter marks the chunk as critical, so a standard reader that does not
        // know it must refuse the file.
        if (isType(chunk, "CgBI"))
            continue;
        if (isCgbi && isType(chunk, "IDAT")) {
            // The new stream goes where the first IDAT was; the others are merged into it.
            if (idatWritten)
                continue;
            idatWritten = true;
            appendBigEndian32(out, uint32_t(m_idat.size()));
            // A PNG chunk's CRC covers its type and data but not its length, so it starts after
            // the length field.
            const qsizetype crcStart = out.size();
            out.append("IDAT", 4);
            out.append(m_idat);
            const uLong crc =
                crc32(0, reinterpret_cast<const Bytef *>(out.constData() + crcStart), uInt(out.size() - crcStart));
            appendBigEndian32(out, uint32_t(crc));
            continue;
        }
        // Copied with the CRC as read, since neither type nor data has changed. For a file without
        // CgBI this includes its IDAT chunks.
        appendBigEndian32(out, chunk.length);
        out.append(chunk.type, 4);
        out.append(chunk.data);
        appendBigEndian32(out, chunk.crc);
    }
    return out;
}

void CgbiPngConverter::release()
{
    isCgbi = false;
    m_seenIhdr = false;
    m_ihdrBeforeIdat = false;
    m_width = m_height = 0;
    m_bitDepth = m_colourType = m_compressionMethod = m_filterMethod = m_interlaceMethod = 0;
    rawSize = 0;
    chunks.clear();
    chunks.shrink_to_fit();
    m_idat.clear();
}
