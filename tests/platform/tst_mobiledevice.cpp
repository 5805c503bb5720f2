// The device library for real devices, loaded by path as the program loads it, against a
// stand-in usbmuxd on a private socket (events, pairing test) and a stand-in
// installation proxy on a socket pair (the uninstall exchange).
#include <MobileDevice.h>
#include <socketio.h>

#include <plist/plist.h>

#include <QLibrary>
#include <QMutex>
#include <QTemporaryDir>
#include <QtTest>

#include "fakeusbmuxd.h"
#include "plistfixture.h"
#include "testenv.h"

#include <arpa/inet.h>
#include <atomic>
#include <dlfcn.h>
#include <functional>
#include <link.h>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Function table filled from the loaded libraries, as the program's binding does.
struct Api
{
// Each member takes its name and exact pointer type from the header's declaration, so a changed
// signature shows up at compile time. All start null and can be called only after initTestCase has
// bound them.
#define API(fn) decltype(&::fn) fn = nullptr
    API(AMDeviceNotificationSubscribe);
    API(AMDeviceNotificationUnsubscribe);
    API(AMDeviceRetain);
    API(AMDeviceConnect);
    API(AMDeviceIsPaired);
    API(AMDeviceStartSession);
    API(AMDeviceStopSession);
    API(AMDeviceDisconnect);
    API(AMDeviceCopyValue);
    API(AMDeviceStartService);
    API(AMDeviceUninstallApplication);
    API(AFCConnectionOpen);
    API(AFCConnectionClose);
    API(AFCFileRefOpen);
    API(AFCFileRefWrite);
    API(AFCDirectoryOpen);
    API(AFCDirectoryRead);
    API(AFCFileInfoOpen);
    API(AFCKeyValueRead);
    API(AFCKeyValueClose);
    API(__CFStringMakeConstantString);
    API(CFRelease);
#undef API
};

// Shared by all the test slots and filled once by initTestCase.
Api api;
QLibrary deviceLibrary;
QLibrary cfLibrary;

// The result is a constant string, so callers pass it straight into a call and do not release it.
CFStringRef cfstr(const char *s)
{
    return api.__CFStringMakeConstantString(s);
}

// What the notification callback received, from the library's thread.
struct Events
{
    // Guards list, which the library's thread appends to while the test thread reads it. The tests
    // clear list directly, without the lock, before they subscribe, so no subscription from an
    // earlier slot may still be running then.
    QMutex lock;
    std::vector<std::pair<AMDeviceRef, uint32_t>> list;
    int count()
    {
        QMutexLocker l(&lock);
        return int(list.size());
    }
    // Returns a copy, so nothing refers into the vector once the lock is released and a later
    // append may reallocate it. An index past the end throws, which is why the tests wait for
    // count() first.
    std::pair<AMDeviceRef, uint32_t> at(int i)
    {
        QMutexLocker l(&lock);
        return list.at(size_t(i));
    }
};
Events events;

// Copies the two fields out and does not keep the info pointer. It takes no reference on the
// device; a test that wants one calls AMDeviceRetain itself.
void onNotification(DeviceNotification *info)
{
    QMutexLocker l(&events.lock);
    events.list.emplace_back(info->device, info->message);
}

// Walks the objects mapped into this process and compares only the part after the last slash, so
// copies loaded from different folders are counted together. Entries without a slash, such as the
// main program's empty name, are skipped.
int countLoaded(const char *baseName)
{
    struct Ctx
    {
        const char *name;
        int count;
    } ctx{baseName, 0};
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            auto *c = static_cast<Ctx *>(data);
            const char *slash = info->dlpi_name ? std::strrchr(info->dlpi_name, '/') : nullptr;
            if (slash && std::strcmp(slash + 1, c->name) == 0)
                ++c->count;
            // Zero continues the walk; any other value would end it at the first object.
            return 0;
        },
        &ctx);
    return ctx.count;
}

// One scripted reply of the stand-in installation proxy: a plist (XML or binary) or raw bytes.
struct Reply
{
    QByteArray raw;
};

// Builds one frame as the proxy sends it: a four-byte big-endian length, then the property list. A
// body of 300 bytes is preceded by 00 00 01 2C. A negative percent leaves PercentComplete out,
// while 0 would be sent.
Reply plistReply(std::initializer_list<std::pair<const char *, const char *>> strings, int percent = -1,
                 bool binary = false)
{
    plist_t d = plist_new_dict();
    for (auto &[k, v] : strings)
        plist_dict_set_item(d, k, plist_new_string(v));
    if (percent >= 0)
        plist_dict_set_item(d, "PercentComplete", plist_new_uint(uint64_t(percent)));
    char *bytes = nullptr;
    uint32_t len = 0;
    if (binary)
        plist_to_bin(d, &bytes, &len);
    else
        plist_to_xml(d, &bytes, &len);
    plist_free(d);
    const uint32_t word = htonl(len);
    Reply r{QByteArray(reinterpret_cast<const char *>(&word), 4) + QByteArray(bytes, int(len))};
    // The buffer was allocated by libplist and has been copied into the byte array, so it is
    // released here.
    free(bytes);
    return r;
}

} // namespace

// Lets a test data column carry the replies. The macro has to stand at global scope, outside the
// unnamed namespace.
Q_DECLARE_METATYPE(std::vector<Reply>)

class TestMobileDevice : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase first and then the slots in the order declared here;
    // uninstallExchange_data supplies the rows for uninstallExchange and is not a test itself.
    void initTestCase();
    void oneCoreFoundation();
    void withoutUsbmuxd();
    void deviceEvents();
    void pairingTest();
    void invalidArguments();
    void uninstallExchange_data();
    void uninstallExchange();

private:
    QTemporaryDir m_dir;
};

void TestMobileDevice::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Never the machine's own usbmuxd.
    qputenv("USBMUXD_SOCKET_ADDRESS", "UNIX:" + m_dir.filePath("absent").toUtf8());

    // The program's order: the device library, then the CF library, both by path from
    // the one folder.
    const QString folder = TestEnv::platformDir() + "/mobiledevice/";
    deviceLibrary.setFileName(folder + "libiTunesMobileDevice.so");
    QVERIFY2(deviceLibrary.load(), qPrintable(deviceLibrary.errorString()));
    cfLibrary.setFileName(folder + "libCoreFoundation.so");
    QVERIFY2(cfLibrary.load(), qPrintable(cfLibrary.errorString()));

// The assignment inside QVERIFY is intended: it stores the pointer and fails if the symbol is
// missing. A failure returns from initTestCase at once, and Qt Test then does not run the other
// slots with a half-filled table.
#define BIND(lib, fn) QVERIFY(api.fn = reinterpret_cast<decltype(api.fn)>(lib.resolve(#fn)))
    BIND(deviceLibrary, AMDeviceNotificationSubscribe);
    BIND(deviceLibrary, AMDeviceNotificationUnsubscribe);
    BIND(deviceLibrary, AMDeviceRetain);
    BIND(deviceLibrary, AMDeviceConnect);
    BIND(deviceLibrary, AMDeviceIsPaired);
    BIND(deviceLibrary, AMDeviceStartSession);
    BIND(deviceLibrary, AMDeviceStopSession);
    BIND(deviceLibrary, AMDeviceDisconnect);
    BIND(deviceLibrary, AMDeviceCopyValue);
    BIND(deviceLibrary, AMDeviceStartService);
    BIND(deviceLibrary, AMDeviceUninstallApplication);
    BIND(deviceLibrary, AFCConnectionOpen);
    BIND(deviceLibrary, AFCConnectionClose);
    BIND(deviceLibrary, AFCFileRefOpen);
    BIND(deviceLibrary, AFCFileRefWrite);
    BIND(deviceLibrary, AFCDirectoryOpen);
    BIND(deviceLibrary, AFCDirectoryRead);
    BIND(deviceLibrary, AFCFileInfoOpen);
    BIND(deviceLibrary, AFCKeyValueRead);
    BIND(deviceLibrary, AFCKeyValueClose);
    BIND(cfLibrary, __CFStringMakeConstantString);
    BIND(cfLibrary, CFRelease);
#undef BIND
}

void TestMobileDevice::oneCoreFoundation()
{
    // The CFRelease the program binds is the one the device library calls.
    QCOMPARE(reinterpret_cast<void *>(deviceLibrary.resolve("CFRelease")), reinterpret_cast<void *>(api.CFRelease));
    // Equal addresses alone would not reveal a second copy mapped from another folder, so the
    // loaded objects are counted too.
    QCOMPARE(countLoaded("libCoreFoundation.so"), 1);
}

void TestMobileDevice::withoutUsbmuxd()
{
    events.list.clear();
    AMDeviceNotificationRef sub = nullptr;
    QCOMPARE(api.AMDeviceNotificationSubscribe(onNotification, 0, 0, nullptr, &sub), 0);
    QVERIFY(sub);
    // Ends the listener that keeps retrying the absent usbmuxd (one that missed the stop would
    // hang here until the suite's time-out). The listener is gone once this returns: what it
    // announced is all it ever will.
    QCOMPARE(api.AMDeviceNotificationUnsubscribe(sub), 0);
    QCOMPARE(events.count(), 0);
    // A handle that has already been unsubscribed must be refused with an error.
    QVERIFY(api.AMDeviceNotificationUnsubscribe(sub) != 0);
}

// Follows one subscription through five events, in order: a connected, b connected, a
// disconnected, a connected, b connected. Each step waits for its count before the next change, so
// the indexes below are fixed.
void TestMobileDevice::deviceEvents()
{
    const QString socketPath = m_dir.filePath("usbmuxd-events");
    qputenv("USBMUXD_SOCKET_ADDRESS", "UNIX:" + socketPath.toUtf8());
    FakeUsbmuxd mux(socketPath);
    const std::string udidA(40, 'a'), udidB(40, 'b'), udidN(40, 'c');
    mux.attach(1, udidA);
    mux.attach(2, udidN, false); // over the network: not offered

    events.list.clear();
    AMDeviceNotificationRef sub = nullptr;
    QCOMPARE(api.AMDeviceNotificationSubscribe(onNotification, 0, 0, nullptr, &sub), 0);
    // The device already attached is announced after subscription.
    QTRY_COMPARE(events.count(), 1);
    const AMDeviceRef a = events.at(0).first;
    QVERIFY(a);
    QCOMPARE(events.at(0).second, uint32_t(DEVICE_NOTIFICATION_CONNECTED));
    // The test holds its own reference across the detach below, so the later comparisons are made
    // with a handle it still owns.
    QCOMPARE(api.AMDeviceRetain(a), 0);
    QTRY_COMPARE(mux.listeners(), 1);

    mux.attach(3, udidB);
    QTRY_COMPARE(events.count(), 2);
    const AMDeviceRef b = events.at(1).first;
    QVERIFY(b && b != a);

    // Detaching goes by the usbmuxd number, not the identifier: 1 is the number device a was
    // attached under.
    mux.detach(1);
    QTRY_COMPARE(events.count(), 3);
    QCOMPARE(events.at(2), std::make_pair(a, uint32_t(DEVICE_NOTIFICATION_DISCONNECTED)));

    // The same device back, under a new usbmuxd number: the same handle.
    mux.attach(4, udidA);
    QTRY_COMPARE(events.count(), 4);
    QCOMPARE(events.at(3), std::make_pair(a, uint32_t(DEVICE_NOTIFICATION_CONNECTED)));

    // Trusted just now: announced again so that it is read again.
    mux.paired(3);
    QTRY_COMPARE(events.count(), 5);
    // A second connected event arrives for b with no disconnect between, so a callback must accept
    // repeats for a handle it already knows.
    QCOMPARE(events.at(4), std::make_pair(b, uint32_t(DEVICE_NOTIFICATION_CONNECTED)));

    // Connecting fails cleanly when usbmuxd refuses the lockdown connection; the
    // later steps are harmless after it.
    QVERIFY(api.AMDeviceConnect(b) != 0);
    QVERIFY(api.AMDeviceStartSession(b) != 0);
    // Starts at -1 so that the 0 checked below proves the failed call wrote to it. Zero, not -1,
    // stands for no socket here.
    int sock = -1;
    QVERIFY(api.AMDeviceStartService(b, cfstr("com.apple.afc2"), &sock, nullptr) != 0);
    QCOMPARE(sock, 0);
    QVERIFY(!api.AMDeviceCopyValue(b, nullptr, cfstr("DeviceName")));
    api.AMDeviceStopSession(b);
    api.AMDeviceDisconnect(b);
    // The repeated disconnect is deliberate: a second call on the same handle must simply return.
    api.AMDeviceDisconnect(b);

    // No events after unsubscribing, not even the removals libusbmuxd makes up.
    const int before = events.count();
    QCOMPARE(api.AMDeviceNotificationUnsubscribe(sub), 0);
    mux.attach(5, std::string(40, 'd'));
    QTRY_COMPARE(mux.listeners(), 0); // the listener is gone: nothing can come any more
    QCOMPARE(events.count(), before);
    qputenv("USBMUXD_SOCKET_ADDRESS", "UNIX:" + m_dir.filePath("absent").toUtf8());
}

void TestMobileDevice::pairingTest()
{
    const QString socketPath = m_dir.filePath("usbmuxd-pair");
    qputenv("USBMUXD_SOCKET_ADDRESS", "UNIX:" + socketPath.toUtf8());
    FakeUsbmuxd mux(socketPath);
    const std::string paired(40, 'e'), stranger(40, 'f');
    mux.attach(7, paired);
    mux.attach(8, stranger);
    plist_t record = plist_new_dict();
    plist_dict_set_item(record, "HostID", plist_new_string("00000000-1111-2222-3333-444444444444"));
    // Only the first device gets a pair record, and that record holds nothing but a HostID.
    mux.setPairRecord(paired, xmlOf(record));
    plist_free(record);

    events.list.clear();
    AMDeviceNotificationRef sub = nullptr;
    QCOMPARE(api.AMDeviceNotificationSubscribe(onNotification, 0, 0, nullptr, &sub), 0);
    QTRY_COMPARE(events.count(), 2);
    std::map<int, AMDeviceRef> handles;
    // The two devices may be announced in either order, so the results are added: 1 + 0 or 0 + 1
    // both give the single paired device.
    QCOMPARE(api.AMDeviceIsPaired(events.at(0).first) + api.AMDeviceIsPaired(events.at(1).first), 1);
    // The handles in events are used again below, so they must stay usable after the subscription
    // ends.
    QCOMPARE(api.AMDeviceNotificationUnsubscribe(sub), 0);
    qputenv("USBMUXD_SOCKET_ADDRESS", "UNIX:" + m_dir.filePath("absent").toUtf8());
    // Without usbmuxd nothing is paired.
    QCOMPARE(api.AMDeviceIsPaired(events.at(0).first), 0);
    QCOMPARE(api.AMDeviceIsPaired(nullptr), 0);
}

void TestMobileDevice::invalidArguments()
{
    // Its address is a non-null pointer that the library never handed out. It points at a single
    // int, so the library must reject it without reading a device structure through it.
    static int notADevice = 0;
    for (AMDeviceRef bad : {AMDeviceRef(nullptr), reinterpret_cast<AMDeviceRef>(&notADevice)}) {
        QVERIFY(api.AMDeviceConnect(bad) != 0);
        QCOMPARE(api.AMDeviceIsPaired(bad), 0);
        QVERIFY(api.AMDeviceStartSession(bad) != 0);
        QVERIFY(api.AMDeviceRetain(bad) != 0);
        api.AMDeviceStopSession(bad);
        api.AMDeviceDisconnect(bad);
        QVERIFY(!api.AMDeviceCopyValue(bad, nullptr, cfstr("DeviceName")));
        // Any value other than 0 would do; it shows that the call resets the output even for a bad
        // device.
        int sock = 77;
        api.AMDeviceStartService(bad, cfstr("com.apple.mobile.installation_proxy"), &sock, nullptr);
        QCOMPARE(sock, 0);
    }
    QVERIFY(api.AMDeviceNotificationSubscribe(nullptr, 0, 0, nullptr, nullptr) != 0);

    // The file service only opens on a socket this library handed out for it.
    AFCConnectionRef conn = reinterpret_cast<AFCConnectionRef>(&notADevice);
    QVERIFY(api.AFCConnectionOpen(0, 0, &conn) != 0);
    QVERIFY(!conn);
    int pair[2];
    // A real connected socket, but not one that came from AMDeviceStartService, so opening must
    // still fail.
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    QVERIFY(api.AFCConnectionOpen(pair[0], 0, &conn) != 0);
    ::close(pair[0]);
    ::close(pair[1]);
    QVERIFY(api.AFCConnectionOpen(5, 0, nullptr) != 0);

    AFCConnectionRef stray = reinterpret_cast<AFCConnectionRef>(&notADevice);
    for (AFCConnectionRef c : {AFCConnectionRef(nullptr), stray}) {
        AFCFileRef ref = 9;
        QVERIFY(api.AFCFileRefOpen(c, "/private/var/mobile/Media/VN_IPA.ipa", 3, &ref) != 0);
        QVERIFY(api.AFCFileRefWrite(c, ref, "x", 1) != 0);
        AFCDirectoryRef dir = reinterpret_cast<AFCDirectoryRef>(&notADevice);
        QVERIFY(api.AFCDirectoryOpen(c, "/Applications", &dir) != 0);
        QVERIFY(!dir);
        char *name = reinterpret_cast<char *>(&notADevice);
        // The bad pointer is passed as the directory handle too, so null and stray values are
        // tried in both positions.
        QVERIFY(api.AFCDirectoryRead(c, reinterpret_cast<AFCDirectoryRef>(c), &name) != 0);
        QVERIFY(!name);
        AFCDictionaryRef info = nullptr;
        QVERIFY(api.AFCFileInfoOpen(c, "/Applications", &info) != 0);
        char *key = name, *value = name;
        QVERIFY(api.AFCKeyValueRead(reinterpret_cast<AFCDictionaryRef>(c), &key, &value) != 0);
        QVERIFY(!key && !value);
        QVERIFY(api.AFCKeyValueClose(reinterpret_cast<AFCDictionaryRef>(c)) != 0);
        QVERIFY(api.AFCConnectionClose(c) != 0);
    }
}

void TestMobileDevice::uninstallExchange_data()
{
    QTest::addColumn<QByteArray>("bundleId");
    QTest::addColumn<std::vector<Reply>>("replies");
    QTest::addColumn<int>("expected");
    // The non-ASCII part checks that the identifier reaches the request as unchanged UTF-8.
    const QByteArray id = "com.example.应用";
    QTest::newRow("progress then complete")
        << id
        << std::vector<Reply>{plistReply({{"Status", "RemovingApplication"}}, 50), plistReply({{"Status", "Complete"}})}
        << int(MDERR_OK);
    QTest::newRow("binary replies") << id
                                    << std::vector<Reply>{plistReply({{"Status", "RemovingApplication"}}, 10, true),
                                                          plistReply({{"Status", "Complete"}}, -1, true)}
                                    << int(MDERR_OK);
    QTest::newRow("device error") << id
                                  << std::vector<Reply>{plistReply({{"Status", "RemovingApplication"}}, 10),
                                                        plistReply({{"Error", "APIInternalError"},
                                                                    {"ErrorDescription", "busy"}})}
                                  << int(MDERR_DEVICE_ERROR);
    QTest::newRow("closed before a reply") << id << std::vector<Reply>{} << int(MDERR_RECEIVE_FAILED);
    QTest::newRow("closed before complete")
        << id << std::vector<Reply>{plistReply({{"Status", "RemovingApplication"}}, 90)} << int(MDERR_RECEIVE_FAILED);
    // The length word announces 0x64, or 100 bytes, but only the 5 bytes of "<?xml" follow. The
    // size 9 is given because the literal begins with NUL bytes.
    QTest::newRow("closed mid-body") << id << std::vector<Reply>{{QByteArray("\0\0\0\x64<?xml", 9)}}
                                     << int(MDERR_RECEIVE_FAILED);
    QTest::newRow("zero length") << id << std::vector<Reply>{{QByteArray(4, '\0')}} << int(MDERR_RECEIVE_FAILED);
    // 0x7fffffff is still positive as a signed 32-bit number, so a check for negative lengths
    // alone would let it through.
    QTest::newRow("oversized length") << id << std::vector<Reply>{{QByteArray("\x7f\xff\xff\xff", 4)}}
                                      << int(MDERR_RECEIVE_FAILED);
    // The length 5 matches the body, so the frame is complete and the failure has to come from
    // parsing.
    QTest::newRow("not a property list") << id << std::vector<Reply>{{QByteArray("\0\0\0\x05hello", 9)}}
                                         << int(MDERR_RECEIVE_FAILED);
    // Refused before any request is made; uninstallExchange skips its request checks for this
    // code.
    QTest::newRow("empty identifier") << QByteArray() << std::vector<Reply>{} << int(MDERR_INVALID_ARGUMENT);
    // Hostile replies are a failed receive, never an abort or a crash of the program.
    const auto framed = [](const QByteArray &body) {
        const uint32_t word = htonl(uint32_t(body.size()));
        return Reply{QByteArray(reinterpret_cast<const char *>(&word), 4) + body};
    };
    // Nine bytes including the NUL. Read as a C string it would end after "Comp", so the explicit
    // size is needed to keep the rest.
    const QByteArray nul("Comp\0lete", 9);
    QTest::newRow("NUL in the status, XML")
        << id << std::vector<Reply>{framed(dictionaryWithRawStrings("Status", nul, false))}
        << int(MDERR_RECEIVE_FAILED);
    QTest::newRow("NUL in the status, binary")
        << id << std::vector<Reply>{framed(dictionaryWithRawStrings("Status", nul, true))} << int(MDERR_RECEIVE_FAILED);
    // At this depth a parser or cleanup that recurses once per level could exhaust the stack.
    QTest::newRow("nested 300000 deep, XML")
        << id << std::vector<Reply>{framed(nestedArrays(300000, false))} << int(MDERR_RECEIVE_FAILED);
    QTest::newRow("nested 300000 deep, binary")
        << id << std::vector<Reply>{framed(nestedArrays(300000, true))} << int(MDERR_RECEIVE_FAILED);
}

// Runs the uninstall call on one end of a socket pair while a thread plays the proxy on the other:
// it reads one framed request, sends all the replies and closes.
void TestMobileDevice::uninstallExchange()
{
    QFETCH(QByteArray, bundleId);
    QFETCH(std::vector<Reply>, replies);
    QFETCH(int, expected);

    int pair[2];
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    QByteArray request;
    std::thread proxy([&] {
        uint32_t word = 0;
        if (socketio::receiveAll(pair[1], &word, 4, 10000)) {
            request.resize(int(ntohl(word)));
            // A request cut short is cleared, so the checks at the end see either a whole body or
            // nothing.
            if (!socketio::receiveAll(pair[1], request.data(), size_t(request.size()), 10000))
                request.clear();
        }
        for (const Reply &r : replies)
            socketio::sendAll(pair[1], r.raw.constData(), size_t(r.raw.size()));
        ::close(pair[1]);
    });
    const int result =
        api.AMDeviceUninstallApplication(pair[0], cfstr(bundleId.constData()), nullptr, nullptr, nullptr);
    ::shutdown(pair[0], SHUT_RDWR);
    // The shutdown above ends a read the thread may still be waiting in, as when no request was
    // sent. After the join, request can be read here without a lock.
    proxy.join();
    ::close(pair[0]);
    // Compared only after the join: a failed QCOMPARE returns, and destroying a thread that is
    // still joinable would terminate the program.
    QCOMPARE(result, expected);
    if (expected == MDERR_INVALID_ARGUMENT)
        return;

    // The exact request: three keys, empty client options.
    plist_t req = nullptr;
    // req stays null if the body cannot be parsed, which the next check catches.
    plist_from_memory(request.constData(), uint32_t(request.size()), &req);
    QVERIFY(req);
    QVERIFY(request.startsWith("<?xml"));
    QCOMPARE(plist_dict_get_size(req), 3u);
    QCOMPARE(plistString(req, "Command"), std::string("Uninstall"));
    QCOMPARE(QByteArray::fromStdString(plistString(req, "ApplicationIdentifier")), bundleId);
    // The options node belongs to req and is freed with it below.
    plist_t options = plist_dict_get_item(req, "ClientOptions");
    QVERIFY(options && plist_get_node_type(options) == PLIST_DICT);
    QCOMPARE(plist_dict_get_size(options), 0u);
    plist_free(req);
}

// Needs no display. The moc output is included below because the Q_OBJECT class is declared in
// this source file rather than in a header.
QTEST_GUILESS_MAIN(TestMobileDevice)
#include "tst_mobiledevice.moc"
