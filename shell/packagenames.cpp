/*
 * Judges packages by suffix alone and repeats by resolved path.
 */
#include "packagenames.h"

#include <QFileInfo>
#include <QSet>

bool PackageNames::isPackageName(const QString &path)
{
    return path.endsWith(QLatin1String(".ipa"), Qt::CaseInsensitive);
}

QStringList PackageNames::namedOnce(const QStringList &paths)
{
    QStringList once;
    QSet<QString> seen;
    for (const QString &path : paths) {
        const QFileInfo file(path);
        const QString canonical = file.canonicalFilePath();
        // A missing file has an empty canonical path; without the absolute one, all missing
        // packages would share one key and only the first would stay.
        const QString key = canonical.isEmpty() ? file.absoluteFilePath() : canonical;
        if (seen.contains(key))
            continue;
        seen.insert(key);
        once.append(path);
    }
    return once;
}
