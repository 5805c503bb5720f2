#pragma once

#include <QString>
#include <QSysInfo>
#include <QVariant>

// Stand-in for the few registry values the program reads: an INI file in the per-user config
// folder ($XDG_CONFIG_HOME/Varnel/registry.ini) whose keys are the Windows key paths with
// "/" separators (QUILLON_REGISTRY_FILE names another file), e.g. "HKEY_LOCAL_MACHINE/SOFTWARE/Apple Inc./Apple Mobile
// Device Support/InstallDir".
class Registry
{
public:
    static QString filePath();
    // The value, or a built-in answer where the platform has one
    // (PROCESSOR_ARCHITECTURE), or an empty string.
    static QString readString(const QString &keyPath, const QString &valueName);
    static void writeString(const QString &keyPath, const QString &valueName, const QString &value);

    // Windows names for a Qt architecture name (x86_64 → "AMD64"); others as they are.
    static QString processorArchitecture(const QString &cpuArchitecture = QSysInfo::currentCpuArchitecture());
};
