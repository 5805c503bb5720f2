// The app commands: the installed-app list, the apps' disk usage, install, uninstall. The
// icons of the list are fetched in iconreplies.cpp.
#include "mobiledevicebridge_p.h"

#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using namespace bridge;

namespace {

// ---- Apps

CFRef browseRequest(bool userApps)
{
    // Which attributes go in depends on what the caller will read: browseApps takes identifier,
    // names, versions and path, while loadAppDiskUsage takes the identifier and the two usage
    // numbers. An attribute that a filler starts to use has to be added here as well.
    CFRef attributes = makeArray();
    if (userApps) {
        for (CFStringRef name :
             {literal("CFBundleIdentifier"), literal("CFBundleName"), literal("CFBundleDisplayName"),
              literal("CFBundleVersion"), literal("CFBundleShortVersionString"), literal("Path"),
              literal("UIDeviceFamily"), literal("CFBundleSupportedPlatforms"), literal("DTPlatformName"),
              literal("UIFileSharingEnabled"), literal("ApplicationType"), literal("MinimumOSVersion")})
            appendValue(attributes, name);
    } else {
        for (CFStringRef name :
             {literal("CFBundleIdentifier"), literal("DynamicDiskUsage"), literal("StaticDiskUsage")})
            appendValue(attributes, name);
    }
    CFRef options = makeDictionary();
    // The type filter goes only with the list request; the size request is sent without one.
    if (userApps)
        setValue(options, literal("ApplicationType"), literal("User"));
    // The dictionary retains what it is given, so the local references may be released on return
    // while the request keeps its parts.
    setValue(options, literal("ReturnAttributes"), attributes.get());
    CFRef request = makeDictionary();
    setValue(request, literal("Command"), literal("Browse"));
    setValue(request, literal("ClientOptions"), options.get());
    return request;
}

using AppFiller = void (*)(const BrowseEntry &item, remoteApp &app);

// The two flags are independent. A stream that breaks off after the first page gives listed
// without complete, and the records read so far are in apps. A "Complete" that comes before a list
// gives complete without listed.
struct BrowseOutcome
{
    bool listed = false; // a page with a list came
    bool complete = false; // every announced record arrived, or the service said "Complete"
    RemoteAppList apps;
};

// The apps of the reply pages, as many as the first page's "Total" announces.
BrowseOutcome readBrowseReplies(int socket, AppFiller fill, bool statusEnds)
{
    BrowseOutcome outcome;
    // The records are gathered here first because a RemoteAppList has a fixed size and the number
    // that really arrives is known only when the loop has ended.
    std::vector<BrowseEntry> items;
    long total = 0;
    BrowsePage page;
    for (;;) {
        CFRef reply(receivePlist(socket));
        // A reply that is not a dictionary, null included, ends the loop with complete still
        // false.
        if (!browsePageFromPlist(reply.get(), &page))
            break;
        // With statusEnds a "Complete" page ends the reading before its list is looked at, even
        // when fewer records than announced have come. Without it the status is ignored, and the
        // total or a page without a list ends the loop.
        if (statusEnds && page.status == "Complete") {
            outcome.complete = true;
            break;
        }
        if (!page.hasList)
            break; // the apps read so far are kept
        if (!outcome.listed) {
            outcome.listed = true;
            // The total is taken once, from the first page with a list, and clamped because it
            // comes from the device. A missing or negative "Total" becomes 0, which ends the loop
            // after this page as complete with no apps.
            total = qBound(0L, long(page.total), kMaxAppRecords);
        }
        for (BrowseEntry &item : page.items) {
            // With a total of 3 and two pages of two records each, the third record is taken and
            // the fourth is left.
            if (long(items.size()) >= total)
                break;
            // An element that is not a dictionary is skipped and does not count towards the total,
            // so the loop may go on to another page to make up the number.
            if (item.dictionary)
                items.push_back(std::move(item));
        }
        if (long(items.size()) >= total) {
            outcome.complete = true;
            break;
        }
    }
    if (outcome.listed) {
        outcome.apps = RemoteAppList(int(items.size()));
        for (size_t i = 0; i < items.size(); ++i)
            fill(items[i], outcome.apps[int(i)]);
    }
    return outcome;
}

// The copy comes from strdup because freeRemoteApp releases it with free. An absent text becomes
// null, while an empty one becomes an empty copy.
char *copyOf(const std::optional<std::string> &text)
{
    return text ? strdup(text->c_str()) : nullptr;
}

// The user's apps, without icons; false when no page with a list came.
bool browseApps(DeviceHandle device, RemoteAppList *apps)
{
    DeviceSession session(device);
    const int socket = session.connectService(kInstallProxy);
    if (socket < 1)
        return false;
    if (!sendPlist(browseRequest(true).get(), socket))
        return false;
    // The lambda captures nothing, so it converts to the plain function pointer AppFiller. The
    // false at the end means that the status of a page is not looked at.
    BrowseOutcome outcome = readBrowseReplies(
        socket,
        [](const BrowseEntry &item, remoteApp &app) {
            app.identifier = copyOf(item.strings[FieldIdentifier]);
            app.name = copyOf(item.strings[FieldName]);
            app.displayName = copyOf(item.strings[FieldDisplayName]);
            app.version = copyOf(item.strings[FieldShortVersion]);
            // The short version wins and the bundle version is the fallback: "2.1" with "2105"
            // gives "2.1", and "2105" alone gives "2105".
            if (!app.version)
                app.version = copyOf(item.strings[FieldVersion]);
            app.path = copyOf(item.strings[FieldPath]);
        },
        false);
    *apps = std::move(outcome.apps);
    // A partial list counts as success here: listed is returned, not complete.
    return outcome.listed;
}

// ---- Install

struct FileCloser
{
    // unique_ptr calls its deleter only for a pointer that is not null, so the null of a failed
    // fopen does not reach fclose.
    void operator()(FILE *file) const { fclose(file); }
};
using LocalFile = std::unique_ptr<FILE, FileCloser>;

// Returns ResultOk, one of the Result values, or the file service's own nonzero code unchanged.
// The caller keeps ownership of the FILE and clears the cancel flag beforehand.
int uploadPackage(DeviceHandle device, FILE *local, ProgressCallback callback)
{
    Module &m = module();
    DeviceSession session(device);
    const int socket = session.connectService(kAfc2);
    // Declared after the session, so it is destroyed before it.
    AfcConnection afc(session.functions(), socket);
    if (!afc.isOpen())
        return ResultAfcFailed;
    const DeviceFunctions *fn = afc.functions();
    uint64_t file = 0;
    const int opened = fn->AFCFileRefOpen(afc.get(), kUploadTarget, 3, &file);
    if (opened != 0)
        return opened;

    struct stat info
    { };
    // A size of 0 stands for a file that could not be measured as well as an empty one; progress
    // then shows 100 from the first chunk on.
    const int64_t size = fstat(fileno(local), &info) == 0 ? int64_t(info.st_size) : 0;
    std::vector<unsigned char> chunk(kUploadChunk);
    int result = ResultOk;
    int64_t sent = 0;
    int lastPercent = 0;
    // Read by offset, past the stream's own buffer: one system call per chunk.
    const int localFd = fileno(local);
    // pread does not move the descriptor's position, so readAt is the only record of how far the
    // reading has come. If the stream cannot tell its position, the reading starts at 0.
    off_t readAt = ftello(local);
    if (readAt < 0)
        readAt = 0;
    // A cancel that is already set skips the sending but not the close and the clearing of the
    // flag below.
    if (!m.transferCancelled.load()) {
        for (;;) {
            const ssize_t got = pread(localFd, chunk.data(), chunk.size(), readAt);
            // A signal interrupted the call before it read something: the same offset is tried
            // again, so no bytes are lost or sent twice.
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                if (got < 0)
                    result = ResultDeviceFailed; // never install a truncated package
                break;
            }
            readAt += got;
            const int written = fn->AFCFileRefWrite(afc.get(), file, chunk.data(), uint32_t(got));
            if (written != 0) {
                result = written;
                break;
            }
            sent += int64_t(got);
            // The file may have grown since it was measured: never above 100, never / 0.
            const int percent = size > 0 ? int(std::min<int64_t>(100, sent * 100 / size)) : 100;
            // The callback runs only when the whole percent changes. With a size of 1000 and
            // chunks of 4, sent is 4, 8, then 12, and the first call comes at 12 with 1 percent. A
            // percent of 0 is not reported, as lastPercent starts there.
            if (percent != lastPercent) {
                lastPercent = percent;
                if (callback)
                    callback(int(ProgressStage::Uploading), percent);
            }
            // Looked at between chunks, so a cancel takes effect once the chunk being written is
            // through.
            if (m.transferCancelled.load())
                break;
        }
    }
    // The library may send the last bytes only now: a failed close is a failed write.
    const int closed = fn->AFCFileRefClose(afc.get(), file);
    // An earlier read or write error is kept: it says more than the close that follows it.
    if (result == ResultOk && closed != 0)
        result = closed;
    // exchange reads and clears the flag in one step, so this cancel does not carry over to a
    // later transfer. It overrides even a finished upload, which keeps installIpa from going on to
    // the install.
    if (m.transferCancelled.exchange(false))
        result = ResultDeviceFailed;
    return result;
}

// Runs after uploadPackage, whose session has ended by then, and so opens its own. "PackagePath"
// names the package on the device, not the local file.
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
        // Only the presence of "Error" counts, so it does not matter what type its value has.
        const bool failed = containsKey(reply.get(), literal("Error"));
        // A missing or non-numeric "PercentComplete" counts as 0, and the clamp keeps the
        // callback's value within 0 to 100.
        const int percent =
            qBound(0, cfNumberToInt(static_cast<CFNumberRef>(valueFor(reply.get(), literal("PercentComplete")))), 100);
        if (callback)
            callback(int(ProgressStage::Installing), failed ? 0 : percent);
        if (failed)
            return ResultDeviceFailed;
        if (stringFor(reply.get(), literal("Status")) == "Complete")
            return ResultOk;
    }
}

} // namespace

// Frees what the record points to, not the record itself. The pointers are set to null so that a
// second call does nothing; browseAppsWithIcons depends on that, as it frees each app after its
// callback and then resets the whole list.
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

// A negative count gives an empty list. The trailing () value-initialises the records, so pointers
// that a filler leaves alone are null and can be passed to free.
RemoteAppList::RemoteAppList(int count)
    : m_apps(new remoteApp[size_t(std::max(count, 0))]())
    , m_count(std::max(count, 0))
{
}

// The source is left with null and 0, so the array has one owner.
RemoteAppList::RemoteAppList(RemoteAppList &&other) noexcept
    : m_apps(std::exchange(other.m_apps, nullptr))
    , m_count(std::exchange(other.m_count, 0))
{
}

RemoteAppList &RemoteAppList::operator=(RemoteAppList &&other) noexcept
{
    // Without this test a move onto itself would free the very array it is about to take.
    if (this != &other) {
        reset();
        m_apps = std::exchange(other.m_apps, nullptr);
        m_count = std::exchange(other.m_count, 0);
    }
    return *this;
}

// The caller then owns the array: each record's contents go through freeRemoteApp, the array
// itself through delete[].
remoteApp *RemoteAppList::release()
{
    m_count = 0;
    return std::exchange(m_apps, nullptr);
}

// Harmless on a list that was released, moved from or already reset: there are no records to
// visit, and delete[] accepts null.
void RemoteAppList::reset()
{
    for (remoteApp &app : *this)
        freeRemoteApp(&app);
    delete[] m_apps;
    m_apps = nullptr;
    m_count = 0;
}

// The callback gets Listed, then AppIcon for each app reached, then Finished. A failed listing
// gives Listed with null and nothing more; a busy bridge gives no callback at all. What *list
// points to belongs to this function and is gone when it returns.
int browseAppsWithIcons(DeviceHandle device, remoteApp **list, int *count, AppListCallback callback)
{
    BusyGuard busy;
    if (!busy)
        return ResultBusy;
    // Cleared only once the guard is held, so that a refused call cannot wipe out the stop request
    // meant for the listing that is running.
    module().listingStopped.store(false);
    RemoteAppList apps;
    if (!browseApps(device, &apps)) {
        if (callback)
            callback(int(AppListStage::Listed), nullptr, 0);
        if (list)
            *list = nullptr;
        if (count)
            *count = 0;
        return ResultUnavailable;
    }
    const int n = apps.count();
    // Lent, not handed over: apps stays the owner.
    if (list)
        *list = apps.data();
    if (count)
        *count = n;
    if (callback)
        callback(int(AppListStage::Listed), apps.data(), n);

    DeviceSession session(device);
    IconPipeline icons(session.connectService(kSpringboard), apps.data(), n);
    // A stop is seen before the next icon; the apps not reached get no AppIcon call, but Finished
    // still follows with the full count.
    for (int i = 0; i < n && !module().listingStopped.load(); ++i) {
        icons.fetch(i);
        // At this stage the pointer is to one app and the number is its index; at Listed and
        // Finished they are the whole array and its count.
        if (callback)
            callback(int(AppListStage::AppIcon), &apps[i], i);
        // The callback has copied what it keeps: the icon's bytes go at once.
        freeRemoteApp(&apps[i]);
        pauseForDevice();
    }
    session.end();
    // The apps already reported are blank by now; only those a stop left out still have their
    // texts.
    if (callback)
        callback(int(AppListStage::Finished), apps.data(), n);
    apps.reset();
    if (list)
        *list = nullptr;
    return ResultOk;
}

// The list handed out belongs to the caller. A reading that broke off returns ResultUnavailable
// and can still hand over the part that came, so the list has to be freed whatever the result.
int loadAppDiskUsage(DeviceHandle device, remoteApp **list, int *count)
{
    // Cleared before the first return, so that a refused or failed call leaves null and 0.
    if (list)
        *list = nullptr;
    if (count)
        *count = 0;
    BusyGuard busy;
    if (!busy)
        return ResultBusy;
    {
        // Asks the device to work out its usage before the sizes are read. The answer is not used,
        // and a failed connect here does not stop the reading below. The inner scope ends this
        // session before the next begins.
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
    BrowseOutcome outcome = readBrowseReplies(
        socket,
        [](const BrowseEntry &item, remoteApp &app) {
            app.identifier = copyOf(item.strings[FieldIdentifier]);
            app.dynamicDiskUsage = item.numbers[FieldDynamicUsage];
            app.staticDiskUsage = item.numbers[FieldStaticUsage];
            // The app's size is its static part alone: static 80 and dynamic 20 give 80.
            app.appSize = app.staticDiskUsage;
        },
        true);
    session.end();
    if (outcome.listed) {
        // The count is read before release, which sets it to 0.
        if (count)
            *count = outcome.apps.count();
        if (list)
            *list = outcome.apps.release();
    }
    return outcome.complete ? ResultOk : ResultUnavailable;
}

// The order is guard, local file, free space, upload, install, and a failure at one step ends the
// whole.
int installIpa(DeviceHandle device, const char *localPath, ProgressCallback callback, int64_t size, bool *unreached)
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
        // Either failure leaves the package unsent: the device was not reached.
        DeviceSession session(device);
        bool reached = session.connect() == ResultOk;
        if (reached) {
            copyDiskUsageValue(device, "CalculateDiskUsage");
            // A device that gives no free space (it left meanwhile) is not a full one.
            reached = readDiskUsageValue(device, "TotalDataAvailable", &available);
        }
        if (!reached) {
            // Tells this failure from the unreadable package, which returns the same result. It is
            // only ever set to true, so the caller initialises it.
            if (unreached)
                *unreached = true;
            return ResultDeviceFailed;
        }
    }
    // A size that is unknown or negative counts as 0, so the space test then asks for nothing.
    const int64_t needed = size > 0 ? size : 0;
    // Twice the package size has to be free: 300 MB needs 600 MB, so 500 MB gives ResultNoSpace.
    // The first half of the test keeps the doubling from overflowing.
    if (needed > INT64_MAX / 2 || available < 2 * needed)
        return ResultNoSpace;
    // A cancel left over from earlier would otherwise stop this upload before its first chunk.
    module().transferCancelled.store(false);
    int result = uploadPackage(device, local.get(), callback);
    // The install works on the device's copy, so the local file can be closed before it.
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
    // The library's own code is returned as it is. The session and the identifier live until the
    // call has returned.
    return session.functions()->AMDeviceUninstallApplication(socket, identifier.as<CFStringRef>(), nullptr, nullptr,
                                                             nullptr);
}

// Only sets a flag and does not wait: the icon being fetched is still finished and reported.
void stopListing()
{
    module().listingStopped.store(true);
}

// Does not wait either; uploadPackage sees the flag between chunks and clears it on its way out.
void cancelTransfer()
{
    module().transferCancelled.store(true);
}

// Reads without clearing, unlike the end of uploadPackage.
bool isTransferCancelRequested()
{
    return module().transferCancelled.load();
}

void clearTransferCancel()
{
    module().transferCancelled.store(false);
}
