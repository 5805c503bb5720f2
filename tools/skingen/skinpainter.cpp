// Over 700 lines on purpose: the catalogue of every skin image's drawing, one recipe after another over
// a few shared helpers; each recipe is short and read on its own.
#include "skinpainter.h"

#include <QColor>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

#include <functional>
#include <map>

namespace {

// Typed access to a recipe's arguments by position. A failed read sets bad and fills *error but
// still returns a value, so a recipe can read several arguments in a row and test bad once before
// it draws. bad is never cleared.
struct Args
{
    // A reference, not a copy: the list has to outlive the Args object.
    const QStringList &list;
    QString *error;
    bool bad = false;

    // The message counts from 1 and starts after the recipe name, so a missing text(0) is reported
    // as argument 1. A missing argument overwrites an earlier message; a bad colour or number does
    // not.
    QString text(int i)
    {
        if (i >= list.size()) {
            bad = true;
            *error = QStringLiteral("missing argument %1").arg(i + 1);
            return {};
        }
        return list.at(i);
    }
    QColor colour(int i)
    {
        const QString t = text(i);
        if (bad)
            return {};
        // "none" gives a valid colour with alpha 0, which the helpers test with alpha() > 0 to
        // leave out a border or background.
        if (t == QLatin1String("none"))
            return Qt::transparent;
        // Takes what QColor can parse, such as #RRGGBB or a colour name. With eight digits the
        // alpha comes first: #80FF0000 is half-transparent red.
        QColor c = QColor::fromString(t);
        if (!c.isValid()) {
            bad = true;
            *error = QStringLiteral("bad colour %1").arg(t);
        }
        return c;
    }
    qreal number(int i)
    {
        const QString t = text(i);
        bool ok = false;
        const qreal v = t.toDouble(&ok);
        // A missing argument arrives here as an empty text, which also fails to parse. The !bad
        // test keeps the "missing argument" message from being replaced by "bad number".
        if (!bad && !ok) {
            bad = true;
            *error = QStringLiteral("bad number %1").arg(t);
        }
        return v;
    }
};

// A new QImage has undefined pixels, so the fill is what makes the canvas start out transparent.
// The drawing helpers start from this, and parts they don't paint stay see-through.
QImage blank(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

void smooth(QPainter &p)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
}

// A rectangle rounded at the chosen corners.
QPainterPath roundedPath(const QRectF &r, qreal radius, const QString &which)
{
    // which is "top" or "bottom" to round just that pair of corners; another word rounds all four.
    // The outline runs clockwise from the top edge, and a radius of zero or less gives a plain
    // rectangle.
    QPainterPath path;
    if (radius <= 0) {
        path.addRect(r);
        return path;
    }
    // Written as "not the opposite word", so an unknown word counts as both top and bottom.
    const bool top = which != QLatin1String("bottom");
    const bool bottom = which != QLatin1String("top");
    // arcTo() takes the box around the full ellipse, so each corner's box is one diameter wide.
    // The diameter has to fit the rectangle or the corner boxes overlap; bar() limits the radius
    // for this reason.
    const qreal d = radius * 2;
    path.moveTo(r.left() + (top ? radius : 0), r.top());
    if (top) {
        path.lineTo(r.right() - radius, r.top());
        // Angles are in degrees, counted anticlockwise from three o'clock, so a sweep of -90 turns
        // clockwise. On a 10 x 10 rectangle at the origin with radius 2 the box is (6, 0, 4, 4),
        // and the arc goes from (8, 0) to (10, 2).
        path.arcTo(QRectF(r.right() - d, r.top(), d, d), 90, -90);
    } else {
        path.lineTo(r.right(), r.top());
    }
    if (bottom) {
        path.lineTo(r.right(), r.bottom() - radius);
        path.arcTo(QRectF(r.right() - d, r.bottom() - d, d, d), 0, -90);
        path.lineTo(r.left() + radius, r.bottom());
        path.arcTo(QRectF(r.left(), r.bottom() - d, d, d), 270, -90);
    } else {
        path.lineTo(r.right(), r.bottom());
        path.lineTo(r.left(), r.bottom());
    }
    // The last arc ends at (left + radius, top), which is where moveTo() began, so closing the
    // path adds no visible edge.
    if (top) {
        path.lineTo(r.left(), r.top() + radius);
        path.arcTo(QRectF(r.left(), r.top(), d, d), 180, -90);
    } else {
        path.lineTo(r.left(), r.top());
    }
    path.closeSubpath();
    return path;
}

// A bar filling the canvas with a vertical (or horizontal) gradient and an optional border.
QImage bar(int w, int h, const QColor &c1, const QColor &c2, const QColor &border, qreal radius, const QString &which,
           bool vertical)
{
    QImage image = blank(w, h);
    QPainter p(&image);
    smooth(p);
    // Inset by half a pixel so that the one-pixel border, which is centred on the path, covers
    // whole pixels instead of smearing over two.
    const QRectF r = QRectF(0, 0, w, h).adjusted(0.5, 0.5, -0.5, -0.5);
    // vertical describes the bar, not the gradient: a vertical bar runs its colours from left to
    // right across its width, a horizontal one from top to bottom.
    QLinearGradient g(vertical ? QPointF(0, 0) : QPointF(0, 0), vertical ? QPointF(w, 0) : QPointF(0, h));
    g.setColorAt(0, c1);
    g.setColorAt(1, c2);
    // The radius is capped at half the shorter side: on a bar 20 high, a radius of 50 becomes 10
    // and gives round ends.
    const QPainterPath path = roundedPath(r, qMin(radius, qMin(w, h) / 2.0), which);
    p.fillPath(path, g);
    if (border.alpha() > 0) {
        p.setPen(QPen(border, 1));
        p.drawPath(path);
    }
    return image;
}

// One slice of a long bar: the left (top) end, a middle piece or the right (bottom) end.
QImage barSlice(const QString &part, int w, int h, const QColor &c1, const QColor &c2, const QColor &border,
                qreal radius, const QString &which, bool vertical)
{
    // "full" draws the bar at the image's own size, with both ends in it.
    if (part == QLatin1String("full"))
        return bar(w, h, c1, c2, border, radius, which, vertical);
    // The other parts are cut from one bar 200 long, so end and middle pieces made with the same
    // arguments share gradient and border and join without a step. A piece longer than 200 would
    // reach past the bar, and copy() leaves such pixels transparent.
    const int length = 200;
    const QImage whole = vertical ? bar(w, length, c1, c2, border, radius, which, true)
                                  : bar(length, h, c1, c2, border, radius, which, false);
    const int along = vertical ? h : w;
    // Zero is the left or top end, and also what an unknown part name gets. For a piece 10 long,
    // "m" starts at 95 and "r" or "b" at 190.
    int start = 0;
    if (part == QLatin1String("m"))
        start = (length - along) / 2;
    else if (part == QLatin1String("r") || part == QLatin1String("b"))
        start = length - along;
    return vertical ? whole.copy(0, start, w, h) : whole.copy(start, 0, w, h);
}

// A framed panel with a soft shadow on a 200 x 200 canvas (or a canvas as wide as a top or bottom
// piece), cut into the piece asked for.
QImage panelPiece(const QString &piece, int w, int h, const QColor &fill, const QColor &border, qreal radius, int sl,
                  int st, int sr, int sb, QString *error)
{
    // "top" and "bottom" span the full width with both corners in them, so their canvas is as wide
    // as the image. The other pieces are cut from a canvas 200 wide.
    const bool across = piece == QLatin1String("top") || piece == QLatin1String("bottom");
    const int cw = across ? w : 200;
    const int ch = 200;
    QImage canvas = blank(cw, ch);
    {
        // The painter lives in its own block so that it has finished before the canvas is cut up
        // below.
        QPainter p(&canvas);
        smooth(p);
        // sl, st, sr and sb are the shadow margins at the left, top, right and bottom; the body
        // takes what they leave. Margins of 10 on both sides of a 200 canvas give a body 180 wide.
        const QRectF body(sl, st, cw - sl - sr, ch - st - sb);
        const int depth = qMax(qMax(sl, sr), qMax(st, sb));
        p.setPen(Qt::NoPen);
        // Stacks translucent rectangles from the widest inwards, so the shadow grows darker
        // towards the body. Growth is limited by each side's own margin, so a side with margin 0
        // gets no shadow. With a depth of 9 the alpha goes from 6 at k = 9 to 23 at k = 1.
        for (int k = depth; k >= 1; --k) {
            const QRectF s = body.adjusted(-qMin(k, sl), -qMin(k, st), qMin(k, sr), qMin(k, sb));
            const qreal t = 1.0 - qreal(k) / (depth + 1);
            p.setBrush(QColor(0, 0, 0, int(6 + 22 * t * t)));
            p.drawRoundedRect(s, radius + k, radius + k);
        }
        // The shadow rectangles also cover the body. Source mode replaces them with the fill
        // instead of blending over them, so a translucent or "none" fill doesn't show the shadow
        // through it.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.setBrush(fill);
        p.drawRoundedRect(body, radius, radius);
        // Back to normal blending, so that a translucent border mixes with what lies under it.
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(border, 1));
        p.drawRoundedRect(body.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }
    // Maps a piece name to the top left corner of its cut. The functions receive image width,
    // image height, canvas width and canvas height, in that order. Corner pieces start at the
    // canvas's edges and edge pieces half way along, at 100. An "rt" piece 16 wide starts at (184,
    // 0).
    static const std::map<QString, std::function<QPoint(int, int, int, int)>> origins = {
        {QStringLiteral("top"), [](int, int, int, int) { return QPoint(0, 0); }},
        {QStringLiteral("bottom"), [](int, int h, int, int c) { return QPoint(0, c - h); }},
        {QStringLiteral("left"), [](int, int, int, int) { return QPoint(0, 100); }},
        {QStringLiteral("right"), [](int w, int, int c, int) { return QPoint(c - w, 100); }},
        {QStringLiteral("center"), [](int, int, int, int) { return QPoint(100, 100); }},
        {QStringLiteral("lt"), [](int, int, int, int) { return QPoint(0, 0); }},
        {QStringLiteral("rt"), [](int w, int, int c, int) { return QPoint(c - w, 0); }},
        {QStringLiteral("lb"), [](int, int h, int, int c) { return QPoint(0, c - h); }},
        {QStringLiteral("rb"), [](int w, int h, int c, int r) { return QPoint(c - w, r - h); }},
        {QStringLiteral("tedge"), [](int, int, int, int) { return QPoint(100, 0); }},
        {QStringLiteral("bedge"), [](int, int h, int, int c) { return QPoint(100, c - h); }},
    };
    const auto it = origins.find(piece);
    if (it == origins.end()) {
        *error = QStringLiteral("unknown panel piece %1").arg(piece);
        return {};
    }
    const QPoint o = it->second(w, h, cw, ch);
    return canvas.copy(o.x(), o.y(), w, h);
}

// ---- glyphs: drawn in a 20 x 20 box, scaled to the image ----

using GlyphFn = std::function<void(QPainter &, const QColor &, qreal)>;

// Round caps reach half the stroke width past the end points, so glyph lines stop short of the 20
// x 20 box: a 2.6 wide line from (3, 3) reaches to about 1.7.
QPen strokePen(const QColor &c, qreal width)
{
    QPen pen(c, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// A triangle with its point at tip. y grows downwards, so 0 points right, 90 down, 180 left and
// -90 up.
QPainterPath arrowHead(QPointF tip, qreal angleDeg, qreal size)
{
    QPainterPath path;
    const qreal a = qDegreesToRadians(angleDeg);
    // Despite its name, back is the unit vector the arrow points along; subtracting it from the
    // tip leads to the base. For tip (10, 13.2), angle 90 and size 4 the base lies at y = 9.2,
    // from x = 7.2 to 12.8.
    const QPointF back(std::cos(a), std::sin(a));
    const QPointF side(-back.y(), back.x());
    path.moveTo(tip);
    path.lineTo(tip - back * size + side * size * 0.7);
    path.lineTo(tip - back * size - side * size * 0.7);
    path.closeSubpath();
    return path;
}

// A filled arrow head, pen off.
void fillArrowHead(QPainter &p, const QColor &c, QPointF tip, qreal angleDeg, qreal size)
{
    // Leaves the painter with no pen and with c as its brush, so a caller that draws lines
    // afterwards has to set its pen again, as trayTile() does.
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(arrowHead(tip, angleDeg, size));
}

// Goes round in 16 steps of 22.5 degrees, starting at the top. Both ends of a step use the same
// radius, 9 for a tooth and 6.8 for a gap, so the jump between two steps draws the tooth's
// straight flank.
QPainterPath gearPath()
{
    QPainterPath path;
    const QPointF c(10, 10);
    const int teeth = 8;
    for (int i = 0; i < teeth * 2; ++i) {
        const qreal a0 = M_PI * 2 * i / (teeth * 2) - M_PI / 2;
        const qreal a1 = M_PI * 2 * (i + 1) / (teeth * 2) - M_PI / 2;
        const qreal r = (i % 2 == 0) ? 9.0 : 6.8;
        const QPointF p0 = c + QPointF(std::cos(a0), std::sin(a0)) * r;
        const QPointF p1 = c + QPointF(std::cos(a1), std::sin(a1)) * r;
        if (i == 0)
            path.moveTo(p0);
        else
            path.lineTo(p0);
        path.lineTo(p1);
    }
    path.closeSubpath();
    // The hub circle lies inside the outline, so under the odd-even rule it is counted twice and
    // stays an open hole.
    path.addEllipse(c, 3.2, 3.2);
    path.setFillRule(Qt::OddEvenFill);
    return path;
}

void tick(QPainter &p, const QColor &c, qreal width, QPointF a, QPointF b, QPointF d)
{
    p.setPen(strokePen(c, width));
    // Without this a brush left by the caller would fill the bend between the three points as a
    // triangle.
    p.setBrush(Qt::NoBrush);
    QPainterPath path(a);
    path.lineTo(b);
    path.lineTo(d);
    p.drawPath(path);
}

// A rounded tile with a downward arrow into a tray.
void trayTile(QPainter &p, const QLinearGradient &g, const QColor &mark)
{
    // Shared by the "logo" and "tray" glyphs. Its stroke widths are fixed and don't follow the
    // stroke factor that other glyphs use.
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0.5, 0.5, 19, 19), 4.5, 4.5);
    p.setPen(strokePen(mark, 2.2));
    p.drawLine(QPointF(10, 4), QPointF(10, 10.5));
    // The head's base is at y = 9.2, above the shaft's end at 10.5, so the two overlap and leave
    // no gap.
    fillArrowHead(p, mark, QPointF(10, 13.2), 90, 4);
    p.setPen(strokePen(mark, 2.0));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({QPointF(4.5, 12), QPointF(4.5, 15.8), QPointF(15.5, 15.8), QPointF(15.5, 12)}));
}

// The drawing table behind the "glyph" recipe, built once on the first call. An entry gets a
// painter already scaled to the 20 x 20 box, the colour and a factor for its stroke widths;
// entries that leave the factor unnamed don't use it. A new glyph needs just a new entry, and its
// key is the name the manifest uses.
const std::map<QString, GlyphFn> &glyphs()
{
    static const std::map<QString, GlyphFn> table = {
        {QStringLiteral("close"),
         [](QPainter &p, const QColor &c, qreal s) {
             p.setPen(strokePen(c, s * 2.6));
             p.drawLine(QPointF(3, 3), QPointF(17, 17));
             p.drawLine(QPointF(17, 3), QPointF(3, 17));
         }},
        {QStringLiteral("minimize"),
         [](QPainter &p, const QColor &c, qreal s) {
             p.setPen(strokePen(c, s * 2.6));
             p.drawLine(QPointF(3, 14), QPointF(17, 14));
         }},
        {QStringLiteral("maximize"),
         [](QPainter &p, const QColor &c, qreal s) {
             p.setPen(strokePen(c, s * 2.2));
             p.setBrush(Qt::NoBrush);
             p.drawRect(QRectF(3, 3, 14, 14));
             // A second, heavier line thickens the top edge of the frame.
             p.setPen(strokePen(c, s * 3.2));
             p.drawLine(QPointF(3, 4), QPointF(17, 4));
         }},
        {QStringLiteral("restore"),
         [](QPainter &p, const QColor &c, qreal s) {
             p.setPen(strokePen(c, s * 2.0));
             p.setBrush(Qt::NoBrush);
             // The rear window is an open line that stops at y = 6 and x = 14, just outside the
             // front frame drawn next, so no edge shows through the front one.
             p.drawPolyline(
                 QPolygonF({QPointF(7, 6), QPointF(7, 2.5), QPointF(17.5, 2.5), QPointF(17.5, 13), QPointF(14, 13)}));
             p.drawRect(QRectF(2.5, 7, 11, 10.5));
         }},
        {QStringLiteral("gear"),
         [](QPainter &p, const QColor &c, qreal) {
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             p.drawPath(gearPath());
         }},
        {QStringLiteral("search"),
         [](QPainter &p, const QColor &c, qreal s) {
             p.setPen(strokePen(c, s * 2.2));
             p.setBrush(Qt::NoBrush);
             p.drawEllipse(QPointF(8.5, 8.5), 5.8, 5.8);
             // The handle starts at (13, 13), just outside the lens, whose rim crosses the
             // diagonal near 12.6.
             p.setPen(strokePen(c, s * 3.0));
             p.drawLine(QPointF(13, 13), QPointF(17.5, 17.5));
         }},
        {QStringLiteral("grip"),
         [](QPainter &p, const QColor &c, qreal) {
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             // Builds a triangle of dots in the lower right corner: one at y = 5.5, two at 11 and
             // three at 16.5, lined up on the right at x = 16.5.
             for (int row = 0; row < 3; ++row)
                 for (int col = 0; col <= row; ++col)
                     p.drawEllipse(QPointF(16.5 - col * 5.5, 16.5 - (2 - row) * 5.5 + 0), 1.7, 1.7);
         }},
        {QStringLiteral("badge"),
         [](QPainter &p, const QColor &c, qreal) {
             // The gradient's centre sits up and left of the disc's own centre, which makes the
             // flat circle look like a lit ball.
             QRadialGradient g(QPointF(8, 6), 12);
             g.setColorAt(0, c.lighter(125));
             g.setColorAt(1, c.darker(110));
             p.setPen(QPen(QColor(255, 255, 255), 1.6));
             p.setBrush(g);
             p.drawEllipse(QPointF(10, 10), 8.8, 8.8);
         }},
        {QStringLiteral("checkbox"),
         [](QPainter &p, const QColor &c, qreal s) {
             p.setPen(QPen(c, s * 1.5));
             p.setBrush(QColor(255, 255, 255));
             // Same rectangle and corner radius as "check", so the frame doesn't shift when one
             // image takes the other's place.
             p.drawRoundedRect(QRectF(1.5, 1.5, 17, 17), 3, 3);
         }},
        {QStringLiteral("check"),
         [](QPainter &p, const QColor &c, qreal s) {
             p.setPen(QPen(c.darker(115), s * 1.5));
             p.setBrush(c);
             p.drawRoundedRect(QRectF(1.5, 1.5, 17, 17), 3, 3);
             // Drawn after the filled box, because the white tick has to lie on top.
             tick(p, QColor(255, 255, 255), s * 2.8, QPointF(5, 10.5), QPointF(8.6, 14), QPointF(15, 6.5));
         }},
        {QStringLiteral("ring"),
         [](QPainter &p, const QColor &c, qreal s) {
             p.setPen(QPen(c, s * 1.5));
             p.setBrush(QColor(255, 255, 255));
             p.drawEllipse(QPointF(10, 10), 8.5, 8.5);
         }},
        {QStringLiteral("dot"),
         [](QPainter &p, const QColor &c, qreal) {
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             p.drawEllipse(QPointF(10, 10), 9.5, 9.5);
         }},
        {QStringLiteral("info"),
         [](QPainter &p, const QColor &c, qreal) {
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             p.drawEllipse(QPointF(10, 10), 9.5, 9.5);
             // From here the brush is white: a dot above a bar forms the letter i.
             p.setBrush(QColor(255, 255, 255));
             p.drawEllipse(QPointF(10, 5.6), 1.7, 1.7);
             p.drawRoundedRect(QRectF(8.5, 8.5, 3, 7.5), 1.2, 1.2);
         }},
        {QStringLiteral("done"),
         [](QPainter &p, const QColor &c, qreal s) {
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             p.drawEllipse(QPointF(10, 10), 9.5, 9.5);
             tick(p, QColor(255, 255, 255), s * 2.6, QPointF(5.5, 10.5), QPointF(8.8, 13.6), QPointF(14.6, 6.8));
         }},
        {QStringLiteral("failed"),
         [](QPainter &p, const QColor &c, qreal) {
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             p.drawEllipse(QPointF(10, 10), 9.5, 9.5);
             p.setBrush(QColor(255, 255, 255));
             // The reverse of "info": the bar stands above the dot and forms an exclamation mark.
             p.drawRoundedRect(QRectF(8.6, 4.2, 2.8, 8), 1.2, 1.2);
             p.drawEllipse(QPointF(10, 15), 1.6, 1.6);
         }},
        {QStringLiteral("pausecircle"),
         [](QPainter &p, const QColor &c, qreal) {
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             p.drawEllipse(QPointF(10, 10), 9.5, 9.5);
             p.setBrush(QColor(255, 255, 255));
             // The bars run from 6.6 to 9.1 and from 10.9 to 13.4, mirrored about the centre at x
             // = 10.
             p.drawRect(QRectF(6.6, 5.5, 2.5, 9));
             p.drawRect(QRectF(10.9, 5.5, 2.5, 9));
         }},
        {QStringLiteral("clock"),
         [](QPainter &p, const QColor &c, qreal s) {
             p.setPen(strokePen(c, s * 1.9));
             p.setBrush(Qt::NoBrush);
             p.drawEllipse(QPointF(10, 10), 8.5, 8.5);
             // Both hands are one line bent at the centre, so the round join leaves no notch
             // there.
             p.drawPolyline(QPolygonF({QPointF(10, 4.8), QPointF(10, 10), QPointF(13.8, 12.4)}));
         }},
        {QStringLiteral("play"),
         [](QPainter &p, const QColor &c, qreal) {
             // The outline has the fill's colour; its round joins are what soften the triangle's
             // corners.
             p.setPen(strokePen(c, 1.2));
             p.setBrush(c);
             p.drawPolygon(QPolygonF({QPointF(6, 3.5), QPointF(16.5, 10), QPointF(6, 16.5)}));
         }},
        {QStringLiteral("pause"),
         [](QPainter &p, const QColor &c, qreal) {
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             p.drawRoundedRect(QRectF(5, 3.5, 3.6, 13), 1, 1);
             p.drawRoundedRect(QRectF(11.4, 3.5, 3.6, 13), 1, 1);
         }},
        {QStringLiteral("stop"),
         [](QPainter &p, const QColor &c, qreal s) {
             // Draws a cross, not a square. It is the shape of "close" but smaller, from 5 to 15
             // instead of 3 to 17.
             p.setPen(strokePen(c, s * 2.6));
             p.drawLine(QPointF(5, 5), QPointF(15, 15));
             p.drawLine(QPointF(15, 5), QPointF(5, 15));
         }},
        {QStringLiteral("trash"),
         [](QPainter &p, const QColor &c, qreal s) {
             p.setPen(strokePen(c, s * 1.8));
             p.setBrush(Qt::NoBrush);
             p.drawLine(QPointF(3.5, 5), QPointF(16.5, 5));
             p.drawPolyline(QPolygonF({QPointF(7.5, 5), QPointF(8, 2.8), QPointF(12, 2.8), QPointF(12.5, 5)}));
             // The can is left open at the top, since the lid line at y = 5 already closes it.
             p.drawPolyline(QPolygonF({QPointF(5, 5), QPointF(6, 17.2), QPointF(14, 17.2), QPointF(15, 5)}));
             p.drawLine(QPointF(8.3, 8), QPointF(8.6, 14.5));
             p.drawLine(QPointF(11.7, 8), QPointF(11.4, 14.5));
         }},
        {QStringLiteral("folder"),
         [](QPainter &p, const QColor &c, qreal s) {
             p.setPen(strokePen(c, s * 1.8));
             p.setBrush(Qt::NoBrush);
             QPainterPath path(QPointF(2.5, 16));
             path.lineTo(2.5, 4.5);
             path.lineTo(7.5, 4.5);
             path.lineTo(9.2, 6.5);
             path.lineTo(17.5, 6.5);
             path.lineTo(17.5, 16);
             path.closeSubpath();
             p.drawPath(path);
             p.drawLine(QPointF(2.5, 9), QPointF(17.5, 9));
         }},
        {QStringLiteral("deploy"),
         [](QPainter &p, const QColor &c, qreal s) {
             p.setPen(strokePen(c, s * 1.8));
             p.setBrush(Qt::NoBrush);
             p.drawRoundedRect(QRectF(5.5, 2.2, 9, 15.6), 1.8, 1.8);
             p.drawLine(QPointF(9, 15.3), QPointF(11, 15.3));
             p.drawLine(QPointF(10, 5), QPointF(10, 11.3));
             // The head's base is at y = 10 and the shaft runs to 11.3, so they overlap.
             fillArrowHead(p, c, QPointF(10, 13), 90, 3);
         }},
        {QStringLiteral("refresh"),
         [](QPainter &p, const QColor &c, qreal s) {
             p.setPen(strokePen(c, s * 2.0));
             p.setBrush(Qt::NoBrush);
             // drawArc() counts in sixteenths of a degree, anticlockwise from three o'clock. The
             // arc starts at 60 and covers 290 degrees, which leaves a gap of 70 at the right; the
             // arrow head sits at the arc's start, near (13.3, 4.4).
             p.drawArc(QRectF(3.5, 3.5, 13, 13), 60 * 16, 290 * 16);
             fillArrowHead(p, c, QPointF(15.6, 2.2), -20, 4.2);
         }},
        {QStringLiteral("update"),
         [](QPainter &p, const QColor &c, qreal s) {
             p.setPen(strokePen(c, s * 1.8));
             p.setBrush(Qt::NoBrush);
             p.drawEllipse(QPointF(10, 10), 8, 8);
             p.drawLine(QPointF(10, 14.5), QPointF(10, 7.5));
             fillArrowHead(p, c, QPointF(10, 4.8), -90, 3.6);
         }},
        {QStringLiteral("home"),
         [](QPainter &p, const QColor &c, qreal s) {
             p.setPen(strokePen(c, s * 1.9));
             p.setBrush(Qt::NoBrush);
             p.drawPolyline(QPolygonF({QPointF(2.5, 10), QPointF(10, 3), QPointF(17.5, 10)}));
             p.drawPolyline(QPolygonF({QPointF(5, 8.5), QPointF(5, 17), QPointF(15, 17), QPointF(15, 8.5)}));
             p.drawRect(QRectF(8.5, 12, 3, 5));
         }},
        {QStringLiteral("back"),
         [](QPainter &p, const QColor &c, qreal s) {
             p.setPen(strokePen(c, s * 2.2));
             p.drawLine(QPointF(16, 10), QPointF(6, 10));
             // With the tip at 3 and a size of 5 the head's base is at x = 8, so it covers the end
             // of the shaft at 6. "forward" is the same drawing mirrored.
             fillArrowHead(p, c, QPointF(3, 10), 180, 5);
         }},
        {QStringLiteral("forward"),
         [](QPainter &p, const QColor &c, qreal s) {
             p.setPen(strokePen(c, s * 2.2));
             p.drawLine(QPointF(4, 10), QPointF(14, 10));
             fillArrowHead(p, c, QPointF(17, 10), 0, 5);
         }},
        {QStringLiteral("chevrondown"),
         [](QPainter &p, const QColor &c, qreal s) {
             p.setPen(strokePen(c, s * 2.8));
             p.setBrush(Qt::NoBrush);
             p.drawPolyline(QPolygonF({QPointF(3.5, 7), QPointF(10, 13.5), QPointF(16.5, 7)}));
         }},
        {QStringLiteral("chevronright"),
         [](QPainter &p, const QColor &c, qreal s) {
             p.setPen(strokePen(c, s * 2.8));
             p.setBrush(Qt::NoBrush);
             p.drawPolyline(QPolygonF({QPointF(7, 3.5), QPointF(13.5, 10), QPointF(7, 16.5)}));
         }},
        {QStringLiteral("arrowup"),
         [](QPainter &p, const QColor &c, qreal) {
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             p.drawPolygon(QPolygonF({QPointF(10, 7), QPointF(14.5, 12.5), QPointF(5.5, 12.5)}));
         }},
        {QStringLiteral("arrowdown"),
         [](QPainter &p, const QColor &c, qreal) {
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             // "arrowup" mirrored about y = 10, so the pair lines up when shown in the same place.
             p.drawPolygon(QPolygonF({QPointF(10, 13), QPointF(14.5, 7.5), QPointF(5.5, 7.5)}));
         }},
        {QStringLiteral("logo"),
         [](QPainter &p, const QColor &c, qreal) {
             // A white tile with a downward arrow into a tray: the store's mark.
             QLinearGradient g(0, 0, 0, 20);
             g.setColorAt(0, c);
             // The lower end keeps the colour but sets its alpha to 215, so a little of the
             // background shows through. An alpha given in the manifest has no effect at this end.
             g.setColorAt(1, QColor(c.red(), c.green(), c.blue(), 215));
             trayTile(p, g, QColor(0xED, 0x64, 0x16));
         }},
        {QStringLiteral("tray"),
         [](QPainter &p, const QColor &c, qreal) {
             QLinearGradient g(0, 0, 0, 20);
             g.setColorAt(0, c.lighter(115));
             g.setColorAt(1, c.darker(108));
             trayTile(p, g, QColor(255, 255, 255));
         }},
    };
    return table;
}

// Looks the glyph up before painting, so an unknown name returns a null image with *error set.
// Otherwise it draws the optional background plate and then the glyph, scaled and centred.
QImage glyphImage(int w, int h, const QString &name, const QColor &colour, const QColor &background, QString *error)
{
    const auto it = glyphs().find(name);
    if (it == glyphs().end()) {
        *error = QStringLiteral("unknown glyph %1").arg(name);
        return {};
    }
    QImage image = blank(w, h);
    QPainter p(&image);
    smooth(p);
    // An omitted background is an invalid QColor, which still reports itself as opaque; the
    // isValid() test is what keeps it from being painted. "none" is valid and is stopped by the
    // alpha test.
    if (background.isValid() && background.alpha() > 0) {
        p.setPen(QPen(background.darker(112), 1));
        p.setBrush(background);
        // Drawn before the painter is scaled, so the plate's border stays one pixel wide and its
        // corners 3 pixels at any image size.
        p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 3, 3);
    }
    const qreal side = qMin(w, h);
    const qreal scale = side / 20.0;
    // The shift has to come before the scaling, as it is measured in image pixels. A 32 x 20 image
    // has side 20, so the glyph moves 6 pixels right.
    p.translate((w - side) / 2.0, (h - side) / 2.0);
    p.scale(scale, scale);
    // Thin strokes would vanish on the smallest icons: keep every stroke at least ~1.2 device pixels.
    const qreal strokeScale = qMax(1.0, 1.2 / (scale * 2.0));
    // The factor rises above 1 once the shorter side is under 12 pixels. At 8 pixels the scale is
    // 0.4 and the factor 1.5, so a stroke of 2 units comes out as 2 x 1.5 x 0.4 = 1.2 pixels.
    it->second(p, colour, strokeScale);
    return image;
}

// Rounded frame laid over an icon: corners in the row's colour, a faint ring.
QImage maskImage(int w, int h, const QColor &corner, const QColor &ring)
{
    QImage image = blank(w, h);
    QPainter p(&image);
    smooth(p);
    // A fifth of the shorter side: a 60 pixel icon gets corners of 12.
    const qreal radius = qMin(w, h) * 0.2;
    QPainterPath outside;
    outside.addRect(QRectF(0, 0, w, h));
    QPainterPath inside;
    inside.addRoundedRect(QRectF(0, 0, w, h).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    // The full rectangle minus the rounded one leaves just the corners and a thin rim. Those take
    // the row's colour, while the middle stays transparent for the icon underneath.
    p.fillPath(outside.subtracted(inside), corner);
    p.setPen(QPen(ring, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0, 0, w, h).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    // A soft gloss across the top half.
    QLinearGradient gloss(0, 0, 0, h / 2.0);
    gloss.setColorAt(0, QColor(255, 255, 255, 40));
    gloss.setColorAt(1, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(gloss);
    // Starts one pixel in, so the gloss stays off the ring. The gradient has already faded to
    // nothing at h / 2, so the lower edge of this rectangle can't be seen.
    p.drawRoundedRect(QRectF(1, 1, w - 2, h / 2.0), radius - 1, radius - 1);
    return image;
}

// A small rounded plate with its shades derived from one colour. The numbers are percentages:
// lighter(108) is 8 percent brighter, and darker() divides the brightness, so the border at 125 is
// clearly darker than the lower end at 105.
QImage chipImage(int w, int h, const QColor &c)
{
    QImage image = blank(w, h);
    QPainter p(&image);
    smooth(p);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, c.lighter(108));
    g.setColorAt(1, c.darker(105));
    p.setPen(QPen(c.darker(125), 1));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 3, 3);
    return image;
}

// Device pictures: body, screen with a soft reflection, home button.
QImage deviceImage(int w, int h, const QString &kind, const QColor &body, QString *error)
{
    // Measurements are in image pixels and don't scale with w and h, so the image has to be large
    // enough for the bezels it names.
    struct Shape
    {
        qreal radius, sideBezel, topBezel, bottomBezel;
        bool homeButton;
    };
    // Values follow the order of the fields: corner radius, side, top and bottom bezel, home
    // button. The key is the word the manifest gives after "device".
    static const std::map<QString, Shape> shapes = {
        {QStringLiteral("phone3gs"), {30, 12, 46, 46, true}},
        {QStringLiteral("phone"), {22, 11, 44, 44, true}},
        {QStringLiteral("pad"), {20, 22, 30, 30, true}},
        {QStringLiteral("pod"), {18, 9, 40, 50, true}},
    };
    const auto it = shapes.find(kind);
    if (it == shapes.end()) {
        *error = QStringLiteral("unknown device %1").arg(kind);
        return {};
    }
    const Shape s = it->second;
    // lightness() runs from 0 to 255. Above 128 the body counts as light, which changes the face
    // gradient, its outline and the colour of button and speaker.
    const bool light = body.lightness() > 128;
    QImage image = blank(w, h);
    QPainter p(&image);
    smooth(p);
    // Shadow under the device.
    for (int k = 6; k >= 1; --k) {
        // Six layers of alpha 10 add up towards the body, and the larger ones sit lower, so the
        // shadow falls mostly below the device.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 10));
        p.drawRoundedRect(QRectF(6 - k * 0.5, 4 + k * 0.3, w - 12 + k, h - 8 + k * 0.5), s.radius + k, s.radius + k);
    }
    // Leaves 6 pixels at each side, 3 above and 6 below, which is the room the shadow shows in.
    const QRectF outer(6, 3, w - 12, h - 9);
    QLinearGradient metal(outer.topLeft(), outer.topRight());
    metal.setColorAt(0, QColor(0xB8, 0xB8, 0xB8));
    metal.setColorAt(0.5, QColor(0xEE, 0xEE, 0xEE));
    metal.setColorAt(1, QColor(0xA8, 0xA8, 0xA8));
    p.setBrush(metal);
    p.drawRoundedRect(outer, s.radius, s.radius);
    // Two pixels of the metal stay visible as a rim. The face's radius is smaller by the same 2,
    // which keeps the two curves parallel.
    const QRectF face = outer.adjusted(2, 2, -2, -2);
    QLinearGradient faceGrad(face.topLeft(), face.bottomLeft());
    // lighter(100) changes nothing, so a light body stays one flat colour, while a dark one starts
    // half as bright again at the top.
    faceGrad.setColorAt(0, body.lighter(light ? 100 : 150));
    faceGrad.setColorAt(1, body);
    p.setBrush(faceGrad);
    p.setPen(QPen(light ? QColor(0xCC, 0xCC, 0xCC) : QColor(0x10, 0x10, 0x10), 1));
    p.drawRoundedRect(face, s.radius - 2, s.radius - 2);
    // What is left of the face inside the bezels. A "phone" image of 120 x 230 has a face of 104 x
    // 217 and so a screen of 82 x 129.
    const QRectF screen = face.adjusted(s.sideBezel, s.topBezel, -s.sideBezel, -s.bottomBezel);
    QLinearGradient glass(screen.topLeft(), screen.bottomRight());
    glass.setColorAt(0, QColor(0x3A, 0x2A, 0x22));
    glass.setColorAt(0.55, QColor(0x1C, 0x16, 0x14));
    glass.setColorAt(1, QColor(0x2A, 0x1A, 0x12));
    p.setPen(QPen(QColor(0, 0, 0), 1));
    p.setBrush(glass);
    p.drawRect(screen);
    // Reflection.
    QPainterPath shine;
    // A triangle over the top left of the screen, reaching three quarters along the top and 45
    // percent down the side.
    shine.moveTo(screen.topLeft());
    shine.lineTo(screen.left() + screen.width() * 0.75, screen.top());
    shine.lineTo(screen.left(), screen.top() + screen.height() * 0.45);
    shine.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 26));
    p.drawPath(shine);
    // Warm glow at the bottom of the screen.
    QRadialGradient glow(QPointF(screen.center().x(), screen.bottom()), screen.width() * 0.7);
    glow.setColorAt(0, QColor(0xFF, 0x7D, 0x11, 70));
    glow.setColorAt(1, QColor(0xFF, 0x7D, 0x11, 0));
    p.setBrush(glow);
    // The glow is centred on the bottom edge, so half of its circle lies outside the screen;
    // drawing just the screen's rectangle cuts that off.
    p.drawRect(screen);
    const QColor detail = light ? QColor(0xC8, 0xC8, 0xC8) : QColor(0x3C, 0x3C, 0x3C);
    if (s.homeButton) {
        // Three tenths of the bottom bezel, but at most 11: "pad" gets 30 x 0.3 = 9, while the 44
        // of "phone" would give 13.2 and is cut to 11.
        const qreal r = qMin(s.bottomBezel * 0.3, 11.0);
        const QPointF centre(face.center().x(), face.bottom() - s.bottomBezel / 2.0);
        p.setPen(QPen(detail, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(centre, r, r);
        p.drawRoundedRect(QRectF(centre.x() - r * 0.4, centre.y() - r * 0.4, r * 0.8, r * 0.8), 1.5, 1.5);
    }
    // "pad" gets a small round dot in the middle of its top bezel; the other kinds get a slot of
    // 24 x 3.
    if (kind != QLatin1String("pad")) {
        p.setPen(Qt::NoPen);
        p.setBrush(detail);
        p.drawRoundedRect(QRectF(face.center().x() - 12, face.top() + s.topBezel / 2.0 - 1.5, 24, 3), 1.5, 1.5);
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(detail);
        p.drawEllipse(QPointF(face.center().x(), face.top() + s.topBezel / 2.0), 2.2, 2.2);
    }
    return image;
}

// Category marks: a coloured tile with a white geometric mark; the highlight form is the mark
// alone in white, for the orange selected row.
void categoryMark(QPainter &p, int n, const QColor &c)
{
    // Marks start with a solid brush and no pen. Stroked marks change both and don't put them
    // back, which works because categoryImage() draws nothing after the mark.
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    const QPointF m(10, 10);
    // Numbers repeat after 20, so 21 draws the same mark as 1. A remainder of 19 has no case of
    // its own and falls to default, as does a negative one.
    switch (n % 20) {
    // Squares of 4.4 at 5 and 10.6 in both directions span 5 to 15, which centres the group on
    // (10, 10).
    case 0: // all: four squares
        for (int i = 0; i < 4; ++i)
            p.drawRoundedRect(QRectF(5 + (i % 2) * 5.6, 5 + (i / 2) * 5.6, 4.4, 4.4), 1, 1);
        break;
    case 1:
        p.drawEllipse(m, 5, 5);
        break;
    case 2:
        p.drawRoundedRect(QRectF(5, 5, 10, 10), 1.5, 1.5);
        break;
    case 3:
        p.drawPolygon(QPolygonF({QPointF(10, 4.5), QPointF(15.5, 15), QPointF(4.5, 15)}));
        break;
    case 4:
        p.drawPolygon(QPolygonF({QPointF(10, 4), QPointF(16, 10), QPointF(10, 16), QPointF(4, 10)}));
        break;
    case 5: {
        QPolygonF star;
        // Ten points 36 degrees apart, starting at the top and alternating between radius 6.2 and
        // 2.6, give a star with five tips.
        for (int i = 0; i < 10; ++i) {
            const qreal a = -M_PI / 2 + i * M_PI / 5;
            const qreal r = i % 2 ? 2.6 : 6.2;
            star << m + QPointF(std::cos(a), std::sin(a)) * r;
        }
        p.drawPolygon(star);
        break;
    }
    case 6:
        // A ring has to be stroked, so pen and brush swap roles here.
        p.setPen(QPen(c, 2.4));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(m, 4.6, 4.6);
        break;
    case 7:
        p.drawRect(QRectF(8.6, 4.5, 2.8, 11));
        p.drawRect(QRectF(4.5, 8.6, 11, 2.8));
        break;
    case 8:
        p.drawRect(QRectF(5, 10, 2.6, 5.5));
        p.drawRect(QRectF(8.7, 7, 2.6, 8.5));
        p.drawRect(QRectF(12.4, 4.5, 2.6, 11));
        break;
    case 9:
        for (int i = 0; i < 3; ++i)
            p.drawEllipse(QPointF(5.8 + i * 4.2, 10), 1.7, 1.7);
        break;
    case 10: {
        p.setPen(QPen(c, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        QPainterPath wave(QPointF(4, 10));
        // The two curves mirror each other through (10, 10) and share the same slope there, so the
        // wave passes its middle without a kink.
        wave.cubicTo(QPointF(7, 5), QPointF(8, 5), QPointF(10, 10));
        wave.cubicTo(QPointF(12, 15), QPointF(13, 15), QPointF(16, 10));
        p.drawPath(wave);
        break;
    }
    case 11:
        // Angles are in sixteenths of a degree. The pie runs anticlockwise from twelve o'clock for
        // 270 degrees, which leaves the upper right quarter out.
        p.drawPie(QRectF(4.5, 4.5, 11, 11), 90 * 16, 270 * 16);
        break;
    case 12:
        p.drawRoundedRect(QRectF(4.5, 6.5, 11, 7), 3.5, 3.5);
        break;
    case 13:
        p.drawPolygon(
            QPolygonF({QPointF(4.5, 15), QPointF(10, 5), QPointF(12.5, 10), QPointF(15.5, 6.5), QPointF(15.5, 15)}));
        break;
    case 14:
        p.setPen(QPen(c, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(5, 5), QPointF(15, 15));
        p.drawLine(QPointF(15, 5), QPointF(5, 15));
        break;
    case 15:
        p.drawEllipse(QPointF(7.5, 7.5), 2.8, 2.8);
        p.drawEllipse(QPointF(12.5, 12.5), 2.8, 2.8);
        p.drawEllipse(QPointF(12.5, 7.5), 1.6, 1.6);
        p.drawEllipse(QPointF(7.5, 12.5), 1.6, 1.6);
        break;
    case 16:
        p.drawPolygon(QPolygonF({QPointF(6, 4.5), QPointF(15.5, 10), QPointF(6, 15.5)}));
        break;
    case 17:
        p.drawRoundedRect(QRectF(4.5, 4.5, 11, 4), 1.5, 1.5);
        p.drawRoundedRect(QRectF(4.5, 11.5, 7, 4), 1.5, 1.5);
        break;
    case 18: {
        QPainterPath heart(QPointF(10, 15.5));
        // The two halves mirror each other about x = 10: control points at 2 and 5 are matched by
        // 18 and 15.
        heart.cubicTo(QPointF(2, 10), QPointF(5, 3), QPointF(10, 7.5));
        heart.cubicTo(QPointF(15, 3), QPointF(18, 10), QPointF(10, 15.5));
        p.drawPath(heart);
        break;
    }
    default:
        p.setPen(QPen(c, 2.2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(5, 5, 10, 10), 2, 2);
        // The frame is stroked and the dot filled, so the pen goes off again between them;
        // otherwise the dot would grow by half the stroke width.
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(m, 2, 2);
        break;
    }
}

QImage categoryImage(int w, int h, int n, bool highlight)
{
    QImage image = blank(w, h);
    QPainter p(&image);
    smooth(p);
    // Scales from the top left corner without centring, unlike glyphImage(), so an image that
    // isn't square keeps its spare room at the right or the bottom.
    const qreal scale = qMin(w, h) / 20.0;
    p.scale(scale, scale);
    if (highlight) {
        // The selected form needs no hue: a faint white tile with a white outline lets the row's
        // own colour through.
        p.setPen(QPen(QColor(255, 255, 255, 200), 1.2));
        p.setBrush(QColor(255, 255, 255, 40));
        p.drawRoundedRect(QRectF(0.8, 0.8, 18.4, 18.4), 4, 4);
        categoryMark(p, n, QColor(255, 255, 255));
        return image;
    }
    // Software icons run through warm and green hues, games through blue and violet ones.
    const bool game = n > 20;
    // Position within its own group, counted from 0: number 1 and number 21 both give 0.
    const int index = game ? n - 21 : qMax(0, n - 1);
    // Number 0 has its own hue, 24. Numbers 1 to 20 step by 9 and wrap at 160: 1 gives 10, 17
    // gives 154 and 18 gives 163 % 160 = 3. Above 20 the hue steps by 7 from 190, so 22 gives 197;
    // 45 gives 358, the last one within the 0 to 359 that fromHsv() takes.
    const int hue = n == 0 ? 24 : (game ? 190 + index * 7 : (10 + index * 9) % 160);
    // Saturation and brightness are fixed, so the tiles differ in hue alone and look equally
    // strong.
    const QColor base = QColor::fromHsv(hue, 170, 225);
    QLinearGradient g(0, 0, 0, 20);
    g.setColorAt(0, base.lighter(112));
    g.setColorAt(1, base.darker(112));
    p.setPen(QPen(base.darker(130), 0.8));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0.8, 0.8, 18.4, 18.4), 4, 4);
    // Numbers above 20 are folded into 1 to 19, so they never show the four squares of number 0:
    // 21 draws mark 2, 38 draws 19 and 39 starts again at 1.
    categoryMark(p, n == 0 ? 0 : (game ? (n - 20) % 19 + 1 : n), QColor(255, 255, 255));
    return image;
}

// Larger pictures.
QImage artImage(int w, int h, const QString &name, QString *error)
{
    QImage image = blank(w, h);
    QPainter p(&image);
    smooth(p);
    if (name == QLatin1String("listframe")) {
        const QRectF r(0.5, 0.5, w - 1, h - 1);
        p.setPen(QPen(QColor(0xDF, 0xDF, 0xDF), 1));
        p.setBrush(QColor(255, 255, 255));
        p.drawRoundedRect(r, 4, 4);
        // The header covers y = 1 to 32 inside the frame. Its upper corners, at 3.5, follow the
        // frame's 4, and its lower ones stay square to meet the line beneath.
        QPainterPath header = roundedPath(QRectF(1, 1, w - 2, 31), 3.5, QStringLiteral("top"));
        QLinearGradient g(0, 0, 0, 32);
        g.setColorAt(0, QColor(0xFA, 0xFA, 0xFA));
        g.setColorAt(1, QColor(0xEC, 0xEC, 0xEC));
        p.setPen(Qt::NoPen);
        p.fillPath(header, g);
        p.setPen(QPen(QColor(0xDF, 0xDF, 0xDF), 1));
        // At 32.5 the one-pixel line fills exactly the pixel row below the header.
        p.drawLine(QPointF(1, 32.5), QPointF(w - 1, 32.5));
        return image;
    }
    if (name == QLatin1String("appicon")) {
        QLinearGradient g(0, 0, 0, h);
        g.setColorAt(0, QColor(0xD8, 0xD8, 0xD8));
        g.setColorAt(1, QColor(0xB4, 0xB4, 0xB4));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawRoundedRect(QRectF(0, 0, w, h), w * 0.2, h * 0.2);
        p.setBrush(QColor(255, 255, 255, 230));
        // Four squares of one cell start at 1.25 cells and step by 1.4. In a 60 pixel icon the
        // cell is 12, and the squares start at 15 and 31.8. Rows use the width as well, so the
        // group sits near the middle only in a square image.
        const qreal cell = w / 5.0;
        for (int i = 0; i < 4; ++i)
            p.drawRoundedRect(
                QRectF(cell * 1.25 + (i % 2) * cell * 1.4, cell * 1.25 + (i / 2) * cell * 1.4, cell, cell), cell * 0.25,
                cell * 0.25);
        return image;
    }
    if (name == QLatin1String("unplugged")) {
        // A phone and a cable whose plug hangs free: connect the device.
        const QColor line(0xB8, 0xA8, 0x9C);
        // This picture has fixed coordinates: the phone ends at (152, 244), and the plug below it
        // reaches to about y = 292. Only the upper end of the cable follows the image's width, so
        // a smaller canvas cuts the drawing off.
        const QRectF phone(34, 20, 118, 224);
        // Goes from the widest layer to the narrowest, and each reaches further below the phone
        // than above it.
        for (int k = 6; k >= 1; --k) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 9));
            p.drawRoundedRect(phone.adjusted(-k * 0.5, k * 0.2, k * 0.5, k * 0.7), 18 + k, 18 + k);
        }
        QLinearGradient body(phone.topLeft(), phone.topRight());
        body.setColorAt(0, QColor(0xFA, 0xFA, 0xFA));
        body.setColorAt(1, QColor(0xEA, 0xEA, 0xEA));
        p.setPen(QPen(QColor(0xC8, 0xC8, 0xC8), 2));
        p.setBrush(body);
        p.drawRoundedRect(phone, 18, 18);
        const QRectF screen = phone.adjusted(10, 34, -10, -38);
        QLinearGradient glass(screen.topLeft(), screen.bottomLeft());
        glass.setColorAt(0, QColor(0xF2, 0xE6, 0xDC));
        glass.setColorAt(1, QColor(0xE4, 0xD2, 0xC4));
        p.setPen(QPen(QColor(0xD0, 0xC4, 0xBA), 1));
        p.setBrush(glass);
        p.drawRect(screen);
        // A broken-link mark on the screen.
        p.setPen(strokePen(QColor(0xED, 0x64, 0x16), 5));
        p.setBrush(Qt::NoBrush);
        const QPointF c = screen.center();
        // The left half of the link is a half circle with two short arms; the right half, drawn
        // next, sits 6 pixels lower. The arms stop 6 pixels either side of the centre, and that
        // gap makes the link look broken.
        p.drawArc(QRectF(c.x() - 30, c.y() - 18, 30, 30), 90 * 16, 180 * 16);
        p.drawLine(QPointF(c.x() - 15, c.y() - 18), QPointF(c.x() - 6, c.y() - 18));
        p.drawLine(QPointF(c.x() - 15, c.y() + 12), QPointF(c.x() - 6, c.y() + 12));
        p.drawArc(QRectF(c.x(), c.y() - 12, 30, 30), -90 * 16, 180 * 16);
        p.drawLine(QPointF(c.x() + 15, c.y() - 12), QPointF(c.x() + 6, c.y() - 12));
        p.drawLine(QPointF(c.x() + 15, c.y() + 18), QPointF(c.x() + 6, c.y() + 18));
        // Back to a grey pen. The brush is still off from the link, so the button is drawn as an
        // open ring.
        p.setPen(QPen(QColor(0xC8, 0xC8, 0xC8), 2));
        p.drawEllipse(QPointF(phone.center().x(), phone.bottom() - 19), 9, 9);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xC8, 0xC8, 0xC8));
        p.drawRoundedRect(QRectF(phone.center().x() - 14, phone.top() + 15, 28, 4), 2, 2);
        // Socket at the bottom of the phone, and the cable with its plug a little way off.
        p.setBrush(QColor(0x9A, 0x9A, 0x9A));
        // Straddles the phone's bottom edge, 2 pixels inside and 2 outside.
        p.drawRoundedRect(QRectF(phone.center().x() - 10, phone.bottom() - 2, 20, 4), 1.5, 1.5);
        // The point the plug hangs from, at (153, 260): to the right of the phone and below it.
        // The cable's end and the dashes are placed from it, so moving it moves them along.
        const QPointF plugTop(phone.center().x() + 60, phone.bottom() + 16);
        p.setPen(strokePen(line, 5));
        p.setBrush(Qt::NoBrush);
        QPainterPath cable(QPointF(w - 12, 60));
        cable.cubicTo(QPointF(w - 10, 170), QPointF(plugTop.x() + 30, plugTop.y() - 50),
                      QPointF(plugTop.x() + 9, plugTop.y() - 2));
        p.drawPath(cable);
        p.setPen(Qt::NoPen);
        QLinearGradient plug(QPointF(plugTop.x(), 0), QPointF(plugTop.x() + 18, 0));
        plug.setColorAt(0, QColor(0xDA, 0xDA, 0xDA));
        plug.setColorAt(1, QColor(0xA8, 0xA8, 0xA8));
        p.setBrush(plug);
        // The shift and rotation are meant for the plug alone; the dashes after restore() use
        // image coordinates again.
        p.save();
        p.translate(plugTop);
        // Positive angles turn clockwise on screen, so the lower end of the plug swings left,
        // towards the phone.
        p.rotate(35);
        p.drawRoundedRect(QRectF(-9, 0, 18, 26), 3, 3);
        p.setBrush(QColor(0xC0, 0xC0, 0xC0));
        p.drawRect(QRectF(-6, 26, 12, 9));
        p.restore();
        // Dashes between plug and socket.
        p.setPen(QPen(QColor(0xED, 0x64, 0x16), 2, Qt::DashLine, Qt::RoundCap));
        // Runs from just under the socket, at (105, 252), to the left of the plug, at (139, 282).
        p.drawLine(QPointF(phone.center().x() + 12, phone.bottom() + 8), QPointF(plugTop.x() - 14, plugTop.y() + 22));
        return image;
    }
    *error = QStringLiteral("unknown picture %1").arg(name);
    // A null image, not the blank canvas, tells the caller that nothing was drawn.
    return {};
}

} // namespace

// Picks the drawing by recipe name. Each branch reads its arguments, gives up if one was bad and
// only then draws. A null image means failure, with the reason in *error, so error must point to a
// string. w and h are expected to be positive, which main() checks. Surplus arguments are ignored.
QImage SkinPainter::paint(int w, int h, const QString &recipe, const QStringList &list, QString *error)
{
    Args a{list, error};
    QImage image;
    if (recipe == QLatin1String("fill")) {
        const QColor c = a.colour(0);
        if (a.bad)
            return {};
        image = blank(w, h);
        // fill() replaces the pixels instead of blending, so a translucent colour is stored with
        // its own alpha.
        image.fill(c);
    } else if (recipe == QLatin1String("vgrad")) {
        const QColor c1 = a.colour(0), c2 = a.colour(1);
        if (a.bad)
            return {};
        image = blank(w, h);
        // Local to this branch, so the painter has finished before the image is looked at below.
        QPainter p(&image);
        QLinearGradient g(0, 0, 0, h);
        g.setColorAt(0, c1);
        g.setColorAt(1, c2);
        p.fillRect(QRect(0, 0, w, h), g);
    } else if (recipe == QLatin1String("lines") || recipe == QLatin1String("vlines")) {
        image = blank(w, h);
        const bool rows = recipe == QLatin1String("lines");
        // One colour per row, or per column for "vlines". Colours beyond the image's size aren't
        // even read, and rows without one stay transparent: three colours on an image 5 high leave
        // the last two rows empty.
        for (int i = 0; i < list.size() && i < (rows ? h : w); ++i) {
            const QColor c = a.colour(i);
            if (a.bad)
                return {};
            for (int j = 0; j < (rows ? w : h); ++j)
                image.setPixelColor(rows ? j : i, rows ? i : j, c);
        }
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    } else if (recipe == QLatin1String("hbar") || recipe == QLatin1String("vbar")) {
        // Arguments in order: part, two gradient colours, border, radius and, if wanted, the
        // corners to round.
        const QString part = a.text(0);
        const QColor c1 = a.colour(1), c2 = a.colour(2), border = a.colour(3);
        const qreal radius = a.number(4);
        if (a.bad)
            return {};
        // "all" is no special word to roundedPath(); it rounds four corners because it is neither
        // "top" nor "bottom".
        const QString which = list.size() > 5 ? list.at(5) : QStringLiteral("all");
        image = barSlice(part, w, h, c1, c2, border, radius, which, recipe == QLatin1String("vbar"));
    } else if (recipe == QLatin1String("panel")) {
        const QString piece = a.text(0);
        const QColor fill = a.colour(1), border = a.colour(2);
        const qreal radius = a.number(3);
        // Margins in the order left, top, right, bottom. int() drops the fraction, so 7.9 counts
        // as 7.
        const int sl = int(a.number(4)), st = int(a.number(5)), sr = int(a.number(6)), sb = int(a.number(7));
        if (a.bad)
            return {};
        image = panelPiece(piece, w, h, fill, border, radius, sl, st, sr, sb, error);
    } else if (recipe == QLatin1String("glyph")) {
        const QString name = a.text(0);
        const QColor c = a.colour(1);
        // The background may be left out, and its count is tested first because reading a missing
        // argument would set bad.
        const QColor bg = list.size() > 2 ? a.colour(2) : QColor();
        if (a.bad)
            return {};
        image = glyphImage(w, h, name, c, bg, error);
    } else if (recipe == QLatin1String("mask")) {
        const QColor corner = a.colour(0), ring = a.colour(1);
        if (a.bad)
            return {};
        image = maskImage(w, h, corner, ring);
    } else if (recipe == QLatin1String("chip")) {
        const QColor c = a.colour(0);
        if (a.bad)
            return {};
        image = chipImage(w, h, c);
    } else if (recipe == QLatin1String("device")) {
        const QString kind = a.text(0);
        const QColor body = a.colour(1);
        if (a.bad)
            return {};
        image = deviceImage(w, h, kind, body, error);
    } else if (recipe == QLatin1String("category")) {
        const int n = int(a.number(0));
        // The form has to be given, but just "highlight" has a meaning; another word draws the
        // coloured tile.
        const QString form = a.text(1);
        if (a.bad)
            return {};
        image = categoryImage(w, h, n, form == QLatin1String("highlight"));
    } else if (recipe == QLatin1String("art")) {
        const QString name = a.text(0);
        if (a.bad)
            return {};
        image = artImage(w, h, name, error);
    } else {
        *error = QStringLiteral("unknown recipe %1").arg(recipe);
        return {};
    }
    // A null image from a helper skips this test and is returned as it is, with *error already
    // set. The test makes sure that an image that is returned has exactly the size the manifest
    // asked for.
    if (!image.isNull() && image.size() != QSize(w, h)) {
        *error = QStringLiteral("drew %1x%2").arg(image.width()).arg(image.height());
        return {};
    }
    return image;
}
