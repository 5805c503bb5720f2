// The simulated device library as the program meets it: loaded by path, devices announced
// on its own thread, lockdown values as CF objects, services speaking the framed
// property-list protocol on socket pairs, the file service, install and uninstall, and
// every fault it can inject.
#include <CoreFoundation.h>
#include <MobileDevice.h>
#include <plist/plist.h>

#include "ipabuilder.h"
#include "plistfixture.h"
#include "testenv.h"

#include "simdevice.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QLibrary>
#include <QTemporaryDir>
#include <QtTest>

#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

namespace {

// The library's calls, resolved by name from the file the program would load.
struct Library
{
    // The SimDevice_ calls are the test's own controls: they attach devices, inject faults and
    // read back what the device saw. The AMDevice and AFC calls further down are the interface
    // under test.
    SimDevice_AttachFn attach = nullptr;
    SimDevice_DetachFn detach = nullptr;
    SimDevice_ReattachFn reattach = nullptr;
    SimDevice_DetachAllFn detachAll = nullptr;
    SimDevice_HandleFn handle = nullptr;
    SimDevice_SetFaultFn setFault = nullptr;
    SimDevice_ClearFaultsFn clearFaults = nullptr;
    SimDevice_ReleaseFn release = nullptr;
    SimDevice_SetValueFn setValue = nullptr;
    SimDevice_SetInstallRepliesFn setInstallReplies = nullptr;
    SimDevice_CopyRequestLogFn copyRequestLog = nullptr;
    SimDevice_ClearRequestLogFn clearRequestLog = nullptr;
    SimDevice_CopyAppListFn copyAppList = nullptr;
    SimDevice_ReadFileFn readFile = nullptr;
    SimDevice_WaitIdleFn waitIdle = nullptr;
    SimDevice_LastErrorFn lastError = nullptr;
    SimDevice_FreeFn free = nullptr;
    // clang-format off
#define SIM_CALL(name) decltype(&::name) name = nullptr;
    // Each use declares a null pointer with the type of the header's declaration. decltype does
    // not evaluate its operand, so the test needs no link against the library.
    SIM_CALL(AMDeviceNotificationSubscribe) SIM_CALL(AMDeviceNotificationUnsubscribe) SIM_CALL(AMDeviceConnect)
    SIM_CALL(AMDeviceIsPaired) SIM_CALL(AMDeviceStartSession) SIM_CALL(AMDeviceStopSession)
    SIM_CALL(AMDeviceDisconnect) SIM_CALL(AMDeviceRetain) SIM_CALL(AMDeviceCopyValue) SIM_CALL(AMDeviceStartService)
    SIM_CALL(AMDeviceUninstallApplication) SIM_CALL(AFCConnectionOpen) SIM_CALL(AFCConnectionClose)
    SIM_CALL(AFCFileRefOpen) SIM_CALL(AFCFileRefWrite) SIM_CALL(AFCFileRefClose) SIM_CALL(AFCDirectoryOpen)
    SIM_CALL(AFCDirectoryRead) SIM_CALL(AFCDirectoryClose) SIM_CALL(AFCFileInfoOpen) SIM_CALL(AFCKeyValueRead)
    SIM_CALL(AFCKeyValueClose)
#undef SIM_CALL
    // clang-format on
};
// Filled once by initTestCase(), which checks each pointer. The helpers below call through it
// without checking again.
Library sim;

// The CF calls, resolved from the CF library the program loads by path (this test does
// not link it, so that the device library's own dependency is what loads it first).
struct CoreFoundationCalls
{
    // clang-format off
#define CF_CALL(name) decltype(&::name) name = nullptr;
    CF_CALL(CFGetTypeID) CF_CALL(CFNumberGetTypeID) CF_CALL(CFNumberGetValue) CF_CALL(CFRelease)
    CF_CALL(CFStringGetCString) CF_CALL(CFStringGetLength) CF_CALL(CFStringGetMaximumSizeForEncoding)
    CF_CALL(CFStringGetTypeID) CF_CALL(__CFStringMakeConstantString)
#undef CF_CALL
    // clang-format on
};
CoreFoundationCalls cfl;

// Full names, as AMDeviceStartService takes them and the request log reports them. setFault() is
// given the short forms instead, such as "installation_proxy" and "afc2".
constexpr const char *kInstallProxy = "com.apple.mobile.installation_proxy";
constexpr const char *kSpringboard = "com.apple.springboardservices";
constexpr const char *kAfc2 = "com.apple.afc2";

QString libraryPath(const char *folder, const char *file)
{
    return TestEnv::platformDir() + "/" + folder + "/" + file;
}

QString scenarioPath(const char *name)
{
    return TestEnv::sourceDir() + "/platform/simdevice/scenarios/" + name;
}

// A text the library allocated, parsed and freed.
QVariant takePlist(char *xml)
{
    // The QByteArray copies the text, so the value does not depend on the memory freed on the next
    // line. A null text gives an invalid value, which the callers' toList() turns into an empty
    // list.
    const QVariant value = xml ? readPlist(QByteArray(xml)) : QVariant();
    // The text goes back through the library's own free call, since the library allocated it.
    sim.free(xml);
    return value;
}

// Entries are maps. A message to a service carries "Service" and "Request"; a direct call carries
// "Call" and "Argument", and a lockdown read its "Domain" as well.
QVariantList requestLog(int id)
{
    return takePlist(sim.copyRequestLog(id)).toList();
}

// The messages one service received, in log order and without the rest of the entry, so a test can
// compare them with what it sent.
QVariantList serviceRequests(int id, const QString &service)
{
    QVariantList requests;
    for (const QVariant &entry : requestLog(id)) {
        if (entry.toMap().value("Service") == service)
            requests.append(entry.toMap().value("Request"));
    }
    return requests;
}

// An empty map means the app is not listed, which is how the tests check that nothing was
// installed or that an app was removed.
QVariantMap findApp(int id, const QString &bundleId)
{
    for (const QVariant &app : takePlist(sim.copyAppList(id)).toList()) {
        if (app.toMap().value("CFBundleIdentifier") == bundleId)
            return app.toMap();
    }
    return {};
}

// Checks the type first, so a value of another type makes the caller's comparison fail with a
// readable text instead of being passed to the string calls.
QByteArray utf8Of(CFTypeRef value)
{
    if (cfl.CFGetTypeID(value) != cfl.CFStringGetTypeID())
        return "<not a string>";
    // The length counts UTF-16 units, not bytes: "张三的 iPhone" has 10 units but takes 16 bytes in
    // UTF-8. Hence the size is asked for by encoding, with one byte more for the closing zero.
    const CFIndex max =
        cfl.CFStringGetMaximumSizeForEncoding(cfl.CFStringGetLength(CFStringRef(value)), kCFStringEncodingUTF8);
    QByteArray buffer(int(max + 1), '\0');
    cfl.CFStringGetCString(CFStringRef(value), buffer.data(), max + 1, kCFStringEncodingUTF8);
    // Building from the plain pointer stops at the first zero and drops the unused end of the
    // buffer.
    return QByteArray(buffer.constData());
}

// The function behind CFSTR. Constant strings are not owned by the caller, so no test releases
// them, unlike the results of AMDeviceCopyValue.
CFStringRef cf(const char *text)
{
    return cfl.__CFStringMakeConstantString(text);
}

// --- the framed protocol, from the program's side ---------------------------------------

bool sendMessage(int fd, const QVariantMap &message)
{
    const QByteArray body = makePlist(message, false);
    QByteArray frame(4, '\0');
    // The length word is big-endian and counts the body only, not its own four bytes.
    qToBigEndian<quint32>(quint32(body.size()), frame.data());
    frame += body;
    // MSG_NOSIGNAL turns a closed connection into a false result instead of a SIGPIPE that would
    // end the test program. A partial send counts as failure too.
    return ::send(fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL) == frame.size();
}

// The outcome of reading one frame. The kind starts as Closed, so every early return of
// readFrame() that sets nothing else reports a connection that ended.
struct Frame
{
    enum Kind {
        Message,
        Closed,
        TimedOut,
        Empty,
        NotPlist
    } kind = Closed;
    quint32 length = 0;
    QByteArray body;
    QVariantMap message;
    int firstReadBytes = 0; // what the first receive of the length word delivered
};

// Collects exactly the given number of bytes over as many receives as that takes. The timeout
// applies to each wait, not to the whole read. Timeout, error and end of stream all return false.
// When asked, it also reports the size of the first receive, which shows whether the sender split
// the data.
bool readExactly(int fd, char *buffer, int length, int timeoutMs, int *first = nullptr)
{
    int done = 0;
    while (done < length) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        const ssize_t n = ::recv(fd, buffer + done, size_t(length - done), 0);
        if (n <= 0)
            return false;
        if (first && done == 0)
            *first = int(n);
        done += int(n);
    }
    return true;
}

Frame readFrame(int fd, int timeoutMs = 5000)
{
    Frame frame;
    char word[4];
    pollfd p{fd, POLLIN, 0};
    // Only silence before the first byte of a frame counts as TimedOut. A closed connection also
    // wakes poll, and the read below then finds the end and leaves the kind at Closed. A stall
    // inside a frame comes out as Closed as well.
    if (::poll(&p, 1, timeoutMs) == 0) {
        frame.kind = Frame::TimedOut;
        return frame;
    }
    if (!readExactly(fd, word, 4, timeoutMs, &frame.firstReadBytes))
        return frame;
    frame.length = qFromBigEndian<quint32>(word);
    if (frame.length == 0) {
        frame.kind = Frame::Empty;
        return frame;
    }
    // The bound is 67108864 bytes. It is checked before the buffer is allocated, so the 0xFFFFFFF0
    // of the oversized fault never becomes an allocation, and the conversions to int below stay
    // positive.
    if (frame.length > (64u << 20))
        return frame; // Closed: nobody reads that much
    frame.body.resize(int(frame.length));
    if (!readExactly(fd, frame.body.data(), int(frame.length), timeoutMs))
        return frame;
    const QVariant value = readPlist(frame.body);
    // A property list whose root is not a dictionary counts as NotPlist too, and toMap() then
    // leaves the message empty.
    frame.kind = value.typeId() == QMetaType::QVariantMap ? Frame::Message : Frame::NotPlist;
    frame.message = value.toMap();
    return frame;
}

// Replies until "Complete", an "Error" or the end of the connection.
QList<Frame> readExchange(int fd)
{
    // The frame that ended the exchange is included, so the list is never empty and its last entry
    // tells how the exchange finished. Zero-length frames are kept and reading goes on after them.
    // Browsing five apps in pages of two gives three lists and a "Complete", four frames in all.
    QList<Frame> frames;
    for (;;) {
        Frame frame = readFrame(fd);
        frames.append(frame);
        if (frame.kind != Frame::Message && frame.kind != Frame::Empty)
            return frames;
        if (frame.message.value("Status") == "Complete" || frame.message.contains("Error"))
            return frames;
    }
}

// --- device notifications -----------------------------------------------------------------

struct Events
{
    // Guards the list, which the library's notification thread fills while the test thread waits
    // and reads.
    std::mutex mutex;
    std::condition_variable arrived;
    // The device handle and the message number, in order of arrival. The tests see 1 when a device
    // is attached and 2 when it is detached.
    QList<QPair<AMDeviceRef, uint32_t>> list;
};
// Global because the callback receives only the notification, with nothing that could lead it to a
// test object.
Events events;

void onNotification(DeviceNotification *notification)
{
    std::lock_guard<std::mutex> lock(events.mutex);
    events.list.append({notification->device, notification->message});
    events.arrived.notify_all();
}

// Waits until at least this many events have gathered since the last takeEvents(), and returns
// false after five seconds. The events stay in the list, so a test must take them before it waits
// for the next ones.
bool waitForEvents(int count)
{
    std::unique_lock<std::mutex> lock(events.mutex);
    return events.arrived.wait_for(lock, std::chrono::seconds(5), [&] { return events.list.size() >= count; });
}

// Moves the events out and leaves the list empty under one lock, so none that arrives meanwhile is
// lost or seen twice.
QList<QPair<AMDeviceRef, uint32_t>> takeEvents()
{
    std::lock_guard<std::mutex> lock(events.mutex);
    return std::exchange(events.list, {});
}

// --- connecting and starting services -----------------------------------------------------

class Session
{
public:
    // Only looks up the handle. Nothing is connected until open(), so a test can build a Session
    // first and check the result of opening it.
    explicit Session(int id)
        : m_device(AMDeviceRef(sim.handle(id)))
    {
    }
    // Runs after a failed open() too, and when a check leaves the test early. It relies on
    // stopping and disconnecting being harmless in any state, which connectionFaults() tries out.
    // The service sockets are closed before the session they were started in.
    ~Session()
    {
        for (int fd : m_sockets)
            ::close(fd);
        sim.AMDeviceStopSession(m_device);
        sim.AMDeviceDisconnect(m_device);
    }
    // The order lockdown needs: connect, check the pairing, start the session. The first step that
    // fails stops the rest. The pairing call answers 1 for yes, unlike its neighbours, where 0 is
    // success.
    bool open()
    {
        return sim.AMDeviceConnect(m_device) == 0 && sim.AMDeviceIsPaired(m_device) == 1
            && sim.AMDeviceStartSession(m_device) == 0;
    }
    // The Session keeps ownership of the descriptor and closes it at its end, so callers must not.
    // The result code is dropped because the descriptor tells enough: a refused service leaves 0
    // in it.
    int start(const char *service)
    {
        int fd = -1;
        sim.AMDeviceStartService(m_device, cf(service), &fd, nullptr);
        // The 0 of a refused service must not be stored, or the destructor would close standard
        // input.
        if (fd > 0)
            m_sockets.append(fd);
        return fd;
    }
    AMDeviceRef device() const { return m_device; }

private:
    AMDeviceRef m_device;
    QList<int> m_sockets;
};

// An open file-service connection on a started afc2 socket.
class Afc
{
public:
    // Uses the socket without owning it; the Session that started it closes it. The tests declare
    // the Afc after the Session, so the file connection is closed before its socket. If opening
    // fails the test sees it through operator bool.
    explicit Afc(int socket) { sim.AFCConnectionOpen(socket, 0, &m_connection); }
    ~Afc() { sim.AFCConnectionClose(m_connection); }
    AFCConnectionRef get() const { return m_connection; }
    explicit operator bool() const { return m_connection != nullptr; }

    QStringList list(const char *path) const
    {
        AFCDirectoryRef dir = nullptr;
        // The marker entry keeps a folder that cannot be opened apart from one that is merely
        // empty.
        if (sim.AFCDirectoryOpen(m_connection, path, &dir) != 0)
            return {"<not open>"};
        QStringList names;
        char *name = nullptr;
        // The end of the folder is a successful read that delivers a null name, so both conditions
        // are needed. The "." and ".." entries are kept, as the program would see them.
        while (sim.AFCDirectoryRead(m_connection, dir, &name) == 0 && name)
            names.append(QString::fromUtf8(name));
        sim.AFCDirectoryClose(m_connection, dir);
        return names;
    }
    // Reads the key and value pairs up to the null key that ends them. An empty map means the path
    // could not be opened, which folderBackedTree() uses to show that a file cannot be reached.
    QMap<QString, QString> info(const char *path) const
    {
        AFCDictionaryRef info = nullptr;
        QMap<QString, QString> pairs;
        if (sim.AFCFileInfoOpen(m_connection, path, &info) != 0)
            return pairs;
        char *key = nullptr, *value = nullptr;
        while (sim.AFCKeyValueRead(info, &key, &value) == 0 && key)
            pairs.insert(QString::fromUtf8(key), QString::fromUtf8(value));
        sim.AFCKeyValueClose(info);
        return pairs;
    }
    // Writes the chunks in order and stops at the first one that fails, returning its code.
    // failedChunk gets that chunk's index. It stays untouched when everything succeeds and also
    // when the file could not be opened at all.
    int write(const char *path, const QList<QByteArray> &chunks, int *failedChunk = nullptr) const
    {
        AFCFileRef ref = 0;
        int result = sim.AFCFileRefOpen(m_connection, path, AFC_MODE_WRONLY, &ref);
        for (int i = 0; result == 0 && i < chunks.size(); ++i) {
            result = sim.AFCFileRefWrite(m_connection, ref, chunks[i].constData(), uint32_t(chunks[i].size()));
            if (result != 0 && failedChunk)
                *failedChunk = i;
        }
        sim.AFCFileRefClose(m_connection, ref);
        return result;
    }

private:
    AFCConnectionRef m_connection = nullptr;
};

// The program uses 1 to 9 for its own results, so a library code in that range could be mistaken
// for one of them. Codes such as 10 or -3 pass; 0 is success and does not.
bool outsideProgramResults(int code)
{
    return code != 0 && (code < 1 || code > 9);
}

QByteArray pngOf(int size, QColor colour)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

int pngWidth(const QByteArray &png)
{
    // In a PNG the width is a big-endian word at offset 16: 8 bytes of signature, 4 of chunk
    // length and the 4 letters IHDR come before it. Data without the signature gives -1.
    return png.startsWith("\x89PNG") ? int(qFromBigEndian<quint32>(png.constData() + 16)) : -1;
}

// Builds a package in a temporary folder and returns its bytes, since the tests upload from
// memory. The program file has 5000 bytes, the lower limit installUploadedPackage() checks for the
// disk usage it is told.
QByteArray packageWithInfo(const QByteArray &infoPlist, const QByteArray &icon)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("demo.ipa");
    IpaBuilder()
        .add("Payload/Demo.app/Info.plist", infoPlist)
        .add("Payload/Demo.app/Demo", QByteArray(5000, 'x'))
        .add("Payload/Demo.app/Icon-60@2x.png", icon, IpaBuilder::Stored)
        .write(path);
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

QByteArray demoPackage(const QByteArray &icon)
{
    const QVariantMap info{{"CFBundleIdentifier", "com.example.demo"},
                           {"CFBundleName", "Demo"},
                           {"CFBundleDisplayName", "演示"},
                           {"CFBundleVersion", "7"},
                           {"CFBundleShortVersionString", "1.2"},
                           {"CFBundleIconFiles", QStringList{"Icon-60"}}};
    return packageWithInfo(makePlist(info, true), icon);
}

// Cuts an upload into the pieces for Afc::write(). At the default size, 250000 bytes become
// 102400, 102400 and 45200. The upload faults depend on this size, as they strike at a byte count
// and the tests name the chunk that is hit.
QList<QByteArray> chunksOf(const QByteArray &bytes, int size = 102400)
{
    QList<QByteArray> chunks;
    for (int at = 0; at < bytes.size(); at += size)
        chunks.append(bytes.mid(at, size));
    return chunks;
}

// Asks for user apps with two attributes. browseInPages() also compares it with the request in the
// device's log.
const QVariantMap kUserBrowse{{"Command", "Browse"},
                              {"ClientOptions",
                               QVariantMap{{"ApplicationType", "User"},
                                           {"ReturnAttributes", QVariantList{"CFBundleIdentifier", "CFBundleName"}}}}};

// Six apps, of which kUserBrowse lists five: those without an "ApplicationType" count as user apps
// and the last is a system app. The page size of 2 makes the last page short. "a.four" is larger
// than a signed 32-bit number can hold, and "a.five" never gets its icon. The extra text is placed
// before "apps" and must bring its own trailing comma.
QByteArray fiveApps(const char *extra = "")
{
    return QByteArray("{\"browsePageSize\": 2, \"afc2\": true, ") + extra
        + "\"apps\": ["
          "{\"CFBundleIdentifier\": \"a.one\", \"CFBundleName\": \"One\", \"CFBundleVersion\": \"1\"},"
          "{\"CFBundleIdentifier\": \"a.two\", \"CFBundleName\": \"Two\", \"CFBundleVersion\": \"2\"},"
          "{\"CFBundleIdentifier\": \"a.three\", \"CFBundleName\": \"Three\"},"
          "{\"CFBundleIdentifier\": \"a.four\", \"CFBundleName\": \"Four\", \"StaticDiskUsage\": 3221225472},"
          "{\"CFBundleIdentifier\": \"a.five\", \"CFBundleName\": \"Five\", \"icon\": \"noreply\"},"
          "{\"CFBundleIdentifier\": \"s.system\", \"CFBundleName\": \"Sys\", \"ApplicationType\": \"System\"}]}";
}

} // namespace

// Each test attaches its own device, from inline JSON or a scenario file, and works with the id it
// gets back. It then plays the program's side through Session, Afc and the frame helpers, and
// checks the device's side with the request log, the app list and the stored files. Devices do not
// outlive a test, because cleanup() detaches them.
class TestSimDevice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    // Qt Test runs the slots in the order declared here. This one has to stay first, because the
    // scenario from the environment is read at the first subscription.
    void scenarioFromEnvironmentAttachesAtSubscription();
    void notificationsFollowAttachAndDetach();
    void oneCoreFoundationInstance();
    void lockdownValues();
    void connectionFaults_data();
    void connectionFaults();
    void browseInPages();
    void browseSetsAndTotals();
    void icons();
    void fileServiceTree();
    void stockDeviceHasNoAfc2();
    void folderBackedTree();
    void installUploadedPackage();
    void installFailures_data();
    void installFailures();
    void stalledInstallGoesOnWhenReleased();
    void scriptedInstallReplies();
    void uninstall();
    void frameFaults_data();
    void frameFaults();
    void latencyHoldsTheReply();
    void unreadableRequestEndsTheConnection_data();
    void unreadableRequestEndsTheConnection();
    void unplugDuringUpload();
    void deviceFillsUpDuringUpload();
    void shippedScenarios();

private:
    QLibrary m_library;
    QLibrary m_coreFoundation;
    // Set while a test is subscribed, so that cleanup() can unsubscribe even after a failed check.
    // A test that unsubscribes by itself must reset it to null, or the subscription would be ended
    // twice.
    AMDeviceNotificationRef m_subscription = nullptr;
};

void TestSimDevice::initTestCase()
{
    // Read at the first subscription, as in the demo.
    qputenv("QUILLON_SIMDEVICE_SCENARIO", scenarioPath("stock-device.json").toUtf8());

    m_coreFoundation.setFileName(libraryPath("corefoundation", "libCoreFoundation.so"));
    m_library.setFileName(libraryPath("simdevice", "libiTunesMobileDevice.so"));
    // Must come before the load of the CF library: the point is that the device library's own
    // dependency brings CF in, and oneCoreFoundationInstance() checks that both end up with the
    // same copy.
    QVERIFY2(m_library.load(), qPrintable(m_library.errorString()));
    QVERIFY2(m_coreFoundation.load(), qPrintable(m_coreFoundation.errorString()));
    // clang-format off
#define RESOLVE(member, name)                                                                                  \
    sim.member = reinterpret_cast<decltype(sim.member)>(m_library.resolve(name));                             \
    QVERIFY2(sim.member, name);
// For calls whose member has the same name as the symbol. A symbol that is missing fails
// initTestCase(), and Qt Test then runs none of the tests, so none of them meets a null pointer.
#define RESOLVE_AMD(name) RESOLVE(name, #name)
    RESOLVE_AMD(AMDeviceNotificationSubscribe) RESOLVE_AMD(AMDeviceNotificationUnsubscribe) RESOLVE_AMD(AMDeviceConnect)
    RESOLVE_AMD(AMDeviceIsPaired) RESOLVE_AMD(AMDeviceStartSession) RESOLVE_AMD(AMDeviceStopSession)
    RESOLVE_AMD(AMDeviceDisconnect) RESOLVE_AMD(AMDeviceRetain) RESOLVE_AMD(AMDeviceCopyValue)
    RESOLVE_AMD(AMDeviceStartService) RESOLVE_AMD(AMDeviceUninstallApplication) RESOLVE_AMD(AFCConnectionOpen)
    RESOLVE_AMD(AFCConnectionClose) RESOLVE_AMD(AFCFileRefOpen) RESOLVE_AMD(AFCFileRefWrite) RESOLVE_AMD(AFCFileRefClose)
    RESOLVE_AMD(AFCDirectoryOpen) RESOLVE_AMD(AFCDirectoryRead) RESOLVE_AMD(AFCDirectoryClose)
    RESOLVE_AMD(AFCFileInfoOpen) RESOLVE_AMD(AFCKeyValueRead) RESOLVE_AMD(AFCKeyValueClose)
    RESOLVE(attach, "SimDevice_Attach") RESOLVE(detach, "SimDevice_Detach") RESOLVE(reattach, "SimDevice_Reattach")
    RESOLVE(detachAll, "SimDevice_DetachAll") RESOLVE(handle, "SimDevice_Handle")
    RESOLVE(setFault, "SimDevice_SetFault") RESOLVE(clearFaults, "SimDevice_ClearFaults")
    RESOLVE(release, "SimDevice_Release") RESOLVE(setValue, "SimDevice_SetValue")
    RESOLVE(setInstallReplies, "SimDevice_SetInstallReplies")
    RESOLVE(copyRequestLog, "SimDevice_CopyRequestLog") RESOLVE(clearRequestLog, "SimDevice_ClearRequestLog")
    RESOLVE(copyAppList, "SimDevice_CopyAppList") RESOLVE(readFile, "SimDevice_ReadFile")
    RESOLVE(waitIdle, "SimDevice_WaitIdle") RESOLVE(lastError, "SimDevice_LastError") RESOLVE(free, "SimDevice_Free")
#undef RESOLVE_AMD
#undef RESOLVE
    // clang-format on
    // clang-format off
#define RESOLVE_CF(name)                                                                                        \
    cfl.name = reinterpret_cast<decltype(cfl.name)>(m_coreFoundation.resolve(#name));                          \
    QVERIFY2(cfl.name, #name);
    RESOLVE_CF(CFGetTypeID) RESOLVE_CF(CFNumberGetTypeID) RESOLVE_CF(CFNumberGetValue) RESOLVE_CF(CFRelease)
    RESOLVE_CF(CFStringGetCString) RESOLVE_CF(CFStringGetLength) RESOLVE_CF(CFStringGetMaximumSizeForEncoding)
    RESOLVE_CF(CFStringGetTypeID) RESOLVE_CF(__CFStringMakeConstantString)
#undef RESOLVE_CF
    // clang-format on
}

// Runs after every test and every data row, failed ones included. Unsubscribing comes first so
// that detaching the devices sends no events to the callback, and whatever was still in the list
// is dropped so the next test starts with none.
void TestSimDevice::cleanup()
{
    if (m_subscription)
        QCOMPARE(sim.AMDeviceNotificationUnsubscribe(m_subscription), 0);
    m_subscription = nullptr;
    sim.detachAll();
    takeEvents();
}

void TestSimDevice::scenarioFromEnvironmentAttachesAtSubscription()
{
    QCOMPARE(sim.AMDeviceNotificationSubscribe(onNotification, 0, 0, nullptr, &m_subscription), 0);
    // The announcement comes from the library's own thread, so it may arrive after the subscribe
    // call has returned.
    QVERIFY(waitForEvents(1));
    const auto arrived = takeEvents();
    QCOMPARE(arrived.size(), 1);
    QCOMPARE(arrived[0].second, 1u);
    QCOMPARE(arrived[0].first, AMDeviceRef(sim.handle(1)));

    Session session(1);
    QVERIFY(session.open());
    // A null domain asks for the general device values. The result of a Copy call belongs to the
    // caller, hence the release below.
    CFTypeRef name = sim.AMDeviceCopyValue(session.device(), nullptr, cf("DeviceName"));
    QCOMPARE(QString::fromUtf8(utf8Of(name)), QString("张三的 iPhone"));
    cfl.CFRelease(name);
}

void TestSimDevice::notificationsFollowAttachAndDetach()
{
    QCOMPARE(sim.AMDeviceNotificationSubscribe(onNotification, 0, 0, nullptr, &m_subscription), 0);
    // Waits for pending deliveries before the list is emptied, so that a late event is not counted
    // with the ones below.
    QCOMPARE(sim.waitIdle(5000), 0);
    takeEvents(); // devices of earlier tests are detached; nothing else is attached

    // One call attaches both devices and returns the id of the first. The second has the next id,
    // which the checks below use as first + 1.
    const int first = sim.attach(R"({"devices": [{"name": "one"}, {"name": "two"}]})");
    QVERIFY(first > 0);
    QVERIFY(waitForEvents(2));
    auto arrived = takeEvents();
    QCOMPARE(arrived.size(), 2);
    QCOMPARE(arrived[0], qMakePair(AMDeviceRef(sim.handle(first)), 1u));
    QCOMPARE(arrived[1], qMakePair(AMDeviceRef(sim.handle(first + 1)), 1u));
    QVERIFY(arrived[0].first != arrived[1].first);

    // Unplugged and plugged back: the same handle both times.
    QCOMPARE(sim.detach(first), 0);
    // Detached and attached again without a pause, so both events must come through in this order:
    // message 2, then message 1.
    QCOMPARE(sim.reattach(first), 0);
    QVERIFY(waitForEvents(2));
    arrived = takeEvents();
    QCOMPARE(arrived[0], qMakePair(AMDeviceRef(sim.handle(first)), 2u));
    QCOMPARE(arrived[1], qMakePair(AMDeviceRef(sim.handle(first)), 1u));

    // A device that is gone refuses to connect.
    QCOMPARE(sim.detach(first + 1), 0);
    QVERIFY(waitForEvents(1));
    QCOMPARE(takeEvents().first(), qMakePair(AMDeviceRef(sim.handle(first + 1)), 2u));
    QVERIFY(sim.AMDeviceConnect(AMDeviceRef(sim.handle(first + 1))) != 0);
    QVERIFY(sim.AMDeviceConnect(nullptr) != 0);
    // An address that is no device at all, after a device that is gone and a null handle. Each
    // must be refused, not followed.
    QVERIFY(sim.AMDeviceConnect(AMDeviceRef(&events)) != 0);

    // After unsubscribing nothing more arrives.
    QCOMPARE(sim.AMDeviceNotificationUnsubscribe(m_subscription), 0);
    m_subscription = nullptr;
    QVERIFY(sim.attach("{}") > 0);
    // That nothing arrived can be judged only once the library has finished delivering. Without
    // this wait an empty list might just be too early.
    QCOMPARE(sim.waitIdle(5000), 0);
    QVERIFY(takeEvents().isEmpty());

    // Ids start above 0, so 0 marks the failure and lastError() holds the reason.
    QCOMPARE(sim.attach("{ not json"), 0);
    QVERIFY(QByteArray(sim.lastError()).contains("JSON"));
}

void TestSimDevice::oneCoreFoundationInstance()
{
    // The device library was loaded first and brought its CF dependency along; the CF
    // library the program then loads by path is that same copy: the CFRelease the program
    // resolves is the one the device library binds.
    void *device = dlopen(qPrintable(m_library.fileName()), RTLD_LAZY | RTLD_NOLOAD);
    // RTLD_NOLOAD returns a handle only if the library is already in the process, so this cannot
    // load a second copy and compare the wrong one.
    QVERIFY(device);
    // A lookup through a library's handle also searches its dependencies, so this finds the
    // CFRelease of the CF copy the device library brought along.
    void *deviceRelease = dlsym(device, "CFRelease");
    // Gives back only the reference taken by dlopen above. The library stays loaded through
    // m_library.
    dlclose(device);
    QVERIFY(deviceRelease);
    QCOMPARE(deviceRelease, reinterpret_cast<void *>(cfl.CFRelease));

    // Objects cross between them.
    const int id = sim.attach(R"({"name": "cf"})");
    Session session(id);
    QVERIFY(session.open());
    CFTypeRef name = sim.AMDeviceCopyValue(session.device(), nullptr, cf("DeviceName"));
    QCOMPARE(cfl.CFGetTypeID(name), cfl.CFStringGetTypeID());
    QCOMPARE(utf8Of(name), QByteArray("cf"));
    cfl.CFRelease(name);
}

// Goes through the values a device reports: strings, 64-bit numbers, absent ones, changed ones and
// wrongly typed ones. The type is checked before a value is read, because the program receives an
// untyped reference and has to do the same.
void TestSimDevice::lockdownValues()
{
    const int id = sim.attach(scenarioPath("jailbroken-device.json").toUtf8());
    QVERIFY(id > 0);
    Session session(id);
    QVERIFY(session.open());
    const AMDeviceRef device = session.device();

    const char *keys[] = {"DeviceName",      "DeviceClass",   "DeviceColor",    "ProductType",
                          "ActivationState", "ActivityURL",   "ProductVersion", "SerialNumber",
                          "FirmwareVersion", "HardwareModel", "UniqueDeviceID"};
    for (const char *key : keys) {
        CFTypeRef value = sim.AMDeviceCopyValue(device, nullptr, cf(key));
        // A missing value comes back as null, so that is tested before its type is asked for. The
        // key is the failure text, as the loop would otherwise not show which one was wrong.
        QVERIFY2(value && cfl.CFGetTypeID(value) == cfl.CFStringGetTypeID(), key);
        cfl.CFRelease(value);
    }
    CFTypeRef serial = sim.AMDeviceCopyValue(device, nullptr, cf("SerialNumber"));
    QCOMPARE(utf8Of(serial), QByteArray("C39JAILBRK01"));
    cfl.CFRelease(serial);

    CFStringRef diskUsage = cf("com.apple.disk_usage");
    CFTypeRef capacity = sim.AMDeviceCopyValue(device, diskUsage, cf("TotalDiskCapacity"));
    int64_t bytes = 0;
    QVERIFY(cfl.CFGetTypeID(capacity) == cfl.CFNumberGetTypeID());
    // The 64-bit type is needed here: 16000000000 does not fit in 32 bits.
    QVERIFY(cfl.CFNumberGetValue(CFNumberRef(capacity), kCFNumberSInt64Type, &bytes));
    QCOMPARE(bytes, int64_t(16000000000LL));
    cfl.CFRelease(capacity);
    CFTypeRef calculate = sim.AMDeviceCopyValue(device, diskUsage, cf("CalculateDiskUsage"));
    QVERIFY(calculate);
    cfl.CFRelease(calculate);

    // Absent values, and a value removed or changed on demand.
    QVERIFY(!sim.AMDeviceCopyValue(device, nullptr, cf("NoSuchKey")));
    QVERIFY(!sim.AMDeviceCopyValue(device, cf("com.example.nodomain"), cf("DeviceName")));
    // The value is given as JSON, so null removes the entry, and a string needs its own quotes
    // inside the C string, as in the rename below.
    QCOMPARE(sim.setValue(id, "com.apple.disk_usage", "MobileApplicationUsage", "null"), 0);
    QVERIFY(!sim.AMDeviceCopyValue(device, diskUsage, cf("MobileApplicationUsage")));
    QCOMPARE(sim.setValue(id, nullptr, "DeviceName", "\"新名字\""), 0);
    CFTypeRef renamed = sim.AMDeviceCopyValue(device, nullptr, cf("DeviceName"));
    QCOMPARE(QString::fromUtf8(utf8Of(renamed)), QString("新名字"));
    cfl.CFRelease(renamed);

    // Wrong-typed values: strings come as numbers, numbers as strings.
    QCOMPARE(sim.setFault(id, "lockdown", "wrongTypes", 0), 0);
    CFTypeRef name = sim.AMDeviceCopyValue(device, nullptr, cf("DeviceName"));
    QVERIFY(cfl.CFGetTypeID(name) == cfl.CFNumberGetTypeID());
    cfl.CFRelease(name);
    CFTypeRef available = sim.AMDeviceCopyValue(device, diskUsage, cf("TotalDataAvailable"));
    QVERIFY(cfl.CFGetTypeID(available) == cfl.CFStringGetTypeID());
    cfl.CFRelease(available);

    // Each read is in the request log, with its domain.
    QVariantMap capacityRead;
    // The log holds every read made so far. The disk capacity was asked for once, so the search
    // finds that single entry.
    for (const QVariant &entry : requestLog(id)) {
        if (entry.toMap().value("Argument") == "TotalDiskCapacity")
            capacityRead = entry.toMap();
    }
    QCOMPARE(capacityRead.value("Service").toString(), QString("lockdown"));
    QCOMPARE(capacityRead.value("Call").toString(), QString("AMDeviceCopyValue"));
    QCOMPARE(capacityRead.value("Domain").toString(), QString("com.apple.disk_usage"));
}

void TestSimDevice::connectionFaults_data()
{
    // The service column is empty for faults of the device as a whole. The bool columns say which
    // steps must succeed. The steps are tried regardless of earlier failures, so in the "connect
    // fails" row the session and the services still work.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("service");
    QTest::addColumn<bool>("connects");
    QTest::addColumn<bool>("paired");
    QTest::addColumn<bool>("session");
    QTest::addColumn<bool>("installProxy");
    QTest::addColumn<bool>("springboard");

    QTest::newRow("no fault") << ""
                              << "" << true << true << true << true << true;
    QTest::newRow("connect fails") << "connectFails"
                                   << "" << false << true << true << true << true;
    QTest::newRow("not paired") << "unpaired"
                                << "" << true << false << false << false << false;
    QTest::newRow("busy") << "busy"
                          << "" << true << true << false << false << false;
    // The fault names one service only, so the other one must still start.
    QTest::newRow("service fails") << "serviceFails"
                                   << "springboardservices" << true << true << true << true << false;
    QTest::newRow("retain fails") << "retainFails"
                                  << "" << true << true << true << true << true;
}

void TestSimDevice::connectionFaults()
{
    QFETCH(QString, fault);
    QFETCH(QString, service);
    const int id = sim.attach("{}");
    if (!fault.isEmpty())
        QCOMPARE(sim.setFault(id, service.toUtf8(), fault.toUtf8(), 0), 0);
    const AMDeviceRef device = AMDeviceRef(sim.handle(id));

    QFETCH(bool, connects);
    QFETCH(bool, paired);
    QFETCH(bool, session);
    QFETCH(bool, installProxy);
    QFETCH(bool, springboard);
    QCOMPARE(sim.AMDeviceConnect(device) == 0, connects);
    QCOMPARE(sim.AMDeviceIsPaired(device) == 1, paired);
    const int sessionResult = sim.AMDeviceStartSession(device);
    QCOMPARE(sessionResult == 0, session);
    // A refused session must not return a code from 1 to 9, which the program could take for one
    // of its own results.
    if (!session)
        QVERIFY(outsideProgramResults(sessionResult));
    QCOMPARE(sim.AMDeviceRetain(device) == 0, fault != "retainFails");

    // The descriptor starts at -1, so finding 0 in it proves that the call wrote it on refusal. A
    // started service must give 3 or more, clear of the standard streams.
    for (auto [name, expected] : {qMakePair(kInstallProxy, installProxy), qMakePair(kSpringboard, springboard)}) {
        int fd = -1;
        const int result = sim.AMDeviceStartService(device, cf(name), &fd, nullptr);
        QCOMPARE(fd >= 3, expected);
        QCOMPARE(fd == 0, !expected);
        QCOMPARE(result == 0, expected);
        // There is no Session in this test, so the sockets are closed here.
        if (fd > 0)
            ::close(fd);
    }
    // Harmless in any state, twice.
    sim.AMDeviceStopSession(device);
    sim.AMDeviceStopSession(device);
    sim.AMDeviceDisconnect(device);
    sim.AMDeviceDisconnect(device);

    // No session: no service.
    int fd = -1;
    // Needs the stop calls above: the same request that worked in the "no fault" row is refused
    // once the session is gone.
    QVERIFY(sim.AMDeviceStartService(device, cf(kInstallProxy), &fd, nullptr) != 0);
    QCOMPARE(fd, 0);
}

void TestSimDevice::browseInPages()
{
    const int id = sim.attach(fiveApps());
    Session session(id);
    QVERIFY(session.open());
    const int fd = session.start(kInstallProxy);
    QVERIFY(fd >= 3);

    QVERIFY(sendMessage(fd, kUserBrowse));
    const QList<Frame> frames = readExchange(fd);
    QCOMPARE(frames.size(), 4); // pages of 2, 2 and 1, then "Complete"
    QStringList ids;
    for (int i = 0; i < 3; ++i) {
        const QVariantMap page = frames[i].message;
        QCOMPARE(page.value("Status").toString(), QString("BrowsingApplications"));
        QCOMPARE(page.value("Total").toInt(), 5);
        // The index counts apps, not pages: 0, 2 and 4 for the three pages. "CurrentAmount" is 2,
        // 2 and then 1.
        QCOMPARE(page.value("CurrentIndex").toInt(), i * 2);
        const QVariantList list = page.value("CurrentList").toList();
        QCOMPARE(page.value("CurrentAmount").toInt(), list.size());
        for (const QVariant &item : list) {
            // Only the attributes asked for, and only those the app has.
            const QStringList keys = item.toMap().keys();
            // Taking the two requested names away from the keys must leave nothing. An app that
            // lacks one of them still passes.
            QVERIFY(QSet<QString>(keys.begin(), keys.end()).subtract({"CFBundleIdentifier", "CFBundleName"}).isEmpty());
            ids.append(item.toMap().value("CFBundleIdentifier").toString());
        }
    }
    // The system app is filtered out, and the others keep the order of the scenario across the
    // page borders.
    QCOMPARE(ids, QStringList({"a.one", "a.two", "a.three", "a.four", "a.five"}));
    QCOMPARE(frames[3].message, QVariantMap({{"Status", "Complete"}}));

    // The request arrived exactly as sent.
    const QVariantList requests = serviceRequests(id, kInstallProxy);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].toMap(), kUserBrowse);
}

void TestSimDevice::browseSetsAndTotals()
{
    const int id = sim.attach(fiveApps("\"browseTotal\": 3, "));
    Session session(id);
    QVERIFY(session.open());
    const int fd = session.start(kInstallProxy);

    // Without "ApplicationType": every app, with every attribute; sizes above 2 GiB intact.
    const QVariantMap usage{
        {"Command", "Browse"},
        {"ClientOptions", QVariantMap{{"ReturnAttributes", QStringList{"CFBundleIdentifier", "StaticDiskUsage"}}}}};
    QVERIFY(sendMessage(fd, usage));
    QList<Frame> frames = readExchange(fd);
    QVariantList all;
    for (const Frame &frame : frames)
        all += frame.message.value("CurrentList").toList();
    // All six apps arrive although the announced total is 3: "browseTotal" changes only the number
    // in the replies, not the list. A reader must therefore not size its work by "Total".
    QCOMPARE(all.size(), 6);
    QCOMPARE(frames.first().message.value("Total").toInt(), 3); // as the scenario announces it
    // Index 3 is "a.four". Its 3221225472 bytes are above 2147483647, so a signed 32-bit step
    // anywhere on the way would spoil the value.
    QCOMPARE(all[3].toMap().value("StaticDiskUsage").toULongLong(), 3221225472ULL);

    // A device without user apps: one empty list, then "Complete".
    const int empty = sim.attach(R"({"apps": [{"CFBundleIdentifier": "s.only", "ApplicationType": "System"}]})");
    Session emptySession(empty);
    QVERIFY(emptySession.open());
    const int emptyFd = emptySession.start(kInstallProxy);
    QVERIFY(sendMessage(emptyFd, kUserBrowse));
    frames = readExchange(emptyFd);
    QCOMPARE(frames.size(), 2);
    QVERIFY(frames[0].message.contains("CurrentList"));
    QVERIFY(frames[0].message.value("CurrentList").toList().isEmpty());
    QCOMPARE(frames[0].message.value("Total").toInt(), 0);
    QCOMPARE(frames[1].message.value("Status").toString(), QString("Complete"));
}

void TestSimDevice::icons()
{
    const int id = sim.attach(scenarioPath("jailbroken-device.json").toUtf8());
    Session session(id);
    QVERIFY(session.open());
    const int fd = session.start(kSpringboard);
    QVERIFY(fd >= 3);

    // Sends one request and returns its reply. A failed send needs no check of its own, since the
    // reply would then not be a Message.
    auto ask = [&](const char *bundleId) {
        sendMessage(fd, {{"command", "getIconPNGData"}, {"bundleId", bundleId}});
        return readFrame(fd);
    };
    Frame reply = ask("com.example.player");
    QCOMPARE(reply.kind, Frame::Message);
    QCOMPARE(pngWidth(reply.message.value("pngData").toByteArray()), 114);
    // pngWidth() looks only at the header, so the image is decoded as well to show that the rest
    // of it is valid.
    QVERIFY(!QImage::fromData(reply.message.value("pngData").toByteArray(), "PNG").isNull());

    // An unknown app gets a reply without "pngData".
    reply = ask("com.example.unknown");
    QCOMPARE(reply.kind, Frame::Message);
    QVERIFY(!reply.message.contains("pngData"));

    // An app whose icon never comes: a zero length, and the connection still serves.
    const int other = sim.attach(fiveApps());
    Session otherSession(other);
    QVERIFY(otherSession.open());
    const int otherFd = otherSession.start(kSpringboard);
    sendMessage(otherFd, {{"command", "getIconPNGData"}, {"bundleId", "a.five"}});
    QCOMPARE(readFrame(otherFd).kind, Frame::Empty);
    // The same connection is used again after the zero length, so that length must stand for one
    // whole reply and leave nothing behind that would shift the next frame.
    sendMessage(otherFd, {{"command", "getIconPNGData"}, {"bundleId", "a.one"}});
    reply = readFrame(otherFd);
    // This app names no icon in its scenario and is still served one, 57 pixels wide.
    QCOMPARE(pngWidth(reply.message.value("pngData").toByteArray()), 57);

    QCOMPARE(serviceRequests(id, kSpringboard).first().toMap(),
             QVariantMap({{"command", "getIconPNGData"}, {"bundleId", "com.example.player"}}));
}

void TestSimDevice::fileServiceTree()
{
    const int id = sim.attach(scenarioPath("jailbroken-device.json").toUtf8());
    Session session(id);
    QVERIFY(session.open());
    const int socket = session.start(kAfc2);
    QVERIFY(socket >= 3);
    Afc afc(socket);
    QVERIFY(afc);

    QCOMPARE(afc.list("/Applications"),
             QStringList({".", "..", "Cydia.app", "MobileSafari.app", "Preferences.app", "Stashed.app"}));
    QCOMPARE(afc.info("/Applications/Cydia.app").value("st_ifmt"), QString("S_IFDIR"));
    const auto link = afc.info("/Applications/Stashed.app");
    QCOMPARE(link.value("st_ifmt"), QString("S_IFLNK"));
    // The link is reported as a link, with its target in an extra key, and is not followed.
    QCOMPARE(link.value("LinkTarget"), QString("/private/var/stash/Applications/Stashed.app"));
    const auto photo = afc.info("private/var/mobile/Media/DCIM/100APPLE/IMG_0001.JPG"); // relative = from the root
    QCOMPARE(photo.value("st_ifmt"), QString("S_IFREG"));
    QCOMPARE(photo.value("st_size"), QString("1000000000"));
    QVERIFY(photo.contains("st_blocks"));
    QCOMPARE(afc.list("private/var/mobile/Media/DCIM"), QStringList({".", "..", "100APPLE", "101APPLE"}));

    // Failures carry codes outside the program's own results.
    AFCDirectoryRef dir = nullptr;
    // These calls are made on the library directly, because Afc's helpers turn a failure into a
    // marker or an empty map and drop the code.
    QVERIFY(outsideProgramResults(sim.AFCDirectoryOpen(afc.get(), "/no/such/folder", &dir)));
    AFCDictionaryRef info = nullptr;
    QVERIFY(outsideProgramResults(sim.AFCFileInfoOpen(afc.get(), "/no/such/file", &info)));
    AFCConnectionRef none = nullptr;
    QVERIFY(outsideProgramResults(sim.AFCConnectionOpen(0, 0, &none)));
    QVERIFY(!none);

    // The upload target; its bytes are recorded whole.
    QByteArray package(250000, '\0');
    // The factor is odd, so the pattern runs through all 256 byte values. The zeros among them
    // would expose any step that treats the upload as text.
    for (int i = 0; i < package.size(); ++i)
        package[i] = char(i * 7);
    QCOMPARE(afc.write("/private/var/mobile/Media/VN_IPA.ipa", chunksOf(package)), 0);
    QByteArray stored(package.size(), '\0');
    QCOMPARE(sim.readFile(id, "/private/var/mobile/Media/VN_IPA.ipa", stored.data(), stored.size()),
             qint64(package.size()));
    QCOMPARE(stored, package);
    // Mode 3 truncates.
    QCOMPARE(afc.write("/private/var/mobile/Media/VN_IPA.ipa", {QByteArray("short")}), 0);
    // Without a buffer, readFile() just returns the stored size. It is 5, so nothing of the
    // earlier 250000 bytes is left behind the new text.
    QCOMPARE(sim.readFile(id, "/private/var/mobile/Media/VN_IPA.ipa", nullptr, 0), 5);

    bool opened = false;
    for (const QVariant &entry : requestLog(id)) {
        const QVariantMap call = entry.toMap();
        opened = opened
            || (call.value("Call") == "AFCFileRefOpen"
                && call.value("Argument") == "/private/var/mobile/Media/VN_IPA.ipa");
    }
    QVERIFY(opened);
}

void TestSimDevice::stockDeviceHasNoAfc2()
{
    const int id = sim.attach(scenarioPath("stock-device.json").toUtf8());
    Session session(id);
    QVERIFY(session.open());
    int fd = -1;
    // A missing service is refused when it is started, with 0 as the descriptor. The file
    // connection below is then tried on that 0, as a caller would do that looked at neither the
    // code nor the descriptor.
    QVERIFY(outsideProgramResults(sim.AMDeviceStartService(session.device(), cf(kAfc2), &fd, nullptr)));
    QCOMPARE(fd, 0);
    AFCConnectionRef connection = nullptr;
    QVERIFY(sim.AFCConnectionOpen(fd, 0, &connection) != 0);
}

void TestSimDevice::folderBackedTree()
{
    // Declared before the session, so the folder is removed only after the device's connections
    // have been closed.
    QTemporaryDir folder;
    QVERIFY(QDir(folder.path()).mkpath("private/var/mobile/Media/DCIM/100APPLE"));
    QFile photo(folder.filePath("private/var/mobile/Media/DCIM/100APPLE/IMG_0001.JPG"));
    QVERIFY(photo.open(QIODevice::WriteOnly));
    photo.write(QByteArray(1234, 'p'));
    // Closed before the device looks at it, so that the 1234 bytes are on disk and not in Qt's
    // buffer.
    photo.close();

    const int id = sim.attach(QString(R"({"afc2": true, "folder": "%1"})").arg(folder.path()).toUtf8());
    Session session(id);
    QVERIFY(session.open());
    Afc afc(session.start(kAfc2));
    QVERIFY(afc);
    QCOMPARE(afc.info("/private/var/mobile/Media/DCIM/100APPLE/IMG_0001.JPG").value("st_size"), QString("1234"));
    QVERIFY(afc.list("/private/var/mobile/Media/DCIM/100APPLE").contains("IMG_0001.JPG"));
    QCOMPARE(afc.write("/private/var/mobile/Media/VN_IPA.ipa", {QByteArray("abc"), QByteArray("def")}), 0);
    QFile uploaded(folder.filePath("private/var/mobile/Media/VN_IPA.ipa"));
    QVERIFY(uploaded.open(QIODevice::ReadOnly));
    // The two chunks must follow one another in the real file, which shows that the second write
    // continues and does not start over.
    QCOMPARE(uploaded.readAll(), QByteArray("abcdef"));

    // ".." stops at the root of the device: nothing outside the folder is reachable.
    QVERIFY(afc.info("/../../../../etc/passwd").isEmpty());
    // The write succeeds, but the file lands in the device's root, which is the backing folder
    // itself.
    QCOMPARE(afc.write("/../outside.txt", {QByteArray("x")}), 0);
    QVERIFY(QFile::exists(folder.filePath("outside.txt")));
}

void TestSimDevice::installUploadedPackage()
{
    const int id = sim.attach(scenarioPath("jailbroken-device.json").toUtf8());
    Session session(id);
    QVERIFY(session.open());
    const QByteArray icon = pngOf(120, Qt::darkCyan);
    {
        // The block ends the file connection before the install starts. The socket below it stays
        // open until the Session goes.
        Afc afc(session.start(kAfc2));
        QCOMPARE(afc.write("/private/var/mobile/Media/VN_IPA.ipa", chunksOf(demoPackage(icon))), 0);
    }
    const int fd = session.start(kInstallProxy);
    // The package path is relative to the device's Media folder, where the upload above put the
    // file.
    const QVariantMap install{{"Command", "Install"}, {"PackagePath", "VN_IPA.ipa"}};
    QVERIFY(sendMessage(fd, install));
    const QList<Frame> frames = readExchange(fd);
    QVERIFY(frames.size() > 2);
    int last = 0;
    // The last frame is left out because it is the final "Complete". The percentages before it may
    // repeat but must not fall.
    for (int i = 0; i + 1 < frames.size(); ++i) {
        QVERIFY(frames[i].message.contains("Status"));
        const int percent = frames[i].message.value("PercentComplete").toInt();
        QVERIFY(percent >= last);
        last = percent;
    }
    QVERIFY(last > 0 && last < 100);
    QCOMPARE(frames.last().message.value("Status").toString(), QString("Complete"));
    QCOMPARE(serviceRequests(id, kInstallProxy), QVariantList{install});

    // The app is listed under the package's own identifier, names and version.
    const QVariantMap app = findApp(id, "com.example.demo");
    QCOMPARE(app.value("CFBundleName").toString(), QString("Demo"));
    QCOMPARE(app.value("CFBundleDisplayName").toString(), QString("演示"));
    QCOMPARE(app.value("CFBundleVersion").toString(), QString("7"));
    QCOMPARE(app.value("CFBundleShortVersionString").toString(), QString("1.2"));
    QCOMPARE(app.value("ApplicationType").toString(), QString("User"));
    // The last part of the path is the bundle folder inside the package's Payload, not the bundle
    // identifier.
    QVERIFY(app.value("Path").toString().endsWith("/Demo.app"));
    QVERIFY(app.value("StaticDiskUsage").toULongLong() >= 5000);

    // ... browsing shows it, and springboard serves the package's icon.
    QVERIFY(sendMessage(fd, kUserBrowse));
    QStringList ids;
    for (const Frame &frame : readExchange(fd)) {
        for (const QVariant &item : frame.message.value("CurrentList").toList())
            ids.append(item.toMap().value("CFBundleIdentifier").toString());
    }
    QVERIFY(ids.contains("com.example.demo"));
    const int springboard = session.start(kSpringboard);
    sendMessage(springboard, {{"command", "getIconPNGData"}, {"bundleId", "com.example.demo"}});
    // The bytes must equal the uploaded icon, so the image comes from the package and is not a
    // generated one of the same size.
    QCOMPARE(readFrame(springboard).message.value("pngData").toByteArray(), icon);
}

void TestSimDevice::installFailures_data()
{
    QTest::addColumn<QByteArray>("package"); // empty: nothing uploaded
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("arg");
    // How many progress replies come before the last frame. It shows how far the device got: 0
    // when there is no file at all, 2 when the file is there but cannot be read as a package.
    QTest::addColumn<int>("progressReplies");
    QTest::addColumn<QString>("end"); // the "Error" sent, or "closed"

    const QByteArray good = demoPackage(pngOf(60, Qt::red));
    QTest::newRow("no package") << QByteArray() << "" << 0 << 0 << "PackageExtractionFailed";
    QTest::newRow("not a zip") << QByteArray("PK\3\4 damaged") << "" << 0 << 2 << "PackageInspectionFailed";
    // The new name is as long as the old one, so the offsets inside the zip stay right. The
    // archive is still valid and just lacks the file that is looked for.
    QTest::newRow("no Info.plist") << QByteArray(good).replace("Info.plist", "Info.plisx") << "" << 0 << 2
                                   << "PackageInspectionFailed";
    // The service's thread parses, copies and frees the list: nesting this deep must not reach libplist.
    QTest::newRow("Info.plist nests 200000 arrays (XML)")
        << packageWithInfo(infoWithNestedArrays("com.example.demo", 200000, false), pngOf(60, Qt::red)) << "" << 0 << 2
        << "PackageInspectionFailed";
    QTest::newRow("Info.plist nests 100000 arrays (binary)")
        << packageWithInfo(infoWithNestedArrays("com.example.demo", 100000, true), pngOf(60, Qt::red)) << "" << 0 << 2
        << "PackageInspectionFailed";
    // The argument of this fault and the next is the number of replies sent before it strikes, so
    // it matches the expected count.
    QTest::newRow("install fails") << good << "failInstall" << 3 << 3 << "APIInternalError";
    QTest::newRow("replies stop") << good << "closeAfterReplies" << 4 << 4 << "closed";
}

void TestSimDevice::installFailures()
{
    QFETCH(QByteArray, package);
    QFETCH(QString, fault);
    QFETCH(int, arg);
    QFETCH(int, progressReplies);
    QFETCH(QString, end);

    const int id = sim.attach(R"({"afc2": true})");
    Session session(id);
    QVERIFY(session.open());
    if (!package.isEmpty()) {
        Afc afc(session.start(kAfc2));
        QCOMPARE(afc.write("/private/var/mobile/Media/VN_IPA.ipa", chunksOf(package)), 0);
    }
    if (!fault.isEmpty())
        sim.setFault(id, "installation_proxy", fault.toUtf8(), arg);
    const int fd = session.start(kInstallProxy);
    QVERIFY(sendMessage(fd, {{"Command", "Install"}, {"PackagePath", "VN_IPA.ipa"}}));
    const QList<Frame> frames = readExchange(fd);
    // The progress replies plus the one frame that ends the exchange, be it an "Error" or the
    // closed connection.
    QCOMPARE(frames.size(), progressReplies + 1);
    for (int i = 0; i < progressReplies; ++i)
        QVERIFY(frames[i].message.value("PercentComplete").toInt() > 0);
    if (end == "closed") {
        QCOMPARE(frames.last().kind, Frame::Closed);
    } else {
        QCOMPARE(frames.last().message.value("Error").toString(), end);
        QVERIFY(frames.last().message.contains("ErrorDescription"));
    }
    // A failed install must not leave the app in the list, however many progress replies were sent
    // before.
    QVERIFY(findApp(id, "com.example.demo").isEmpty());
}

void TestSimDevice::stalledInstallGoesOnWhenReleased()
{
    const int id = sim.attach(R"({"afc2": true})");
    Session session(id);
    QVERIFY(session.open());
    {
        Afc afc(session.start(kAfc2));
        QCOMPARE(afc.write("/private/var/mobile/Media/VN_IPA.ipa", chunksOf(demoPackage(pngOf(60, Qt::red)))), 0);
    }
    // The stall begins after two replies. The two reads below get them, and the third must run
    // into its short timeout with the connection still open, so TimedOut and not Closed.
    sim.setFault(id, nullptr, "stallInstall", 2);
    const int fd = session.start(kInstallProxy);
    QVERIFY(sendMessage(fd, {{"Command", "Install"}, {"PackagePath", "VN_IPA.ipa"}}));
    QCOMPARE(readFrame(fd).kind, Frame::Message);
    QCOMPARE(readFrame(fd).kind, Frame::Message);
    QCOMPARE(readFrame(fd, 300).kind, Frame::TimedOut);
    // The install resumes on the same connection and needs no new request. The remaining replies
    // run up to "Complete", and only then is the app listed.
    sim.release(id);
    const QList<Frame> rest = readExchange(fd);
    QCOMPARE(rest.last().message.value("Status").toString(), QString("Complete"));
    QVERIFY(!findApp(id, "com.example.demo").isEmpty());
}

void TestSimDevice::scriptedInstallReplies()
{
    const int id = sim.attach(R"({"afc2": true})");
    Session session(id);
    QVERIFY(session.open());
    {
        Afc afc(session.start(kAfc2));
        QCOMPARE(afc.write("/private/var/mobile/Media/VN_IPA.ipa", chunksOf(demoPackage(pngOf(60, Qt::red)))), 0);
    }
    const int fd = session.start(kInstallProxy);
    const QVariantMap install{{"Command", "Install"}, {"PackagePath", "VN_IPA.ipa"}};

    // Replies that stop after a percent, without "Complete": nothing more comes, nothing is installed.
    QCOMPARE(sim.setInstallReplies(id, R"([{"Status": "Started", "PercentComplete": 10}, {"Note": "no status"},
                                           {"Status": "Copying", "PercentComplete": 40}])"),
             0);
    QVERIFY(sendMessage(fd, install));
    // The scripted replies come through unchanged, including the one without a "Status" that
    // follows.
    QCOMPARE(readFrame(fd).message, QVariantMap({{"Status", "Started"}, {"PercentComplete", 10ULL}}));
    QCOMPARE(readFrame(fd).message, QVariantMap({{"Note", "no status"}}));
    QCOMPARE(readFrame(fd).message.value("PercentComplete").toInt(), 40);
    // The script ended without "Complete", so the connection stays open and silent. A program
    // waiting here would need a timeout of its own.
    QCOMPARE(readFrame(fd, 300).kind, Frame::TimedOut);
    QVERIFY(findApp(id, "com.example.demo").isEmpty());

    // A script used once; "Complete" in it installs the package.
    QCOMPARE(sim.setInstallReplies(id, R"([{"Status": "Complete"}])"), 0);
    // The same connection takes a second request after the first was left without an end.
    QVERIFY(sendMessage(fd, install));
    QCOMPARE(readFrame(fd).message, QVariantMap({{"Status", "Complete"}}));
    QVERIFY(!findApp(id, "com.example.demo").isEmpty());
    // Text that is not JSON is refused with -1, while an accepted script returns 0.
    QCOMPARE(sim.setInstallReplies(id, "not json"), -1);
}

void TestSimDevice::uninstall()
{
    const int id = sim.attach(scenarioPath("jailbroken-device.json").toUtf8());
    Session session(id);
    QVERIFY(session.open());

    int fd = session.start(kInstallProxy);
    // This call takes the socket of a started installation proxy, not the device handle. It sends
    // the request and reads the replies itself, so the test sees only the result code. The log
    // below shows the message it sent.
    QCOMPARE(sim.AMDeviceUninstallApplication(fd, cf("com.example.chess"), nullptr, nullptr, nullptr), 0);
    QVERIFY(findApp(id, "com.example.chess").isEmpty());
    QCOMPARE(serviceRequests(id, kInstallProxy),
             QVariantList{QVariantMap({{"Command", "Uninstall"},
                                       {"ApplicationIdentifier", "com.example.chess"},
                                       {"ClientOptions", QVariantMap()}})});

    // The device refuses: a code outside the program's own results, and the app stays.
    sim.setFault(id, nullptr, "failUninstall", 0);
    QVERIFY(outsideProgramResults(
        sim.AMDeviceUninstallApplication(fd, cf("com.example.reader"), nullptr, nullptr, nullptr)));
    QVERIFY(!findApp(id, "com.example.reader").isEmpty());

    // The connection ends mid-exchange.
    sim.setFault(id, nullptr, "closeAfterReplies", 1);
    QVERIFY(outsideProgramResults(
        sim.AMDeviceUninstallApplication(fd, cf("com.example.reader"), nullptr, nullptr, nullptr)));
    // The descriptor 0 is what a refused service leaves behind, so passing it on must fail
    // cleanly. The last call does the same with a missing identifier.
    QVERIFY(outsideProgramResults(
        sim.AMDeviceUninstallApplication(0, cf("com.example.reader"), nullptr, nullptr, nullptr)));
    QVERIFY(outsideProgramResults(sim.AMDeviceUninstallApplication(fd, nullptr, nullptr, nullptr, nullptr)));
}

void TestSimDevice::frameFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("arg");
    // Stored as an int because Frame::Kind is not registered with Qt's type system, which the data
    // columns need.
    QTest::addColumn<int>("kind"); // Frame::Kind of the first reply
    QTest::addColumn<quint32>("length"); // its length word, when checked
    QTest::addColumn<bool>("nextArrives"); // the exchange goes on afterwards

    QTest::newRow("split length word") << "splitLength" << 30 << int(Frame::Message) << 0u << true;
    QTest::newRow("body in pieces") << "splitBody" << 100 << int(Frame::Message) << 0u << true;
    QTest::newRow("zero length") << "zeroLength" << 0 << int(Frame::Empty) << 0u << true;
    QTest::newRow("close after length") << "closeAfterLength" << 0 << int(Frame::Closed) << 0u << false;
    QTest::newRow("close mid body") << "closeMidBody" << 0 << int(Frame::Closed) << 0u << false;
    // The length is above readFrame()'s bound, so the body is not read and the kind stays Closed.
    // In the next row 50 is within the bound: those bytes are read, and the failure shows only
    // when they do not parse.
    QTest::newRow("oversized length") << "oversized" << 0 << int(Frame::Closed) << 0xFFFFFFF0u << false;
    QTest::newRow("oversized small") << "oversized" << 50 << int(Frame::NotPlist) << 50u << false;
    QTest::newRow("not a plist") << "garbage" << 0 << int(Frame::NotPlist) << 0u << true;
    QTest::newRow("binary") << "binary" << 0 << int(Frame::Message) << 0u << true;
    QTest::newRow("wrong types") << "wrongTypes" << 0 << int(Frame::Message) << 0u << true;
    // With one reply allowed, the first frame is complete and the end shows up only at the second
    // read.
    QTest::newRow("close after replies") << "closeAfterReplies" << 1 << int(Frame::Message) << 0u << false;
    QTest::newRow("latency") << "latency" << 1 << int(Frame::Message) << 0u << true;
}

void TestSimDevice::frameFaults()
{
    QFETCH(QString, fault);
    QFETCH(int, arg);
    QFETCH(int, kind);
    QFETCH(quint32, length);
    QFETCH(bool, nextArrives);

    const int id = sim.attach(fiveApps());
    Session session(id);
    QVERIFY(session.open());
    QCOMPARE(sim.setFault(id, "installation_proxy", fault.toUtf8(), arg), 0);
    // Faults of another service leave this one alone.
    QCOMPARE(sim.setFault(id, "springboardservices", "closeAfterLength", 0), 0);
    const int fd = session.start(kInstallProxy);
    QVERIFY(sendMessage(fd, kUserBrowse));
    const Frame first = readFrame(fd);
    QCOMPARE(int(first.kind), kind);
    // A length of 0 in the table means that the length word is not checked for this row.
    if (length)
        QCOMPARE(first.length, length);

    // The length word came in two halves. Without this check the row would also pass if the fault
    // did nothing, because readExactly() joins the pieces.
    if (fault == "splitLength")
        QCOMPARE(first.firstReadBytes, 2);
    // A body no longer than the 100 bytes given to the fault could not show that it was cut.
    if (fault == "splitBody")
        QVERIFY(first.body.size() > 100);
    if (fault == "binary")
        QVERIFY(first.body.startsWith("bplist00"));
    // Numbers arrive as strings and the app's texts as something else, but "Status" stays
    // readable, so a program can still follow the exchange while its values are wrong.
    if (fault == "wrongTypes") {
        QCOMPARE(first.message.value("Total").typeId(), QMetaType::QString);
        QCOMPARE(first.message.value("Status").toString(), QString("BrowsingApplications"));
        const QVariantMap item = first.message.value("CurrentList").toList().first().toMap();
        QVERIFY(item.value("CFBundleIdentifier").typeId() != QMetaType::QString);
    }

    // The second read tells whether the fault spoilt one reply or ended the connection. After a
    // zero length or an unreadable body the next page must still come.
    const Frame next = readFrame(fd);
    QCOMPARE(next.kind == Frame::Message, nextArrives);
    if (!nextArrives)
        QCOMPARE(next.kind, Frame::Closed);
}

// A reply under latency waits: a request the device read, then one to another service sent
// after it and answered, and still no byte of the first reply.
void TestSimDevice::latencyHoldsTheReply()
{
    const int id = sim.attach(fiveApps());
    Session session(id);
    QVERIFY(session.open());
    // A delay far longer than the test runs, so the reply cannot come by itself in the meantime.
    QCOMPARE(sim.setFault(id, "installation_proxy", "latency", 600000), 0);
    const int slow = session.start(kInstallProxy);
    QVERIFY(sendMessage(slow, kUserBrowse));
    // The log shows when the device has read the request. Without this wait, the silence checked
    // at the end could simply mean that the request was still unread.
    QTRY_COMPARE(serviceRequests(id, kInstallProxy).size(), 1);
    const int other = session.start(kSpringboard);
    QVERIFY(sendMessage(other, {{"command", "getIconPNGData"}, {"bundleId", "a.one"}}));
    QCOMPARE(readFrame(other).kind, Frame::Message);
    pollfd ready{slow, POLLIN, 0};
    // A zero timeout asks for the state at this moment. The answer from the other service has
    // shown that the device is at work, so no pause is needed to make the silence meaningful.
    QCOMPARE(::poll(&ready, 1, 0), 0);
}

void TestSimDevice::unreadableRequestEndsTheConnection_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // The length is 2147483647. The size of the array is given explicitly in this row, and the
    // next one builds four zero bytes by count, since a zero in a plain literal would end the
    // text.
    QTest::newRow("a length above the bound") << QByteArray("\x7f\xff\xff\xff", 4);
    QTest::newRow("a zero length") << QByteArray(4, '\0');
}

void TestSimDevice::unreadableRequestEndsTheConnection()
{
    QFETCH(QByteArray, bytes);
    const int id = sim.attach(fiveApps());
    Session session(id);
    QVERIFY(session.open());
    const int fd = session.start(kInstallProxy);
    // Sent raw, because sendMessage() writes a length that matches a real body and could not
    // produce these.
    QCOMPARE(::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL), ssize_t(bytes.size()));
    // The device stops reading and says so: the program sees the end, not a silence. The wait
    // is a hang guard only.
    QCOMPARE(int(readFrame(fd, 60000).kind), int(Frame::Closed));
}

void TestSimDevice::unplugDuringUpload()
{
    QCOMPARE(sim.AMDeviceNotificationSubscribe(onNotification, 0, 0, nullptr, &m_subscription), 0);
    const int id = sim.attach(R"({"afc2": true})");
    QVERIFY(waitForEvents(1));
    takeEvents();

    Session session(id);
    QVERIFY(session.open());
    // Opened before the upload only to show below that unplugging ends a connection that took no
    // part in it.
    const int installProxy = session.start(kInstallProxy);
    Afc afc(session.start(kAfc2));
    sim.setFault(id, "afc2", "detachDuringUpload", 150000);
    int failedChunk = -1;
    const int result =
        afc.write("/private/var/mobile/Media/VN_IPA.ipa", chunksOf(QByteArray(300000, 'u')), &failedChunk);
    QVERIFY(outsideProgramResults(result));
    // The chunks are 102400, 102400 and 95200 bytes. The first stays under the fault's 150000, the
    // second would reach 204800, so it is refused as a whole and the file keeps 102400 bytes.
    QCOMPARE(failedChunk, 1);
    QCOMPARE(sim.readFile(id, "/private/var/mobile/Media/VN_IPA.ipa", nullptr, 0), 102400);

    QVERIFY(waitForEvents(1));
    QCOMPARE(takeEvents().first(), qMakePair(AMDeviceRef(sim.handle(id)), 2u));
    QCOMPARE(readFrame(installProxy).kind, Frame::Closed); // every connection ends
    QVERIFY(sim.AMDeviceConnect(session.device()) != 0);
}

void TestSimDevice::deviceFillsUpDuringUpload()
{
    const int id = sim.attach(R"({"afc2": true})");
    Session session(id);
    QVERIFY(session.open());
    Afc afc(session.start(kAfc2));
    // The same count as in unplugDuringUpload(), so the second chunk is refused here too. This
    // time the device stays and the code is the one that names a full disk.
    sim.setFault(id, nullptr, "diskFull", 150000);
    QCOMPARE(afc.write("/private/var/mobile/Media/VN_IPA.ipa", chunksOf(QByteArray(300000, 'f'))),
             int(AFCERR_NO_SPACE));

    sim.setFault(id, nullptr, "writeFails", 0);
    QVERIFY(outsideProgramResults(afc.write("/private/var/mobile/Media/VN_IPA.ipa", {QByteArray("x")})));
    // The fault was used up by one write, so the same upload now succeeds on the same connection.
    QCOMPARE(afc.write("/private/var/mobile/Media/VN_IPA.ipa", {QByteArray("x")}), 0);
}

// Guards the scenario files themselves. Whether a device has afc2, how many user apps it lists and
// whether Cydia is present must match this table, so a change to one of these files needs a change
// here.
void TestSimDevice::shippedScenarios()
{
    struct Expected
    {
        const char *file;
        bool afc2;
        int userApps;
        bool cydia;
    };
    for (const Expected &expected :
         {Expected{"stock-device.json", false, 2, false}, Expected{"jailbroken-device.json", true, 3, true},
          Expected{"large-library.json", true, 400, true}}) {
        const int id = sim.attach(scenarioPath(expected.file).toUtf8());
        QVERIFY2(id > 0, sim.lastError());
        Session session(id);
        QVERIFY(session.open());
        const int fd = session.start(kInstallProxy);
        QVERIFY(sendMessage(fd, kUserBrowse));
        int apps = 0;
        // The apps are summed over all pages, so the count does not depend on the page size of a
        // scenario.
        for (const Frame &frame : readExchange(fd))
            apps += frame.message.value("CurrentList").toList().size();
        QCOMPARE(apps, expected.userApps);

        int afc = -1;
        // Called directly and not through Session::start(), so the descriptor belongs to the test
        // and is closed below.
        sim.AMDeviceStartService(session.device(), cf(kAfc2), &afc, nullptr);
        QCOMPARE(afc > 0, expected.afc2);
        if (afc > 0) {
            // The unnamed connection ends with this statement, before its socket is closed.
            QCOMPARE(Afc(afc).list("/Applications").contains("Cydia.app"), expected.cydia);
            ::close(afc);
        }
    }
}

// Runs without a GUI application and so without a display. QImage, the one graphics class used
// here, does not need one.
QTEST_GUILESS_MAIN(TestSimDevice)
#include "tst_simdevice.moc"
