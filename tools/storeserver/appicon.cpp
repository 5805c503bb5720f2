/*
 * Paints an app icon from nothing but the id, the size and the shape. The id becomes a 32-bit
 * seed, and that seed alone picks the tile's hue and one of thirteen glyphs, so no state is kept
 * between calls. Painting runs from back to front: gradient tile, soft light, the glyph's shadow,
 * then the glyph. Coordinates stay on a 100-unit grid that one painter scale maps to pixels.
 */
#include "appicon.h"

#include <QColor>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace {
// Glyphs are drawn on a 100 x 100 grid and scaled to the icon.
constexpr qreal kGrid = 100.0;
constexpr qreal kCornerRadius = 22.0;
constexpr qreal kGoldenAngle = 137.508; // degrees: consecutive seeds land far apart on the colour wheel

// A decimal id that fits 32 bits is its own seed, so ids 7 and 8 get neighbouring seeds; names and
// larger numbers go through the hash.
quint32 seedOf(const QString &id)
{
    bool ok = false;
    const uint number = id.toUInt(&ok);
    if (ok)
        return number;
    // FNV-1a, so that names give the same seed in every process (qHash is salted).
    quint32 hash = 2166136261u;
    for (const char c : id.toUtf8()) {
        // The cast matters where char is signed: a byte such as 0xC3 would otherwise be
        // sign-extended and flip the upper 24 bits too.
        hash ^= quint8(c);
        hash *= 16777619u;
    }
    return hash;
}

// Walks 2 * points corners clockwise from the top, with the outer radius on even steps and the
// inner on odd ones. star(5, 32, 14) starts at (50, 20) and turns 36 degrees per corner. The path
// has Qt's default odd-even fill rule.
QPainterPath star(int points, qreal outer, qreal inner)
{
    QPainterPath path;
    for (int i = 0; i < 2 * points; ++i) {
        const qreal angle = M_PI * i / points - M_PI / 2;
        const qreal r = i % 2 ? inner : outer;
        const QPointF p(50 + r * std::cos(angle), 52 + r * std::sin(angle));
        if (i == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    path.closeSubpath();
    return path;
}

// A closed outline through the given corners.
void addOutline(QPainterPath &path, std::initializer_list<QPointF> corners)
{
    path.addPolygon(QPolygonF(corners));
    path.closeSubpath();
}

QPainterPath glyph(quint32 kind)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill); // overlapping parts add up
    switch (kind) {
    case 0: // ring with a dot
        // Odd-even filling makes the nested circles alternate: solid from radius 28 to 19, empty
        // down to 9, solid inside.
        path.setFillRule(Qt::OddEvenFill);
        path.addEllipse(QPointF(50, 50), 28, 28);
        path.addEllipse(QPointF(50, 50), 19, 19);
        path.addEllipse(QPointF(50, 50), 9, 9);
        break;
    case 1:
        path = star(5, 32, 14);
        break;
    case 2: // play
        addOutline(path, {{38, 24}, {76, 50}, {38, 76}});
        break;
    case 3: // note: two heads on a beam
        path.addEllipse(QPointF(34, 70), 10, 8);
        path.addEllipse(QPointF(66, 64), 10, 8);
        path.addRect(40, 28, 6, 42);
        path.addRect(72, 22, 6, 42);
        addOutline(path, {{40, 28}, {78, 20}, {78, 30}, {40, 38}});
        break;
    case 4: // leaf
        path.moveTo(26, 74);
        path.cubicTo(22, 40, 44, 24, 76, 24);
        path.cubicTo(78, 56, 58, 78, 26, 74);
        path.closeSubpath();
        break;
    case 5: // heart
        path.moveTo(50, 78);
        path.cubicTo(14, 54, 20, 24, 38, 26);
        path.cubicTo(46, 27, 50, 34, 50, 38);
        path.cubicTo(50, 34, 54, 27, 62, 26);
        path.cubicTo(80, 24, 86, 54, 50, 78);
        path.closeSubpath();
        break;
    case 6: // bolt
        addOutline(path, {{56, 18}, {30, 56}, {48, 56}, {42, 82}, {70, 42}, {52, 42}});
        break;
    case 7: // camera
    {
        QPainterPath body;
        body.addRoundedRect(22, 34, 56, 38, 7, 7);
        body.addRoundedRect(38, 26, 24, 12, 3, 3);
        // Set before the subtraction, so that the strip where the two rectangles overlap counts as
        // solid.
        body.setFillRule(Qt::WindingFill);
        QPainterPath lens;
        lens.addEllipse(QPointF(50, 53), 12, 12);
        path = body.subtracted(lens);
        path.addEllipse(QPointF(50, 53), 7, 7);
        break;
    }
    case 8: // speech bubble
    {
        QPainterPath tail;
        addOutline(tail, {{32, 58}, {28, 78}, {50, 58}});
        path.addRoundedRect(20, 24, 60, 40, 12, 12);
        path = path.united(tail);
        break;
    }
    case 9: // diamond
        addOutline(path, {{50, 20}, {78, 50}, {50, 80}, {22, 50}});
        break;
    case 10: // cloud
        path.addEllipse(QPointF(38, 56), 16, 16);
        path.addEllipse(QPointF(56, 46), 20, 20);
        path.addEllipse(QPointF(70, 60), 12, 12);
        path.addRoundedRect(26, 56, 56, 16, 8, 8);
        break;
    case 11: // crescent
    {
        QPainterPath moon;
        moon.addEllipse(QPointF(48, 50), 30, 30);
        QPainterPath bite;
        bite.addEllipse(QPointF(64, 40), 24, 24);
        path = moon.subtracted(bite);
        break;
    }
    default: // sun
        path = star(12, 32, 24);
        // Assigning star's result replaced the winding rule set above; without this line the disc,
        // which lies inside the star, would become a hole.
        path.setFillRule(Qt::WindingFill);
        path.addEllipse(QPointF(50, 52), 22, 22);
        break;
    }
    return path;
}
// Prime, so that every n-th app (a category page) still cycles through all of them.
constexpr quint32 kGlyphs = 13;
} // namespace

QImage AppIcon::image(const QString &id, int size, Shape shape)
{
    const quint32 seed = seedOf(id);
    // Seed 3 gives 412.524 degrees, which wraps to 52.524, a hue of about 0.146.
    const qreal hue = std::fmod(seed * kGoldenAngle, 360.0) / 360.0;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, and the rounded shape leaves its corners unpainted.
    image.fill(Qt::transparent);
    if (size <= 0)
        return image;

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / kGrid, size / kGrid);
    painter.setPen(Qt::NoPen);

    QPainterPath tile;
    if (shape == Rounded)
        tile.addRoundedRect(0, 0, kGrid, kGrid, kCornerRadius, kCornerRadius);
    else
        tile.addRect(0, 0, kGrid, kGrid);
    QLinearGradient background(0, 0, 0, kGrid);
    // Yellows and light greens are darkened so that the white glyph stands out on them.
    const qreal nearYellow = std::max(0.0, 1.0 - std::abs(hue - 0.16) / 0.12);
    // Stays within 0.77 to 0.97, so value - 0.2 below is still a valid HSV value. A hue of 0.146
    // has a nearYellow of about 0.88 and a value of about 0.79.
    const qreal value = 0.97 - 0.2 * nearYellow;
    background.setColorAt(0, QColor::fromHsvF(hue, 0.55, value));
    background.setColorAt(1, QColor::fromHsvF(std::fmod(hue + 0.04, 1.0), 0.88, value - 0.2));
    painter.fillPath(tile, background);

    // Soft light from the top left.
    QRadialGradient light(QPointF(25, 5), 80);
    light.setColorAt(0, QColor(255, 255, 255, 70));
    light.setColorAt(1, QColor(255, 255, 255, 0));
    painter.fillPath(tile, light);

    // The remainder is 0 to 12, and 12 lands in glyph's default branch. A new glyph needs its own
    // case and a higher kGlyphs, which also moves existing ids: with 14 glyphs, id 13 would go
    // from glyph 0 to 13.
    const QPainterPath shapePath = glyph(seed % kGlyphs);
    painter.fillPath(shapePath.translated(0, 2), QColor(0, 0, 0, 45));
    QLinearGradient ink(0, 20, 0, 80);
    ink.setColorAt(0, QColor(255, 255, 255));
    ink.setColorAt(1, QColor::fromHsvF(hue, 0.08, 0.96));
    painter.fillPath(shapePath, ink);
    return image;
}
