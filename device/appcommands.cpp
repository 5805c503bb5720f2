// The app commands: the installed-app list with icons, the apps' disk usage, install,
// uninstall.
#include "mobiledevicebridge_p.h"

#include <QtGlobal>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUILLON_HAVE_AVX2_DECODE 1
#endif
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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
using AppFiller = void (*)(const BrowseEntry &item, remoteApp &app);

struct BrowseOutcome
{
    bool listed = false;
    bool complete = false;   // every announced record arrived, or the service said "Complete"
};

BrowseOutcome readBrowseReplies(int socket, std::vector<remoteApp> &apps, AppFiller fill, bool statusEnds)
{
    BrowseOutcome outcome;
    long total = 0;
    BrowsePage page;
    for (;;) {
        std::unique_ptr<unsigned char[]> body;
        uint32_t length = 0;
        if (!receiveFrame(socket, &body, &length))
            break;
        // The usual page is read from its text; any other form goes through the full parse.
        if (!browsePageFromText(reinterpret_cast<const char *>(body.get()), length, &page)) {
            CFRef reply(plistFromFrame(body.get(), length));
            if (!browsePageFromPlist(reply.get(), &page))
                break;
        }
        if (statusEnds && page.status == "Complete") {
            outcome.complete = true;
            break;
        }
        if (!page.hasList)
            break; // the apps read so far are kept
        if (!outcome.listed) {
            outcome.listed = true;
            total = qBound(0L, long(page.total), kMaxAppRecords);
        }
        for (const BrowseEntry &item : page.items) {
            if (long(apps.size()) >= total)
                break;
            if (!item.dictionary)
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

char *copyOf(const std::optional<std::string> &text)
{
    return text ? strdup(text->c_str()) : nullptr;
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
    const BrowseOutcome outcome = readBrowseReplies(socket, apps, [](const BrowseEntry &item, remoteApp &app) {
        app.identifier = copyOf(item.strings[FieldIdentifier]);
        app.name = copyOf(item.strings[FieldName]);
        app.displayName = copyOf(item.strings[FieldDisplayName]);
        app.version = copyOf(item.strings[FieldShortVersion]);
        if (!app.version)
            app.version = copyOf(item.strings[FieldVersion]);
        app.path = copyOf(item.strings[FieldPath]);
    }, false);
    return outcome.listed;
}

} // namespace

namespace {

#ifdef QUILLON_HAVE_AVX2_DECODE
// 32 characters of the base64 alphabet to 24 bytes (32 bytes are stored, the last 8 are
// scratch); false, with nothing stored, when any other character is among them.
__attribute__((target("avx2"))) bool decodeBlock32Avx2(const char *in, char *out)
{
    const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
    const __m256i mask2f = _mm256_set1_epi8(0x2f);
    // Which characters are outside the alphabet, found from their two halves.
    const __m256i lowLookup = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1a,
                                               0x1b, 0x1b, 0x1b, 0x1a, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                               0x11, 0x11, 0x13, 0x1a, 0x1b, 0x1b, 0x1b, 0x1a);
    const __m256i highLookup = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                                0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                                0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    // What each range of the alphabet adds to reach its 6-bit value.
    const __m256i shiftLookup = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                                                 -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(text, 4), mask2f);
    const __m256i low = _mm256_and_si256(text, mask2f);
    if (!_mm256_testz_si256(_mm256_shuffle_epi8(lowLookup, low), _mm256_shuffle_epi8(highLookup, high)))
        return false;
    const __m256i slash = _mm256_cmpeq_epi8(text, mask2f);
    const __m256i values = _mm256_add_epi8(text, _mm256_shuffle_epi8(shiftLookup, _mm256_add_epi8(slash, high)));
    // Four 6-bit values to three bytes in each 32-bit lane, then the 24 bytes together.
    const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    const __m256i lanes = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    const __m256i bytes = _mm256_shuffle_epi8(lanes, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1,
                                                                      -1, 2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1,
                                                                      -1, -1));
    const __m256i packed = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), packed);
    return true;
}

bool decodeBlock32(const char *in, char *out)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 && decodeBlock32Avx2(in, out);
}
#else
// Other processors take the character-by-character path.
bool decodeBlock32(const char *, char *)
{
    return false;
}
#endif

} // namespace

// Strict base64 with white space between the characters, as XML lists carry data (the last
// group padded with '='); false on anything else.
bool bridge::decodeBase64(const char *from, const char *to, QByteArray *out, bool vectorised)
{
    static const auto table = [] {
        std::array<signed char, 256> t{};
        t.fill(-1);
        const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            t[uchar(alphabet[i])] = static_cast<signed char>(i);
        for (char c : {' ', '\n', '\r', '\t'})
            t[uchar(c)] = -2;
        return t;
    }();
    // Room for the block step's whole-register store past its 24 bytes.
    QByteArray result(qsizetype((to - from) / 4 * 3 + 3 + 8), Qt::Uninitialized);
    char *o = result.data();
    uint32_t bits = 0;
    int count = 0;
    int padding = 0;
    for (const char *c = from; c < to; ++c) {
        // Runs of 32 characters without white space, then whole groups of four between line
        // breaks, each in one step.
        if (vectorised) {
            while (count == 0 && !padding && to - c >= 32 && decodeBlock32(c, o)) {
                c += 32;
                o += 24;
            }
        }
        while (count == 0 && !padding && to - c >= 4) {
            const signed char a = table[uchar(c[0])], b = table[uchar(c[1])], d = table[uchar(c[2])],
                              e = table[uchar(c[3])];
            if ((a | b | d | e) < 0)
                break;
            const uint32_t group = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(d) << 6 | uint32_t(e);
            *o++ = char(group >> 16);
            *o++ = char(group >> 8);
            *o++ = char(group);
            c += 4;
        }
        if (c == to)
            break;
        const signed char v = table[uchar(*c)];
        if (v == -2)
            continue;
        if (*c == '=') {
            ++padding;
            continue;
        }
        if (v < 0 || padding)
            return false;
        bits = bits << 6 | uint32_t(v);
        if (++count == 4) {
            *o++ = char(bits >> 16);
            *o++ = char(bits >> 8);
            *o++ = char(bits);
            bits = 0;
            count = 0;
        }
    }
    // A last group without its padding is left to the full parse, which reads it otherwise.
    if (count == 1 || padding > 2 || (count && count + padding != 4) || (padding && !count))
        return false;
    if (count == 2) {
        *o++ = char(bits >> 4);
    } else if (count == 3) {
        *o++ = char(bits >> 10);
        *o++ = char(bits >> 2);
    }
    result.truncate(o - result.constData());
    *out = std::move(result);
    return true;
}

// The usual icon reply holds nothing but the image: its bytes are taken straight from the
// text. Anything else (binary lists, more keys, odd spacing of the tags, bad base64) is left
// to the full parse.
bool bridge::iconDataOfPlainReply(const char *text, size_t length, QByteArray *png)
{
    const char *at = plainPlistContent(text, length);
    if (!at)
        return false;
    const char *const end = text + length;
    auto skipSpace = [&] {
        while (at < end && (*at == ' ' || *at == '\n' || *at == '\t'))
            ++at;
    };
    auto take = [&](const char *literal) {
        const size_t n = strlen(literal);
        if (size_t(end - at) < n || memcmp(at, literal, n) != 0)
            return false;
        at += n;
        return true;
    };
    skipSpace();
    if (!take("<dict>"))
        return false;
    skipSpace();
    if (!take("<key>pngData</key>"))
        return false;
    skipSpace();
    if (!take("<data>"))
        return false;
    const char *dataEnd = static_cast<const char *>(memchr(at, '<', size_t(end - at)));
    if (!dataEnd)
        return false;
    const char *const data = at;
    at = dataEnd;
    if (!take("</data>"))
        return false;
    skipSpace();
    if (!take("</dict>"))
        return false;
    return plainPlistClosed(at, end) && decodeBase64(data, dataEnd, png);
}

namespace {

// Appends the icon request of `app` to `frames`; false when it cannot be written.
bool appendIconRequest(const remoteApp &app, std::string *frames)
{
    const std::string text = iconRequestText(app.identifier);
    if (!text.empty())
        return appendFrame(text.data(), text.size(), frames);
    CFRef request = makeDictionary();
    CFRef bundleId = makeString(app.identifier);
    setValue(request, literal("command"), literal("getIconPNGData"));
    setValue(request, literal("bundleId"), bundleId.get());
    return appendFrame(request.get(), frames);
}

} // namespace

std::string bridge::iconRequestText(const char *identifier)
{
    if (!identifier || !*identifier)
        return {};
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                       "<plist version=\"1.0\">\n"
                       "<dict>\n"
                       "\t<key>command</key>\n"
                       "\t<string>getIconPNGData</string>\n"
                       "\t<key>bundleId</key>\n"
                       "\t<string>";
    for (const char *c = identifier; *c; ++c) {
        switch (*c) {
        case '&':
            text += "&amp;";
            break;
        case '<':
            text += "&lt;";
            break;
        case '>':
            text += "&gt;";
            break;
        default:
            if (*c < 0x20 || *c > 0x7e)
                return {};
            text += *c;
        }
    }
    text += "</string>\n"
            "</dict>\n"
            "</plist>\n";
    return text;
}

namespace {

// Reads the reply to the icon request of `app`. False when the springboard did not answer:
// the stream is out of step and the remaining requests would each wait for the full time-out.
bool receiveIconReply(int socket, remoteApp &app)
{
    std::unique_ptr<unsigned char[]> body;
    uint32_t bodyLength = 0;
    if (!receiveFrame(socket, &body, &bodyLength))
        return false;
    QByteArray direct;
    if (iconDataOfPlainReply(reinterpret_cast<const char *>(body.get()), bodyLength, &direct)) {
        if (direct.isEmpty())
            return true;
        auto *bytes = static_cast<unsigned char *>(malloc(size_t(direct.size())));
        if (!bytes)
            return true;
        memcpy(bytes, direct.constData(), size_t(direct.size()));
        app.iconPng = bytes;
        app.iconSize = direct.size();
        return true;
    }
    CFRef reply(plistFromFrame(body.get(), bodyLength));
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

// Icon requests go out ahead of the replies read, so the device answers the next ones while
// this side hands an icon over and pauses, and in batches, one send for several, so the device
// wakes once per batch. Replies come back in request order; each app's icon is still taken,
// handed over and paused after in list order, as one by one.
class IconPipeline
{
public:
    IconPipeline(int socket, remoteApp *apps, int count)
        : m_socket(socket), m_apps(apps), m_count(count), m_answering(socket > 0), m_failedAt(count)
    {
    }

    // Takes the icon of app `index` (called for 0, 1, 2, ... in turn).
    void fetch(int index)
    {
        if (m_next <= index)
            fill(index + kAheadMost);
        if (!m_answering)
            return;
        if (index >= m_failedAt) {
            // The request of this app could not be sent: nothing is asked for any more.
            m_answering = false;
            return;
        }
        if (m_apps[index].identifier)
            m_answering = receiveIconReply(m_socket, m_apps[index]);
        if (m_next - (index + 1) < kAheadLeast)
            fill(index + 1 + kAheadMost);
    }

private:
    // Requests asked for beyond the reply being read: topped up to the most when fewer than
    // the least are left.
    static constexpr int kAheadLeast = 4;
    static constexpr int kAheadMost = 12;

    void fill(int upTo)
    {
        upTo = std::min(upTo, m_count);
        if (!m_answering)
            return;
        const int first = m_next;
        int unwritable = m_failedAt;
        std::string frames;
        for (; m_next < upTo && m_next < m_failedAt; ++m_next) {
            if (m_apps[m_next].identifier && !appendIconRequest(m_apps[m_next], &frames)) {
                unwritable = m_next++;
                break;
            }
        }
        // The requests before one that cannot be written still go out.
        if (!frames.empty() && !sendFrames(m_socket, frames))
            m_failedAt = first;
        else
            m_failedAt = std::min(m_failedAt, unwritable);
    }

    const int m_socket;
    remoteApp *const m_apps;
    const int m_count;
    bool m_answering;
    int m_failedAt;
    int m_next = 0;
};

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
    // Read by offset, past the stream's own buffer: one system call per chunk.
    const int localFd = fileno(local);
    off_t readAt = ftello(local);
    if (readAt < 0)
        readAt = 0;
    if (!m.transferCancelled.load()) {
        for (;;) {
            const ssize_t got = pread(localFd, chunk.data(), chunk.size(), readAt);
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
    IconPipeline icons(session.connectService(kSpringboard), array, n);
    for (int i = 0; i < n; ++i) {
        icons.fetch(i);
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
    const BrowseOutcome outcome = readBrowseReplies(socket, apps, [](const BrowseEntry &item, remoteApp &app) {
        app.identifier = copyOf(item.strings[FieldIdentifier]);
        app.dynamicDiskUsage = item.numbers[FieldDynamicUsage];
        app.staticDiskUsage = item.numbers[FieldStaticUsage];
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
