#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

// Draws one skin image from a manifest recipe: shapes and paths only, no text, so the pixels
// depend on nothing but the recipe.
class SkinPainter
{
public:
    // Returns a null image and sets error when the recipe is unknown or malformed.
    static QImage paint(int width, int height, const QString &recipe, const QStringList &args, QString *error);
};
