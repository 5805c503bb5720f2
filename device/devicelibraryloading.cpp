/*
 * Finds the CoreFoundation and device libraries, binds their functions by name into tables and
 * publishes those tables through atomic pointers in the shared module. The folders come first,
 * then CoreFoundation, then the device library, then the subscription to device events. Loading,
 * subscribing and unloading run under the module lock, while readers take a table pointer without
 * it. Stopping the device calls and unloading clear the device pointer but keep the table, so a
 * call already under way can finish.
 */
#include "mobiledevicebridge_p.h"

#include "apppaths.h"
#include "devicelibrary.h"
#include "registry.h"
#include "serviceslot.h"

#include <QFile>

using namespace bridge;

namespace bridge {

Module &module()
{
    return ServiceSlot<DeviceLibrary>::required("the device bridge")->module();
}

} // namespace bridge

namespace {

QLibrary *openLibrary(const QString &path)
{
    Module &m = module();
    auto it = m.libraries.find(path);
    if (it != m.libraries.end())
        return it->second.get();
    // A library that fails to load is not recorded, so a later call tries the path again.
    auto library = std::make_unique<QLibrary>(path);
    if (!library->load())
        return nullptr;
    return m.libraries.emplace(path, std::move(library)).first->second.get();
}

// Clears `complete` on a missing symbol and never sets it, so one flag can gather the outcome of
// many binds.
template <typename T>
void bind(QLibrary *library, const char *name, T &slot, bool &complete)
{
    slot = reinterpret_cast<T>(reinterpret_cast<void *>(library->resolve(name)));
    if (!slot)
        complete = false;
}

// Called with the module lock held.
bool loadCoreFoundationLocked()
{
    Module &m = module();
    if (m.cf.load())
        return true;
    if (m.cfFolder.isEmpty())
        return false;
    QLibrary *library = openLibrary(m.cfFolder + QStringLiteral("/libCoreFoundation.so"));
    if (!library)
        return false;
    auto t = std::make_unique<CFFunctions>();
    bool ok = true;
#define BRIDGE_BIND(name) bind(library, #name, t->name, ok);
    BRIDGE_CF_FUNCTIONS(BRIDGE_BIND)
    BRIDGE_CF_DATA(BRIDGE_BIND)
#undef BRIDGE_BIND
    if (!ok)
        return false;
    t->stringType = t->CFStringGetTypeID();
    t->numberType = t->CFNumberGetTypeID();
    t->dataType = t->CFDataGetTypeID();
    t->arrayType = t->CFArrayGetTypeID();
    t->dictionaryType = t->CFDictionaryGetTypeID();
    // The type ids are in place before the release store; a reader that acquires the pointer sees
    // a finished table.
    m.cf.store(t.get(), std::memory_order_release);
    m.cfTable = std::move(t); // one table for the life of the service
    return true;
}

const char kSupportKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Application Support\\";
const char kMobileKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Mobile Device Support\\";

QString installDir(const char *key, const char *builtFolder, const char *libraryFile)
{
    // A null string means no value is set; an empty one is returned as it is, and the callers'
    // isEmpty() tests then treat it as no folder.
    const QString value = Registry::readString(QString::fromLatin1(key), QStringLiteral("InstallDir"));
    if (!value.isNull())
        return value;
    // Not set: the library built with the program, when it is there.
    const QString folder = AppPaths::platformFolder() + QLatin1Char('/') + QLatin1String(builtFolder);
    if (QFile::exists(folder + QLatin1Char('/') + QLatin1String(libraryFile)))
        return folder;
    return QString();
}

QString supportFolder()
{
    return installDir(kSupportKey, "corefoundation", "libCoreFoundation.so");
}

} // namespace

bool setupAppleDllPath()
{
    const QString support = supportFolder();
    if (support.isEmpty())
        return false;
    const QString mobile = installDir(kMobileKey, "mobiledevice", "libiTunesMobileDevice.so");
    if (mobile.isEmpty())
        return false;
    // Both folders are known by now, so a failed search leaves the module's earlier folders
    // unchanged.
    Module &m = module();
    QMutexLocker locker(&m.lock);
    m.cfFolder = support;
    m.deviceFolder = mobile;
    return true;
}

void setDeviceNotificationCallback(NotificationCallback callback)
{
    Module &m = module();
    QMutexLocker locker(&m.lock);
    m.callback = callback;
}

bool loadCoreFoundation()
{
    Module &m = module();
    if (m.cf.load(std::memory_order_acquire))
        return true;
    // The search for the folder happens here when setupAppleDllPath() has not run, so
    // CoreFoundation can be used without the device library.
    QMutexLocker locker(&m.lock);
    if (m.cfFolder.isEmpty())
        m.cfFolder = supportFolder();
    return loadCoreFoundationLocked();
}

// Returns 0 when subscribed, 1 when a library or a required function is missing, 2 without the
// subscribe function and 3 when subscribing fails. An existing subscription is kept.
int initMobileDevice()
{
    Module &m = module();
    QMutexLocker locker(&m.lock);
    if (!m.device.load()) {
        // CoreFoundation first: the device library links to it, and so binds to this copy.
        if (!loadCoreFoundationLocked() || m.deviceFolder.isEmpty())
            return 1;
        QLibrary *library = openLibrary(m.deviceFolder + QStringLiteral("/libiTunesMobileDevice.so"));
        if (!library)
            return 1;
        auto t = std::make_unique<DeviceFunctions>();
        bool found[] = {true, true, true}; // by Need
#define BRIDGE_BIND(name, need) bind(library, #name, t->name, found[int(Need::need)]);
        BRIDGE_DEVICE_FUNCTIONS(BRIDGE_BIND)
#undef BRIDGE_BIND
        if (!found[int(Need::Subscription)])
            return 2;
        if (!found[int(Need::Required)])
            return 1; // a library without a function the program calls counts as missing
        m.device.store(t.get(), std::memory_order_release);
        m.deviceTables.push_back(std::move(t));
    }
    if (m.subscription)
        return 0;
    const DeviceFunctions *fn = m.device.load();
    AMDeviceNotificationRef subscription = nullptr;
    if (fn->AMDeviceNotificationSubscribe(m.callback, 0, 0, nullptr, &subscription) != 0)
        return 3;
    m.subscription = subscription;
    return 0;
}

void unloadMobileDevice()
{
    Module &m = module();
    // The lock is held while unsubscribing waits, so the device callback must not call a function
    // that takes this lock.
    QMutexLocker locker(&m.lock);
    // The table the subscription was made with, also once later calls have been stopped.
    const DeviceFunctions *fn = m.deviceTables.empty() ? nullptr : m.deviceTables.back().get();
    if (!fn)
        return;
    if (m.subscription && fn->AMDeviceNotificationUnsubscribe)
        fn->AMDeviceNotificationUnsubscribe(m.subscription); // waits for a running callback
    m.subscription = nullptr;
    m.device.store(nullptr, std::memory_order_release);
}

// Leaves the subscription alone; unloadMobileDevice() ends it later through the kept table.
void stopDeviceCalls()
{
    // The table itself stays: a call under way holds it.
    module().device.store(nullptr, std::memory_order_release);
}
