// skingen: writes every skin image the manifest lists.
// Usage: skingen <manifest> <output folder>
// A path "tray:X" goes to <output>/tray/X, "file:X" to <output>/X, every other path to
// <output>/Quillon_Desk/Images/<path>.
// Files whose bytes would not change are left alone, so the resources rebuild only on a change.

#include "skinpainter.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

#include <cstdio>

namespace {
// Prints to standard error and returns 1, so main() can end with "return fail(...)" and hand over
// message and exit code in one step.
int fail(const QString &message)
{
    std::fprintf(stderr, "skingen: %s\n", qPrintable(message));
    return 1;
}

// Returns true both when the file already holds these bytes and when it has just been written. A
// missing file fails to open for reading and so goes on to the write.
bool writeIfChanged(const QString &path, const QByteArray &bytes)
{
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes)
        return true;
    // Gives up the read handle before the same path is opened again with Truncate.
    existing.close();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile out(path);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(bytes) == bytes.size();
}
}

int main(int argc, char **argv)
{
    if (argc != 3)
        return fail(QStringLiteral("usage: skingen <manifest> <output folder>"));
    QFile manifest(QString::fromLocal8Bit(argv[1]));
    if (!manifest.open(QIODevice::ReadOnly | QIODevice::Text))
        return fail(QStringLiteral("cannot read %1").arg(manifest.fileName()));
    const QDir out(QString::fromLocal8Bit(argv[2]));

    QTextStream in(&manifest);
    int lineNumber = 0;
    int written = 0;
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        // Counted before blank and # lines are skipped, so the number in a message matches the
        // line in the manifest.
        ++lineNumber;
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        QStringList fields = line.split(spaces, Qt::SkipEmptyParts);
        // Path, width, height and recipe are required. takeFirst() removes them one by one, so
        // what remains in fields is the recipe's own argument list.
        if (fields.size() < 4)
            return fail(QStringLiteral("line %1: expected path, width, height, recipe").arg(lineNumber));
        const QString path = fields.takeFirst();
        bool okW = false, okH = false;
        const int width = fields.takeFirst().toInt(&okW);
        const int height = fields.takeFirst().toInt(&okH);
        if (!okW || !okH || width <= 0 || height <= 0 || width > 2048 || height > 2048)
            return fail(QStringLiteral("line %1: bad size").arg(lineNumber));
        const QString recipe = fields.takeFirst();
        // ".." is refused anywhere, even inside a name like a..b.png, and the ending is
        // case-sensitive, so X.PNG is refused too.
        if (path.contains(QLatin1String("..")) || !path.endsWith(QLatin1String(".png")))
            return fail(QStringLiteral("line %1: bad path %2").arg(lineNumber).arg(path));

        QString error;
        const QImage image = SkinPainter::paint(width, height, recipe, fields, &error);
        if (image.isNull())
            return fail(QStringLiteral("line %1 (%2): %3").arg(lineNumber).arg(path, error));

        // Encoded in memory first, because writeIfChanged() needs the finished bytes for its
        // comparison.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG"))
            return fail(QStringLiteral("line %1: cannot encode %2").arg(lineNumber).arg(path));
        // Both prefixes are five characters long, hence mid(5): "tray:a.png" becomes tray/a.png.
        QString target;
        if (path.startsWith(QLatin1String("tray:")))
            target = out.filePath(QStringLiteral("tray/") + path.mid(5));
        else if (path.startsWith(QLatin1String("file:")))
            target = out.filePath(path.mid(5));
        else
            target = out.filePath(QStringLiteral("Quillon_Desk/Images/") + path);
        if (!writeIfChanged(target, bytes))
            return fail(QStringLiteral("cannot write %1").arg(target));
        // Counts images left unchanged too, so zero means the manifest held nothing but blank and
        // # lines.
        ++written;
    }
    if (written == 0)
        return fail(QStringLiteral("the manifest lists no image"));
    return 0;
}
