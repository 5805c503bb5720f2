#pragma once

#include <QByteArray>
#include <QString>

#include "mobiledevicebridge.h"

#include <QStringList>
#include <QVariant>

#include <plist/plist.h>

#include <memory>

// What the device tests share: where the built libraries are, the registry values that
// point the program at them, and property lists made by libplist (an independent writer).
namespace DeviceTest {

QString coreFoundationFolder();
QString simDeviceFolder();
QString stubFolder(const char *variant);

// Writes the two InstallDir values of the registry stand-in.
void setInstallDirs(const QString &applicationSupport, const QString &mobileDeviceSupport);
// Points the registry at the CoreFoundation layer and the given device library folder,
// and loads the CoreFoundation layer.
bool loadCoreFoundationFrom(const QString &deviceFolder);

struct PlistFree
{
    void operator()(void *node) const { plist_free(static_cast<plist_t>(node)); }
};
using Plist = std::unique_ptr<void, PlistFree>;

QByteArray toXml(plist_t node);
QVariant toVariant(plist_t node);
QByteArray toBinary(plist_t node);
Plist fromBytes(const QByteArray &bytes);

// Loads the CoreFoundation layer and the simulated device library through the registry
// and subscribes, as the program does. False when something fails to load.
bool startSimulatedDevice();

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
// Every request the device received, oldest first (an array of dictionaries).
Plist requestLog(int id);
// The library calls in the log, in order: "AMDeviceConnect", "AFCDirectoryOpen(/Applications)", ...
QStringList calls(int id);
// The framed requests a service received, as maps.
QVariantList requests(int id, const char *service);
// A device file; a null array when it does not exist.
QByteArray readFile(int id, const char *path);
// The installed apps' identifiers, in the device's order.
QStringList installedApps(int id);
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
