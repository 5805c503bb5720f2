#pragma once

#include "testenv.h"

#include <QColor>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QScreen>
#include <QTest>

#include <functional>

// Shots of the X screen under xvfb-run, kept in <build>/screenshots/ to be looked at. The X
// screen shows a change some frames after the scene has it, later still on a busy machine:
// checks of a shot poll until it shows what they expect, never after a fixed pause.
namespace Screenshots {
// How long a poll waits for the screen to show what is expected.
constexpr int kPollTimeoutMs = 20000;

// Lets events run, grabs the whole screen or the given area of it, saves it as <name>.png and
// returns it.
inline QImage grab(const QString &name, const QRect &area = QRect())
{
    QCoreApplication::processEvents();
    QScreen *screen = QGuiApplication::primaryScreen();
    const QPixmap pixmap =
        area.isNull() ? screen->grabWindow(0) : screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const QImage shot = pixmap.toImage().convertToFormat(QImage::Format_RGB32);
    const QString folder = TestEnv::buildDir() + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    shot.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    return shot;
}

// What a check finds wrong with a shot; empty when the shot is right.
using Check = std::function<QString(const QImage &shot)>;

// Grabs every 100 ms until `check` finds nothing wrong, or the time is up. Returns what was
// wrong with the last shot (empty: it was right); *last gets that shot, which is the one saved.
inline QString poll(const QString &name, const QRect &area, const Check &check, QImage *last = nullptr,
                    int timeoutMs = kPollTimeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const QImage shot = grab(name, area);
        const QString wrong = check(shot);
        if (last)
            *last = shot;
        if (wrong.isEmpty() || deadline.hasExpired())
            return wrong;
        QTest::qWait(100);
    }
}

inline bool near(QRgb a, const QColor &b, int tolerance = 6)
{
    return qAbs(qRed(a) - b.red()) <= tolerance && qAbs(qGreen(a) - b.green()) <= tolerance
        && qAbs(qBlue(a) - b.blue()) <= tolerance;
}

// Empty when the shot's pixel at `at` is within `tolerance` of `colour` in every channel.
inline QString pixelIs(const QImage &shot, QPoint at, const QColor &colour, int tolerance = 6)
{
    if (near(shot.pixel(at), colour, tolerance))
        return QString();
    return QStringLiteral("pixel (%1,%2) is %3, not %4; ")
        .arg(at.x())
        .arg(at.y())
        .arg(QColor(shot.pixel(at)).name(), colour.name());
}

// Empty when the shot's pixel at `at` is further than `tolerance` from `colour` in some channel.
inline QString pixelIsNot(const QImage &shot, QPoint at, const QColor &colour, int tolerance = 6)
{
    if (!near(shot.pixel(at), colour, tolerance))
        return QString();
    return QStringLiteral("pixel (%1,%2) is still %3; ").arg(at.x()).arg(at.y()).arg(QColor(shot.pixel(at)).name());
}

// Empty when `holds` is true of the pixel at `at`, otherwise `what` and the pixel's colour.
inline QString pixelHolds(const QImage &shot, QPoint at, const std::function<bool(const QColor &)> &holds,
                          const char *what)
{
    const QColor colour = shot.pixelColor(at);
    if (holds(colour))
        return QString();
    return QStringLiteral("pixel (%1,%2) is %3, not %4; ")
        .arg(at.x())
        .arg(at.y())
        .arg(colour.name(), QLatin1String(what));
}
}
