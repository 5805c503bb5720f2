#pragma once

#include "testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QScreen>
#include <QTest>

// Shots of the X screen under xvfb-run, kept in <build>/screenshots/ to be looked at.
namespace Screenshots {
// Lets events run (and waits settleMs for late painting), grabs the whole screen or the given
// area of it, saves it as <name>.png and returns it.
inline QImage grab(const QString &name, int settleMs, const QRect &area = QRect())
{
    QCoreApplication::processEvents();
    if (settleMs > 0)
        QTest::qWait(settleMs);
    QScreen *screen = QGuiApplication::primaryScreen();
    const QPixmap pixmap = area.isNull() ? screen->grabWindow(0)
                                         : screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const QImage shot = pixmap.toImage().convertToFormat(QImage::Format_RGB32);
    const QString folder = TestEnv::buildDir() + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    shot.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    return shot;
}

// Grabs the area every 100 ms until `wanted` holds for the shot, or timeoutMs has passed; the
// last shot (saved as <name>.png) is returned either way, and *ok says whether it was wanted.
template <typename Wanted>
QImage poll(const QString &name, const QRect &area, Wanted wanted, int timeoutMs, bool *ok)
{
    QElapsedTimer timer;
    timer.start();
    QImage shot;
    do {
        QTest::qWait(100);
        shot = grab(name, 0, area);
        if (wanted(shot)) {
            *ok = true;
            return shot;
        }
    } while (timer.elapsed() < timeoutMs);
    *ok = false;
    return shot;
}
}
