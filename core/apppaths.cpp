#include "apppaths.h"

#include <QCoreApplication>
#include <QStandardPaths>

QString AppPaths::dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Varnel/Quillon");
}

QString AppPaths::cacheFolder(const QString &name)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        + QStringLiteral("/Varnel/Quillon/") + name;
}

QString AppPaths::platformFolder()
{
    const QByteArray overridden = qgetenv("QUILLON_PLATFORM_DIR");
    if (!overridden.isEmpty())
        return QString::fromLocal8Bit(overridden);
    return QCoreApplication::applicationDirPath() + QStringLiteral("/platform");
}
