/*
 * Runs the program's device commands: reading device details, listing apps with icons or disk
 * usage, installing, uninstalling and measuring folders. It works through tables of CoreFoundation
 * and device-library functions bound at run time, which have to be loaded before a command can do
 * anything. A command opens a session, starts a service on the device and exchanges
 * length-prefixed property lists over its socket, or walks folders through a file-service
 * connection; leaving the scope closes these again. The module state holds the tables, the busy
 * flag that admits one guarded command at a time, the cancel flag and the socket time-out.
 */
#include "mobiledevicebridge.h"

#include "apppaths.h"
#include "cfref.h"
#include "registry.h"
#include "uniquefd.h"

#include <QFile>
#include <QLibrary>
#include <QMutex>
#include <QString>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// ---- The function tables, bound by name (the declarations give the types only: nothing
// here links to the libraries)

constexpr CFStringEncoding kUtf8 = kCFStringEncodingUTF8;

// Gives a member the name and exact pointer type of the declared function. The `::` picks the
// global declaration rather than the member being declared, and decltype does not evaluate it, so
// no symbol is referenced.
#define BRIDGE_FN(name) decltype(&::name) name

// Filled completely by loadCoreFoundationLocked() before it is published, and read-only
// afterwards. A pointer to this table therefore means that its members are usable without further
// tests.
struct CFFunctions
{
    BRIDGE_FN(__CFStringMakeConstantString);
    BRIDGE_FN(CFStringCreateWithCString);
    BRIDGE_FN(CFStringGetLength);
    BRIDGE_FN(CFStringGetMaximumSizeForEncoding);
    BRIDGE_FN(CFStringGetCString);
    BRIDGE_FN(CFDictionaryCreateMutable);
    BRIDGE_FN(CFDictionarySetValue);
    BRIDGE_FN(CFDictionaryGetValue);
    BRIDGE_FN(CFDictionaryContainsKey);
    BRIDGE_FN(CFArrayCreateMutable);
    BRIDGE_FN(CFArrayAppendValue);
    BRIDGE_FN(CFArrayGetCount);
    BRIDGE_FN(CFArrayGetValueAtIndex);
    BRIDGE_FN(CFNumberGetValue);
    BRIDGE_FN(CFDataCreate);
    BRIDGE_FN(CFDataGetLength);
    BRIDGE_FN(CFDataGetBytePtr);
    BRIDGE_FN(CFDataGetBytes);
    BRIDGE_FN(CFPropertyListCreateXMLData);
    BRIDGE_FN(CFPropertyListCreateFromXMLData);
    BRIDGE_FN(CFURLCreateWithFileSystemPath);
    BRIDGE_FN(CFReadStreamCreateWithFile);
    BRIDGE_FN(CFReadStreamOpen);
    BRIDGE_FN(CFReadStreamClose);
    BRIDGE_FN(CFPropertyListCreateFromStream);
    BRIDGE_FN(CFRelease);
    BRIDGE_FN(CFGetTypeID);
    BRIDGE_FN(CFStringGetTypeID);
    BRIDGE_FN(CFNumberGetTypeID);
    BRIDGE_FN(CFDataGetTypeID);
    BRIDGE_FN(CFArrayGetTypeID);
    BRIDGE_FN(CFDictionaryGetTypeID);
    // Addresses of exported data, not functions. Containers created with these callbacks retain
    // what is put into them, which lets callers drop their own references straight after adding a
    // value.
    const CFDictionaryKeyCallBacks *keyCallBacks;
    const CFDictionaryValueCallBacks *valueCallBacks;
    const CFArrayCallBacks *arrayCallBacks;

    // Type ids are known only at run time, so they are asked for once after binding; hasType()
    // compares against them.
    CFTypeID stringType, numberType, dataType, arrayType, dictionaryType;
};

// Apart from the optional member, a published table has no null entries, because
// initMobileDevice() refuses a library that lacks one.
struct DeviceFunctions
{
    BRIDGE_FN(AMDeviceNotificationSubscribe);
    BRIDGE_FN(AMDeviceNotificationUnsubscribe); // optional
    BRIDGE_FN(AMDeviceConnect);
    BRIDGE_FN(AMDeviceIsPaired);
    BRIDGE_FN(AMDeviceStartSession);
    BRIDGE_FN(AMDeviceStopSession);
    BRIDGE_FN(AMDeviceDisconnect);
    BRIDGE_FN(AMDeviceRetain);
    BRIDGE_FN(AMDeviceCopyValue);
    BRIDGE_FN(AMDeviceStartService);
    BRIDGE_FN(AMDeviceUninstallApplication);
    BRIDGE_FN(AFCConnectionOpen);
    BRIDGE_FN(AFCConnectionClose);
    BRIDGE_FN(AFCFileRefOpen);
    BRIDGE_FN(AFCFileRefWrite);
    BRIDGE_FN(AFCFileRefClose);
    BRIDGE_FN(AFCDirectoryOpen);
    BRIDGE_FN(AFCDirectoryRead);
    BRIDGE_FN(AFCDirectoryClose);
    BRIDGE_FN(AFCFileInfoOpen);
    BRIDGE_FN(AFCKeyValueRead);
    BRIDGE_FN(AFCKeyValueClose);
};

#undef BRIDGE_FN

// ---- Module state

constexpr uint32_t kMaxMessageSize = 32u * 1024 * 1024;
// Used until setServiceTimeout() gives a positive value, and again when it is given zero or less.
constexpr int kDefaultServiceTimeoutMs = 60 * 1000;
// Upper bound for the record count that a device announces, so that its number alone cannot make
// the list grow without limit.
constexpr long kMaxAppRecords = 100000;
// Folders down to this depth below the starting folder are read; their subfolders are left out of
// the sum.
constexpr int kMaxWalkDepth = 64;
constexpr size_t kUploadChunk = 102400;

const char kInstallProxy[] = "com.apple.mobile.installation_proxy";
const char kSpringboard[] = "com.apple.springboardservices";
const char kAfc2[] = "com.apple.afc2";
const char kDiskUsageDomain[] = "com.apple.disk_usage";
// installUploadedPackage() names the same file relative to the Media folder, so the two names have
// to change together.
const char kUploadTarget[] = "/private/var/mobile/Media/VN_IPA.ipa";

// State shared by the commands and the loading code. Folders, libraries, tables, callback and
// subscription are changed under the lock; the atomics are read without it by running commands.
struct Module
{
    QMutex lock; // loading and unloading
    QString cfFolder;
    QString deviceFolder;
    // Libraries are never unmapped: a thread of the device library may still be on its way
    // out after the subscription is cancelled.
    std::map<QString, std::unique_ptr<QLibrary>> libraries;
    // Set once and never reset, so a non-null value stays valid for the rest of the process.
    std::atomic<const CFFunctions *> cf{nullptr};
    // Null before loading and after unloading. Since initMobileDevice() loads CoreFoundation
    // first, a non-null device table implies a non-null `cf`.
    std::atomic<const DeviceFunctions *> device{nullptr};
    std::vector<std::unique_ptr<DeviceFunctions>> deviceTables; // kept: a running command may hold one
    // Read at the moment of subscribing; a later change has no effect on a subscription that
    // already exists.
    NotificationCallback callback = nullptr;
    AMDeviceNotificationRef subscription = nullptr;

    std::atomic_flag deviceBusy = ATOMIC_FLAG_INIT;
    // Set by cancelTransfer() from whichever thread calls it, polled between upload chunks, and
    // cleared when an upload starts or ends.
    std::atomic<bool> transferCancelled{false};
    // Limit for a single wait on a socket, not for a whole message or command.
    std::atomic<int> serviceTimeoutMs{kDefaultServiceTimeoutMs};
};

// A function-local static is built on first use, and the language makes that first use
// thread-safe.
Module &module()
{
    static Module m;
    return m;
}

// The acquire pairs with the release store after loading, so the table's contents are visible
// along with the pointer. Null until CoreFoundation is loaded.
const CFFunctions *cf()
{
    return module().cf.load(std::memory_order_acquire);
}

// Callers take the pointer once and keep using it: after an unload a second call could return
// null, while the table first obtained still exists.
const DeviceFunctions *deviceFunctions()
{
    return module().device.load(std::memory_order_acquire);
}

// The environment is read on the first call and the answer kept, so later changes to the variable
// do nothing. An unset or empty variable and "0" mean off; "1", for example, means on.
bool traceEnabled()
{
    static const bool enabled = [] {
        const QByteArray value = qgetenv("QUILLON_DEVICE_TRACE");
        return !value.isEmpty() && value != "0";
    }();
    return enabled;
}

// ---- Loading

QLibrary *openLibrary(const QString &path)
{
    // Libraries are kept by path, so loading again after an unload reuses the open one. A failed
    // load leaves no entry and can be tried again.
    Module &m = module();
    auto it = m.libraries.find(path);
    if (it != m.libraries.end())
        return it->second.get();
    auto library = std::make_unique<QLibrary>(path);
    if (!library->load())
        return nullptr;
    return m.libraries.emplace(path, std::move(library)).first->second.get();
}

// A missing symbol leaves the slot null and clears `complete`. The flag is never set back to true,
// so a single one can cover a whole series of calls.
template <typename T>
void bind(QLibrary *library, const char *name, T &slot, bool &complete)
{
    slot = reinterpret_cast<T>(library->resolve(name));
    if (!slot)
        complete = false;
}

// Variant for exported data: resolve() returns a function pointer, which goes through void * to
// become a data pointer.
template <typename T>
void bindData(QLibrary *library, const char *name, T &slot, bool &complete)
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
    // Without a folder there is nothing to load yet; setupAppleDllPath() has to succeed first.
    if (m.cfFolder.isEmpty())
        return false;
    QLibrary *library = openLibrary(m.cfFolder + QStringLiteral("/libCoreFoundation.so"));
    if (!library)
        return false;
    auto t = std::make_unique<CFFunctions>();
    // One missing name is enough to drop the whole table. The library stays open, so another
    // attempt repeats only the binding.
    bool ok = true;
    bind(library, "__CFStringMakeConstantString", t->__CFStringMakeConstantString, ok);
    bind(library, "CFStringCreateWithCString", t->CFStringCreateWithCString, ok);
    bind(library, "CFStringGetLength", t->CFStringGetLength, ok);
    bind(library, "CFStringGetMaximumSizeForEncoding", t->CFStringGetMaximumSizeForEncoding, ok);
    bind(library, "CFStringGetCString", t->CFStringGetCString, ok);
    bind(library, "CFDictionaryCreateMutable", t->CFDictionaryCreateMutable, ok);
    bind(library, "CFDictionarySetValue", t->CFDictionarySetValue, ok);
    bind(library, "CFDictionaryGetValue", t->CFDictionaryGetValue, ok);
    bind(library, "CFDictionaryContainsKey", t->CFDictionaryContainsKey, ok);
    bind(library, "CFArrayCreateMutable", t->CFArrayCreateMutable, ok);
    bind(library, "CFArrayAppendValue", t->CFArrayAppendValue, ok);
    bind(library, "CFArrayGetCount", t->CFArrayGetCount, ok);
    bind(library, "CFArrayGetValueAtIndex", t->CFArrayGetValueAtIndex, ok);
    bind(library, "CFNumberGetValue", t->CFNumberGetValue, ok);
    bind(library, "CFDataCreate", t->CFDataCreate, ok);
    bind(library, "CFDataGetLength", t->CFDataGetLength, ok);
    bind(library, "CFDataGetBytePtr", t->CFDataGetBytePtr, ok);
    bind(library, "CFDataGetBytes", t->CFDataGetBytes, ok);
    bind(library, "CFPropertyListCreateXMLData", t->CFPropertyListCreateXMLData, ok);
    bind(library, "CFPropertyListCreateFromXMLData", t->CFPropertyListCreateFromXMLData, ok);
    bind(library, "CFURLCreateWithFileSystemPath", t->CFURLCreateWithFileSystemPath, ok);
    bind(library, "CFReadStreamCreateWithFile", t->CFReadStreamCreateWithFile, ok);
    bind(library, "CFReadStreamOpen", t->CFReadStreamOpen, ok);
    bind(library, "CFReadStreamClose", t->CFReadStreamClose, ok);
    bind(library, "CFPropertyListCreateFromStream", t->CFPropertyListCreateFromStream, ok);
    bind(library, "CFRelease", t->CFRelease, ok);
    bind(library, "CFGetTypeID", t->CFGetTypeID, ok);
    bind(library, "CFStringGetTypeID", t->CFStringGetTypeID, ok);
    bind(library, "CFNumberGetTypeID", t->CFNumberGetTypeID, ok);
    bind(library, "CFDataGetTypeID", t->CFDataGetTypeID, ok);
    bind(library, "CFArrayGetTypeID", t->CFArrayGetTypeID, ok);
    bind(library, "CFDictionaryGetTypeID", t->CFDictionaryGetTypeID, ok);
    bindData(library, "kCFTypeDictionaryKeyCallBacks", t->keyCallBacks, ok);
    bindData(library, "kCFTypeDictionaryValueCallBacks", t->valueCallBacks, ok);
    bindData(library, "kCFTypeArrayCallBacks", t->arrayCallBacks, ok);
    if (!ok)
        return false;
    // These calls go through the pointers bound just above, so they must come after the
    // completeness test.
    t->stringType = t->CFStringGetTypeID();
    t->numberType = t->CFNumberGetTypeID();
    t->dataType = t->CFDataGetTypeID();
    t->arrayType = t->CFArrayGetTypeID();
    t->dictionaryType = t->CFDictionaryGetTypeID();
    // The store comes last, after the type ids, because other threads may use the table as soon as
    // the pointer is visible.
    m.cf.store(t.release(), std::memory_order_release); // one table for the life of the process
    return true;
}

QString installDir(const char *key, const char *builtFolder, const char *libraryFile)
{
    // Null stands for a value that is not set. An empty string that is not null is passed on, and
    // setupAppleDllPath() then treats it as a missing folder.
    const QString value = Registry::readString(QString::fromLatin1(key), QStringLiteral("InstallDir"));
    if (!value.isNull())
        return value;
    // Not set: the library built with the program, when it is there.
    const QString folder = AppPaths::platformFolder() + QLatin1Char('/') + QLatin1String(builtFolder);
    if (QFile::exists(folder + QLatin1Char('/') + QLatin1String(libraryFile)))
        return folder;
    return QString();
}

// ---- CoreFoundation wrappers for the bridge's own use

template <size_t N>
CFStringRef literal(const char (&text)[N])
{
    // There is no test for a loaded library here, so callers must have made sure of it, either
    // directly or by holding a device table. The result is not released.
    return cf()->__CFStringMakeConstantString(text);
}

// A releasable string for texts that are not literals (bundle identifiers, paths, values):
// constant strings are interned for good.
CFRef makeString(const char *text)
{
    // Gives an empty reference when the library or the text is missing, or when the bytes are not
    // valid UTF-8. setValue() and appendValue() skip such a reference.
    const CFFunctions *f = cf();
    if (!f || !text)
        return CFRef();
    return CFRef(f->CFStringCreateWithCString(nullptr, text, kUtf8));
}

CFRef makeString(const std::string &text)
{
    return makeString(text.c_str());
}

// The gate in front of casts from untyped values: replies come from the device, so an entry may be
// absent or of another type. A null object or an unloaded library gives false.
bool hasType(CFTypeRef object, CFTypeID CFFunctions::*type)
{
    const CFFunctions *f = cf();
    return f && object && f->CFGetTypeID(object) == f->*type;
}

// A capacity of 0 means no fixed limit.
CFRef makeDictionary()
{
    const CFFunctions *f = cf();
    return CFRef(f->CFDictionaryCreateMutable(nullptr, 0, f->keyCallBacks, f->valueCallBacks));
}

CFRef makeArray()
{
    const CFFunctions *f = cf();
    return CFRef(f->CFArrayCreateMutable(nullptr, 0, f->arrayCallBacks));
}

// A missing part leaves the dictionary unchanged, so optional entries need no test at the call.
// The dictionary retains the value, which is why a temporary string may be passed.
void setValue(const CFRef &dict, CFTypeRef key, CFTypeRef value)
{
    if (dict && key && value)
        cf()->CFDictionarySetValue(static_cast<CFMutableDictionaryRef>(const_cast<void *>(dict.get())), key, value);
}

void appendValue(const CFRef &array, CFTypeRef value)
{
    if (array && value)
        cf()->CFArrayAppendValue(static_cast<CFMutableArrayRef>(const_cast<void *>(array.get())), value);
}

// The returned value is borrowed: it belongs to the dictionary and must not be released or used
// after the dictionary is gone. Anything that is not a dictionary gives null.
CFTypeRef valueFor(CFTypeRef dict, CFStringRef key)
{
    if (!hasType(dict, &CFFunctions::dictionaryType))
        return nullptr;
    return cf()->CFDictionaryGetValue(static_cast<CFDictionaryRef>(dict), key);
}

// Tells a key that is present with a value of whatever type from one that is absent, which a typed
// read could not.
bool containsKey(CFTypeRef dict, CFStringRef key)
{
    return hasType(dict, &CFFunctions::dictionaryType)
        && cf()->CFDictionaryContainsKey(static_cast<CFDictionaryRef>(dict), key);
}

// The cast holds for values of another type too, because cfStringCopyUtf8() tests the type before
// it uses the string. A missing or unreadable value becomes an empty string.
std::string stringFor(CFTypeRef dict, CFStringRef key)
{
    std::unique_ptr<char, decltype(&free)> text(cfStringCopyUtf8(static_cast<CFStringRef>(valueFor(dict, key))), &free);
    return text ? std::string(text.get()) : std::string();
}

// A sum overflows only when both operands have the same sign, so the sign of `b` tells the
// direction: INT64_MAX + 1 stays at INT64_MAX.
int64_t saturatingAdd(int64_t a, int64_t b)
{
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

// Subtracting a negative number can only overflow upwards and a positive one downwards, hence the
// test opposite to the one in saturatingAdd(): INT64_MIN - 1 stays at INT64_MIN.
int64_t saturatingSub(int64_t a, int64_t b)
{
    int64_t difference;
    if (__builtin_sub_overflow(a, b, &difference))
        return b < 0 ? INT64_MAX : INT64_MIN;
    return difference;
}

// ---- Socket I/O with time-outs

bool waitFor(int fd, short events)
{
    pollfd p{fd, events, 0};
    for (;;) {
        // The time-out is read anew for each wait, and a wait interrupted by a signal starts again
        // with the full time. An error or hang-up also counts as ready; the send or receive that
        // follows then reports it.
        const int ready = ::poll(&p, 1, module().serviceTimeoutMs.load());
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

// Sends until nothing is left, as one send() may accept just part of the data. After a failure an
// unknown part has gone out, so the stream cannot be used for another message.
bool sendAll(int fd, const unsigned char *data, size_t length)
{
    while (length > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
        // process. MSG_DONTWAIT makes a full buffer return at once, so that the waiting happens in
        // waitFor() with its time-out.
        const ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            data += sent;
            length -= size_t(sent);
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

// Succeeds only with exactly `length` bytes. The time-out applies to each gap between arrivals, so
// a slow but steady sender is not cut off.
bool receiveAll(int fd, unsigned char *data, size_t length)
{
    while (length > 0) {
        if (!waitFor(fd, POLLIN))
            return false;
        const ssize_t got = ::recv(fd, data, length, MSG_DONTWAIT);
        if (got > 0) {
            data += got;
            length -= size_t(got);
        } else if (got == 0) {
            return false; // closed
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            // The three tolerated errors mean that there is no data after all, and the loop goes
            // back to waiting.
            return false;
        }
    }
    return true;
}

CFRef receiveDictionary(int socket)
{
    // Takes over the reference that receivePlist() hands out. A reply of another type is released
    // and treated like no reply.
    CFRef reply(receivePlist(socket));
    if (!hasType(reply.get(), &CFFunctions::dictionaryType))
        return CFRef();
    return reply;
}

// Connect, pair test, session start; the device is never paired here.
int connectWith(const DeviceFunctions *fn, DeviceHandle device)
{
    if (!fn || !device)
        return ResultConnectFailed;
    // The order matters, and the first failing step stops the rest. Note the mixed conventions:
    // connecting and starting a session succeed with 0, while the pair test must give 1. Nothing
    // is undone here on failure.
    if (fn->AMDeviceConnect(device) != 0 || fn->AMDeviceIsPaired(device) != 1 || fn->AMDeviceStartSession(device) != 0)
        return ResultConnectFailed;
    return ResultOk;
}

// ---- The connection sequence: connect, pair test, session; on every exit the service
// socket is closed, then the session stopped and the device disconnected.

class DeviceSession
{
public:
    // The table is fetched once, so the whole session, including its end, uses the same functions
    // even if the libraries are unloaded meanwhile.
    explicit DeviceSession(DeviceHandle device) : m_device(device), m_fn(deviceFunctions()) {}
    ~DeviceSession() { end(); }
    DeviceSession(const DeviceSession &) = delete;
    DeviceSession &operator=(const DeviceSession &) = delete;

    // A failure part way still leaves the clean-up to end(), which does not ask how far the
    // connection came.
    int connect() { return connectWith(m_fn, m_device); }

    // The service's socket, 0 when it did not start.
    template <size_t N>
    int startService(const char (&name)[N])
    {
        if (!m_fn || !m_device)
            return 0;
        m_fn->AMDeviceStartService(m_device, literal(name), m_socket.receive(), nullptr);
        // A negative descriptor is normalised to 0, so callers can test for a started service with
        // `socket < 1`.
        if (m_socket.get() < 0)
            *m_socket.receive() = 0;
        return m_socket.get();
    }

    // Connects and starts the service: its socket, or 0 when either step failed.
    template <size_t N>
    int connectService(const char (&name)[N])
    {
        // The service is not asked for unless the session stands.
        return connect() == ResultOk ? startService(name) : 0;
    }

    // Can be called early, for instance before a callback that may take long; the destructor then
    // finds the work done and returns.
    void end()
    {
        if (m_ended)
            return;
        m_ended = true;
        m_socket.reset();
        if (m_fn && m_device) {
            m_fn->AMDeviceStopSession(m_device);
            m_fn->AMDeviceDisconnect(m_device);
        }
    }

    const DeviceFunctions *functions() const { return m_fn; }

private:
    // Held without a reference of its own, so the handle has to stay valid for the life of the
    // session.
    DeviceHandle m_device;
    const DeviceFunctions *m_fn;
    UniqueFd m_socket;
    bool m_ended = false;
};

// One file-service connection over a started afc2 service; closed on destruction.
class AfcConnection
{
public:
    // Declare this after the DeviceSession whose socket it uses: locals are destroyed in reverse
    // order, so the connection closes before its socket. A socket of 0 simply leaves it closed.
    AfcConnection(const DeviceFunctions *fn, int socket) : m_fn(fn)
    {
        if (m_fn && socket > 0 && m_fn->AFCConnectionOpen(socket, 0, &m_connection) != 0)
            m_connection = nullptr;
    }
    ~AfcConnection()
    {
        if (m_connection)
            m_fn->AFCConnectionClose(m_connection);
    }
    AfcConnection(const AfcConnection &) = delete;
    AfcConnection &operator=(const AfcConnection &) = delete;

    bool isOpen() const { return m_connection != nullptr; }
    AFCConnectionRef get() const { return m_connection; }
    // Usable without a null test when isOpen() is true, since a connection is opened only with a
    // table.
    const DeviceFunctions *functions() const { return m_fn; }

private:
    const DeviceFunctions *m_fn;
    AFCConnectionRef m_connection = nullptr;
};

// Test-and-set of the busy flag; cleared when the command ends.
class BusyGuard
{
public:
    // Does not wait: a second command finds the flag set and returns ResultBusy. A guarded command
    // must therefore not call another guarded one, as it would be refused by its own flag.
    BusyGuard() : m_acquired(!module().deviceBusy.test_and_set(std::memory_order_acquire)) {}
    ~BusyGuard()
    {
        // A refused guard leaves the flag alone, as it belongs to the command still running.
        if (m_acquired)
            module().deviceBusy.clear(std::memory_order_release);
    }
    BusyGuard(const BusyGuard &) = delete;
    BusyGuard &operator=(const BusyGuard &) = delete;
    explicit operator bool() const { return m_acquired; }

private:
    bool m_acquired;
};

void pause5ms()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// ---- Apps

CFRef browseRequest(bool userApps)
{
    // With `userApps` the request asks for descriptive attributes and user apps only. Without it,
    // it asks for the identifier and the two disk-usage figures and sets no type filter.
    CFRef attributes = makeArray();
    if (userApps) {
        for (CFStringRef name : {literal("CFBundleIdentifier"), literal("CFBundleName"),
                                 literal("CFBundleDisplayName"), literal("CFBundleVersion"),
                                 literal("CFBundleShortVersionString"), literal("Path"),
                                 literal("UIDeviceFamily"), literal("CFBundleSupportedPlatforms"),
                                 literal("DTPlatformName"), literal("UIFileSharingEnabled"),
                                 literal("ApplicationType"), literal("MinimumOSVersion")})
            appendValue(attributes, name);
    } else {
        for (CFStringRef name : {literal("CFBundleIdentifier"), literal("DynamicDiskUsage"),
                                 literal("StaticDiskUsage")})
            appendValue(attributes, name);
    }
    CFRef options = makeDictionary();
    if (userApps)
        setValue(options, literal("ApplicationType"), literal("User"));
    setValue(options, literal("ReturnAttributes"), attributes.get());
    CFRef request = makeDictionary();
    setValue(request, literal("Command"), literal("Browse"));
    setValue(request, literal("ClientOptions"), options.get());
    return request;
}

// The copy is on the C heap, as freeRemoteApp() expects; a missing attribute gives null.
char *copyString(CFTypeRef dict, CFStringRef key)
{
    return cfStringCopyUtf8(static_cast<CFStringRef>(valueFor(dict, key)));
}

// The items of the reply pages, as many as the first page's "Total" announces. Returns
// false when no page with a list came.
using AppFiller = void (*)(CFTypeRef item, remoteApp &app);

// Separates a list that broke off from no list at all, so that a caller can keep partial results
// and still report them as incomplete.
struct BrowseOutcome
{
    // At least one reply carried a CurrentList array, even an empty one.
    bool listed = false;
    bool complete = false;   // every announced record arrived, or the service said "Complete"
};

// Collects records over several replies. With a Total of 120 and pages of 50, 50 and 20 items, the
// third page brings the count to 120 and ends the loop as complete. A time-out or a reply without
// a list ends it earlier and keeps what has arrived.
BrowseOutcome readBrowseReplies(int socket, std::vector<remoteApp> &apps, AppFiller fill, bool statusEnds)
{
    BrowseOutcome outcome;
    long total = 0;
    for (;;) {
        CFRef reply = receiveDictionary(socket);
        if (!reply)
            break;
        // Tested before the list, because a closing status message need not carry one. Callers
        // that pass false stop on the count or on a reply without a list.
        if (statusEnds && stringFor(reply.get(), literal("Status")) == "Complete") {
            outcome.complete = true;
            break;
        }
        CFTypeRef current = valueFor(reply.get(), literal("CurrentList"));
        if (!hasType(current, &CFFunctions::arrayType))
            break; // the apps read so far are kept
        if (!outcome.listed) {
            outcome.listed = true;
            // Taken from the first page only and limited to 0 through kMaxAppRecords. A missing or
            // non-numeric Total reads as 0, which ends the loop after this page without records.
            total = qBound(0L, long(cfNumberToInt(static_cast<CFNumberRef>(valueFor(reply.get(), literal("Total"))))),
                           kMaxAppRecords);
        }
        const CFIndex items = cf()->CFArrayGetCount(static_cast<CFArrayRef>(current));
        for (CFIndex i = 0; i < items && long(apps.size()) < total; ++i) {
            CFTypeRef item = cf()->CFArrayGetValueAtIndex(static_cast<CFArrayRef>(current), i);
            // Skipped items do not count towards the total, so the loop goes on to ask for another
            // page.
            if (!hasType(item, &CFFunctions::dictionaryType))
                continue;
            // Value-initialised, so attributes that the filler does not set are null or 0 and the
            // record can be freed at any time.
            remoteApp app{};
            fill(item, app);
            apps.push_back(app);
        }
        if (long(apps.size()) >= total) {
            outcome.complete = true;
            break;
        }
    }
    return outcome;
}

// Moves ownership of the texts into the array. The vector is cleared without freeing its records,
// as both would otherwise own the same pointers. The array needs delete[], and it is non-null even
// for zero apps.
remoteApp *toArray(std::vector<remoteApp> &apps)
{
    remoteApp *array = new remoteApp[apps.size()]();
    std::copy(apps.begin(), apps.end(), array);
    apps.clear();
    return array;
}

void freeAll(std::vector<remoteApp> &apps)
{
    for (remoteApp &app : apps)
        freeRemoteApp(&app);
    apps.clear();
}

// Succeeds as soon as a list was received, also when it broke off before the announced count. Its
// session is finished on return, so the caller can start another service.
bool browseApps(DeviceHandle device, std::vector<remoteApp> &apps)
{
    DeviceSession session(device);
    const int socket = session.connectService(kInstallProxy);
    if (socket < 1)
        return false;
    if (!sendPlist(browseRequest(true).get(), socket))
        return false;
    const BrowseOutcome outcome = readBrowseReplies(socket, apps, [](CFTypeRef item, remoteApp &app) {
        app.identifier = copyString(item, literal("CFBundleIdentifier"));
        app.name = copyString(item, literal("CFBundleName"));
        app.displayName = copyString(item, literal("CFBundleDisplayName"));
        app.version = copyString(item, literal("CFBundleShortVersionString"));
        // The short version is preferred, and the build version stands in when an app has none.
        if (!app.version)
            app.version = copyString(item, literal("CFBundleVersion"));
        app.path = copyString(item, literal("Path"));
    }, false);
    return outcome.listed;
}

// false when the springboard did not answer: the stream is out of step and the remaining
// requests would each wait for the full time-out.
bool copyAppIconPng(int socket, remoteApp &app)
{
    // Nothing is sent for such an app, so requests and replies still match.
    if (!app.identifier)
        return true;
    CFRef request = makeDictionary();
    CFRef bundleId = makeString(app.identifier);
    setValue(request, literal("command"), literal("getIconPNGData"));
    setValue(request, literal("bundleId"), bundleId.get());
    if (!sendPlist(request.get(), socket))
        return false;
    CFRef reply(receivePlist(socket));
    if (!reply)
        return false;
    // A reply without image data is still an answer: the app stays without an icon, and the next
    // request can go out.
    CFTypeRef png = valueFor(reply.get(), literal("pngData"));
    if (!hasType(png, &CFFunctions::dataType))
        return true;
    const CFIndex length = cf()->CFDataGetLength(static_cast<CFDataRef>(png));
    if (length <= 0)
        return true;
    // Allocated with malloc because freeRemoteApp() releases it with free. When memory runs out,
    // only this icon is lost.
    auto *bytes = static_cast<unsigned char *>(malloc(size_t(length)));
    if (!bytes)
        return true;
    cf()->CFDataGetBytes(static_cast<CFDataRef>(png), CFRange{0, length}, bytes);
    app.iconPng = bytes;
    app.iconSize = length;
    return true;
}

// ---- Install

struct FileCloser
{
    // unique_ptr does not call its deleter for null, so a failed fopen() never reaches fclose().
    void operator()(FILE *file) const { fclose(file); }
};
using LocalFile = std::unique_ptr<FILE, FileCloser>;

// Copies the open package to kUploadTarget in chunks and reports progress as stage 1. Returns
// ResultOk, one of the bridge's results, or the device library's own code when opening or writing
// the remote file fails.
int uploadPackage(DeviceHandle device, FILE *local, ProgressCallback callback)
{
    Module &m = module();
    DeviceSession session(device);
    const int socket = session.connectService(kAfc2);
    AfcConnection afc(session.functions(), socket);
    if (!afc.isOpen())
        return ResultAfcFailed;
    const DeviceFunctions *fn = afc.functions();
    uint64_t file = 0;
    const int opened = fn->AFCFileRefOpen(afc.get(), kUploadTarget, 3, &file);
    if (opened != 0)
        return opened;

    struct stat info{};
    // The size serves the percentage only; the loop reads to the end of the file whatever it says.
    // When it cannot be measured it is 0, and progress goes straight to 100.
    const int64_t size = fstat(fileno(local), &info) == 0 ? int64_t(info.st_size) : 0;
    std::vector<unsigned char> chunk(kUploadChunk);
    int result = ResultOk;
    int64_t sent = 0;
    int lastPercent = 0;
    if (!m.transferCancelled.load()) {
        for (;;) {
            // A short read is still sent. Zero bytes means the end of the file or an error, which
            // ferror() tells apart.
            const size_t got = fread(chunk.data(), 1, chunk.size(), local);
            if (got == 0) {
                if (ferror(local))
                    result = ResultDeviceFailed; // never install a truncated package
                break;
            }
            const int written = fn->AFCFileRefWrite(afc.get(), file, chunk.data(), uint32_t(got));
            if (written != 0) {
                result = written;
                break;
            }
            sent += int64_t(got);
            // The file may have grown since it was measured: never above 100, never / 0.
            const int percent = size > 0 ? int(std::min<int64_t>(100, sent * 100 / size)) : 100;
            // The callback runs only when the whole percentage changes. For a file of 1,024,000
            // bytes each 102,400-byte chunk adds 10, giving calls with 10, 20 and so on; 0 is not
            // reported.
            if (percent != lastPercent) {
                lastPercent = percent;
                if (callback)
                    callback(1, percent);
            }
            if (m.transferCancelled.load())
                break;
        }
    }
    // Reached after success, a read or write failure and a cancel alike, so the remote file is
    // closed before the connection goes.
    fn->AFCFileRefClose(afc.get(), file);
    // Reads and clears the flag in one step. A cancel that arrives after the last chunk still
    // counts, which keeps installIpa() from going on to the install.
    if (m.transferCancelled.exchange(false))
        result = ResultDeviceFailed;
    return result;
}

// Asks the installation service to install the file uploaded before and follows its progress
// messages as stage 2 until it reports an error or completion.
int installUploadedPackage(DeviceHandle device, ProgressCallback callback)
{
    DeviceSession session(device);
    const int socket = session.connectService(kInstallProxy);
    if (socket < 1)
        return ResultConnectFailed;
    CFRef request = makeDictionary();
    if (!request)
        return ResultNoDictionary;
    setValue(request, literal("Command"), literal("Install"));
    setValue(request, literal("PackagePath"), literal("VN_IPA.ipa"));
    if (!sendPlist(request.get(), socket))
        return ResultSendFailed;
    // Only the service's "Complete" is success: silence or a cut-off reply stream is not.
    for (;;) {
        CFRef reply = receiveDictionary(socket);
        if (!reply)
            return ResultDeviceFailed;
        const bool failed = containsKey(reply.get(), literal("Error"));
        // Limited to 0 through 100; a reply without the figure counts as 0.
        const int percent = qBound(0, cfNumberToInt(static_cast<CFNumberRef>(
                                          valueFor(reply.get(), literal("PercentComplete")))), 100);
        // The callback comes before the result is decided, so a failure is also reported as
        // progress 0.
        if (callback)
            callback(2, failed ? 0 : percent);
        if (failed)
            return ResultDeviceFailed;
        if (stringFor(reply.get(), literal("Status")) == "Complete")
            return ResultOk;
    }
}

// ---- File-service walks

std::string joinDevicePath(const std::string &folder, const char *name)
{
    // Adds a slash only where one is missing: "/Applications" and "/Applications/" both give
    // "/Applications/A.app" for "A.app".
    std::string path = folder;
    if (path.empty() || path.back() != '/')
        path += '/';
    return path + name;
}

// Describes one entry as a dictionary of strings, with sizes kept as decimal text for parseSize().
// Returns an empty reference when the device gives no information on the path.
CFRef afcGetFileInfo(const AfcConnection &afc, const std::string &path)
{
    const DeviceFunctions *fn = afc.functions();
    AFCDictionaryRef info = nullptr;
    if (fn->AFCFileInfoOpen(afc.get(), path.c_str(), &info) != 0 || !info)
        return CFRef();
    CFRef entry = makeDictionary();
    setValue(entry, literal("path"), makeString(path).get());
    bool typed = false;
    char *key = nullptr;
    char *value = nullptr;
    while (fn->AFCKeyValueRead(info, &key, &value) == 0 && key) {
        // A key without a value is skipped; a null key or a non-zero result ends the list.
        if (!value)
            continue;
        if (strcmp(key, "st_ifmt") == 0) {
            // Anything that is neither a folder nor a regular file becomes SYSTEM. Links fall into
            // this group, which keeps a folder walk from entering them.
            const CFStringRef type = strcmp(value, "S_IFDIR") == 0 ? literal("DIR")
                : strcmp(value, "S_IFREG") == 0                    ? literal("FILE")
                                                                    : literal("SYSTEM");
            setValue(entry, literal("fileType"), type);
            typed = true;
        } else if (strcmp(key, "st_blocks") == 0) {
            setValue(entry, literal("blocks"), makeString(value).get());
        } else if (strcmp(key, "st_size") == 0) {
            setValue(entry, literal("size"), makeString(value).get());
        } else if (strcmp(key, "LinkTarget") == 0) {
            setValue(entry, literal("linkTarget"), makeString(value).get());
        }
    }
    fn->AFCKeyValueClose(info);
    if (!typed)
        setValue(entry, literal("fileType"), literal("UNKNOWN"));
    return entry;
}

// Yields an array in either case: a folder that cannot be opened looks like an empty one. Entries
// whose details cannot be read are left out, as appendValue() ignores an empty reference.
CFRef afcReadDirectory(const AfcConnection &afc, const std::string &folder)
{
    const DeviceFunctions *fn = afc.functions();
    CFRef entries = makeArray();
    AFCDirectoryRef dir = nullptr;
    if (fn->AFCDirectoryOpen(afc.get(), folder.c_str(), &dir) != 0 || !dir)
        return entries;
    char *name = nullptr;
    while (fn->AFCDirectoryRead(afc.get(), dir, &name) == 0 && name) {
        // These entries name the folder itself and its parent, so a recursive walk would go round
        // in circles through them.
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        CFRef info = afcGetFileInfo(afc, joinDevicePath(folder, name));
        appendValue(entries, info.get());
    }
    fn->AFCDirectoryClose(afc.get(), dir);
    return entries;
}

// A decimal byte count as the device reports it; anything else counts as 0.
int64_t parseSize(const std::string &text)
{
    if (text.empty())
        return 0;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        // Builds the number digit by digit: "4096" passes through 4, 40 and 409. A value beyond
        // the range of int64_t gives 0 instead of wrapping.
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value))
            return 0;
    }
    return value;
}

// Links are not followed (the device reports them as links, not folders) and the depth is
// bounded: the tree comes from the device.
int64_t afcDirectorySize(const AfcConnection &afc, const std::string &folder, int depth)
{
    // Sums the sizes of the entries that are not folders and recurses into those that are. An
    // unreadable folder adds 0, so the result can be lower than the real size without any sign of
    // failure.
    CFRef entries = afcReadDirectory(afc, folder);
    const CFIndex count = cf()->CFArrayGetCount(entries.as<CFArrayRef>());
    int64_t total = 0;
    for (CFIndex i = 0; i < count; ++i) {
        CFTypeRef entry = cf()->CFArrayGetValueAtIndex(entries.as<CFArrayRef>(), i);
        if (stringFor(entry, literal("fileType")) == "DIR") {
            // The start folder has depth 0. At depth kMaxWalkDepth files are still counted, but
            // subfolders are no longer entered.
            if (depth < kMaxWalkDepth)
                total = saturatingAdd(total, afcDirectorySize(afc, stringFor(entry, literal("path")), depth + 1));
        } else {
            // For a link this is the size of the link's own entry, not of its target.
            total = saturatingAdd(total, parseSize(stringFor(entry, literal("size"))));
        }
    }
    return total;
}

} // namespace

// ==== Loading

bool setupAppleDllPath()
{
    const QString support = installDir("HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Application Support\\",
                                       "corefoundation", "libCoreFoundation.so");
    if (support.isEmpty())
        return false;
    const QString mobile = installDir("HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Mobile Device Support\\",
                                      "mobiledevice", "libiTunesMobileDevice.so");
    if (mobile.isEmpty())
        return false;
    // Both folders are stored together after both were found, so a failed call changes nothing.
    // Libraries already loaded are not affected by new folders.
    Module &m = module();
    QMutexLocker locker(&m.lock);
    m.cfFolder = support;
    m.deviceFolder = mobile;
    return true;
}

// Call this before initMobileDevice(), which hands the callback to the device library when it
// subscribes.
void setDeviceNotificationCallback(NotificationCallback callback)
{
    Module &m = module();
    QMutexLocker locker(&m.lock);
    m.callback = callback;
}

// Returns false until setupAppleDllPath() has stored a folder; once loaded, further calls return
// true without doing anything.
bool loadCoreFoundation()
{
    Module &m = module();
    QMutexLocker locker(&m.lock);
    return loadCoreFoundationLocked();
}

// Returns 0 when the subscription stands, 1 when a library or a required function is missing, 2
// when the subscribe function is missing and 3 when subscribing is refused. It can be called again
// after each of these; a subscription that exists is not made twice.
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
        // Three flags keep the cases apart: a missing subscribe function has its own result, a
        // missing unsubscribe function is tolerated, and the other functions are required.
        bool subscribe = true;
        bind(library, "AMDeviceNotificationSubscribe", t->AMDeviceNotificationSubscribe, subscribe);
        bool optional = true;
        bind(library, "AMDeviceNotificationUnsubscribe", t->AMDeviceNotificationUnsubscribe, optional);
        bool ok = true;
        bind(library, "AMDeviceConnect", t->AMDeviceConnect, ok);
        bind(library, "AMDeviceIsPaired", t->AMDeviceIsPaired, ok);
        bind(library, "AMDeviceStartSession", t->AMDeviceStartSession, ok);
        bind(library, "AMDeviceStopSession", t->AMDeviceStopSession, ok);
        bind(library, "AMDeviceDisconnect", t->AMDeviceDisconnect, ok);
        bind(library, "AMDeviceRetain", t->AMDeviceRetain, ok);
        bind(library, "AMDeviceCopyValue", t->AMDeviceCopyValue, ok);
        bind(library, "AMDeviceStartService", t->AMDeviceStartService, ok);
        bind(library, "AMDeviceUninstallApplication", t->AMDeviceUninstallApplication, ok);
        bind(library, "AFCConnectionOpen", t->AFCConnectionOpen, ok);
        bind(library, "AFCConnectionClose", t->AFCConnectionClose, ok);
        bind(library, "AFCFileRefOpen", t->AFCFileRefOpen, ok);
        bind(library, "AFCFileRefWrite", t->AFCFileRefWrite, ok);
        bind(library, "AFCFileRefClose", t->AFCFileRefClose, ok);
        bind(library, "AFCDirectoryOpen", t->AFCDirectoryOpen, ok);
        bind(library, "AFCDirectoryRead", t->AFCDirectoryRead, ok);
        bind(library, "AFCDirectoryClose", t->AFCDirectoryClose, ok);
        bind(library, "AFCFileInfoOpen", t->AFCFileInfoOpen, ok);
        bind(library, "AFCKeyValueRead", t->AFCKeyValueRead, ok);
        bind(library, "AFCKeyValueClose", t->AFCKeyValueClose, ok);
        if (!subscribe)
            return 2;
        if (!ok)
            return 1; // a library without a function the program calls counts as missing
        // The pointer is stored before the move, which leaves `t` empty. The table moves into the
        // list but stays at the same address, so the published pointer remains valid.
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

// Ends the subscription, then withdraws the table from new callers. Sessions that already hold the
// table continue with it. The lock is held during the wait, so the device callback must not call a
// function that takes it.
void unloadMobileDevice()
{
    Module &m = module();
    QMutexLocker locker(&m.lock);
    const DeviceFunctions *fn = m.device.load();
    if (!fn)
        return;
    if (m.subscription && fn->AMDeviceNotificationUnsubscribe)
        fn->AMDeviceNotificationUnsubscribe(m.subscription); // waits for a running callback
    m.subscription = nullptr;
    m.device.store(nullptr, std::memory_order_release);
}

// ==== Connection and values

int connectDevice(DeviceHandle device)
{
    // Unlike DeviceSession, this leaves the device connected and its session open when it
    // succeeds.
    return connectWith(deviceFunctions(), device);
}

// The sessions here take no reference of their own, so a caller that keeps a handle adds one with
// this function.
int retainDevice(DeviceHandle device)
{
    const DeviceFunctions *fn = deviceFunctions();
    if (!fn || !device || fn->AMDeviceRetain(device) != 0)
        return ResultDeviceFailed;
    return ResultOk;
}

// Needs an open session on the device. The result belongs to the caller, who releases it with
// free; a missing value or one that is not a string gives null.
char *copyDeviceValue(DeviceHandle device, const char *key)
{
    const DeviceFunctions *fn = deviceFunctions();
    if (!fn || !device || !cf())
        return nullptr;
    CFRef name = makeString(key);
    if (!name)
        return nullptr;
    CFRef value(fn->AMDeviceCopyValue(device, nullptr, name.as<CFStringRef>()));
    return cfStringCopyUtf8(value.as<CFStringRef>());
}

// Reads one figure of the disk-usage domain within an open session. It returns 0 for a missing
// value as well, so 0 does not prove that the figure is really zero.
int64_t copyDiskUsageValue(DeviceHandle device, const char *key)
{
    const DeviceFunctions *fn = deviceFunctions();
    if (!fn || !device || !cf())
        return 0;
    // A null key ends here, before the comparison below would read it.
    CFRef name = makeString(key);
    if (!name)
        return 0;
    CFRef value(fn->AMDeviceCopyValue(device, literal(kDiskUsageDomain), name.as<CFStringRef>()));
    if (strcmp(key, "CalculateDiskUsage") == 0)
        return 0; // a request: the answer is not a size
    return cfNumberToInt64(value.as<CFNumberRef>());
}

// ==== Service messages

bool sendPlist(CFPropertyListRef plist, int socket)
{
    // Writes one message: a four-byte length in network byte order, then the XML text. A body of
    // 300 bytes is preceded by 00 00 01 2C.
    const CFFunctions *f = cf();
    if (!f || !plist || socket <= 0)
        return false;
    CFRef body(f->CFPropertyListCreateXMLData(nullptr, plist));
    if (!body)
        return false;
    const CFIndex length = f->CFDataGetLength(body.as<CFDataRef>());
    // The same limit applies to received messages, and it also makes the narrowing to 32 bits
    // exact.
    if (length <= 0 || uint64_t(length) > kMaxMessageSize)
        return false;
    const uint32_t header = htonl(uint32_t(length));
    return sendAll(socket, reinterpret_cast<const unsigned char *>(&header), sizeof header)
        && sendAll(socket, f->CFDataGetBytePtr(body.as<CFDataRef>()), size_t(length));
}

// Reads one message and returns its parsed content, which the caller must release. After a failure
// the position in the stream is uncertain, so the callers stop using the socket.
CFPropertyListRef receivePlist(int socket)
{
    const CFFunctions *f = cf();
    if (!f || socket <= 0)
        return nullptr;
    uint32_t header = 0;
    if (!receiveAll(socket, reinterpret_cast<unsigned char *>(&header), sizeof header))
        return nullptr;
    const uint32_t length = ntohl(header);
    // Checked before memory is reserved, because the length comes from the other side.
    if (length == 0 || length > kMaxMessageSize)
        return nullptr;
    // The non-throwing form turns a lack of memory into a failed read instead of an exception.
    std::unique_ptr<unsigned char[]> body(new (std::nothrow) unsigned char[length]);
    if (!body || !receiveAll(socket, body.get(), length))
        return nullptr;
    if (traceEnabled()) {
        fwrite(body.get(), 1, length, stdout);
        fflush(stdout);
    }
    // CFDataCreate copies the bytes, so the buffer's own lifetime does not matter to the parser.
    CFRef data(f->CFDataCreate(nullptr, body.get(), CFIndex(length)));
    if (!data)
        return nullptr;
    CFStringRef error = nullptr;
    CFPropertyListRef plist = f->CFPropertyListCreateFromXMLData(nullptr, data.as<CFDataRef>(), kCFPropertyListImmutable, &error);
    f->CFRelease(error);
    return plist;
}

// Takes effect for waits that start afterwards, including those of a command already running.
void setServiceTimeout(int milliseconds)
{
    module().serviceTimeoutMs.store(milliseconds > 0 ? milliseconds : kDefaultServiceTimeoutMs);
}

// ==== CoreFoundation helpers

CFTypeRef dictGetValue(CFDictionaryRef dict, const char *key)
{
    // The result is borrowed from the dictionary and must not be released by the caller.
    if (!key || !hasType(dict, &CFFunctions::dictionaryType))
        return nullptr;
    // The temporary key is enough, since lookup compares string contents rather than addresses.
    CFRef name = makeString(key);
    return name ? cf()->CFDictionaryGetValue(dict, name.get()) : nullptr;
}

char *dictCopyString(CFDictionaryRef dict, CFStringRef key)
{
    if (!key)
        return nullptr;
    return cfStringCopyUtf8(static_cast<CFStringRef>(valueFor(dict, key)));
}

char *dictGetString(CFDictionaryRef dict, const char *key)
{
    return cfStringCopyUtf8(static_cast<CFStringRef>(dictGetValue(dict, key)));
}

// Returns a NUL-terminated copy to be released with free, or null for an object that is not a
// string. The other string helpers rely on this type test.
char *cfStringCopyUtf8(CFStringRef string)
{
    if (!hasType(string, &CFFunctions::stringType))
        return nullptr;
    const CFFunctions *f = cf();
    const CFIndex length = f->CFStringGetLength(string);
    const CFIndex maximum = f->CFStringGetMaximumSizeForEncoding(length, kUtf8);
    // At the largest maximum let through, 2 x maximum + 1 is exactly LONG_MAX, so the size below
    // cannot overflow. A negative maximum is how CoreFoundation reports that it has no valid size.
    if (length < 0 || maximum < 0 || maximum > (LONG_MAX - 1) / 2)
        return nullptr;
    char *text = static_cast<char *>(calloc(size_t(2 * maximum + 1), 1));
    if (!text)
        return nullptr;
    // The whole buffer as capacity: with exactly 2 x maximum an empty string has no room
    // for its NUL and would come back as none.
    if (!f->CFStringGetCString(string, text, 2 * maximum + 1, kUtf8)) {
        free(text);
        return nullptr;
    }
    return text;
}

// Absent values and other types read as 0, which lets callers pass on what valueFor() returned
// without a test.
int cfNumberToInt(CFNumberRef number)
{
    int value = 0;
    if (hasType(number, &CFFunctions::numberType))
        cf()->CFNumberGetValue(number, kCFNumberSInt32Type, &value);
    return value;
}

int64_t cfNumberToInt64(CFNumberRef number)
{
    int64_t value = 0;
    if (hasType(number, &CFFunctions::numberType))
        cf()->CFNumberGetValue(number, kCFNumberSInt64Type, &value);
    return value;
}

// Reads a property list from a local file. The result is mutable throughout, may be edited by the
// caller and is the caller's to release; on failure a message goes to standard output and null is
// returned.
CFPropertyListRef readPlistFile(const char *path, bool xmlExpected)
{
    const CFFunctions *f = cf();
    if (!f || !path)
        return nullptr;
    CFRef pathString = makeString(path);
    CFRef url(f->CFURLCreateWithFileSystemPath(nullptr, pathString.as<CFStringRef>(), kCFURLPOSIXPathStyle, false));
    CFRef stream(f->CFReadStreamCreateWithFile(nullptr, url.as<CFURLRef>()));
    CFPropertyListRef plist = nullptr;
    CFStringRef error = nullptr;
    const auto streamRef = static_cast<CFReadStreamRef>(const_cast<void *>(stream.get()));
    const bool opened = streamRef && f->CFReadStreamOpen(streamRef);
    // The stream is read and closed only when it opened, and the same flag chooses the wording of
    // the message below.
    if (opened) {
        CFIndex format = xmlExpected ? kCFPropertyListXMLFormat_v1_0 : kCFPropertyListBinaryFormat_v1_0;
        plist = f->CFPropertyListCreateFromStream(nullptr, streamRef, 0, kCFPropertyListMutableContainersAndLeaves, &format, &error);
        f->CFReadStreamClose(streamRef);
    }
    if (!plist) {
        std::unique_ptr<char, decltype(&free)> text(cfStringCopyUtf8(error), &free);
        printf("\nerror: %s", text ? text.get() : opened ? "not a property list" : "the file does not open");
        fflush(stdout);
    }
    f->CFRelease(error);
    return plist;
}

// These tests give false for null and while CoreFoundation is not loaded, so they can be used on
// unchecked values.
bool cfIsString(CFTypeRef object) { return hasType(object, &CFFunctions::stringType); }
bool cfIsNumber(CFTypeRef object) { return hasType(object, &CFFunctions::numberType); }
bool cfIsData(CFTypeRef object) { return hasType(object, &CFFunctions::dataType); }
bool cfIsArray(CFTypeRef object) { return hasType(object, &CFFunctions::arrayType); }
bool cfIsDictionary(CFTypeRef object) { return hasType(object, &CFFunctions::dictionaryType); }

long cfArrayCount(CFArrayRef array)
{
    return cfIsArray(array) ? cf()->CFArrayGetCount(array) : 0;
}

// An index outside the array gives null, and so does an object that is not an array, because its
// count is 0. The value is borrowed from the array.
CFTypeRef cfArrayValueAt(CFArrayRef array, long index)
{
    if (index < 0 || index >= cfArrayCount(array))
        return nullptr;
    return cf()->CFArrayGetValueAtIndex(array, index);
}

// For references that the caller owns, such as the results of receivePlist() and
// listApplicationsFolder(), not for borrowed dictionary or array values.
void cfRelease(CFTypeRef object)
{
    const CFFunctions *f = cf();
    if (f && object)
        f->CFRelease(object);
}

// ==== Records

void freeRemoteApp(remoteApp *app)
{
    if (!app)
        return;
    free(app->identifier);
    free(app->name);
    free(app->displayName);
    free(app->version);
    free(app->path);
    free(app->iconPng);
    // Cleared pointers make a second call harmless. The record itself is not freed, and its
    // numbers, including the icon size, keep their values.
    app->identifier = app->name = app->displayName = app->version = app->path = nullptr;
    app->iconPng = nullptr;
}

void freeRemoteDevice(remoteDevice *device)
{
    if (!device)
        return;
    // Goes through the addresses of the members so that each can be both freed and cleared. A new
    // text member of the record has to be added here.
    for (char **text : {&device->deviceName, &device->deviceClass, &device->deviceColor, &device->activationState,
                        &device->activityUrl, &device->productType, &device->uniqueDeviceId, &device->activityTime,
                        &device->productVersion, &device->serialNumber, &device->firmwareVersion,
                        &device->hardwareModel}) {
        free(*text);
        *text = nullptr;
    }
}

// ==== Commands

int readDeviceInfo(DeviceHandle device, remoteDevice *record, DeviceInfoCallback callback)
{
    // Fills the record in three steps and calls back with 1, 2 and 3 after them, so that quick
    // values can be shown before the slow folder walks end.
    BusyGuard busy;
    if (!busy)
        return ResultBusy;
    if (!record)
        return ResultDeviceFailed;
    {
        // The scope ends this session before the first callback and before the later steps, which
        // open sessions of their own.
        DeviceSession session(device);
        if (session.connect() != ResultOk)
            return ResultDeviceFailed;
        // The texts are stored over the old pointers without freeing them, so the record should
        // arrive empty. They are released with freeRemoteDevice().
        record->deviceName = copyDeviceValue(device, "DeviceName");
        record->deviceClass = copyDeviceValue(device, "DeviceClass");
        record->deviceColor = copyDeviceValue(device, "DeviceColor");
        record->productType = copyDeviceValue(device, "ProductType");
        record->activationState = copyDeviceValue(device, "ActivationState");
        record->activityUrl = copyDeviceValue(device, "ActivityURL");
        record->productVersion = copyDeviceValue(device, "ProductVersion");
        record->serialNumber = copyDeviceValue(device, "SerialNumber");
        record->firmwareVersion = copyDeviceValue(device, "FirmwareVersion");
        record->hardwareModel = copyDeviceValue(device, "HardwareModel");
        record->uniqueDeviceId = copyDeviceValue(device, "UniqueDeviceID");
        record->jailbroken = 0;
        record->activityTime = nullptr;
        // Asks the device to work out its usage; the figures are read after a short pause.
        copyDiskUsageValue(device, "CalculateDiskUsage");
        pause5ms();
        record->totalDiskCapacity = copyDiskUsageValue(device, "TotalDiskCapacity");
        record->appUsage = copyDiskUsageValue(device, "MobileApplicationUsage");
        record->photoUsage = 0;
        record->otherUsage = 0;
        record->available = copyDiskUsageValue(device, "TotalDataAvailable");
    }
    // At this point the jailbreak mark and the photo and other usage are still 0.
    if (callback)
        callback(*record, 1);

    // Takes ownership of the returned array. Null, when the folder could not be reached, counts as
    // no entries and leaves the mark at 0.
    CFRef applications(listApplicationsFolder(device));
    const long count = cfArrayCount(applications.as<CFArrayRef>());
    for (long i = 0; i < count; ++i) {
        if (stringFor(cfArrayValueAt(applications.as<CFArrayRef>(), i), literal("path")).find("Cydia.app")
            != std::string::npos) {
            record->jailbroken = 1;
            break;
        }
    }
    if (callback)
        callback(*record, 2);

    // Without a capacity there is nothing to divide up, so the two walks over the photo folders
    // are skipped.
    if (record->totalDiskCapacity > 0)
        record->photoUsage = saturatingAdd(getDeviceFolderSize(device, "private/var/mobile/Media/DCIM"),
                                           getDeviceFolderSize(device, "private/var/mobile/Media/Photos"));
    // What is left after the known parts: a capacity of 64 with 10 for photos, 20 available and 14
    // for apps leaves 20.
    record->otherUsage = saturatingSub(
        saturatingSub(saturatingSub(record->totalDiskCapacity, record->photoUsage), record->available),
        record->appUsage);
    if (callback)
        callback(*record, 3);
    return ResultOk;
}

// Calls back with 0 for the whole list, with 1 for each app once its icon was tried, and with 2 at
// the end. The array lives only as long as this call, so callbacks have to copy what they want to
// keep.
int browseAppsWithIcons(DeviceHandle device, remoteApp **list, int *count, AppListCallback callback)
{
    BusyGuard busy;
    if (!busy)
        return ResultBusy;
    std::vector<remoteApp> apps;
    if (!browseApps(device, apps)) {
        // The failure is also told through the callback, as an empty list, and both outputs are
        // reset.
        freeAll(apps);
        if (callback)
            callback(0, nullptr, 0);
        if (list)
            *list = nullptr;
        if (count)
            *count = 0;
        return ResultUnavailable;
    }
    const int n = int(apps.size());
    remoteApp *array = toArray(apps);
    if (list)
        *list = array;
    if (count)
        *count = n;
    if (callback)
        callback(0, array, n);

    // A separate session for the springboard service; the one used for the list ended inside
    // browseApps().
    DeviceSession session(device);
    const int socket = session.connectService(kSpringboard);
    bool answering = socket > 0;
    for (int i = 0; i < n; ++i) {
        // Once false it stays false: the remaining apps are still reported, but without icons and
        // without further waiting.
        if (answering)
            answering = copyAppIconPng(socket, array[i]);
        if (callback)
            callback(1, &array[i], i);
        // The record is emptied right after its callback, so its texts and icon are gone by the
        // time of the final call.
        freeRemoteApp(&array[i]);
        pause5ms();
    }
    session.end();
    if (callback)
        callback(2, array, n);
    delete[] array;
    // The array no longer exists, so the caller's pointer is cleared; the count keeps its value.
    if (list)
        *list = nullptr;
    return ResultOk;
}

// Delivers identifiers with disk-usage figures. Unlike browseAppsWithIcons(), it hands the array
// to the caller, who frees the records with freeRemoteApp() and the array with delete[].
int loadAppDiskUsage(DeviceHandle device, remoteApp **list, int *count)
{
    // Reset before the busy test, so the outputs are defined on every return.
    if (list)
        *list = nullptr;
    if (count)
        *count = 0;
    BusyGuard busy;
    if (!busy)
        return ResultBusy;
    {
        // A session of its own for the request to recalculate. Its failure is ignored here; the
        // next session decides whether the device can be reached.
        DeviceSession session(device);
        if (session.connect() == ResultOk)
            copyDiskUsageValue(device, "CalculateDiskUsage");
    }
    DeviceSession session(device);
    const int socket = session.connectService(kInstallProxy);
    if (socket < 1)
        return ResultConnectFailed;
    if (!sendPlist(browseRequest(false).get(), socket))
        return ResultUnavailable;
    std::vector<remoteApp> apps;
    const BrowseOutcome outcome = readBrowseReplies(socket, apps, [](CFTypeRef item, remoteApp &app) {
        app.identifier = copyString(item, literal("CFBundleIdentifier"));
        app.dynamicDiskUsage = cfNumberToInt64(static_cast<CFNumberRef>(valueFor(item, literal("DynamicDiskUsage"))));
        app.staticDiskUsage = cfNumberToInt64(static_cast<CFNumberRef>(valueFor(item, literal("StaticDiskUsage"))));
        // The size shown for the app is the static part; the dynamic part stays in its own member.
        app.appSize = app.staticDiskUsage;
    }, true);
    session.end();
    // A list that broke off is handed over too, although the result is then ResultUnavailable. The
    // caller has to take and free it whatever the result.
    if (outcome.listed) {
        const int n = int(apps.size());
        if (list)
            *list = toArray(apps);
        else
            freeAll(apps);
        if (count)
            *count = n;
    }
    return outcome.complete ? ResultOk : ResultUnavailable;
}

// Checks the package and the free space, uploads the file, then has it installed. The first step
// that fails decides the result.
int installIpa(DeviceHandle device, const char *localPath, ProgressCallback callback, int64_t size)
{
    BusyGuard busy;
    if (!busy)
        return ResultBusy;
    // The package is opened before the device is touched: one that cannot be read leaves
    // the device's copy as it was.
    LocalFile local(localPath ? fopen(localPath, "rbe") : nullptr);
    if (!local)
        return ResultDeviceFailed;
    int64_t available = 0;
    {
        DeviceSession session(device);
        if (session.connect() != ResultOk)
            return ResultDeviceFailed;
        copyDiskUsageValue(device, "CalculateDiskUsage");
        available = copyDiskUsageValue(device, "TotalDataAvailable");
    }
    // An unknown or negative size counts as 0, which lets the space test pass.
    const int64_t needed = size > 0 ? size : 0;
    // Asks for twice the package size: 300 MB needs 600 MB available. The first test keeps the
    // doubling from overflowing.
    if (needed > INT64_MAX / 2 || available < 2 * needed)
        return ResultNoSpace;
    // Drops a cancel left over from an earlier transfer; only one that arrives from here on stops
    // this upload.
    module().transferCancelled.store(false);
    int result = uploadPackage(device, local.get(), callback);
    // The local file is no longer needed and is closed before the install, which may take long.
    local.reset();
    if (result == ResultOk)
        result = installUploadedPackage(device, callback);
    return result;
}

// Returns the device library's own code once the service has started. The function table needs no
// test there, because a socket above 0 is obtained only through it.
int uninstallApp(DeviceHandle device, const char *bundleId)
{
    BusyGuard busy;
    if (!busy)
        return ResultBusy;
    DeviceSession session(device);
    const int socket = session.connectService(kInstallProxy);
    if (socket < 1)
        return ResultConnectFailed;
    CFRef identifier = makeString(bundleId);
    return session.functions()->AMDeviceUninstallApplication(socket, identifier.as<CFStringRef>(), nullptr, nullptr, nullptr);
}

// Takes no busy guard, so that readDeviceInfo() can call it while holding its own. An unreachable
// device or folder gives 0, just like an empty folder.
int64_t getDeviceFolderSize(DeviceHandle device, const char *path)
{
    if (!path || !cf())
        return 0;
    DeviceSession session(device);
    const int socket = session.connectService(kAfc2);
    AfcConnection afc(session.functions(), socket);
    return afc.isOpen() ? afcDirectorySize(afc, path, 0) : 0;
}

// Also works without the guard, for the same caller. Null means that the file service could not be
// reached; a folder that cannot be opened gives an empty array.
CFArrayRef listApplicationsFolder(DeviceHandle device)
{
    if (!cf())
        return nullptr;
    DeviceSession session(device);
    const int socket = session.connectService(kAfc2);
    AfcConnection afc(session.functions(), socket);
    if (!afc.isOpen())
        return nullptr;
    // take() gives up ownership, so the caller releases the array.
    return static_cast<CFArrayRef>(afcReadDirectory(afc, "/Applications").take());
}

// Only sets the flag; the upload notices it after the chunk being written. Once the install step
// has begun it is no longer looked at.
void cancelTransfer()
{
    module().transferCancelled.store(true);
}
