/*
 * Checks the conversion of Apple's CgBI PNGs to standard ones, first on bytes in memory, then on
 * files. Fixture images become CgBI data, and the converter's output is judged by its chunks, with
 * checksums computed here, and by its pixels as Qt decodes them. Broken inputs must give their own
 * error code and leave the output alone. The file cases check that a failed conversion keeps what
 * was on disk.
 */
#include "cgbifixture.h"
#include "cgbipngconverter.h"
#include "testfiles.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <zlib.h>

namespace {

QByteArray standardPng(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

struct Chunk
{
    QByteArray type;
    QByteArray data;
    bool crcOk;
};

// Starts behind the 8-byte signature. A chunk is 4 bytes of length, 4 of type, the data and 4 of
// checksum, so 12 bytes is the smallest. With a 13-byte IHDR at position 8, the checksum is at 29
// and the next chunk at 33.
QList<Chunk> chunksOf(const QByteArray &png)
{
    QList<Chunk> chunks;
    qsizetype pos = 8;
    while (pos + 12 <= png.size()) {
        const quint32 length = qFromBigEndian<quint32>(png.constData() + pos);
        const QByteArray typeAndData = png.mid(pos + 4, 4 + length);
        const quint32 crc = qFromBigEndian<quint32>(png.constData() + pos + 8 + length);
        // A PNG checksum covers the type and the data, but not the length field.
        const uLong computed =
            crc32(0, reinterpret_cast<const Bytef *>(typeAndData.constData()), uInt(typeAndData.size()));
        chunks.append({typeAndData.left(4), typeAndData.mid(4), computed == crc});
        pos += 12 + length;
    }
    return chunks;
}

// For formats of 4 bytes a pixel only. Rows are copied one by one at their pixel width, so two
// images compare equal whatever their line strides are.
QByteArray bytesIn(const QImage &image, QImage::Format format)
{
    const QImage converted = image.convertToFormat(format);
    QByteArray bytes;
    for (int y = 0; y < converted.height(); ++y)
        bytes.append(reinterpret_cast<const char *>(converted.constScanLine(y)), 4 * converted.width());
    return bytes;
}

QByteArray rgbaBytes(const QImage &image)
{
    return bytesIn(image, QImage::Format_RGBA8888);
}

// What the converter keeps: the device's premultiplied pixels, red and blue back in place.
QByteArray premultipliedBytes(const QImage &image)
{
    return bytesIn(image, QImage::Format_RGBA8888_Premultiplied);
}

using TestFiles::readAll;
using TestFiles::writeFile;

} // namespace

class TestCgbiPngConverter : public QObject
{
    Q_OBJECT
private slots:
    void convertsToStandardPng_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<int>("pieces");
        QTest::newRow("one IDAT") << makeTestImage(37, 23) << 1;
        QTest::newRow("stream split over 3 IDATs") << makeTestImage(120, 120) << 3;
        QTest::newRow("large icon, many IDATs") << makeTestImage(180, 180) << 16;
        QTest::newRow("one pixel") << makeTestImage(1, 1) << 1;
        QTest::newRow("translucent") << makeTestImage(57, 57, true) << 2;
    }
    void convertsToStandardPng()
    {
        QFETCH(QImage, image);
        QFETCH(int, pieces);
        CgbiOptions options;
        options.idatPieces = pieces;
        const QByteArray cgbi = makeCgbiPng(image, options);
        // Tests the fixture before the converter: 3 pieces must give 6 chunks, or the split rows
        // would prove nothing.
        QCOMPARE(chunksOf(cgbi).count() - 3, pieces); // CgBI, IHDR, IDAT..., IEND

        CgbiPngConverter converter;
        QByteArray out;
        QCOMPARE(converter.convertData(cgbi, &out), 0);

        const QList<Chunk> chunks = chunksOf(out);
        QStringList types;
        for (const Chunk &c : chunks) {
            types << QString::fromLatin1(c.type);
            QVERIFY2(c.crcOk, c.type.constData());
        }
        // However many IDATs came in, one goes out, and the CgBI chunk is gone.
        QCOMPARE(types, QStringList({"IHDR", "IDAT", "IEND"}));
        // CgBI image data is a raw deflate stream without this header, so the converter has to
        // supply it.
        QCOMPARE(uchar(chunks[1].data.at(0)), uchar(0x78)); // zlib header

        QImage decoded;
        QVERIFY(decoded.loadFromData(out, "PNG"));
        QCOMPARE(decoded.size(), image.size());
        // Premultiplied colours are not divided by alpha again: red 200 at alpha 128 is expected
        // as about 100.
        QCOMPARE(rgbaBytes(decoded), premultipliedBytes(image));
        // At full alpha, premultiplied and plain colours are the same, so opaque images must come
        // back exactly.
        if (QTest::currentDataTag() != QLatin1String("translucent"))
            QCOMPARE(rgbaBytes(decoded), rgbaBytes(image));
    }

    void standardPngPassesUnchanged()
    {
        const QByteArray png = standardPng(makeTestImage(40, 30, true));
        CgbiPngConverter converter;
        QByteArray out;
        QCOMPARE(converter.convertData(png, &out), 0);
        // Compares bytes, not pixels: a newly encoded copy would show the same image and still
        // fail here.
        QCOMPARE(out, png);
        // Whatever follows IEND is not part of the image.
        QCOMPARE(converter.convertData(png + "trailing bytes", &out), 0);
        QCOMPARE(out, png);
        // One converter serves one conversion after another.
        QCOMPARE(converter.convertData(makeCgbiPng(makeTestImage(8, 8)), &out), 0);
        // A plain PNG after a CgBI one shows that nothing of the previous conversion is carried
        // over.
        QCOMPARE(converter.convertData(png, &out), 0);
        QCOMPARE(out, png);
    }

    // The codes expected here: 2 for data that is empty or ends too early, 3 for another file
    // type, 5 for an unusable header, 6 for a bad or short pixel stream, 7 for too many rows, 0
    // for success.
    void refusesBrokenInput_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("expected");
        const QImage image = makeTestImage(24, 16);
        // Starts from the default options each time, so a row differs from a good image just by
        // what its change sets.
        auto cgbi = [&](auto change) {
            CgbiOptions o;
            change(o);
            return makeCgbiPng(image, o);
        };
        const QByteArray good = makeCgbiPng(image);

        QTest::newRow("empty") << QByteArray() << 2;
        QTest::newRow("GIF") << QByteArray("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14) << 3;
        // An IEND chunk has no data and takes exactly 12 bytes, so all chunks left are whole and
        // only the end mark is absent.
        QTest::newRow("cut before IEND") << good.left(good.size() - 12) << 2;
        QTest::newRow("cut inside a chunk") << good.left(60) << 2;
        // The length 0x7ffffff0 is allowed by PNG, but with position 8 and the chunk's other 12
        // bytes it passes the signed 32-bit range. The input has just 100 bytes.
        QTest::newRow("chunk length past the end")
            << QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray("\x7f\xff\xff\xf0IHDR", 8) + QByteArray(84, 'x') << 2;
        QTest::newRow("CgBI colour type 2") << cgbi([](CgbiOptions &o) { o.colourType = 2; }) << 5;
        QTest::newRow("CgBI 16-bit") << cgbi([](CgbiOptions &o) { o.bitDepth = 16; }) << 5;
        QTest::newRow("CgBI interlaced") << cgbi([](CgbiOptions &o) { o.interlace = 1; }) << 5;
        QTest::newRow("width 0") << cgbi([](CgbiOptions &o) { o.ihdrWidth = 0; }) << 5;
        QTest::newRow("height 0") << cgbi([](CgbiOptions &o) { o.ihdrHeight = 0; }) << 5;
        // 16384 x 65536 pixels of 4 bytes make 2^32 bytes, which is 0 in 32-bit arithmetic.
        QTest::newRow("huge IHDR") << cgbi([](CgbiOptions &o) {
            o.ihdrWidth = 16384;
            o.ihdrHeight = 65536;
        }) << 5;
        // An IHDR has 13 bytes of data, so the fields after the width are cut off here.
        QTest::newRow("IHDR of 5 bytes") << QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("CgBI", QByteArray(4, '\0'))
                + pngChunk("IHDR", QByteArray(5, '\x01'))
                + pngChunk("IEND", {}) << 5;
        QTest::newRow("no IHDR before IDAT") << QByteArray("\x89PNG\r\n\x1a\n", 8)
                + pngChunk("CgBI", QByteArray(4, '\0')) + pngChunk("IDAT", QByteArray(10, '\0'))
                + pngChunk("IEND", {}) << 5;
        QTest::newRow("garbage stream") << cgbi([](CgbiOptions &o) { o.corruptStream = true; }) << 6;
        QTest::newRow("truncated stream") << cgbi([](CgbiOptions &o) {
            o.truncateStreamAt = 40;
            o.idatPieces = 2;
        }) << 6;
        // A row of 24 pixels takes 97 bytes with its filter byte. The stream holds 16 rows, 1552
        // bytes, while the header asks for 17, 1649 bytes.
        QTest::newRow("fewer rows than the image") << cgbi([](CgbiOptions &o) { o.ihdrHeight = 17; }) << 6;
        QTest::newRow("more rows than the image") << cgbi([](CgbiOptions &o) { o.extraRows = 1; }) << 7;

        // Colour type 2 is refused above in a CgBI file. Without the CgBI chunk there is nothing
        // to convert, so it is accepted.
        CgbiOptions plainRgb;
        plainRgb.cgbi = false;
        plainRgb.colourType = 2;
        QTest::newRow("plain PNG colour type 2 copied") << makeCgbiPng(image, plainRgb) << 0;
    }
    void refusesBrokenInput()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, expected);
        CgbiPngConverter converter;
        QByteArray out("untouched");
        QCOMPARE(converter.convertData(input, &out), expected);
        // A caller's buffer may hold earlier data, so a refusal must not clear or partly fill it.
        if (expected != 0)
            QCOMPARE(out, QByteArray("untouched"));
        QVERIFY(CgbiPngConverter::errorText(expected) != nullptr);
    }

    // Source and destination are one path, with a name outside ASCII. The folder listing at the
    // end shows that no temporary file stays behind.
    void convertsFilesInPlace()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("图标@2x.png"));
        const QImage image = makeTestImage(60, 60);
        QVERIFY(writeFile(path, makeCgbiPng(image)));
        CgbiPngConverter converter;
        const QByteArray local = QFile::encodeName(path);
        QCOMPARE(converter.convert(local.constData(), local.constData()), 0);
        QImage decoded(path);
        QVERIFY(!decoded.isNull());
        QCOMPARE(rgbaBytes(decoded), rgbaBytes(image));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList(QStringLiteral("图标@2x.png")));
    }

    void fileErrors()
    {
        QTemporaryDir dir;
        CgbiPngConverter converter;
        const QByteArray missing = QFile::encodeName(dir.filePath("missing.png"));
        QCOMPARE(converter.convert(missing.constData(), missing.constData()), 1);

        // A destination that cannot be written: 4, and the source is left as it was.
        const QString src = dir.filePath("src.png");
        const QByteArray cgbi = makeCgbiPng(makeTestImage(30, 30));
        QVERIFY(writeFile(src, cgbi));
        QVERIFY(writeFile(dir.filePath("file"), "x"));
        const QByteArray srcName = QFile::encodeName(src);
        // The parent of this path is a regular file, so opening it fails for every user, root
        // included.
        const QByteArray blocked = QFile::encodeName(dir.filePath("file/out.png"));
        QCOMPARE(converter.convert(srcName.constData(), blocked.constData()), 4);

        // A cut source fails before anything is written.
        const QString cut = dir.filePath("cut.png");
        // Without its IEND chunk the source is incomplete, which gives code 2 as it does in
        // memory.
        QVERIFY(writeFile(cut, cgbi.left(cgbi.size() - 12)));
        const QByteArray cutName = QFile::encodeName(cut);
        const QString dst = dir.filePath("dst.png");
        QVERIFY(writeFile(dst, "previous"));
        const QByteArray dstName = QFile::encodeName(dst);
        QCOMPARE(converter.convert(cutName.constData(), dstName.constData()), 2);
        QCOMPARE(readAll(dst), QByteArray("previous"));
    }

    void failedWriteKeepsSource()
    {
        // A full disk in place of the conversion: the file limit makes every larger write fail,
        // also for root, for whom permissions are no obstacle.
        QTemporaryDir dir;
        const QString path = dir.filePath("icon.png");
        const QByteArray cgbi = makeCgbiPng(makeTestImage(64, 64));
        QVERIFY(writeFile(path, cgbi));
        rlimit previous{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &previous), 0);
        // Passing the file size limit raises SIGXFSZ, which ends the process by default. When it
        // is ignored, the write returns an error instead.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = previous;
        // Only the soft limit is lowered, so it can be raised again without privileges.
        small.rlim_cur = 64;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        CgbiPngConverter converter;
        const QByteArray name = QFile::encodeName(path);
        const int result = converter.convert(name.constData(), name.constData());
        // Limit and handler go back before the checks: a failing QCOMPARE returns at once and
        // would leave them in force for the rest of the run.
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, oldHandler);
        QCOMPARE(result, 4);
        QCOMPARE(readAll(path), cgbi);
        // The failed attempt must not leave a partial file beside the source either.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList("icon.png"));
    }
};

QTEST_GUILESS_MAIN(TestCgbiPngConverter)
#include "tst_cgbipngconverter.moc"
