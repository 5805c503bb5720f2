#pragma once

#include <QByteArray>

#include <cstdint>
#include <vector>

// One chunk of a PNG file as read: length and CRC in host order, the type bytes as they stand.
struct PngChunk
{
    uint32_t length = 0;
    char type[4] = {0, 0, 0, 0};
    QByteArray data;
    uint32_t crc = 0;
};

// Turns the iOS variant of PNG ("CgBI" chunk, raw deflate image data, BGRA pixels) into a
// standard PNG. A file without the CgBI chunk passes with its chunks unchanged.
// Pixels stay premultiplied, as the device stores them.
class CgbiPngConverter
{
public:
    enum Result {
        NoError = 0,
        SourceNotFound = 1,
        SourceUnreadable = 2,
        NotPng = 3,
        DestinationUnwritable = 4,
        UnexpectedFormat = 5,
        ZlibError = 6,
        InflateOverflow = 7,
        DeflateOverflow = 8,
    };

    // Converts the file at src into dst (both in the local 8-bit encoding; they may be the same
    // file). dst is replaced only when the whole result is written: on failure it is untouched.
    int convert(const char *src, const char *dst);
    // The same on bytes in memory; out is set only on NoError.
    int convertData(const QByteArray &in, QByteArray *out);

    static const char *errorText(int result);

    // Decoded image data above this size is refused as not an icon.
    static constexpr uint64_t MaxRawSize = 64ull * 1024 * 1024;

private:
    int readChunks(const QByteArray &in);
    int recompressIdat();
    void swapRedBlue(QByteArray &raw) const;
    QByteArray writePng() const;
    void release();

    bool isCgbi = false;
    bool m_seenIhdr = false;
    bool m_ihdrBeforeIdat = false;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint8_t m_bitDepth = 0;
    uint8_t m_colourType = 0;
    uint8_t m_compressionMethod = 0;
    uint8_t m_filterMethod = 0;
    uint8_t m_interlaceMethod = 0;
    uint64_t rawSize = 0;
    std::vector<PngChunk> chunks;
    QByteArray m_idat; // the recompressed image data of a CgBI file
};
