#pragma once

// The one module that calls the two device libraries (the device library and its
// CoreFoundation layer). Plain functions whose state is the DeviceLibrary service's: the
// libraries are loaded at run time from the folders the registry names and every function is
// bound by name.
//
// Ownership: texts returned here are NUL-terminated UTF-8 on the C heap (free with free());
// property lists returned here belong to the caller (release with cfRelease()).

#include "CoreFoundation.h"
#include "MobileDevice.h"

#include <cstdint>

// A device as the device library issues it; stays valid for the life of the process.
typedef AMDeviceRef DeviceHandle;
// Called on a thread of the device library's own with {device, 1 connected | 2 disconnected}.
typedef AMDeviceNotificationCallback NotificationCallback;

enum DeviceResult {
    ResultOk = 0,
    ResultUnavailable = 1,
    ResultAfcFailed = 2,
    ResultConnectFailed = 3,
    ResultNoDictionary = 4,
    ResultSendFailed = 5,
    ResultDeviceFailed = 7,
    ResultBusy = 8,
    ResultNoSpace = 9,
};

// One installed app. Lists are arrays made with new[] (delete[] them); freeRemoteApp frees
// the heap members of one record. RemoteAppList does both.
struct remoteApp
{
    char *identifier;
    char *name;
    char *displayName;
    char *version;
    char *path;
    unsigned char *iconPng;
    int64_t iconSize;
    // 64-bit: an app can take more than 2 GiB.
    int64_t dynamicDiskUsage;
    int64_t staticDiskUsage;
    int64_t appSize;
};
void freeRemoteApp(remoteApp *app);

// Owns a list of app records as the commands hand it out: frees every record's members and
// the array when it goes.
class RemoteAppList
{
public:
    RemoteAppList() = default;
    // `count` zeroed records (an array even for 0).
    explicit RemoteAppList(int count);
    // Takes over `count` records of an array made with new[]; nullptr for none.
    RemoteAppList(remoteApp *apps, int count)
        : m_apps(apps)
        , m_count(apps ? count : 0)
    {
    }
    RemoteAppList(RemoteAppList &&other) noexcept;
    RemoteAppList &operator=(RemoteAppList &&other) noexcept;
    RemoteAppList(const RemoteAppList &) = delete;
    RemoteAppList &operator=(const RemoteAppList &) = delete;
    ~RemoteAppList() { reset(); }

    remoteApp *data() const { return m_apps; }
    int count() const { return m_count; }
    remoteApp &operator[](int index) const { return m_apps[index]; }
    remoteApp *begin() const { return m_apps; }
    remoteApp *end() const { return m_apps + m_count; }

    // Hands the array to a caller that frees it as above; the list is empty afterwards.
    remoteApp *release();
    void reset();

private:
    remoteApp *m_apps = nullptr;
    int m_count = 0;
};

// What the user interface shows about the device. The texts belong to the caller of
// readDeviceInfo, who frees them with freeRemoteDevice after ResultOk.
struct remoteDevice
{
    char *deviceName;
    char *deviceClass;
    unsigned char jailbroken;
    char *deviceColor;
    char *activationState;
    char *activityUrl;
    char *productType;
    char *uniqueDeviceId;
    char *activityTime; // never filled
    char *productVersion;
    char *serialNumber;
    char *firmwareVersion;
    char *hardwareModel;
    int64_t totalDiskCapacity;
    int64_t appUsage;
    int64_t photoUsage;
    int64_t otherUsage;
    int64_t available;
};
void freeRemoteDevice(remoteDevice *device);

// The stages the commands report through their callbacks. The callbacks take them as int, the
// type of the module's C interface; convert at the top of a callback.
enum class AppListStage {
    Listed = 0, // (list, count); (nullptr, 0) = no list
    AppIcon = 1, // (record, index): one app with its icon
    Finished = 2, // (list, count); no receiver here needs it, callers of the interface may
};
enum class ProgressStage {
    Uploading = 1,
    Installing = 2,
};
enum class DeviceInfoStage {
    Values = 1, // values and capacity
    Jailbreak = 2, // the jailbreak test
    Usage = 3, // photo and other usage
};

// The callback copies what it keeps.
typedef void (*AppListCallback)(int stage, void *data, int count);
// Percent 0..100.
typedef void (*ProgressCallback)(int stage, int percent);
// The record's texts stay the caller's: convert what is kept before the callback returns.
typedef void (*DeviceInfoCallback)(remoteDevice device, int stage);
// After each connection to a device: paired 1 when it let a session start, 0 when it refused
// this computer as not paired (never paired, trust refused, or the pairing forgotten). On the
// thread that connected.
typedef void (*PairingCallback)(DeviceHandle device, int paired);

// ---- Loading

// Reads the two InstallDir values (Application Support: the CoreFoundation layer; Mobile
// Device Support: the device library). A value the registry file does not set defaults to
// the library folder built with the program; an empty value, or no library where a value
// points, means "no device support": false, and no message.
bool setupAppleDllPath();
void setDeviceNotificationCallback(NotificationCallback callback);
void setPairingCallback(PairingCallback callback);
// 0 loaded and subscribed; 1 a library (or a function the program calls) is missing;
// 2 the subscription function is missing; 3 the subscription was refused.
int initMobileDevice();
// Cancels the subscription (waiting for a running callback) and makes every later device
// call fail as "not connected". The CoreFoundation layer stays loaded.
void unloadMobileDevice();
// Makes every later device call fail as "not connected", without waiting for anything: a call
// under way ends as it will. The subscription stays until unloadMobileDevice.
void stopDeviceCalls();
// Loads only the CoreFoundation layer (for reading property lists without a device). Before
// setupAppleDllPath it finds the layer's folder the same way, on its own.
bool loadCoreFoundation();

// ---- Connection and values

int connectDevice(DeviceHandle device);
int retainDevice(DeviceHandle device);
char *copyDeviceValue(DeviceHandle device, const char *key);
int64_t copyDiskUsageValue(DeviceHandle device, const char *key);
// The same value, or false when the device gave none (it left, or refused the read).
bool readDiskUsageValue(DeviceHandle device, const char *key, int64_t *value);

// ---- Service messages: 4-byte big-endian length + property list

bool sendPlist(CFPropertyListRef plist, int socket);
// An immutable property list, or nullptr for a short, empty, oversized, cut-off, silent
// or unparsable message.
CFPropertyListRef receivePlist(int socket);
// Silence after which a send or receive gives up (60 s by default).
void setServiceTimeout(int milliseconds);

// ---- CoreFoundation helpers (also used by the package reader)

CFTypeRef dictGetValue(CFDictionaryRef dict, const char *key);
char *dictCopyString(CFDictionaryRef dict, CFStringRef key);
char *dictGetString(CFDictionaryRef dict, const char *key);
char *cfStringCopyUtf8(CFStringRef string);
int cfNumberToInt(CFNumberRef number);
int64_t cfNumberToInt64(CFNumberRef number);
CFPropertyListRef readPlistFile(const char *path, bool xmlExpected);
// An immutable property list (either format) from bytes in memory, or nullptr.
CFPropertyListRef readPlistData(const void *bytes, long length);
bool cfIsString(CFTypeRef object);
bool cfIsNumber(CFTypeRef object);
bool cfIsData(CFTypeRef object);
bool cfIsArray(CFTypeRef object);
bool cfIsDictionary(CFTypeRef object);
long cfArrayCount(CFArrayRef array);
CFTypeRef cfArrayValueAt(CFArrayRef array, long index);
void cfRelease(CFTypeRef object);

// ---- Commands (each guarded by the busy flag: a second caller gets ResultBusy at once)

int readDeviceInfo(DeviceHandle device, remoteDevice *record, DeviceInfoCallback callback);
int browseAppsWithIcons(DeviceHandle device, remoteApp **list, int *count, AppListCallback callback);
// From inside the listing's own callback: no further icon is fetched (the list's receiver has
// gone); the listing still ends with its Finished stage.
void stopListing();
int loadAppDiskUsage(DeviceHandle device, remoteApp **list, int *count);
// A device that cannot be connected at the start (or gives no free space: it left meanwhile)
// fails with ResultDeviceFailed and sets *unreached: nothing of the package was sent.
int installIpa(DeviceHandle device, const char *localPath, ProgressCallback callback, int64_t size,
               bool *unreached = nullptr);
int uninstallApp(DeviceHandle device, const char *bundleId);

int64_t getDeviceFolderSize(DeviceHandle device, const char *path);
CFArrayRef listApplicationsFolder(DeviceHandle device);

// Asks a running upload to stop after its current chunk (any thread).
void cancelTransfer();
// Whether a stop was asked for and no upload has started since; clearTransferCancel forgets
// such a stop, as the start of an upload does.
bool isTransferCancelRequested();
void clearTransferCancel();
