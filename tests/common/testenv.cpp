#include "testenv.h"

#include <QByteArray>
#include <QDir>
#include <QSettings>

namespace TestEnv {
QString buildDir()
{
    return QString::fromLocal8Bit(qgetenv("QUILLON_BUILD_DIR"));
}
QString sourceDir()
{
    return QString::fromLocal8Bit(qgetenv("QUILLON_SOURCE_DIR"));
}
QString platformDir()
{
    return QString::fromLocal8Bit(qgetenv("QUILLON_PLATFORM_DIR"));
}

QString writeSimDeviceRegistry(const QString &folder)
{
    const QString registry = QDir(folder).filePath(QStringLiteral("registry.ini"));
    QSettings ini(registry, QSettings::IniFormat);
    ini.setValue(QStringLiteral("HKEY_LOCAL_MACHINE/SOFTWARE/Apple Inc./Apple Mobile Device Support/InstallDir"),
                 platformDir() + QStringLiteral("/simdevice"));
    ini.setValue(QStringLiteral("HKEY_LOCAL_MACHINE/SOFTWARE/Apple Inc./Apple Application Support/InstallDir"),
                 platformDir() + QStringLiteral("/corefoundation"));
    ini.sync();
    return registry;
}
}
