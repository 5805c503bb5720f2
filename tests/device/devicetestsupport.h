#pragma once

#include "mobiledevicebridge.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

// What the device tests share: where the built libraries are, the registry values that
// point the program at them, and the simulated device's control calls.
namespace DeviceTest {

QString coreFoundationFolder();
QString simDeviceFolder();
// The library for real devices, the one a real device (and the device on the wire) uses.
QString realDeviceFolder();
QString stubFolder(const char *variant);

// Writes the two InstallDir values of the registry stand-in, and makes the DeviceLibrary
// service when there is none.
void setInstallDirs(const QString &applicationSupport, const QString &mobileDeviceSupport);
// Points the registry at the CoreFoundation layer and the given device library folder,
// and loads the CoreFoundation layer.
bool loadCoreFoundationFrom(const QString &deviceFolder);

// Loads the CoreFoundation layer and the simulated device library through the registry
// and subscribes, as the program does. False when something fails to load.
bool startSimulatedDevice();

// Any control call of the simulated device library (already loaded), by name; the types are
// in simdevice.h. Fails the test program when the call is missing.
void *simControlSymbol(const char *name);
template <typename Fn>
Fn simControl(const char *name)
{
    return reinterpret_cast<Fn>(simControlSymbol(name));
}

// The control calls that only the simulated device library exports.
namespace Sim {
// The id of the new device, 0 when the scenario does not load (see lastError()).
int attach(const QByteArray &scenarioJson);
QString lastError();
DeviceHandle handle(int id);
void detach(int id);
void setFault(int id, const char *service, const char *fault, long long arg = 0);
void clearFaults(int id);
void release(int id);
void clearLog(int id);
// The library calls in the log, in order: "AMDeviceConnect", "AFCDirectoryOpen(/Applications)", ...
QStringList calls(int id);
// The framed requests a service received, as maps.
QVariantList requests(int id, const char *service);
// A device file; a null array when it does not exist.
QByteArray readFile(int id, const char *path);
// The installed apps' identifiers, in the device's order.
QStringList installedApps(int id);
// The installed apps' attribute dictionaries, in the device's order.
QVariantList appList(int id);
}

// Captures what the process writes to standard output while it lives.
class StdoutCapture
{
public:
    StdoutCapture();
    ~StdoutCapture();
    QByteArray finish();

private:
    int m_saved = -1;
    int m_file = -1;
    bool m_finished = false;
};

} // namespace DeviceTest
