// Service message framing and the CoreFoundation helpers, against real socket pairs fed
// byte by byte and property lists written by libplist (an independent writer).
#include "cfref.h"
#include "devicetestsupport.h"
#include "mobiledevicebridge.h"
#include "plistfixture.h"

#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace DeviceTest;

namespace {

// Checks the bridge's message and property list helpers with plain sockets and temporary files.
// The helpers at the top build length-prefixed messages from libplist output, and a socket pair
// plays the device at one end while the bridge reads or writes at the other. The receive rows vary
// content, chunk size and closing, and the send tests look at the bytes that come out or at the
// refusal. The remaining tests cover typed lookups in a parsed dictionary and the file reader with
// its printed errors. CoreFoundation has to be loaded before any test runs, and the service
// time-out is shared state that is restored after each one.
QByteArray frame(const QByteArray &body)
{
    // Big-endian, and it counts the body only: a 300-byte body gives 00 00 01 2c and a 304-byte
    // message.
    const uint32_t length = htonl(uint32_t(body.size()));
    return QByteArray(reinterpret_cast<const char *>(&length), 4) + body;
}

// A header without its body, so that a row can announce a length that the bytes after it do not
// match.
QByteArray lengthWord(uint32_t value)
{
    const uint32_t length = htonl(value);
    return QByteArray(reinterpret_cast<const char *>(&length), 4);
}

// 3221225472 is 0xC0000000, above the signed 32-bit maximum, so a reader that narrows Size to int
// gets a wrong value. The optional blob only adds bulk.
QVariantMap sampleValues(int blobSize = 0)
{
    QVariantMap values{{"Name", "张三的 iPhone"}, {"Size", qulonglong(3221225472ull)}};
    if (blobSize > 0)
        values.insert("Blob", QByteArray(blobSize, 'x'));
    return values;
}

QByteArray xml(const QVariantMap &values)
{
    return makePlist(values, false);
}
QByteArray binary(const QVariantMap &values)
{
    return makePlist(values, true);
}

// Owns both descriptors. They stay -1 when socketpair fails, which tests can check before use.
struct SocketPair
{
    int program = -1; // the bridge's end
    int device = -1; // the test's end
    SocketPair()
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            program = fds[0];
            device = fds[1];
        }
    }
    ~SocketPair()
    {
        closeDevice();
        if (program >= 0)
            close(program);
    }
    // Resetting to -1 lets the destructor call this again without closing a descriptor number that
    // may have been reused by then.
    void closeDevice()
    {
        if (device >= 0)
            close(device);
        device = -1;
    }
    // Takes what is already queued and stops at the first empty read instead of waiting, so call
    // it only after the sender has returned.
    QByteArray readAll()
    {
        QByteArray bytes;
        char buffer[65536];
        ssize_t got;
        while ((got = recv(device, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            bytes.append(buffer, int(got));
        return bytes;
    }
};

// Loops because send may accept only part of the data. A peer that has gone ends the loop quietly:
// MSG_NOSIGNAL turns the signal into an error return.
void writeAll(int fd, const char *data, size_t length)
{
    while (length > 0) {
        const ssize_t sent = send(fd, data, length, MSG_NOSIGNAL);
        if (sent <= 0)
            return;
        data += sent;
        length -= size_t(sent);
    }
}

} // namespace

class TestServiceMessages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(loadCoreFoundationFrom(simDeviceFolder())); }

    // QtTest runs this after every test function and data row, also after a failed one, so a
    // shortened time-out cannot leak into the next.
    void cleanup() { setServiceTimeout(60000); }

    void receive_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("piece"); // bytes per send; 0 = all at once
        QTest::addColumn<bool>("closeAfter"); // the device closes its end after writing
        QTest::addColumn<bool>("expected"); // a message comes out

        const QVariantMap dict = sampleValues();
        const QVariantMap big = sampleValues(6000);
        QTest::newRow("xml") << frame(xml(dict)) << 0 << false << true;
        QTest::newRow("binary") << frame(binary(dict)) << 0 << false << true;
        // The end of the stream follows a complete message here, which must still be delivered.
        QTest::newRow("several KB in 1-byte pieces") << frame(xml(big)) << 1 << true << true;
        QTest::newRow("binary in 1-byte pieces") << frame(binary(big)) << 1 << false << true;
        // The first send carries three of the four length bytes; the second brings the last one
        // together with the first two bytes of the body.
        QTest::newRow("length word split") << frame(xml(dict)) << 3 << false << true;
        // A valid list follows, so the zero length alone must cause the refusal.
        QTest::newRow("length 0") << lengthWord(0) + xml(dict) << 0 << false << false;
        QTest::newRow("closed after the length") << lengthWord(200) << 0 << true << false;
        QTest::newRow("closed mid-body") << lengthWord(400) + xml(dict).left(100) << 0 << true << false;
        QTest::newRow("closed inside the length") << lengthWord(200).left(2) << 0 << true << false;
        QTest::newRow("not a property list") << frame("hello, this is no plist") << 0 << false << false;
        // 0xfffffff0 is 4294967280 unsigned but -16 as a signed 32-bit value. The 64 bytes after
        // it are what receive() later counts.
        QTest::newRow("oversized length") << lengthWord(0xfffffff0u) + QByteArray(64, 'x') << 0 << false << false;
        // 10 of 300 bytes arrive and the socket stays open, so only the time-out can end this
        // read.
        QTest::newRow("silent after part of the body") << lengthWord(300) + QByteArray(10, '<') << 0 << false << false;
        // Hostile replies under the size cap: refused as no message, never an abort or a crash.
        const QByteArray nul("a\0b", 3);
        QTest::newRow("NUL in a string, XML")
            << frame(dictionaryWithRawStrings("Name", nul, false)) << 0 << false << false;
        QTest::newRow("NUL in a key, binary") << frame(dictionaryWithRawStrings(nul, "x", true)) << 0 << false << false;
        QTest::newRow("nested 300000 deep, XML") << frame(nestedArrays(300000, false)) << 0 << false << false;
        QTest::newRow("nested 300000 deep, binary") << frame(nestedArrays(300000, true)) << 0 << false << false;
    }

    void receive()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, piece);
        QFETCH(bool, closeAfter);
        QFETCH(bool, expected);

        // An oversized length is refused without reading the body: the bytes after the length
        // word are still waiting in the socket (a read would take them, then wait out the long
        // time-out for the rest).
        const bool oversized = QByteArray(QTest::currentDataTag()) == "oversized length";
        constexpr int kLongTimeoutMs = 60000;
        setServiceTimeout(oversized ? kLongTimeoutMs : 1500);
        SocketPair pair;
        QVERIFY(pair.program >= 0);
        // Writes beside the reader, because the larger rows can exceed the socket buffer and a
        // send on the test's own thread would block before receivePlist starts.
        std::thread writer([&] {
            const int step = piece > 0 ? piece : int(bytes.size());
            for (int at = 0; at < bytes.size(); at += step)
                writeAll(pair.device, bytes.constData() + at, size_t(std::min(step, int(bytes.size()) - at)));
            // Ends the stream but keeps the descriptor, which SocketPair still owns and closes.
            if (closeAfter)
                shutdown(pair.device, SHUT_WR);
        });
        CFRef message(receivePlist(pair.program));
        // Joined before the first check: a failing QCOMPARE returns from the function, and
        // destroying a joinable std::thread terminates the process.
        writer.join();

        QCOMPARE(bool(message), expected);
        if (expected) {
            QVERIFY(cfIsDictionary(message.get()));
            char *name = dictGetString(message.as<CFDictionaryRef>(), "Name");
            QCOMPARE(QString::fromUtf8(name), QStringLiteral("张三的 iPhone"));
            free(name);
            QCOMPARE(cfNumberToInt64(static_cast<CFNumberRef>(dictGetValue(message.as<CFDictionaryRef>(), "Size"))),
                     int64_t(3221225472ll));
        }
        if (oversized) {
            char unread[128];
            // MSG_PEEK leaves the bytes queued. Exactly 64 means the length word was consumed and
            // nothing beyond it.
            const ssize_t waiting = ::recv(pair.program, unread, sizeof unread, MSG_PEEK | MSG_DONTWAIT);
            QVERIFY2(waiting == 64, "an oversized length is read, not refused");
        }
    }

    // The dictionary arrives as binary and must leave as XML, so passing the received bytes
    // through would not satisfy the checks.
    void sendWritesLengthAndXml()
    {
        SocketPair in;
        const QByteArray bytes = frame(binary(sampleValues()));
        writeAll(in.device, bytes.constData(), size_t(bytes.size()));
        CFRef dict(receivePlist(in.program));
        QVERIFY(dict);

        SocketPair out;
        QVERIFY(sendPlist(dict.get(), out.program));
        const QByteArray sent = out.readAll();
        QVERIFY(sent.size() > 4);
        QCOMPARE(uint32_t(ntohl(*reinterpret_cast<const uint32_t *>(sent.constData()))), uint32_t(sent.size() - 4));
        const QByteArray body = sent.mid(4);
        QVERIFY(body.startsWith("<?xml"));
        QCOMPARE(readPlist(body), QVariant(sampleValues()));
    }

    void sendFailsCleanly()
    {
        SocketPair in;
        // A 4194304-byte blob becomes over 5.5 million base64 characters, meant to be more than a
        // socket buffer takes, so that the later send to a silent peer has to wait.
        const QByteArray bytes = frame(xml(sampleValues(4 << 20)));
        std::thread writer([&] { writeAll(in.device, bytes.constData(), size_t(bytes.size())); });
        CFRef dict(receivePlist(in.program));
        writer.join();
        QVERIFY(dict);

        // A peer that went away: no SIGPIPE, just false.
        SocketPair gone;
        gone.closeDevice();
        QVERIFY(!sendPlist(dict.get(), gone.program));

        // A peer that never reads: the send gives up after the time-out.
        setServiceTimeout(200);
        SocketPair stuck;
        // The device end stays open, so this failure comes from the 200 ms limit and not from a
        // closed peer. The limit is set only now, after the large receive is done.
        QVERIFY(!sendPlist(dict.get(), stuck.program));

        QVERIFY(!sendPlist(nullptr, stuck.program));
        // Descriptor 0 is refused in both directions, as if there were no connection.
        QVERIFY(!sendPlist(dict.get(), 0));
        QVERIFY(!receivePlist(0));
    }

    void textHelpers()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("values.plist"));
        const QVariantMap stored{{"DeviceName", "张三的 iPhone"},
                                 {"Emoji", "a😀b"},
                                 {"Empty", ""},
                                 {"Count", 42},
                                 {"Negative", qlonglong(-7)},
                                 {"Big", qulonglong(3221225472ull)},
                                 {"List", QStringList{"one"}}};
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(xml(stored));
        file.close();

        CFRef values(readPlistFile(path.toLocal8Bit().constData(), true));
        QVERIFY(cfIsDictionary(values.get()));
        const auto d = values.as<CFDictionaryRef>();
        auto text = [&](const char *key) {
            char *value = dictGetString(d, key);
            const QString copy = value ? QString::fromUtf8(value) : QStringLiteral("<none>");
            free(value);
            return copy;
        };
        QCOMPARE(text("DeviceName"), QStringLiteral("张三的 iPhone"));
        // The emoji takes two UTF-16 units but four UTF-8 bytes, so this text is 4 units and 6
        // bytes long.
        QCOMPARE(text("Emoji"), QStringLiteral("a😀b"));
        QCOMPARE(text("Empty"), QString());
        QCOMPARE(text("Missing"), QStringLiteral("<none>"));
        QCOMPARE(text("Count"), QStringLiteral("<none>")); // not a string

        // The cast checks nothing, so a string can reach the number helpers, which have to test
        // the type themselves.
        auto number = [&](const char *key) { return static_cast<CFNumberRef>(dictGetValue(d, key)); };
        QCOMPARE(cfNumberToInt(number("Count")), 42);
        QCOMPARE(cfNumberToInt(number("Negative")), -7);
        QCOMPARE(cfNumberToInt64(number("Big")), int64_t(3221225472ll));
        // A missing number reads as 0, so callers cannot tell it from a stored 0.
        QCOMPARE(cfNumberToInt(number("Missing")), 0);
        QCOMPARE(cfNumberToInt(number("DeviceName")), 0); // not a number
        QCOMPARE(cfNumberToInt(nullptr), 0);
        QVERIFY(!cfStringCopyUtf8(nullptr));
        QVERIFY(!cfStringCopyUtf8(static_cast<CFStringRef>(dictGetValue(d, "Count"))));
        QVERIFY(!dictGetValue(nullptr, "Count"));
        QVERIFY(!dictGetValue(static_cast<CFDictionaryRef>(dictGetValue(d, "List")), "Count")); // not a dictionary

        const auto list = static_cast<CFArrayRef>(dictGetValue(d, "List"));
        QCOMPARE(cfArrayCount(list), 1L);
        QVERIFY(cfIsString(cfArrayValueAt(list, 0)));
        // With one element only index 0 is valid; the positions just past either end give null.
        QVERIFY(!cfArrayValueAt(list, 1));
        QVERIFY(!cfArrayValueAt(list, -1));
    }

    void readFile_data()
    {
        QTest::addColumn<bool>("binary");
        QTest::addColumn<bool>("xmlExpected");
        QTest::newRow("xml, xml expected") << false << true;
        QTest::newRow("xml, binary expected") << false << false;
        QTest::newRow("binary, binary expected") << true << false;
        // The flag does not have to match the file: both mismatched rows must load as well.
        QTest::newRow("binary, xml expected") << true << true;
    }

    void readFile()
    {
        QFETCH(bool, binary);
        QFETCH(bool, xmlExpected);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Info.plist"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(makePlist(sampleValues(), binary));
        file.close();

        StdoutCapture capture;
        CFRef values(readPlistFile(path.toLocal8Bit().constData(), xmlExpected));
        // Nothing may be printed on success, even when the format differs from the expected one.
        QCOMPARE(capture.finish(), QByteArray());
        QVERIFY(cfIsDictionary(values.get()));
        char *name = dictGetString(values.as<CFDictionaryRef>(), "Name");
        QCOMPARE(QString::fromUtf8(name), QStringLiteral("张三的 iPhone"));
        free(name);
    }

    void readFileFailures()
    {
        QTemporaryDir dir;
        const QString garbage = dir.filePath(QStringLiteral("garbage.plist"));
        QFile file(garbage);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("this is not a property list");
        file.close();

        // The missing file fails at opening and the garbage one at parsing; both must give null
        // and print an error.
        for (const QString &path : {dir.filePath(QStringLiteral("missing.plist")), garbage}) {
            StdoutCapture capture;
            QVERIFY(!readPlistFile(path.toLocal8Bit().constData(), true));
            const QByteArray printed = capture.finish();
            // The prefix is 8 characters long, so a size above 8 means that some text follows it.
            QVERIFY2(printed.startsWith("\nerror: ") && printed.size() > 8, printed.constData());
        }
        QVERIFY(!readPlistFile(nullptr, true));
    }
};

QTEST_GUILESS_MAIN(TestServiceMessages)
#include "tst_servicemessages.moc"
