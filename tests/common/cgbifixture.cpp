/*
 * Puts PNG files together byte by byte, so a test can spoil one property and leave the rest well
 * formed. Pixels pass through fixed stages in makeCgbiPng: conversion, raw rows, filtered rows,
 * one compressed stream, then chunks. Damage is applied to the stream before it is cut up, and
 * pngChunk computes the CRC afterwards, so a broken image still has chunks with matching CRCs.
 */
#include "cgbifixture.h"

#include <QtEndian>

#include <cstdlib>
#include <zlib.h>

namespace {

QByteArray bigEndian32(quint32 v)
{
    QByteArray b(4, Qt::Uninitialized);
    qToBigEndian(v, b.data());
    return b;
}

// Picks the neighbour (left, above, upper left) closest to a + b - c, with ties going to a, then
// b. For a=10, b=20, c=15 the estimate is 15, the distances are 5, 5 and 0, and c is returned. The
// tie order must match the decoder's, or the row decodes to other bytes.
int paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// Applies PNG filter `type` to one row of 4-byte pixels; prev is the unfiltered row above (or null).
QByteArray filterRow(int type, const uchar *row, const uchar *prev, int bytes)
{
    QByteArray out(bytes + 1, Qt::Uninitialized);
    out[0] = char(type);
    for (int i = 0; i < bytes; ++i) {
        const int x = row[i];
        // Neighbours are taken from the unfiltered bytes, four back because a pixel has four
        // bytes; outside the image they count as 0.
        const int a = i >= 4 ? row[i - 4] : 0;
        const int b = prev ? prev[i] : 0;
        const int c = (prev && i >= 4) ? prev[i - 4] : 0;
        int predicted = 0;
        switch (type) {
        case 1:
            predicted = a;
            break;
        case 2:
            predicted = b;
            break;
        case 3:
            predicted = (a + b) / 2;
            break;
        case 4:
            predicted = paeth(a, b, c);
            break;
        default:
            break;
        }
        // The difference is kept modulo 256: 3 with a prediction of 5 is stored as 254, and adding
        // 5 again gives 3.
        out[i + 1] = char(uchar(x - predicted));
    }
    return out;
}

QByteArray compress(const QByteArray &raw, bool rawDeflate)
{
    z_stream s{};
    // Negative window bits make zlib leave out its header and checksum trailer, which gives the
    // raw form.
    deflateInit2(&s, 9, Z_DEFLATED, rawDeflate ? -MAX_WBITS : MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives room for the whole result, so the single Z_FINISH call below can complete
    // the stream.
    QByteArray out(qsizetype(deflateBound(&s, uLong(raw.size()))), Qt::Uninitialized);
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(raw.constData()));
    s.avail_in = uInt(raw.size());
    s.next_out = reinterpret_cast<Bytef *>(out.data());
    s.avail_out = uInt(out.size());
    deflate(&s, Z_FINISH);
    out.truncate(qsizetype(s.total_out));
    deflateEnd(&s);
    return out;
}

} // namespace

QByteArray pngChunk(const char type[4], const QByteArray &data)
{
    QByteArray typeAndData = QByteArray(type, 4) + data;
    // The CRC covers type and data, while the length field counts the data alone.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(typeAndData.constData()), uInt(typeAndData.size()));
    return bigEndian32(quint32(data.size())) + typeAndData + bigEndian32(quint32(crc));
}

QImage makeTestImage(int width, int height, bool translucent)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y) {
        uchar *line = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            line[4 * x + 0] = uchar(x * 7 + y * 3);
            line[4 * x + 1] = uchar(x * 13 ^ y * 5);
            line[4 * x + 2] = uchar(255 - x - y * 11);
            line[4 * x + 3] = translucent ? uchar((x * 31 + y * 17) % 256) : 255;
        }
    }
    return image;
}

QByteArray makeCgbiPng(const QImage &source, const CgbiOptions &options)
{
    // The device stores premultiplied pixels in blue-green-red-alpha order.
    const QImage image =
        source.convertToFormat(options.cgbi ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBA8888);
    const int width = image.width();
    const int rowBytes = 4 * width;
    QByteArray pixels;
    // Rows past the image's height stay zero; they enter the stream although IHDR does not count
    // them.
    for (int y = 0; y < image.height() + options.extraRows; ++y) {
        QByteArray row(rowBytes, '\0');
        if (y < image.height())
            row = QByteArray(reinterpret_cast<const char *>(image.constScanLine(y)), rowBytes);
        if (options.cgbi) {
            for (int x = 0; x < width; ++x)
                std::swap(row[4 * x], row[4 * x + 2]);
        }
        pixels.append(row);
    }
    QByteArray filtered;
    // An image without width has rowBytes 0; qMax avoids the division by zero and rows becomes 0.
    const int rows = int(pixels.size() / qMax(rowBytes, 1));
    for (int y = 0; y < rows; ++y) {
        const auto *row = reinterpret_cast<const uchar *>(pixels.constData()) + qsizetype(y) * rowBytes;
        filtered.append(filterRow(y % 5, row, y > 0 ? row - rowBytes : nullptr, rowBytes));
    }

    QByteArray stream = options.corruptStream ? QByteArray(64, '\xff') : compress(filtered, options.cgbi);
    if (options.truncateStreamAt >= 0)
        stream.truncate(options.truncateStreamAt);

    // An override changes the header alone, not the pixel data. Zero counts as an override, since
    // just negative values fall back to the real size.
    QByteArray ihdr = bigEndian32(options.ihdrWidth >= 0 ? quint32(options.ihdrWidth) : quint32(width))
        + bigEndian32(options.ihdrHeight >= 0 ? quint32(options.ihdrHeight) : quint32(image.height()));
    ihdr.append(char(options.bitDepth));
    ihdr.append(char(options.colourType));
    ihdr.append('\0');
    ihdr.append('\0');
    ihdr.append(char(options.interlace));

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    if (options.cgbi)
        png.append(pngChunk("CgBI", QByteArray("\x50\x00\x20\x06", 4)));
    png.append(pngChunk("IHDR", ihdr));
    const int pieces = qMax(1, options.idatPieces);
    // Rounded up so that no bytes are left over: 10 bytes in 3 pieces are cut 4, 4, 2. With more
    // pieces than needed, the last chunks are empty.
    const qsizetype pieceSize = (stream.size() + pieces - 1) / pieces;
    for (int i = 0; i < pieces; ++i)
        png.append(pngChunk("IDAT", stream.mid(i * pieceSize, pieceSize)));
    png.append(pngChunk("IEND", QByteArray()));
    return png;
}
