#include "devicetestsupport.h"

#include "mobiledevicebridge.h"
#include "registry.h"
#include "testenv.h"

#include <QDir>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace DeviceTest {

QString coreFoundationFolder()
{
    return TestEnv::platformDir() + QStringLiteral("/corefoundation");
}

QString simDeviceFolder()
{
    return TestEnv::platformDir() + QStringLiteral("/simdevice");
}

QString stubFolder(const char *variant)
{
    return QStringLiteral(STUB_LIBRARY_DIR "/") + QLatin1String(variant);
}

void setInstallDirs(const QString &applicationSupport, const QString &mobileDeviceSupport)
{
    Registry::writeString(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Application Support\\"),
                          QStringLiteral("InstallDir"), applicationSupport);
    Registry::writeString(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Mobile Device Support\\"),
                          QStringLiteral("InstallDir"), mobileDeviceSupport);
}

bool loadCoreFoundationFrom(const QString &deviceFolder)
{
    setInstallDirs(coreFoundationFolder(), deviceFolder);
    return setupAppleDllPath() && loadCoreFoundation();
}

QByteArray toXml(plist_t node)
{
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    QByteArray bytes(xml, int(length));
    free(xml);
    return bytes;
}

QByteArray toBinary(plist_t node)
{
    char *bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &bin, &length);
    QByteArray bytes(bin, int(length));
    free(bin);
    return bytes;
}

Plist fromBytes(const QByteArray &bytes)
{
    plist_t node = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &node);
    return Plist(node);
}

StdoutCapture::StdoutCapture()
{
    fflush(stdout);
    QByteArray name = QDir::tempPath().toLocal8Bit() + "/quillon-stdout-XXXXXX";
    m_file = mkstemp(name.data());
    unlink(name.constData());
    m_saved = dup(STDOUT_FILENO);
    dup2(m_file, STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture()
{
    finish();
}

QByteArray StdoutCapture::finish()
{
    if (m_finished)
        return QByteArray();
    m_finished = true;
    fflush(stdout);
    dup2(m_saved, STDOUT_FILENO);
    close(m_saved);
    QByteArray captured;
    lseek(m_file, 0, SEEK_SET);
    char buffer[4096];
    ssize_t got;
    while ((got = read(m_file, buffer, sizeof buffer)) > 0)
        captured.append(buffer, int(got));
    close(m_file);
    return captured;
}

} // namespace DeviceTest
