/*
 * Puts together folder paths from Qt's standard locations, the environment and the program's own
 * folder; it creates none of them.
 */
#include "apppaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString AppPaths::dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Varnel/Quillon");
}

QString AppPaths::cacheFolder(const QString &name)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Varnel/Quillon/")
        + name;
}

QString AppPaths::platformFolder()
{
    const QByteArray overridden = qgetenv("QUILLON_PLATFORM_DIR");
    // A non-empty value is returned without a look at the disk; an empty one counts as unset.
    if (!overridden.isEmpty())
        return QString::fromLocal8Bit(overridden);
    // Beside the program in the build folder; the private library folder once installed.
    const QDir programFolder(QCoreApplication::applicationDirPath());
    const QString built = programFolder.filePath(QStringLiteral("platform"));
    if (QFileInfo(built).isDir())
        return built;
    // A relative path starts at the program's folder, an absolute one stands as it is.
    return QDir::cleanPath(programFolder.filePath(QStringLiteral(QUILLON_INSTALLED_PLATFORM_DIR)));
}
