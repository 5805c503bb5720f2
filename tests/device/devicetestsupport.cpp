/*
 * Loads the CoreFoundation layer and a device library through registry values, then drives the
 * simulated device through control functions looked up by name. startSimulatedDevice() has to
 * succeed before Sim or simControlSymbol() is used, because both only find a library that is
 * already loaded. Sim keeps its function pointers in one table filled on first use, and a missing
 * function ends the process there. Logs and app lists arrive as XML owned by the caller, which is
 * parsed into Qt values and freed here. StdoutCapture stands apart: it sends standard output to a
 * temporary file until finish() or the destructor restores it.
 */
#include "devicetestsupport.h"

#include "devicelibrary.h"
#include "mobiledevicebridge.h"
#include "plistfixture.h"
#include "registry.h"
#include "serviceslot.h"
#include "testenv.h"

#include <QDir>
#include <QFile>

#include "simdevice.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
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

QString realDeviceFolder()
{
    return TestEnv::platformDir() + QStringLiteral("/mobiledevice");
}

QString stubFolder(const char *variant)
{
    return QStringLiteral(STUB_LIBRARY_DIR "/") + QLatin1String(variant);
}

void setInstallDirs(const QString &applicationSupport, const QString &mobileDeviceSupport)
{
    // The bridge reads them through its service, made here when the test has not made it.
    ServiceSlot<DeviceLibrary>::make();
    Registry::writeString(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Application Support\\"),
                          QStringLiteral("InstallDir"), applicationSupport);
    Registry::writeString(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Mobile Device Support\\"),
                          QStringLiteral("InstallDir"), mobileDeviceSupport);
}

bool loadCoreFoundationFrom(const QString &deviceFolder)
{
    setInstallDirs(coreFoundationFolder(), deviceFolder);
    // The registry values are written by now; when the path setup fails, the CoreFoundation layer
    // is not tried.
    return setupAppleDllPath() && loadCoreFoundation();
}

bool startSimulatedDevice()
{
    if (!loadCoreFoundationFrom(simDeviceFolder()))
        return false;
    // Set before initMobileDevice() subscribes, so a notification already has a receiver. It
    // ignores them: the tests get their handles from Sim::handle().
    setDeviceNotificationCallback([](DeviceNotification *) {});
    return initMobileDevice() == 0;
}

void *simControlSymbol(const char *name)
{
    // RTLD_NOLOAD gives null unless the library is already in the process, which ends in the same
    // qFatal as a missing symbol. The handle is not closed, so the address stays valid.
    void *library =
        dlopen(QFile::encodeName(simDeviceFolder() + QStringLiteral("/libiTunesMobileDevice.so")).constData(),
               RTLD_NOW | RTLD_NOLOAD);
    void *symbol = library ? dlsym(library, name) : nullptr;
    if (!symbol)
        qFatal("the simulated device library has no %s", name);
    return symbol;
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
    // The lambda runs once, on the first call of api(); later calls return the same table. It
    // holds no null pointer, since resolve() ends the process on the first name it cannot find.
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

// The log and the app list come as XML property lists.
QVariantList parseOwned(char *xml)
{
    QVariantList list;
    if (xml) {
        list = readPlist(QByteArray(xml)).toList();
        // Freed by the library that allocated it, and only after QByteArray has copied the text. A
        // null pointer skips both steps and gives an empty list.
        api().free(xml);
    }
    return list;
}

} // namespace

int attach(const QByteArray &scenarioJson)
{
    return api().attach(scenarioJson.constData());
}
QString lastError()
{
    return QString::fromUtf8(api().lastError());
}
DeviceHandle handle(int id)
{
    return static_cast<DeviceHandle>(api().handle(id));
}
void detach(int id)
{
    api().detach(id);
}
void setFault(int id, const char *service, const char *fault, long long arg)
{
    api().setFault(id, service, fault, arg);
}
void clearFaults(int id)
{
    api().clearFaults(id);
}
void release(int id)
{
    api().release(id);
}
void clearLog(int id)
{
    api().clearRequestLog(id);
}
QStringList calls(int id)
{
    QStringList names;
    for (const QVariant &item : parseOwned(api().copyRequestLog(id))) {
        const QVariantMap entry = item.toMap();
        const QString call = entry.value(QStringLiteral("Call")).toString();
        const QString argument = entry.value(QStringLiteral("Argument")).toString();
        // The log mixes library calls with framed requests; an entry without "Call" is left out
        // here, while requests() picks those with "Request".
        if (!call.isEmpty())
            names << (argument.isEmpty() ? call : call + QLatin1Char('(') + argument + QLatin1Char(')'));
    }
    return names;
}

QVariantList requests(int id, const char *service)
{
    QVariantList found;
    for (const QVariant &item : parseOwned(api().copyRequestLog(id))) {
        const QVariantMap entry = item.toMap();
        if (entry.contains(QStringLiteral("Request"))
            && entry.value(QStringLiteral("Service")) == QLatin1String(service))
            found << entry.value(QStringLiteral("Request"));
    }
    return found;
}

QByteArray readFile(int id, const char *path)
{
    // Asked twice: a null buffer of size 0 gets the length, then the second call fills a buffer of
    // that length. A negative length means there is no such file.
    const long long size = api().readFile(id, path, nullptr, 0);
    if (size < 0)
        return QByteArray();
    QByteArray bytes(int(size), Qt::Uninitialized);
    api().readFile(id, path, bytes.data(), size);
    // An empty file has to come back empty but not null, because callers read null as a missing
    // file.
    return bytes.isNull() ? QByteArray("") : bytes;
}

QVariantList appList(int id)
{
    return parseOwned(api().copyAppList(id));
}

QStringList installedApps(int id)
{
    QStringList identifiers;
    for (const QVariant &app : appList(id))
        identifiers << app.toMap().value(QStringLiteral("CFBundleIdentifier")).toString();
    return identifiers;
}

} // namespace Sim

StdoutCapture::StdoutCapture()
{
    // Text buffered before the capture goes to the real output; otherwise it would be flushed into
    // the file later.
    fflush(stdout);
    QByteArray name = QDir::tempPath().toLocal8Bit() + "/quillon-stdout-XXXXXX";
    m_file = mkstemp(name.data());
    // The name goes at once, but the open descriptor keeps the contents until finish() closes it,
    // so nothing is left behind.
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
    // Lets the destructor call finish() again after a test did: the descriptors are restored and
    // closed once, and later calls return an empty array.
    if (m_finished)
        return QByteArray();
    m_finished = true;
    // Flushed while descriptor 1 still points at the file, so the last buffered text is captured
    // too.
    fflush(stdout);
    dup2(m_saved, STDOUT_FILENO);
    close(m_saved);
    QByteArray captured;
    // The duplicated descriptor shares its file offset with m_file, which therefore stands at the
    // end of what was written; reading has to start from the beginning.
    lseek(m_file, 0, SEEK_SET);
    char buffer[4096];
    ssize_t got;
    while ((got = read(m_file, buffer, sizeof buffer)) > 0)
        captured.append(buffer, int(got));
    close(m_file);
    return captured;
}

} // namespace DeviceTest
