#pragma once

#include <QByteArray>
#include <QString>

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
QByteArray toBinary(plist_t node);
Plist fromBytes(const QByteArray &bytes);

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
