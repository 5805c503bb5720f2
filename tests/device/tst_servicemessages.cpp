// Service message framing and the CoreFoundation helpers, against real socket pairs fed
// byte by byte and property lists written by libplist.
#include "cfref.h"
#include "devicetestsupport.h"
#include "mobiledevicebridge.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace DeviceTest;

namespace {

QByteArray frame(const QByteArray &body)
{
    const uint32_t length = htonl(uint32_t(body.size()));
    return QByteArray(reinterpret_cast<const char *>(&length), 4) + body;
}

QByteArray lengthWord(uint32_t value)
{
    const uint32_t length = htonl(value);
    return QByteArray(reinterpret_cast<const char *>(&length), 4);
}

Plist sampleDictionary(int blobSize = 0)
{
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "Name", plist_new_string("张三的 iPhone"));
    plist_dict_set_item(dict, "Size", plist_new_uint(3221225472ull));
    if (blobSize > 0) {
        const QByteArray blob(blobSize, 'x');
        plist_dict_set_item(dict, "Blob", plist_new_data(blob.constData(), uint64_t(blob.size())));
    }
    return Plist(dict);
}

struct SocketPair
{
    int program = -1; // the bridge's end
    int device = -1;  // the test's end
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
    void closeDevice()
    {
        if (device >= 0)
            close(device);
        device = -1;
    }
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
    void initTestCase()
    {
        QVERIFY(loadCoreFoundationFrom(simDeviceFolder()));
    }

    void cleanup() { setServiceTimeout(60000); }

    void receive_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("piece");       // bytes per send; 0 = all at once
        QTest::addColumn<bool>("closeAfter"); // the device closes its end after writing
        QTest::addColumn<bool>("expected");   // a message comes out

        const Plist dict = sampleDictionary();
        const Plist big = sampleDictionary(6000);
        QTest::newRow("xml") << frame(toXml(dict.get())) << 0 << false << true;
        QTest::newRow("binary") << frame(toBinary(dict.get())) << 0 << false << true;
        QTest::newRow("several KB in 1-byte pieces") << frame(toXml(big.get())) << 1 << true << true;
        QTest::newRow("binary in 1-byte pieces") << frame(toBinary(big.get())) << 1 << false << true;
        QTest::newRow("length word split") << frame(toXml(dict.get())) << 3 << false << true;
        QTest::newRow("length 0") << lengthWord(0) + toXml(dict.get()) << 0 << false << false;
        QTest::newRow("closed after the length") << lengthWord(200) << 0 << true << false;
        QTest::newRow("closed mid-body") << lengthWord(400) + toXml(dict.get()).left(100) << 0 << true << false;
        QTest::newRow("closed inside the length") << lengthWord(200).left(2) << 0 << true << false;
        QTest::newRow("not a property list") << frame("hello, this is no plist") << 0 << false << false;
        QTest::newRow("oversized length") << lengthWord(0xfffffff0u) + QByteArray(64, 'x') << 0 << false << false;
        QTest::newRow("silent after part of the body") << lengthWord(300) + QByteArray(10, '<') << 0 << false << false;
    }

    void receive()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, piece);
        QFETCH(bool, closeAfter);
        QFETCH(bool, expected);

        setServiceTimeout(1500);
        SocketPair pair;
        QVERIFY(pair.program >= 0);
        std::thread writer([&] {
            const int step = piece > 0 ? piece : int(bytes.size());
            for (int at = 0; at < bytes.size(); at += step)
                writeAll(pair.device, bytes.constData() + at, size_t(std::min(step, int(bytes.size()) - at)));
            if (closeAfter)
                shutdown(pair.device, SHUT_WR);
        });
        QElapsedTimer timer;
        timer.start();
        CFRef message(receivePlist(pair.program));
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
        if (QByteArray(QTest::currentDataTag()) == "oversized length")
            QVERIFY2(timer.elapsed() < 1000, "an oversized length is refused at once, not read");
    }

    void sendWritesLengthAndXml()
    {
        SocketPair in;
        const QByteArray bytes = frame(toBinary(sampleDictionary().get()));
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
        Plist parsed = fromBytes(body);
        QVERIFY(parsed);
        QCOMPARE(toXml(parsed.get()), toXml(sampleDictionary().get()));
    }

    void sendFailsCleanly()
    {
        SocketPair in;
        const QByteArray bytes = frame(toXml(sampleDictionary(4 << 20).get()));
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
        QVERIFY(!sendPlist(dict.get(), stuck.program));

        QVERIFY(!sendPlist(nullptr, stuck.program));
        QVERIFY(!sendPlist(dict.get(), 0));
        QVERIFY(!receivePlist(0));
    }

    void textHelpers()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("values.plist"));
        plist_t dict = plist_new_dict();
        plist_dict_set_item(dict, "DeviceName", plist_new_string("张三的 iPhone"));
        plist_dict_set_item(dict, "Emoji", plist_new_string("a😀b"));
        plist_dict_set_item(dict, "Empty", plist_new_string(""));
        plist_dict_set_item(dict, "Count", plist_new_uint(42));
        plist_dict_set_item(dict, "Negative", plist_new_uint(uint64_t(-7)));
        plist_dict_set_item(dict, "Big", plist_new_uint(3221225472ull));
        plist_dict_set_item(dict, "List", plist_new_array());
        plist_array_append_item(plist_dict_get_item(dict, "List"), plist_new_string("one"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(toXml(dict));
        file.close();
        plist_free(dict);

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
        QCOMPARE(text("Emoji"), QStringLiteral("a😀b"));
        QCOMPARE(text("Empty"), QString());
        QCOMPARE(text("Missing"), QStringLiteral("<none>"));
        QCOMPARE(text("Count"), QStringLiteral("<none>")); // not a string

        auto number = [&](const char *key) { return static_cast<CFNumberRef>(dictGetValue(d, key)); };
        QCOMPARE(cfNumberToInt(number("Count")), 42);
        QCOMPARE(cfNumberToInt(number("Negative")), -7);
        QCOMPARE(cfNumberToInt64(number("Big")), int64_t(3221225472ll));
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
        QTest::newRow("binary, xml expected") << true << true;
    }

    void readFile()
    {
        QFETCH(bool, binary);
        QFETCH(bool, xmlExpected);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Info.plist"));
        const Plist dict = sampleDictionary();
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(binary ? toBinary(dict.get()) : toXml(dict.get()));
        file.close();

        StdoutCapture capture;
        CFRef values(readPlistFile(path.toLocal8Bit().constData(), xmlExpected));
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

        for (const QString &path : {dir.filePath(QStringLiteral("missing.plist")), garbage}) {
            StdoutCapture capture;
            QVERIFY(!readPlistFile(path.toLocal8Bit().constData(), true));
            const QByteArray printed = capture.finish();
            QVERIFY2(printed.startsWith("\nerror: ") && printed.size() > 8, printed.constData());
        }
        QVERIFY(!readPlistFile(nullptr, true));
    }
};

QTEST_GUILESS_MAIN(TestServiceMessages)
#include "tst_servicemessages.moc"
