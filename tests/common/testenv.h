#pragma once

#include <QString>

// Paths of the build and source trees as CTest hands them to each test.
namespace TestEnv {
QString buildDir();
QString sourceDir();
// Folder holding the built device libraries (corefoundation/, simdevice/, mobiledevice/).
QString platformDir();
// Writes a registry stand-in file (registry.ini in folder) whose InstallDir values point the
// program at the CoreFoundation layer and the simulated device library; returns its path, for
// QUILLON_REGISTRY_FILE.
QString writeSimDeviceRegistry(const QString &folder);
}
