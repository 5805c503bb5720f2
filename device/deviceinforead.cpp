// The device information read: values, disk usage, the jailbreak test and the photo usage
// walked through the file service.
#include "mobiledevicebridge_p.h"

#include <climits>
#include <cstring>

using namespace bridge;

namespace {

// A sum can overflow only when both numbers have the same sign, so the sign of b tells which end
// was passed: INT64_MAX + 1 stays INT64_MAX.
int64_t saturatingAdd(int64_t a, int64_t b)
{
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

// Here the direction is reversed: taking away a negative number can only overflow upwards, so
// INT64_MIN - 1 stays INT64_MIN.
int64_t saturatingSub(int64_t a, int64_t b)
{
    int64_t difference;
    if (__builtin_sub_overflow(a, b, &difference))
        return b < 0 ? INT64_MAX : INT64_MIN;
    return difference;
}

// ---- File-service walks

std::string joinDevicePath(const std::string &folder, const char *name)
{
    // "/Applications" and "A.app" give "/Applications/A.app"; a folder that already ends in a
    // slash gets no second one.
    std::string path = folder;
    if (path.empty() || path.back() != '/')
        path += '/';
    return path + name;
}

// Turns the service's key and value pairs into a dictionary with path and fileType, plus blocks,
// size and linkTarget where reported, all as strings. An entry that cannot be opened gives an
// empty reference, which appendValue then leaves out of the listing.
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
        if (!value)
            continue;
        if (strcmp(key, "st_ifmt") == 0) {
            // Whatever is neither a folder nor a regular file becomes "SYSTEM", links included.
            // This is what keeps the size walk from following them.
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
    // Gives an entry without a reported type one too, so that fileType is there to be compared.
    if (!typed)
        setValue(entry, literal("fileType"), literal("UNKNOWN"));
    return entry;
}

CFRef afcReadDirectory(const AfcConnection &afc, const std::string &folder)
{
    const DeviceFunctions *fn = afc.functions();
    CFRef entries = makeArray();
    AFCDirectoryRef dir = nullptr;
    // A folder that does not open gives an empty array rather than null, so callers can count it
    // straight away.
    if (fn->AFCDirectoryOpen(afc.get(), folder.c_str(), &dir) != 0 || !dir)
        return entries;
    char *name = nullptr;
    while (fn->AFCDirectoryRead(afc.get(), dir, &name) == 0 && name) {
        // Following "." would walk the same folder again and ".." would climb out of it.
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
    // "4096" grows as 4, 40, 409, 4096. "12a" and "-5" give 0, and so does a number too large for
    // 64 bits: it is dropped, not cut to the maximum.
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value))
            return 0;
    }
    return value;
}

// Links are not followed (the device reports them as links, not folders) and the depth is
// bounded: the tree comes from the device.
int64_t afcDirectorySize(const AfcConnection &afc, const std::string &folder, int depth)
{
    // The folder is read to its end and closed before the walk goes deeper, so only one directory
    // is open at a time whatever the depth.
    CFRef entries = afcReadDirectory(afc, folder);
    const CFIndex count = cf()->CFArrayGetCount(entries.as<CFArrayRef>());
    int64_t total = 0;
    for (CFIndex i = 0; i < count; ++i) {
        CFTypeRef entry = cf()->CFArrayGetValueAtIndex(entries.as<CFArrayRef>(), i);
        if (stringFor(entry, literal("fileType")) == "DIR") {
            // At the depth limit the files of a folder are still counted, but its subfolders add
            // nothing.
            if (depth < kMaxWalkDepth)
                total = saturatingAdd(total, afcDirectorySize(afc, stringFor(entry, literal("path")), depth + 1));
        } else {
            // Everything that is not a folder adds its own reported size, links too; the size
            // reported for a folder itself is not added.
            total = saturatingAdd(total, parseSize(stringFor(entry, literal("size"))));
        }
    }
    return total;
}

} // namespace

// Only string values come back; a number or another type gives null. The text is released with
// free. The caller holds a connected session around the call.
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

// A failed read gives 0, the same as a real 0. installIpa has to tell them apart and so calls
// readDiskUsageValue itself.
int64_t copyDiskUsageValue(DeviceHandle device, const char *key)
{
    int64_t value = 0;
    readDiskUsageValue(device, key, &value);
    return value;
}

// The output is written on every path and is 0 on failure, so value must not be null.
bool readDiskUsageValue(DeviceHandle device, const char *key, int64_t *value)
{
    *value = 0;
    const DeviceFunctions *fn = deviceFunctions();
    if (!fn || !device || !cf())
        return false;
    CFRef name = makeString(key);
    if (!name)
        return false;
    CFRef answer(fn->AMDeviceCopyValue(device, literal(kDiskUsageDomain), name.as<CFStringRef>()));
    if (strcmp(key, "CalculateDiskUsage") == 0)
        return true; // a request: the answer is not a size
    if (!cfIsNumber(answer.get()))
        return false;
    *value = cfNumberToInt64(answer.as<CFNumberRef>());
    return true;
}

// Frees the texts but not the record, and sets them to null so that a second call is harmless. A
// text field added to the record has to join the list below.
void freeRemoteDevice(remoteDevice *device)
{
    if (!device)
        return;
    for (char **text :
         {&device->deviceName, &device->deviceClass, &device->deviceColor, &device->activationState,
          &device->activityUrl, &device->productType, &device->uniqueDeviceId, &device->activityTime,
          &device->productVersion, &device->serialNumber, &device->firmwareVersion, &device->hardwareModel}) {
        free(*text);
        *text = nullptr;
    }
}

// Fills the record in three steps and calls back after each, so a receiver can show the quick
// values before the slow folder walks are done. The texts are overwritten without being freed, so
// the record must not own texts on entry.
int readDeviceInfo(DeviceHandle device, remoteDevice *record, DeviceInfoCallback callback)
{
    BusyGuard busy;
    if (!busy)
        return ResultBusy;
    if (!record)
        return ResultDeviceFailed;
    {
        // The scope ends this session before the folder functions below open their own.
        DeviceSession session(device);
        if (session.connect() != ResultOk)
            return ResultDeviceFailed;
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
        // The usage is requested first and the device given a pause, and only then are the figures
        // read.
        copyDiskUsageValue(device, "CalculateDiskUsage");
        pauseForDevice();
        record->totalDiskCapacity = copyDiskUsageValue(device, "TotalDiskCapacity");
        record->appUsage = copyDiskUsageValue(device, "MobileApplicationUsage");
        // Both stay 0 until the last stage, so the first two callbacks carry no photo or other
        // usage yet.
        record->photoUsage = 0;
        record->otherUsage = 0;
        record->available = copyDiskUsageValue(device, "TotalDataAvailable");
    }
    if (callback)
        callback(*record, int(DeviceInfoStage::Values));

    // The null of a service that did not open counts as an empty list, so jailbroken then stays 0,
    // just as when nothing matches.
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
        callback(*record, int(DeviceInfoStage::Jailbreak));

    // Without a known capacity the two walks, one request for each file, are skipped.
    if (record->totalDiskCapacity > 0)
        record->photoUsage = saturatingAdd(getDeviceFolderSize(device, "private/var/mobile/Media/DCIM"),
                                           getDeviceFolderSize(device, "private/var/mobile/Media/Photos"));
    // What is left of the capacity: with 64 GB in all, 10 of photos, 20 free and 14 of apps, 20 GB
    // are other.
    record->otherUsage =
        saturatingSub(saturatingSub(saturatingSub(record->totalDiskCapacity, record->photoUsage), record->available),
                      record->appUsage);
    if (callback)
        callback(*record, int(DeviceInfoStage::Usage));
    return ResultOk;
}

// A failure gives 0, the same as an empty folder.
int64_t getDeviceFolderSize(DeviceHandle device, const char *path)
{
    if (!path || !cf())
        return 0;
    DeviceSession session(device);
    const int socket = session.connectService(kAfc2);
    AfcConnection afc(session.functions(), socket);
    return afc.isOpen() ? afcDirectorySize(afc, path, 0) : 0;
}

// Null means that the service could not be reached; an unreadable folder gives an empty array.
CFArrayRef listApplicationsFolder(DeviceHandle device)
{
    if (!cf())
        return nullptr;
    DeviceSession session(device);
    const int socket = session.connectService(kAfc2);
    AfcConnection afc(session.functions(), socket);
    if (!afc.isOpen())
        return nullptr;
    // take hands the reference to the caller; otherwise the temporary would release the array on
    // return.
    return static_cast<CFArrayRef>(afcReadDirectory(afc, "/Applications").take());
}
