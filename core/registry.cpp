/*
 * Keeps string values in an INI file, each addressed by a key path and a value name that are
 * joined into one settings key. Reads and writes work out the file path anew at each call, so a
 * changed environment override counts from the next call on.
 */
#include "registry.h"

#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>

namespace {
QString keyOf(const QString &keyPath, const QString &valueName)
{
    QString key = keyPath;
    // QSettings separates groups with "/", so the path "A\B\" with the value name "Dir" becomes
    // "A/B/Dir", the same key as without the trailing backslash.
    key.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (key.endsWith(QLatin1Char('/')))
        key.chop(1);
    return key + QLatin1Char('/') + valueName;
}
}

QString Registry::filePath()
{
    // The demo and tests point the program at a registry file of their own.
    const QByteArray overridden = qgetenv("QUILLON_REGISTRY_FILE");
    if (!overridden.isEmpty())
        return QString::fromLocal8Bit(overridden);
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Varnel/registry.ini");
}

QString Registry::readString(const QString &keyPath, const QString &valueName)
{
    QSettings settings(filePath(), QSettings::IniFormat);
    const QString key = keyOf(keyPath, valueName);
    // A stored value wins over the built-in answer below, even when it is empty.
    if (settings.contains(key))
        return settings.value(key).toString();
    if (valueName == QLatin1String("PROCESSOR_ARCHITECTURE"))
        return processorArchitecture();
    return QString();
}

void Registry::writeString(const QString &keyPath, const QString &valueName, const QString &value)
{
    QSettings settings(filePath(), QSettings::IniFormat);
    settings.setValue(keyOf(keyPath, valueName), value);
}

QString Registry::processorArchitecture(const QString &arch)
{
    if (arch == QLatin1String("x86_64"))
        return QStringLiteral("AMD64");
    if (arch == QLatin1String("i386"))
        return QStringLiteral("x86");
    if (arch == QLatin1String("arm64"))
        return QStringLiteral("ARM64");
    return arch;
}
