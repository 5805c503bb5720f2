#pragma once

// Shared state and helpers of the device bridge's own files; nothing outside device/ includes
// this. The public interface is mobiledevicebridge.h.

#include "mobiledevicebridge.h"

#include "cfref.h"
#include "uniquefd.h"

#include <QByteArray>
#include <QLibrary>
#include <QMutex>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {

// ---- The function tables, bound by name (the declarations give the types only: nothing
// here links to the libraries). Each function is named once, here.

// X(function)
#define BRIDGE_CF_FUNCTIONS(X)                                                                                         \
    X(__CFStringMakeConstantString)                                                                                    \
    X(CFStringCreateWithCString)                                                                                       \
    X(CFStringGetLength)                                                                                               \
    X(CFStringGetMaximumSizeForEncoding)                                                                               \
    X(CFStringGetCString)                                                                                              \
    X(CFDictionaryCreateMutable)                                                                                       \
    X(CFDictionarySetValue)                                                                                            \
    X(CFDictionaryGetValue)                                                                                            \
    X(CFDictionaryContainsKey)                                                                                         \
    X(CFArrayCreateMutable)                                                                                            \
    X(CFArrayAppendValue)                                                                                              \
    X(CFArrayGetCount)                                                                                                 \
    X(CFArrayGetValueAtIndex)                                                                                          \
    X(CFNumberGetValue)                                                                                                \
    X(CFDataCreate)                                                                                                    \
    X(CFDataGetLength)                                                                                                 \
    X(CFDataGetBytePtr)                                                                                                \
    X(CFDataGetBytes)                                                                                                  \
    X(CFPropertyListCreateXMLData)                                                                                     \
    X(CFPropertyListCreateFromXMLData)                                                                                 \
    X(CFURLCreateWithFileSystemPath)                                                                                   \
    X(CFReadStreamCreateWithFile)                                                                                      \
    X(CFReadStreamOpen)                                                                                                \
    X(CFReadStreamClose)                                                                                               \
    X(CFPropertyListCreateFromStream)                                                                                  \
    X(CFRelease)                                                                                                       \
    X(CFGetTypeID)                                                                                                     \
    X(CFStringGetTypeID)                                                                                               \
    X(CFNumberGetTypeID)                                                                                               \
    X(CFDataGetTypeID)                                                                                                 \
    X(CFArrayGetTypeID)                                                                                                \
    X(CFDictionaryGetTypeID)

// X(data symbol)
#define BRIDGE_CF_DATA(X)                                                                                              \
    X(kCFTypeDictionaryKeyCallBacks)                                                                                   \
    X(kCFTypeDictionaryValueCallBacks)                                                                                 \
    X(kCFTypeArrayCallBacks)

// What a missing device-library function means to the loader.
enum class Need {
    Required, // the program calls it: a library without it counts as missing
    Subscription, // the notification subscription: its own failure code
    Optional, // older libraries lack it
};

// X(function, Need)
#define BRIDGE_DEVICE_FUNCTIONS(X)                                                                                     \
    X(AMDeviceNotificationSubscribe, Subscription)                                                                     \
    X(AMDeviceNotificationUnsubscribe, Optional)                                                                       \
    X(AMDeviceConnect, Required)                                                                                       \
    X(AMDeviceIsPaired, Required)                                                                                      \
    X(AMDeviceStartSession, Required)                                                                                  \
    X(AMDeviceStopSession, Required)                                                                                   \
    X(AMDeviceDisconnect, Required)                                                                                    \
    X(AMDeviceRetain, Required)                                                                                        \
    X(AMDeviceCopyValue, Required)                                                                                     \
    X(AMDeviceStartService, Required)                                                                                  \
    X(AMDeviceUninstallApplication, Required)                                                                          \
    X(AFCConnectionOpen, Required)                                                                                     \
    X(AFCConnectionClose, Required)                                                                                    \
    X(AFCFileRefOpen, Required)                                                                                        \
    X(AFCFileRefWrite, Required)                                                                                       \
    X(AFCFileRefClose, Required)                                                                                       \
    X(AFCDirectoryOpen, Required)                                                                                      \
    X(AFCDirectoryRead, Required)                                                                                      \
    X(AFCDirectoryClose, Required)                                                                                     \
    X(AFCFileInfoOpen, Required)                                                                                       \
    X(AFCKeyValueRead, Required)                                                                                       \
    X(AFCKeyValueClose, Required)

#define BRIDGE_FUNCTION_SLOT(name, ...) decltype(&::name) name = nullptr;

struct CFFunctions
{
    BRIDGE_CF_FUNCTIONS(BRIDGE_FUNCTION_SLOT)
    BRIDGE_CF_DATA(BRIDGE_FUNCTION_SLOT)

    CFTypeID stringType, numberType, dataType, arrayType, dictionaryType;
};

struct DeviceFunctions
{
    BRIDGE_DEVICE_FUNCTIONS(BRIDGE_FUNCTION_SLOT)
};

#undef BRIDGE_FUNCTION_SLOT

// ---- Module state

constexpr CFStringEncoding kUtf8 = kCFStringEncodingUTF8;
constexpr uint32_t kMaxMessageSize = 32u * 1024 * 1024;
constexpr int kDefaultServiceTimeoutMs = 60 * 1000;
// A phone holds a few thousand apps at the very most; their texts are short (an identifier is
// at most 155 bytes, a path a few hundred). Longer is no phone's: the text is dropped.
constexpr long kMaxAppRecords = 10000;
constexpr CFIndex kMaxAppText = 1024;
constexpr int kMaxWalkDepth = 64;
constexpr size_t kUploadChunk = 102400;

inline const char kInstallProxy[] = "com.apple.mobile.installation_proxy";
inline const char kSpringboard[] = "com.apple.springboardservices";
inline const char kAfc2[] = "com.apple.afc2";
inline const char kDiskUsageDomain[] = "com.apple.disk_usage";
inline const char kUploadTarget[] = "/private/var/mobile/Media/VN_IPA.ipa";

struct Module
{
    QMutex lock; // loading and unloading
    QString cfFolder;
    QString deviceFolder;
    // Libraries are never unmapped: a thread of the device library may still be on its way
    // out after the subscription is cancelled.
    std::map<QString, std::unique_ptr<QLibrary>> libraries;
    std::atomic<const CFFunctions *> cf{nullptr};
    std::unique_ptr<CFFunctions> cfTable;
    std::atomic<const DeviceFunctions *> device{nullptr};
    std::vector<std::unique_ptr<DeviceFunctions>> deviceTables; // kept: a running command may hold one
    NotificationCallback callback = nullptr;
    AMDeviceNotificationRef subscription = nullptr;

    std::atomic_flag deviceBusy = ATOMIC_FLAG_INIT;
    std::atomic<bool> transferCancelled{false};
    std::atomic<bool> listingStopped{false};
    std::atomic<PairingCallback> pairingCallback{nullptr};
    std::atomic<int> serviceTimeoutMs{kDefaultServiceTimeoutMs};
};

// The module of the DeviceLibrary service; ends the program when that was not made.
Module &module();

inline const CFFunctions *cf()
{
    return module().cf.load(std::memory_order_acquire);
}

inline const DeviceFunctions *deviceFunctions()
{
    return module().device.load(std::memory_order_acquire);
}

// ---- CoreFoundation wrappers for the bridge's own use

template <size_t N>
CFStringRef literal(const char (&text)[N])
{
    return cf()->__CFStringMakeConstantString(text);
}

// A releasable string for texts that are not literals (bundle identifiers, paths, values):
// constant strings are interned for good.
CFRef makeString(const char *text);
CFRef makeString(const std::string &text);
bool hasType(CFTypeRef object, CFTypeID CFFunctions::*type);
CFRef makeDictionary();
CFRef makeArray();
void setValue(const CFRef &dict, CFTypeRef key, CFTypeRef value);
void appendValue(const CFRef &array, CFTypeRef value);
CFTypeRef valueFor(CFTypeRef dict, CFStringRef key);
bool containsKey(CFTypeRef dict, CFStringRef key);
std::string stringFor(CFTypeRef dict, CFStringRef key);
char *copyString(CFTypeRef dict, CFStringRef key);

// ---- Services

// A reply that is a dictionary, or none.
CFRef receiveDictionary(int socket);
// Appends one message (length word and body) to `frames`; false for an empty or oversized
// body or a list that cannot be written. Several messages go out in one send.
bool appendFrame(const char *body, size_t length, std::string *frames);
bool appendFrame(CFPropertyListRef plist, std::string *frames);
bool sendFrames(int socket, const std::string &frames);

// ---- Icons

// The XML text of the icon request {command: getIconPNGData, bundleId: identifier} as the
// CoreFoundation writer makes it, written directly; empty when the identifier holds anything
// but printable ASCII, whose text is then left to the writer.
std::string iconRequestText(const char *identifier);
// Strict base64 with white space (space, tab, line breaks) between the characters, as XML
// lists carry data; false on anything else.
bool decodeBase64(std::string_view text, QByteArray *out);
// The image of an icon reply exactly as the device's writer lays out {pngData: <data>}; false
// for any other text, which the property-list parse then reads.
bool iconDataOfWrittenReply(const char *text, size_t length, QByteArray *png);

// Icon requests go out ahead of the replies read, so the device answers the next ones while
// this side hands an icon over and pauses, and in batches, one send for several, so the device
// wakes once per batch. Replies come back in request order; each app's icon is still taken,
// handed over and paused after in list order, as one by one.
class IconPipeline
{
public:
    IconPipeline(int socket, remoteApp *apps, int count);

    // Takes the icon of app `index` (called for 0, 1, 2, ... in turn).
    void fetch(int index);

private:
    // Requests asked for beyond the reply being read: topped up to the most when fewer than
    // the least are left.
    static constexpr int kAheadLeast = 4;
    static constexpr int kAheadMost = 12;

    void fill(int upTo);

    const int m_socket;
    remoteApp *const m_apps;
    const int m_count;
    bool m_answering;
    int m_failedAt;
    int m_next = 0;
};

// ---- Browse replies

// The app values the listings take from the installation service's browse replies.
enum BrowseField : size_t {
    FieldIdentifier,
    FieldName,
    FieldDisplayName,
    FieldShortVersion,
    FieldVersion,
    FieldPath,
    FieldDynamicUsage,
    FieldStaticUsage,
    kBrowseFieldCount
};
inline constexpr const char *kBrowseFields[kBrowseFieldCount] = {
    "CFBundleIdentifier", "CFBundleName", "CFBundleDisplayName", "CFBundleShortVersionString",
    "CFBundleVersion",    "Path",         "DynamicDiskUsage",    "StaticDiskUsage"};

// One item of a reply's list: each field's text when it is a string, its value when it is
// an integer (0 otherwise).
struct BrowseEntry
{
    bool dictionary = false; // items of another type are passed over
    std::array<std::optional<std::string>, kBrowseFieldCount> strings;
    std::array<int64_t, kBrowseFieldCount> numbers{};
};

// One reply page: "Status" ("" when not a string), "Total" read as a 32-bit integer (0 when
// not a number) and "CurrentList".
struct BrowsePage
{
    std::string status;
    int total = 0;
    bool hasList = false;
    std::vector<BrowseEntry> items;
};

// The page of a parsed reply; false when it is not a dictionary.
bool browsePageFromPlist(CFTypeRef reply, BrowsePage *page);

// One message's body as it came, and its property-list parse by the CoreFoundation layer: the
// one reader of the device's replies (an icon reply in the writer's own layout is the only one
// taken without it). False when the stream is out of step: cut off, no reply in time, or a length
// too large to read; an empty message is in step (true, an empty body).
bool receiveFrame(int socket, std::string *body);
CFPropertyListRef plistFromFrame(const unsigned char *body, uint32_t length);

// Connect, pair test, session start; the device is never paired here.
int connectWith(const DeviceFunctions *fn, DeviceHandle device);

// The connection sequence: connect, pair test, session; on every exit the service socket is
// closed, then the session stopped and the device disconnected.
class DeviceSession
{
public:
    explicit DeviceSession(DeviceHandle device)
        : m_device(device)
        , m_fn(deviceFunctions())
    {
    }
    ~DeviceSession() { end(); }
    DeviceSession(const DeviceSession &) = delete;
    DeviceSession &operator=(const DeviceSession &) = delete;

    int connect() { return connectWith(m_fn, m_device); }

    // The service's socket, 0 when it did not start.
    template <size_t N>
    int startService(const char (&name)[N])
    {
        if (!m_fn || !m_device)
            return 0;
        m_fn->AMDeviceStartService(m_device, literal(name), m_socket.receive(), nullptr);
        if (m_socket.get() < 0)
            *m_socket.receive() = 0;
        return m_socket.get();
    }

    // Connects and starts the service: its socket, or 0 when either step failed.
    template <size_t N>
    int connectService(const char (&name)[N])
    {
        return connect() == ResultOk ? startService(name) : 0;
    }

    void end();

    const DeviceFunctions *functions() const { return m_fn; }

private:
    DeviceHandle m_device;
    const DeviceFunctions *m_fn;
    UniqueFd m_socket;
    bool m_ended = false;
};

// One file-service connection over a started afc2 service; closed on destruction.
class AfcConnection
{
public:
    AfcConnection(const DeviceFunctions *fn, int socket);
    ~AfcConnection();
    AfcConnection(const AfcConnection &) = delete;
    AfcConnection &operator=(const AfcConnection &) = delete;

    bool isOpen() const { return m_connection != nullptr; }
    AFCConnectionRef get() const { return m_connection; }
    const DeviceFunctions *functions() const { return m_fn; }

private:
    const DeviceFunctions *m_fn;
    AFCConnectionRef m_connection = nullptr;
};

// Test-and-set of the busy flag; cleared when the command ends.
class BusyGuard
{
public:
    BusyGuard()
        : m_acquired(!module().deviceBusy.test_and_set(std::memory_order_acquire))
    {
    }
    ~BusyGuard()
    {
        if (m_acquired)
            module().deviceBusy.clear(std::memory_order_release);
    }
    BusyGuard(const BusyGuard &) = delete;
    BusyGuard &operator=(const BusyGuard &) = delete;
    explicit operator bool() const { return m_acquired; }

private:
    bool m_acquired;
};

// Gives the device a moment: after asking it to recalculate its disk usage, before the values
// are read, and after each icon of the list, so a long listing never keeps its services busy
// without a break.
void pauseForDevice();

} // namespace bridge
