#pragma once

#include <QByteArray>
#include <QImage>

// Options of makeCgbiPng: what the iOS tool chain writes, and ways to break it.
struct CgbiOptions
{
    int idatPieces = 1; // the raw deflate stream cut into this many IDAT chunks
    int colourType = 6; // written into IHDR (the pixel data stay 4 bytes a pixel)
    int interlace = 0; // written into IHDR
    int bitDepth = 8; // written into IHDR
    qint64 ihdrWidth = -1; // overrides the width in IHDR when not negative
    qint64 ihdrHeight = -1; // overrides the height in IHDR when not negative
    qsizetype truncateStreamAt = -1; // keep only this many bytes of the deflate stream
    bool corruptStream = false; // garbage instead of a deflate stream
    int extraRows = 0; // rows of image data beyond the image's height
    bool cgbi = true; // false: a standard PNG made the same way (zlib stream)
};

// An iOS-form PNG of `image`: a CgBI chunk before IHDR, pixels premultiplied and in BGRA order,
// rows filtered with each of the five PNG filters in turn, raw deflate split over IDAT chunks.
QByteArray makeCgbiPng(const QImage &image, const CgbiOptions &options = {});

// A pattern with every channel varying, opaque (alpha 255) unless translucent is set.
QImage makeTestImage(int width, int height, bool translucent = false);

// One PNG chunk with its length and CRC.
QByteArray pngChunk(const char type[4], const QByteArray &data);
