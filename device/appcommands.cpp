// The app commands: the installed-app list with icons, the apps' disk usage, install,
// uninstall.
#include "mobiledevicebridge_p.h"

#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

using namespace bridge;

namespace {

// ---- Apps

CFRef browseRequest(bool userApps)
{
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

// The items of the reply pages, as many as the first page's "Total" announces. Returns
// false when no page with a list came.
using AppFiller = void (*)(CFTypeRef item, remoteApp &app);

struct BrowseOutcome
{
    bool listed = false;
    bool complete = false;   // every announced record arrived, or the service said "Complete"
};

BrowseOutcome readBrowseReplies(int socket, std::vector<remoteApp> &apps, AppFiller fill, bool statusEnds)
{
    BrowseOutcome outcome;
    long total = 0;
    for (;;) {
        CFRef reply = receiveDictionary(socket);
        if (!reply)
            break;
        if (statusEnds && stringFor(reply.get(), literal("Status")) == "Complete") {
            outcome.complete = true;
            break;
        }
        CFTypeRef current = valueFor(reply.get(), literal("CurrentList"));
        if (!hasType(current, &CFFunctions::arrayType))
            break; // the apps read so far are kept
        if (!outcome.listed) {
            outcome.listed = true;
            total = qBound(0L, long(cfNumberToInt(static_cast<CFNumberRef>(valueFor(reply.get(), literal("Total"))))),
                           kMaxAppRecords);
        }
        const CFIndex items = cf()->CFArrayGetCount(static_cast<CFArrayRef>(current));
        for (CFIndex i = 0; i < items && long(apps.size()) < total; ++i) {
            CFTypeRef item = cf()->CFArrayGetValueAtIndex(static_cast<CFArrayRef>(current), i);
            if (!hasType(item, &CFFunctions::dictionaryType))
                continue;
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
    CFTypeRef png = valueFor(reply.get(), literal("pngData"));
    if (!hasType(png, &CFFunctions::dataType))
        return true;
    const CFIndex length = cf()->CFDataGetLength(static_cast<CFDataRef>(png));
    if (length <= 0)
        return true;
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
    void operator()(FILE *file) const { fclose(file); }
};
using LocalFile = std::unique_ptr<FILE, FileCloser>;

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
    const int64_t size = fstat(fileno(local), &info) == 0 ? int64_t(info.st_size) : 0;
    std::vector<unsigned char> chunk(kUploadChunk);
    int result = ResultOk;
    int64_t sent = 0;
    int lastPercent = 0;
    if (!m.transferCancelled.load()) {
        for (;;) {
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
            if (percent != lastPercent) {
                lastPercent = percent;
                if (callback)
                    callback(1, percent);
            }
            if (m.transferCancelled.load())
                break;
        }
    }
    fn->AFCFileRefClose(afc.get(), file);
    if (m.transferCancelled.exchange(false))
        result = ResultDeviceFailed;
    return result;
}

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
        const int percent = qBound(0, cfNumberToInt(static_cast<CFNumberRef>(
                                          valueFor(reply.get(), literal("PercentComplete")))), 100);
        if (callback)
            callback(2, failed ? 0 : percent);
        if (failed)
            return ResultDeviceFailed;
        if (stringFor(reply.get(), literal("Status")) == "Complete")
            return ResultOk;
    }
}

} // namespace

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
    app->identifier = app->name = app->displayName = app->version = app->path = nullptr;
    app->iconPng = nullptr;
}

int browseAppsWithIcons(DeviceHandle device, remoteApp **list, int *count, AppListCallback callback)
{
    BusyGuard busy;
    if (!busy)
        return ResultBusy;
    std::vector<remoteApp> apps;
    if (!browseApps(device, apps)) {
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

    DeviceSession session(device);
    const int socket = session.connectService(kSpringboard);
    bool answering = socket > 0;
    for (int i = 0; i < n; ++i) {
        if (answering)
            answering = copyAppIconPng(socket, array[i]);
        if (callback)
            callback(1, &array[i], i);
        freeRemoteApp(&array[i]);
        pause5ms();
    }
    session.end();
    if (callback)
        callback(2, array, n);
    delete[] array;
    if (list)
        *list = nullptr;
    return ResultOk;
}

int loadAppDiskUsage(DeviceHandle device, remoteApp **list, int *count)
{
    if (list)
        *list = nullptr;
    if (count)
        *count = 0;
    BusyGuard busy;
    if (!busy)
        return ResultBusy;
    {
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
        app.appSize = app.staticDiskUsage;
    }, true);
    session.end();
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
    const int64_t needed = size > 0 ? size : 0;
    if (needed > INT64_MAX / 2 || available < 2 * needed)
        return ResultNoSpace;
    module().transferCancelled.store(false);
    int result = uploadPackage(device, local.get(), callback);
    local.reset();
    if (result == ResultOk)
        result = installUploadedPackage(device, callback);
    return result;
}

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

void cancelTransfer()
{
    module().transferCancelled.store(true);
}

bool isTransferCancelRequested()
{
    return module().transferCancelled.load();
}

void clearTransferCancel()
{
    module().transferCancelled.store(false);
}
