#include "devicetestsupport.h"

#include "mobiledevicebridge.h"
#include "registry.h"
#include "testenv.h"

#include <QDir>

#include "simdevice.h"

#include <cstdio>
#include <dlfcn.h>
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

bool startSimulatedDevice()
{
    if (!loadCoreFoundationFrom(simDeviceFolder()))
        return false;
    setDeviceNotificationCallback([](DeviceNotification *) {});
    return initMobileDevice() == 0;
}

namespace Sim {
namespace {

struct Api
{
    SimDevice_AttachFn attach = nullptr;
    SimDevice_LastErrorFn lastError = nullptr;
    SimDevice_HandleFn handle = nullptr;
    SimDevice_DetachFn detach = nullptr;
    SimDevice_SetFaultFn setFault = nullptr;
    SimDevice_ClearFaultsFn clearFaults = nullptr;
    SimDevice_ReleaseFn release = nullptr;
    SimDevice_CopyRequestLogFn copyRequestLog = nullptr;
    SimDevice_ClearRequestLogFn clearRequestLog = nullptr;
    SimDevice_CopyAppListFn copyAppList = nullptr;
    SimDevice_ReadFileFn readFile = nullptr;
    SimDevice_FreeFn free = nullptr;
};

template <typename T>
void resolve(void *library, const char *name, T &slot)
{
    slot = reinterpret_cast<T>(dlsym(library, name));
    if (!slot)
        qFatal("the simulated device library has no %s", name);
}

const Api &api()
{
    static const Api calls = [] {
        Api a;
        // Already loaded by the bridge: this only finds it.
        const QByteArray path = (simDeviceFolder() + QStringLiteral("/libiTunesMobileDevice.so")).toLocal8Bit();
        void *library = dlopen(path.constData(), RTLD_NOW | RTLD_NOLOAD);
        if (!library)
            qFatal("the simulated device library is not loaded");
        resolve(library, "SimDevice_Attach", a.attach);
        resolve(library, "SimDevice_LastError", a.lastError);
        resolve(library, "SimDevice_Handle", a.handle);
        resolve(library, "SimDevice_Detach", a.detach);
        resolve(library, "SimDevice_SetFault", a.setFault);
        resolve(library, "SimDevice_ClearFaults", a.clearFaults);
        resolve(library, "SimDevice_Release", a.release);
        resolve(library, "SimDevice_CopyRequestLog", a.copyRequestLog);
        resolve(library, "SimDevice_ClearRequestLog", a.clearRequestLog);
        resolve(library, "SimDevice_CopyAppList", a.copyAppList);
        resolve(library, "SimDevice_ReadFile", a.readFile);
        resolve(library, "SimDevice_Free", a.free);
        return a;
    }();
    return calls;
}

Plist parseOwned(char *xml)
{
    Plist node;
    if (xml) {
        node = fromBytes(QByteArray(xml));
        api().free(xml);
    }
    return node;
}

QString stringOf(plist_t dict, const char *key)
{
    plist_t item = dict ? plist_dict_get_item(dict, key) : nullptr;
    if (!item || plist_get_node_type(item) != PLIST_STRING)
        return QString();
    char *value = nullptr;
    plist_get_string_val(item, &value);
    const QString text = QString::fromUtf8(value);
    free(value);
    return text;
}

} // namespace

int attach(const QByteArray &scenarioJson) { return api().attach(scenarioJson.constData()); }
QString lastError() { return QString::fromUtf8(api().lastError()); }
DeviceHandle handle(int id) { return static_cast<DeviceHandle>(api().handle(id)); }
void detach(int id) { api().detach(id); }
void setFault(int id, const char *service, const char *fault, long long arg) { api().setFault(id, service, fault, arg); }
void clearFaults(int id) { api().clearFaults(id); }
void release(int id) { api().release(id); }
void clearLog(int id) { api().clearRequestLog(id); }
Plist requestLog(int id) { return parseOwned(api().copyRequestLog(id)); }

QStringList calls(int id)
{
    QStringList names;
    const Plist log = requestLog(id);
    for (uint32_t i = 0; log && i < plist_array_get_size(log.get()); ++i) {
        plist_t entry = plist_array_get_item(log.get(), i);
        const QString call = stringOf(entry, "Call");
        const QString argument = stringOf(entry, "Argument");
        if (!call.isEmpty())
            names << (argument.isEmpty() ? call : call + QLatin1Char('(') + argument + QLatin1Char(')'));
    }
    return names;
}

QVariantList requests(int id, const char *service)
{
    QVariantList found;
    const Plist log = requestLog(id);
    for (uint32_t i = 0; log && i < plist_array_get_size(log.get()); ++i) {
        plist_t entry = plist_array_get_item(log.get(), i);
        plist_t request = plist_dict_get_item(entry, "Request");
        if (request && stringOf(entry, "Service") == QLatin1String(service))
            found << toVariant(request);
    }
    return found;
}

QByteArray readFile(int id, const char *path)
{
    const long long size = api().readFile(id, path, nullptr, 0);
    if (size < 0)
        return QByteArray();
    QByteArray bytes(int(size), Qt::Uninitialized);
    api().readFile(id, path, bytes.data(), size);
    return bytes.isNull() ? QByteArray("") : bytes;
}

QStringList installedApps(int id)
{
    QStringList identifiers;
    const Plist apps = parseOwned(api().copyAppList(id));
    for (uint32_t i = 0; apps && i < plist_array_get_size(apps.get()); ++i)
        identifiers << stringOf(plist_array_get_item(apps.get(), i), "CFBundleIdentifier");
    return identifiers;
}

} // namespace Sim

QVariant toVariant(plist_t node)
{
    switch (node ? plist_get_node_type(node) : PLIST_NONE) {
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        char *key = nullptr;
        plist_t value = nullptr;
        for (plist_dict_next_item(node, it, &key, &value); key; plist_dict_next_item(node, it, &key, &value)) {
            map.insert(QString::fromUtf8(key), toVariant(value));
            free(key);
            key = nullptr;
        }
        free(it);
        return map;
    }
    case PLIST_ARRAY: {
        QVariantList list;
        for (uint32_t i = 0; i < plist_array_get_size(node); ++i)
            list << toVariant(plist_array_get_item(node, i));
        return list;
    }
    case PLIST_STRING: {
        char *value = nullptr;
        plist_get_string_val(node, &value);
        const QString text = QString::fromUtf8(value);
        free(value);
        return text;
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return qulonglong(value);
    }
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return bool(value);
    }
    case PLIST_DATA: {
        char *bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        const QByteArray data(bytes, int(length));
        free(bytes);
        return data;
    }
    default:
        return QVariant();
    }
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
