/*
 * Makes test content from an offset and a seed: blockFor() builds one pseudo-random block per seed
 * and keeps it, and fill() repeats that block along the offsets, XORed with a mask that changes
 * from one repeat to the next.
 */
#include "packagebytes.h"

#include <QHash>
#include <QMutex>

#include <cstring>

namespace {
// A prime block length: a shift by any amount short of block × 256 changes the bytes.
constexpr qint64 BlockLength = 65521;

const QByteArray &blockFor(quint32 seed)
{
    static QMutex mutex;
    static QHash<quint32, QByteArray> blocks;
    QMutexLocker locker(&mutex);
    auto it = blocks.find(seed);
    if (it == blocks.end()) {
        QByteArray block(BlockLength, Qt::Uninitialized);
        quint64 x = 0x9E3779B97F4A7C15ull ^ (quint64(seed) * 0x100000001B3ull);
        for (qint64 i = 0; i < BlockLength; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            block[i] = char(x >> 24);
        }
        it = blocks.insert(seed, block);
    }
    return *it;
}
}

void PackageBytes::fill(char *to, qint64 offset, qint64 len, quint32 seed)
{
    const char *block = blockFor(seed).constData();
    while (len > 0) {
        const qint64 round = offset / BlockLength;
        const qint64 at = offset % BlockLength;
        const qint64 n = qMin(len, BlockLength - at);
        // 167 is odd, so 256 consecutive rounds get 256 different masks: 11, 178, 89 and so on.
        // Three bytes from offset 65520 take one byte of round 0, then two from the start of round
        // 1.
        const unsigned char mask = static_cast<unsigned char>(round * 167 + 11);
        const auto *from = reinterpret_cast<const unsigned char *>(block + at);
        auto *out = reinterpret_cast<unsigned char *>(to);
        for (qint64 i = 0; i < n; ++i)
            out[i] = from[i] ^ mask;
        to += n;
        offset += n;
        len -= n;
    }
}

QByteArray PackageBytes::bytes(qint64 offset, qint64 len, quint32 seed)
{
    QByteArray out(len, Qt::Uninitialized);
    fill(out.data(), offset, len, seed);
    return out;
}
