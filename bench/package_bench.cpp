// Package reading and icon conversion figures:
//   make <file.ipa> <megabytes>   writes a package of stored random entries whose metadata,
//                                 Info.plist and CgBI icon come last (the worst case)
//   cgbi <size> [repeat]          converts a generated size x size CgBI icon; prints the median
//                                 next to a plain zlib inflate + deflate of the same pixels
#include "cgbifixture.h"
#include "cgbipngconverter.h"
#include "ipabuilder.h"
#include "plistfixture.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <vector>
#include <zlib.h>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

int makePackage(const QString &path, qint64 megabytes)
{
    // The entries share one buffer of random bytes, so the generator stays small.
    IpaBuilder builder;
    QRandomGenerator random(42);
    const qint64 entrySize = 256 * 1024;
    const qint64 entries = megabytes * 1024 * 1024 / entrySize;
    QByteArray data(entrySize, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32 *>(data.data()), entrySize / 4);
    for (qint64 i = 0; i < entries; ++i) {
        builder.add("Payload/Bench.app/Assets/a" + QByteArray::number(i) + ".bin", data, IpaBuilder::Stored);
    }
    QVariantMap info{{"CFBundleDisplayName", "Bench"},
                     {"CFBundleShortVersionString", "1.0"},
                     {"CFBundleIdentifier", "com.example.bench"},
                     {"MinimumOSVersion", "7.0"},
                     {"CFBundleIconFiles", QStringList{"Icon.png", "Icon@2x.png"}}};
    QVariantList filler;
    for (int i = 0; i < 600; ++i)
        filler << QStringLiteral("padding value %1 of the property list").arg(i);
    info["BenchPadding"] = filler; // about 20 KB
    builder.add("iTunesMetadata.plist",
                makePlist(QVariantMap{{"genre", "Games"}, {"softwareSupportedDeviceIds", QVariantList{1, 2}}}, false));
    builder.add("Payload/Bench.app/Info.plist", makePlist(info, true));
    builder.add("Payload/Bench.app/Icon@2x.png", makeCgbiPng(makeTestImage(120, 120), {}), IpaBuilder::Stored);
    return builder.write(path) ? 0 : 1;
}

int cgbi(int size, int repeat)
{
    const QByteArray png = makeCgbiPng(makeTestImage(size, size, true), {});
    // The same work done plainly: join the image data, inflate, deflate at the default level.
    QByteArray stream;
    for (qsizetype pos = 8; pos + 12 <= png.size();) {
        const quint32 length = quint32(uchar(png[pos])) << 24 | quint32(uchar(png[pos + 1])) << 16
            | quint32(uchar(png[pos + 2])) << 8 | quint32(uchar(png[pos + 3]));
        if (png.mid(pos + 4, 4) == "IDAT")
            stream.append(png.mid(pos + 8, length));
        pos += 12 + length;
    }
    const qsizetype rawSize = qsizetype(size) * (1 + 4 * size);

    std::vector<double> ours, plain;
    CgbiPngConverter converter;
    for (int i = 0; i < repeat; ++i) {
        QElapsedTimer clock;
        clock.start();
        QByteArray out;
        if (converter.convertData(png, &out) != 0)
            return 1;
        ours.push_back(clock.nsecsElapsed() / 1e6);

        clock.restart();
        QByteArray raw(rawSize, Qt::Uninitialized);
        z_stream in{};
        inflateInit2(&in, -MAX_WBITS);
        in.next_in = reinterpret_cast<Bytef *>(stream.data());
        in.avail_in = uInt(stream.size());
        in.next_out = reinterpret_cast<Bytef *>(raw.data());
        in.avail_out = uInt(raw.size());
        inflate(&in, Z_FINISH);
        inflateEnd(&in);
        uLongf packedSize = compressBound(uLong(rawSize));
        QByteArray packed(qsizetype(packedSize), Qt::Uninitialized);
        compress2(reinterpret_cast<Bytef *>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef *>(raw.constData()), uLong(rawSize), Z_DEFAULT_COMPRESSION);
        plain.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::printf("cgbi %dx%d: ours %.3f ms, zlib inflate+deflate %.3f ms, ratio %.2f\n", size, size, median(ours),
                median(plain), median(ours) / median(plain));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == QLatin1String("make") && argc == 4)
        return makePackage(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toLongLong());
    if (mode == QLatin1String("cgbi") && argc >= 3)
        return cgbi(std::atoi(argv[2]), argc > 3 ? std::atoi(argv[3]) : 20);
    std::fprintf(stderr, "usage: %s make FILE MB | cgbi SIZE [REPEAT]\n", argv[0]);
    return 2;
}
