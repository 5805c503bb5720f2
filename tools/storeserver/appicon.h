#pragma once

#include <QImage>
#include <QString>

// The store's app icons: a gradient tile in a hue and a light glyph, both picked from the app's
// id, so an app shows the same icon on every run, in every process and at every size, and
// neighbouring apps look different.
class AppIcon
{
public:
    enum Shape {
        Square, // as packages carry them: the device rounds the corners itself
        Rounded, // as the store's pages show them, with transparent corners
    };

    static QImage image(const QString &id, int size, Shape shape = Square);
};
