// device-probe [folder] [--wait seconds]
// Loads libiTunesMobileDevice.so and libCoreFoundation.so from the folder (by default the
// one built for real devices), waits for a device and prints its values, its free space,
// its installed apps and whether the whole-system file service is there. Each part it could
// not read says why once. Exit status: 0 when it read the device (if only in part), 1 when the
// libraries do not load, 2 when no device is attached, 3 when it read nothing of the device
// (not paired, no session), 64 for a wrong command line.
#include <CoreFoundation.h>
#include <MobileDevice.h>
#include <socketio.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// Function pointers looked up at run time, so the probe can take its libraries from a folder named
// on the command line. main fills them before anything else uses them.
struct Api
{
// decltype takes the exact signature from the header without needing the function at link time, so
// a changed declaration changes the pointer type with it. Each pointer is null until bind() sets
// it.
#define API(fn) decltype(&::fn) fn = nullptr
    API(AMDeviceNotificationSubscribe);
    API(AMDeviceConnect);
    API(AMDeviceIsPaired);
    API(AMDeviceStartSession);
    API(AMDeviceStopSession);
    API(AMDeviceDisconnect);
    API(AMDeviceRetain);
    API(AMDeviceCopyValue);
    API(AMDeviceStartService);
    API(AFCConnectionOpen);
    API(AFCConnectionClose);
    API(AFCDirectoryOpen);
    API(AFCDirectoryRead);
    API(AFCDirectoryClose);
    API(__CFStringMakeConstantString);
    API(CFStringGetLength);
    API(CFStringGetMaximumSizeForEncoding);
    API(CFStringGetCString);
    API(CFGetTypeID);
    API(CFStringGetTypeID);
    API(CFNumberGetTypeID);
    API(CFNumberGetValue);
    API(CFDictionaryCreateMutable);
    API(CFDictionarySetValue);
    API(CFDictionaryGetValue);
    API(CFArrayCreateMutable);
    API(CFArrayAppendValue);
    API(CFArrayGetCount);
    API(CFArrayGetValueAtIndex);
    API(CFDataCreate);
    API(CFDataGetLength);
    API(CFDataGetBytePtr);
    API(CFPropertyListCreateXMLData);
    API(CFPropertyListCreateFromXMLData);
    API(CFRelease);
#undef API
    // These three are data exported by the library, not functions, so they are kept as pointers to
    // the library's own structures and looked up apart from the macro list.
    const CFDictionaryKeyCallBacks *keyCallBacks = nullptr;
    const CFDictionaryValueCallBacks *valueCallBacks = nullptr;
    const CFArrayCallBacks *arrayCallBacks = nullptr;
};

Api cf;
// Applies to one message, not to a whole exchange: each send and each receive starts a new 15
// second deadline, so a long app list in many replies may take longer in total.
constexpr int ReplyTimeoutMs = 15000;
// A device's replies to the probe: its values and app list, far below this.
constexpr uint32_t MaxMessageBytes = 64u << 20;
constexpr int ExitNothingRead = 3;

// Guards device, which the notification callback writes and main reads while it waits.
std::mutex lock;
std::condition_variable arrived;
AMDeviceRef device = nullptr;

// Called by the device library for its events. It only records the device and wakes main; the slow
// work on the device happens in main, outside this lock.
void onNotification(DeviceNotification *info)
{
    std::lock_guard<std::mutex> guard(lock);
    // The first device wins: if a second one is plugged in during the run, device stays as it is.
    // Other messages, a disconnect among them, do not clear it.
    if (info->message == DEVICE_NOTIFICATION_CONNECTED && !device) {
        device = info->device;
        arrived.notify_all();
    }
}

// Makes the strings used as keys, commands and service names. They are constant strings, so
// callers do not release them.
CFStringRef str(const char *s)
{
    return cf.__CFStringMakeConstantString(s);
}

// Gives an empty string for null, for a value that is not a string and for a failed conversion.
// Callers rely on that to fall back to another key.
std::string text(CFTypeRef value)
{
    if (!value || cf.CFGetTypeID(value) != cf.CFStringGetTypeID())
        return {};
    auto s = static_cast<CFStringRef>(value);
    // The length counts UTF-16 units, not bytes, and the maximum leaves out the terminator, hence
    // the + 1. A name of three Chinese characters needs 9 bytes in UTF-8 and a tenth for the zero.
    const CFIndex size = cf.CFStringGetMaximumSizeForEncoding(cf.CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
    std::vector<char> buffer(size_t(size), '\0');
    return cf.CFStringGetCString(s, buffer.data(), size, kCFStringEncodingUTF8) ? std::string(buffer.data())
                                                                                : std::string();
}

// Gives 0 for null or for a value that is not a number, so a caller that must tell a missing value
// from a real 0 has to test the pointer itself. 64 bits are needed because disk sizes pass the
// 32-bit range.
long long number(CFTypeRef value)
{
    int64_t n = 0;
    if (value && cf.CFGetTypeID(value) == cf.CFNumberGetTypeID())
        cf.CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &n);
    return n;
}

// Tells a missing daemon from a missing device once the wait has run out. The address tried is
// left in where for the message, whatever the result.
bool usbmuxdReachable(std::string &where)
{
    // "UNIX:/tmp/mux" gives the path /tmp/mux, as the five characters of the prefix are skipped.
    // An unset or empty variable keeps the default path.
    const char *env = std::getenv("USBMUXD_SOCKET_ADDRESS");
    std::string path = "/var/run/usbmuxd";
    if (env && std::strncmp(env, "UNIX:", 5) == 0)
        path = env + 5;
    else if (env && *env) {
        where = env;
        return true; // a TCP address: leave it to the library
    }
    where = path;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies at most one byte less than the array holds; with the zeroed structure this keeps the
    // path terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // Connecting is the whole test, nothing is sent. A socket that could not be created counts as
    // not reachable.
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// Sends a property list as XML in one frame. False means that it could not be serialised or that
// the frame was not written in time; the caller keeps ownership of message.
bool sendMessage(int fd, CFTypeRef message)
{
    CFDataRef xml = cf.CFPropertyListCreateXMLData(nullptr, message);
    if (!xml)
        return false;
    const bool ok = socketio::writeFrame(fd, cf.CFDataGetBytePtr(xml), size_t(cf.CFDataGetLength(xml)), MaxMessageBytes,
                                         socketio::Deadline(ReplyTimeoutMs));
    // Only released after the write, because the byte pointer handed to writeFrame points into
    // this object.
    cf.CFRelease(xml);
    return ok;
}

// Returns a property list that the caller must release, or null when no whole frame arrived within
// the deadline and size limit or its bytes do not parse.
CFTypeRef receiveMessage(int fd)
{
    // The whole message by one deadline: a device that trickles it ends like a silent one.
    std::string body;
    if (!socketio::readFrame(fd, &body, MaxMessageBytes, socketio::Deadline(ReplyTimeoutMs)))
        return nullptr;
    CFDataRef data = cf.CFDataCreate(nullptr, reinterpret_cast<const uint8_t *>(body.data()), CFIndex(body.size()));
    CFTypeRef plist = cf.CFPropertyListCreateFromXMLData(nullptr, data, kCFPropertyListImmutable, nullptr);
    cf.CFRelease(data);
    return plist;
}

// Why the last open() failed (empty when it did not), for the line of the part not read.
std::string notOpened;
// Unlike notOpened, which every open() clears, this stays set once any part was refused a session,
// so main can give its pairing hint after all parts have run.
bool sessionFailed = false;

// Connect and session; the pairing was checked once before.
bool open(AMDeviceRef d)
{
    // Cleared first, so that a reason left by an earlier part is not printed for this one.
    notOpened.clear();
    if (int e = cf.AMDeviceConnect(d)) {
        notOpened = "connecting to the device failed (" + std::to_string(e) + ")";
        return false;
    }
    // A refused session leaves the device connected, so callers run close(d) after a failed open()
    // as well.
    if (int e = cf.AMDeviceStartSession(d)) {
        notOpened = "starting a session failed (" + std::to_string(e) + ")";
        sessionFailed = true;
        return false;
    }
    return true;
}

// Says once, for the whole device, why it cannot be read; false then.
bool checkPaired(AMDeviceRef d)
{
    if (int e = cf.AMDeviceConnect(d)) {
        std::printf("Connecting to the device failed (%d).\n", e);
        return false;
    }
    const bool paired = cf.AMDeviceIsPaired(d) == 1;
    // Drops this connection again, since each part that follows makes its own through open().
    cf.AMDeviceDisconnect(d);
    if (!paired)
        std::printf("The device is not paired with this computer: unlock it, run `idevicepair pair` and accept "
                    "\"Trust this computer\" on the device.\n");
    return paired;
}

// Undoes open() and startService() in reverse order: socket, session, connection. A socket of 0
// means there is none to close. The :: is needed because this function hides the system's close().
void close(AMDeviceRef d, int socket = 0)
{
    if (socket > 0)
        ::close(socket);
    cf.AMDeviceStopSession(d);
    cf.AMDeviceDisconnect(d);
}

// The service's socket; 0 when it did not start, with notOpened saying why when there was no session.
int startService(AMDeviceRef d, const char *name)
{
    if (!open(d))
        return 0;
    // The call's result is not looked at: the socket stays 0 unless the library stores one. With
    // notOpened empty, a 0 then tells the caller that the session worked but the service did not
    // start.
    int socket = 0;
    cf.AMDeviceStartService(d, str(name), &socket, nullptr);
    return socket;
}

// Each print* says what it read or why not; true when it read something.
bool printValues(AMDeviceRef d)
{
    static const char *const keys[] = {"DeviceName",      "DeviceClass",   "DeviceColor",    "ProductType",
                                       "ActivationState", "ActivityURL",   "ProductVersion", "SerialNumber",
                                       "FirmwareVersion", "HardwareModel", "UniqueDeviceID"};
    if (!open(d)) {
        std::printf("Device values: not read, %s.\n", notOpened.c_str());
        close(d);
        return false;
    }
    std::printf("Device values:\n");
    for (const char *key : keys) {
        // A null domain asks for the device's general values; the disk figures further down name
        // their own domain.
        CFTypeRef v = cf.AMDeviceCopyValue(d, nullptr, str(key));
        std::printf("  %-16s %s\n", key, v ? text(v).c_str() : "(none)");
        cf.CFRelease(v);
    }
    CFStringRef usage = str("com.apple.disk_usage");
    // Asked for before the three figures are read; its own value is released without being
    // printed.
    cf.CFRelease(cf.AMDeviceCopyValue(d, usage, str("CalculateDiskUsage")));
    std::printf("Disk usage (bytes):\n");
    for (const char *key : {"TotalDiskCapacity", "MobileApplicationUsage", "TotalDataAvailable"}) {
        CFTypeRef v = cf.AMDeviceCopyValue(d, usage, str(key));
        // number() turns a missing value into 0, so the suffix is what separates "0 (none)" from a
        // device that really reports 0.
        std::printf("  %-22s %lld%s\n", key, number(v), v ? "" : " (none)");
        cf.CFRelease(v);
    }
    close(d);
    return true;
}

// Uses two services in turn: the first lists the user apps, the second fetches the icon of the
// first app listed. The result depends on the list alone; a failed icon does not turn it into
// false.
bool printApps(AMDeviceRef d)
{
    const int socket = startService(d, "com.apple.mobile.installation_proxy");
    if (socket <= 0) {
        std::printf("Installed apps: not read, %s.\n",
                    notOpened.empty() ? "the installation service did not start" : notOpened.c_str());
        close(d);
        return false;
    }
    // The callbacks make these containers retain what is put in them, which is why attributes and
    // options can be released as soon as the request holds them.
    CFMutableDictionaryRef request = cf.CFDictionaryCreateMutable(nullptr, 0, cf.keyCallBacks, cf.valueCallBacks);
    CFMutableDictionaryRef options = cf.CFDictionaryCreateMutable(nullptr, 0, cf.keyCallBacks, cf.valueCallBacks);
    CFMutableArrayRef attributes = cf.CFArrayCreateMutable(nullptr, 0, cf.arrayCallBacks);
    for (const char *a :
         {"CFBundleIdentifier", "CFBundleName", "CFBundleDisplayName", "CFBundleShortVersionString", "CFBundleVersion"})
        cf.CFArrayAppendValue(attributes, str(a));
    cf.CFDictionarySetValue(options, str("ApplicationType"), str("User"));
    cf.CFDictionarySetValue(options, str("ReturnAttributes"), attributes);
    cf.CFDictionarySetValue(request, str("Command"), str("Browse"));
    cf.CFDictionarySetValue(request, str("ClientOptions"), options);
    cf.CFRelease(attributes);
    cf.CFRelease(options);
    const bool sent = sendMessage(socket, request);
    cf.CFRelease(request);

    std::vector<std::string> identifiers;
    bool answered = false;
    std::printf("Installed apps:\n");
    // The list comes in batches, one reply each. sent never changes inside, so the loop ends only
    // by a break: on a missing reply, on status "Complete" or on an error. If the request was not
    // sent, it is skipped and 0 apps are printed.
    while (sent) {
        CFTypeRef reply = receiveMessage(socket);
        if (!reply) {
            std::printf("  (the replies stopped before \"Complete\")\n");
            break;
        }
        // Any reply counts, even one without apps, so a device with no user apps still counts as
        // read.
        answered = true;
        auto dict = static_cast<CFDictionaryRef>(reply);
        // list and the entries under it belong to reply, so everything needed from them is copied
        // into std::string before reply is released.
        auto list = static_cast<CFArrayRef>(cf.CFDictionaryGetValue(dict, str("CurrentList")));
        for (CFIndex i = 0; i < cf.CFArrayGetCount(list); ++i) {
            auto app = static_cast<CFDictionaryRef>(cf.CFArrayGetValueAtIndex(list, i));
            // The short version is preferred: an app with "4.5" and build "45" prints 4.5, while
            // one that only has CFBundleVersion "1.0.3" prints that. The name below falls back in
            // the same way.
            std::string version = text(cf.CFDictionaryGetValue(app, str("CFBundleShortVersionString")));
            if (version.empty())
                version = text(cf.CFDictionaryGetValue(app, str("CFBundleVersion")));
            std::string name = text(cf.CFDictionaryGetValue(app, str("CFBundleDisplayName")));
            if (name.empty())
                name = text(cf.CFDictionaryGetValue(app, str("CFBundleName")));
            identifiers.push_back(text(cf.CFDictionaryGetValue(app, str("CFBundleIdentifier"))));
            std::printf("  %-40s %-12s %s\n", identifiers.back().c_str(), version.c_str(), name.c_str());
        }
        // Both are read as copies before the release, as dict is the same object as reply.
        const bool complete = text(cf.CFDictionaryGetValue(dict, str("Status"))) == "Complete";
        const std::string error = text(cf.CFDictionaryGetValue(dict, str("Error")));
        cf.CFRelease(reply);
        if (!error.empty())
            std::printf("  (the device answered: %s)\n", error.c_str());
        if (complete || !error.empty())
            break;
    }
    std::printf("  %zu apps\n", identifiers.size());
    // Ends this session before the icon service starts, because startService() opens a new one.
    close(d, socket);

    // One icon, to see that the icon service takes an XML request.
    if (identifiers.empty())
        return answered;
    const int icons = startService(d, "com.apple.springboardservices");
    if (icons <= 0) {
        std::printf("Icon of %s: not read, %s.\n", identifiers.front().c_str(),
                    notOpened.empty() ? "the icon service did not start" : notOpened.c_str());
        close(d);
        return true;
    }
    CFMutableDictionaryRef iconRequest = cf.CFDictionaryCreateMutable(nullptr, 0, cf.keyCallBacks, cf.valueCallBacks);
    cf.CFDictionarySetValue(iconRequest, str("command"), str("getIconPNGData"));
    cf.CFDictionarySetValue(iconRequest, str("bundleId"), str(identifiers.front().c_str()));
    // Waits for an answer only if the request went out; otherwise a failed send would cost another
    // 15 seconds.
    CFTypeRef iconReply = sendMessage(icons, iconRequest) ? receiveMessage(icons) : nullptr;
    cf.CFRelease(iconRequest);
    // png is borrowed from iconReply, so its length has to be printed before the reply is
    // released.
    auto png = iconReply
        ? static_cast<CFDataRef>(cf.CFDictionaryGetValue(static_cast<CFDictionaryRef>(iconReply), str("pngData")))
        : nullptr;
    std::printf("Icon of %s: %s (%ld bytes)\n", identifiers.front().c_str(), png ? "received" : "none",
                png ? long(cf.CFDataGetLength(png)) : 0L);
    cf.CFRelease(iconReply);
    close(d, icons);
    return true;
}

// True means the device gave an answer, including that the service is not available; only a
// failure to connect or start a session gives false.
bool printFileService(AMDeviceRef d, const char *service, const char *folder)
{
    const int socket = startService(d, service);
    // Both conditions matter: a socket of 0 with no reason in notOpened is a service that did not
    // start, which is handled below as an answer.
    if (socket <= 0 && !notOpened.empty()) {
        std::printf("File service %s: not read, %s.\n", service, notOpened.c_str());
        close(d);
        return false;
    }
    AFCConnectionRef conn = nullptr;
    if (socket <= 0 || cf.AFCConnectionOpen(socket, 0, &conn) != 0) {
        std::printf("File service %s: not available%s\n", service,
                    std::strcmp(service, "com.apple.afc2") == 0 ? " (a stock device: no installs possible)" : "");
        close(d, socket);
        return true; // the device's answer
    }
    AFCDirectoryRef dir = nullptr;
    int entries = 0;
    bool cydia = false;
    // A folder that cannot be opened is not reported apart: the line then shows 0 entries and the
    // function still returns true.
    if (cf.AFCDirectoryOpen(conn, folder, &dir) == 0) {
        char *name = nullptr;
        // The listing ends on an error or on a null name. For ".", "..", "Cydia.app" and
        // "Preferences.app" it counts 2 entries and notes Cydia.
        while (cf.AFCDirectoryRead(conn, dir, &name) == 0 && name) {
            if (std::strcmp(name, ".") && std::strcmp(name, ".."))
                ++entries;
            cydia = cydia || std::strstr(name, "Cydia.app");
        }
        cf.AFCDirectoryClose(conn, dir);
    }
    std::printf("File service %s: %d entries in %s%s\n", service, entries, folder, cydia ? " (Cydia.app present)" : "");
    cf.AFCConnectionClose(conn);
    close(d, socket);
    return true;
}

// Looks up one export and casts it to the type of its slot. The name of a missing one goes to
// stderr, apart from the report on stdout.
template <typename T>
bool bind(void *lib, T &slot, const char *name)
{
    slot = reinterpret_cast<T>(dlsym(lib, name));
    if (!slot)
        std::fprintf(stderr, "missing export: %s\n", name);
    return slot != nullptr;
}

} // namespace

// Runs in a fixed order: load and bind the libraries, subscribe, wait for a device, check the
// pairing once, then read the parts one after another.
int main(int argc, char **argv)
{
    // A device that hangs up while a library writes to it fails that step; the probe goes on.
    std::signal(SIGPIPE, SIG_IGN);
    std::string folder = QUILLON_DEFAULT_DEVICE_FOLDER;
    int waitSeconds = 3;
    for (int i = 1; i < argc; ++i) {
        // "--wait" as the last argument has no number after it, so it falls through to the usage
        // message and status 64. Text that is not a number gives 0 seconds, and of several folders
        // the last one counts.
        if (std::strcmp(argv[i], "--wait") == 0 && i + 1 < argc)
            waitSeconds = std::atoi(argv[++i]);
        else if (argv[i][0] == '-') {
            std::printf("usage: device-probe [folder] [--wait seconds]\n");
            return 64;
        } else
            folder = argv[i];
    }

    const std::string devicePath = folder + "/libiTunesMobileDevice.so";
    const std::string cfPath = folder + "/libCoreFoundation.so";
    void *deviceLib = dlopen(devicePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    // Tried only when the first library loaded, so that dlerror() below speaks of the one that
    // failed.
    void *cfLib = deviceLib ? dlopen(cfPath.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!deviceLib || !cfLib) {
        std::printf("Cannot load the device libraries from %s: %s\n", folder.c_str(), dlerror());
        return 1;
    }
    std::printf("Libraries: %s\n", folder.c_str());

    bool ok = true;
// bind() stands before && ok so that it runs even after a failure; one run then lists every
// missing function instead of only the first.
#define BIND(lib, fn) ok = bind(lib, cf.fn, #fn) && ok
    BIND(deviceLib, AMDeviceNotificationSubscribe);
    BIND(deviceLib, AMDeviceConnect);
    BIND(deviceLib, AMDeviceIsPaired);
    BIND(deviceLib, AMDeviceStartSession);
    BIND(deviceLib, AMDeviceStopSession);
    BIND(deviceLib, AMDeviceDisconnect);
    BIND(deviceLib, AMDeviceRetain);
    BIND(deviceLib, AMDeviceCopyValue);
    BIND(deviceLib, AMDeviceStartService);
    BIND(deviceLib, AFCConnectionOpen);
    BIND(deviceLib, AFCConnectionClose);
    BIND(deviceLib, AFCDirectoryOpen);
    BIND(deviceLib, AFCDirectoryRead);
    BIND(deviceLib, AFCDirectoryClose);
    BIND(cfLib, __CFStringMakeConstantString);
    BIND(cfLib, CFStringGetLength);
    BIND(cfLib, CFStringGetMaximumSizeForEncoding);
    BIND(cfLib, CFStringGetCString);
    BIND(cfLib, CFGetTypeID);
    BIND(cfLib, CFStringGetTypeID);
    BIND(cfLib, CFNumberGetTypeID);
    BIND(cfLib, CFNumberGetValue);
    BIND(cfLib, CFDictionaryCreateMutable);
    BIND(cfLib, CFDictionarySetValue);
    BIND(cfLib, CFDictionaryGetValue);
    BIND(cfLib, CFArrayCreateMutable);
    BIND(cfLib, CFArrayAppendValue);
    BIND(cfLib, CFArrayGetCount);
    BIND(cfLib, CFArrayGetValueAtIndex);
    BIND(cfLib, CFDataCreate);
    BIND(cfLib, CFDataGetLength);
    BIND(cfLib, CFDataGetBytePtr);
    BIND(cfLib, CFPropertyListCreateXMLData);
    BIND(cfLib, CFPropertyListCreateFromXMLData);
    BIND(cfLib, CFRelease);
#undef BIND
    cf.keyCallBacks = static_cast<const CFDictionaryKeyCallBacks *>(dlsym(cfLib, "kCFTypeDictionaryKeyCallBacks"));
    cf.valueCallBacks =
        static_cast<const CFDictionaryValueCallBacks *>(dlsym(cfLib, "kCFTypeDictionaryValueCallBacks"));
    cf.arrayCallBacks = static_cast<const CFArrayCallBacks *>(dlsym(cfLib, "kCFTypeArrayCallBacks"));
    if (!ok || !cf.keyCallBacks || !cf.valueCallBacks || !cf.arrayCallBacks)
        return 1;

    AMDeviceNotificationRef subscription = nullptr;
    // The callback may run on the library's thread from here on, even before the wait below
    // begins.
    if (int e = cf.AMDeviceNotificationSubscribe(onNotification, 0, 0, nullptr, &subscription)) {
        std::printf("Subscribing to device events failed (%d).\n", e);
        return 1;
    }
    AMDeviceRef d;
    {
        std::unique_lock<std::mutex> guard(lock);
        // The predicate is checked before waiting, so a device that arrived earlier is not missed,
        // and a wakeup without a device does not end the wait.
        arrived.wait_for(guard, std::chrono::seconds(waitSeconds), [] { return device != nullptr; });
        // Copied under the lock, which is released at the end of this block so that a later
        // callback is not held up while the device is read.
        d = device;
    }
    if (!d) {
        std::printf("No device is attached (waited %d s).\n", waitSeconds);
        std::string where;
        if (!usbmuxdReachable(where))
            std::printf("usbmuxd is not running (nothing answers at %s): install and start it "
                        "(Debian: apt install usbmuxd; it starts when a device is plugged in).\n",
                        where.c_str());
        return 2;
    }
    cf.AMDeviceRetain(d);
    std::printf("A device is attached.\n");
    bool read = false;
    if (checkPaired(d)) {
        read = printValues(d);
        // The call stands before || read, so each part runs even if an earlier one succeeded; one
        // success is enough for status 0.
        read = printApps(d) || read;
        read = printFileService(d, "com.apple.afc", "/") || read;
        read = printFileService(d, "com.apple.afc2", "/Applications") || read;
        if (sessionFailed)
            std::printf("A session was refused while the device counts as paired: the pairing may have been reset "
                        "on the device (pair again: `idevicepair pair`).\n");
    }
    if (!read)
        std::printf("Nothing could be read from the device.\n");
    // _Exit does not flush stdio buffers, so without this the output could be lost when it goes to
    // a pipe or a file.
    std::fflush(stdout);
    // The libraries stay loaded: usbmuxd's thread may still be delivering events.
    std::_Exit(read ? 0 : ExitNothingRead);
}
