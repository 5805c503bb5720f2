/*
 * Builds a complete PNG in memory: the signature, then the IHDR, IDAT and IEND chunks. The pixels
 * are laid out raw first, deflated by zlib in a single call, and framed last with lengths and
 * checksums.
 */
#include "pngimage.h"

#include <zlib.h>

#include <vector>

namespace simdev {
namespace {

// Most significant byte first, as PNG stores integers: 57 is written as 00 00 00 39.
void putWord(std::string &out, uint32_t value)
{
    out.push_back(static_cast<char>(value >> 24));
    out.push_back(static_cast<char>(value >> 16));
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value));
}

void putChunk(std::string &out, const char *type, const std::string &data)
{
    putWord(out, static_cast<uint32_t>(data.size()));
    // The checksum covers type and data but not the length, so the two are joined before crc32
    // runs.
    const std::string body = std::string(type, 4) + data;
    out += body;
    putWord(
        out,
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(body.data()), static_cast<uInt>(body.size()))));
}

} // namespace

std::string solidPng(int size, uint32_t rgba)
{
    if (size < 1 || size > 1024)
        size = 57;
    std::string header;
    putWord(header, static_cast<uint32_t>(size));
    putWord(header, static_cast<uint32_t>(size));
    // The explicit length is needed because the zero bytes would otherwise end the literal early.
    header += std::string("\x08\x06\x00\x00\x00", 5); // 8-bit RGBA, no interlace

    std::vector<Bytef> raw;
    // One filter byte plus four bytes per pixel in each row: size 57 needs 57 * 229 = 13053 bytes.
    raw.reserve(static_cast<size_t>(size) * (size * 4 + 1));
    for (int y = 0; y < size; ++y) {
        raw.push_back(0); // filter: none
        for (int x = 0; x < size; ++x) {
            raw.push_back(static_cast<Bytef>(rgba >> 24));
            raw.push_back(static_cast<Bytef>(rgba >> 16));
            raw.push_back(static_cast<Bytef>(rgba >> 8));
            raw.push_back(static_cast<Bytef>(rgba));
        }
    }
    // The worst-case size goes in; compress writes back the real one, to which the string is then
    // cut.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    compress(reinterpret_cast<Bytef *>(&packed[0]), &packedSize, raw.data(), static_cast<uLong>(raw.size()));
    packed.resize(packedSize);

    std::string png("\x89PNG\r\n\x1a\n", 8);
    putChunk(png, "IHDR", header);
    putChunk(png, "IDAT", packed);
    putChunk(png, "IEND", std::string());
    return png;
}

} // namespace simdev
