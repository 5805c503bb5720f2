// The socket-pair relay between the caller's descriptor and a device service connection,
// here a connection through the stand-in usbmuxd to a service played by the test.
#include "fakeusbmuxd.h"
#include "mdinternal.h"

#include <libimobiledevice/lockdown.h>
#include <socketio.h>

#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <atomic>
#include <memory>
#include <unistd.h>

namespace {

const char *const Udid = "0123456789abcdef0123456789abcdef01234567";

bool sendFrame(int fd, const QByteArray &body)
{
    const uint32_t word = htonl(uint32_t(body.size()));
    return socketio::sendAll(fd, &word, 4) && socketio::sendAll(fd, body.constData(), size_t(body.size()));
}

// The body of the next frame, or a null array.
QByteArray readFrame(int fd)
{
    uint32_t word = 0;
    if (!socketio::receiveAll(fd, &word, 4, 10000))
        return {};
    QByteArray body(int(ntohl(word)), '\0');
    if (!socketio::receiveAll(fd, body.data(), size_t(body.size()), 10000))
        return {};
    return body;
}

// True when the other side closed the connection (within the wait).
bool closedByPeer(int fd)
{
    char byte;
    return !socketio::receiveAll(fd, &byte, 1, 10000);
}

const QByteArray bigBody(300 * 1024, 'x'); // larger than one relay chunk

} // namespace

class TestServiceRelay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void exchange_data();
    void exchange();
    void deviceCloses();
    void callerCloses();

private:
    int openRelay(bool ssl);

    QTemporaryDir m_dir;
    std::unique_ptr<FakeUsbmuxd> m_mux;
};

void TestServiceRelay::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString path = m_dir.filePath("usbmuxd");
    qputenv("USBMUXD_SOCKET_ADDRESS", "UNIX:" + path.toUtf8());
    m_mux = std::make_unique<FakeUsbmuxd>(path);
    m_mux->attach(1, Udid);
}

void TestServiceRelay::cleanupTestCase()
{
    md::stopAllRelays();
    m_mux.reset();
}

int TestServiceRelay::openRelay(bool ssl)
{
    idevice_t device = nullptr;
    if (idevice_new_with_options(&device, Udid, IDEVICE_LOOKUP_USBMUX) != IDEVICE_E_SUCCESS)
        return -1;
    lockdownd_service_descriptor descriptor{49152, 0, nullptr};
    service_client_t service = nullptr;
    if (service_client_new(device, &descriptor, &service) != SERVICE_E_SUCCESS) {
        idevice_free(device);
        return -1;
    }
    // `ssl` only picks the relay's locking mode here; the connection itself is plain.
    return md::startRelay(device, service, ssl);
}

void TestServiceRelay::exchange_data()
{
    QTest::addColumn<bool>("ssl");
    QTest::newRow("plain") << false;
    QTest::newRow("ssl locking") << true;
}

void TestServiceRelay::exchange()
{
    QFETCH(bool, ssl);
    // Each request is answered with three frames, like a paged listing.
    auto served = std::make_shared<std::atomic<int>>(0);
    auto sawEnd = std::make_shared<std::atomic<bool>>(false);
    m_mux->setServiceHandler([served, sawEnd](int fd) {
        for (;;) {
            const QByteArray request = readFrame(fd);
            if (request.isNull())
                break;
            if (!sendFrame(fd, "page 1 of " + request) || !sendFrame(fd, bigBody) || !sendFrame(fd, request))
                break;
            ++*served;
        }
        *sawEnd = true;
    });
    const int fd = openRelay(ssl);
    QVERIFY(fd >= 3);
    for (int i = 0; i < 5; ++i) {
        const QByteArray request = "request " + QByteArray::number(i) + QByteArray(i * 50000, 'r');
        QVERIFY(sendFrame(fd, request));
        QCOMPARE(readFrame(fd), "page 1 of " + request);
        QCOMPARE(readFrame(fd), bigBody);
        QCOMPARE(readFrame(fd), request);
    }
    // The handler counts a request after its last frame is sent, so the count may trail our read.
    QTRY_COMPARE(served->load(), 5);
    ::close(fd);
    // Closing our end ends the service connection.
    QTRY_VERIFY(sawEnd->load());
}

void TestServiceRelay::deviceCloses()
{
    m_mux->setServiceHandler([](int fd) {
        readFrame(fd);
        sendFrame(fd, "last words");
    });
    const int fd = openRelay(false);
    QVERIFY(fd >= 3);
    QVERIFY(sendFrame(fd, "hello"));
    QCOMPARE(readFrame(fd), QByteArray("last words"));
    QVERIFY(closedByPeer(fd));
    // Writing to a relay whose device is gone fails.
    QTRY_VERIFY(!sendFrame(fd, "anyone?"));
    ::close(fd);
}

void TestServiceRelay::callerCloses()
{
    auto sawEnd = std::make_shared<std::atomic<bool>>(false);
    m_mux->setServiceHandler([sawEnd](int fd) {
        char byte;
        while (socketio::receiveAll(fd, &byte, 1, 10000)) { }
        *sawEnd = true;
    });
    const int fd = openRelay(true);
    QVERIFY(fd >= 3);
    ::close(fd);
    QTRY_VERIFY(sawEnd->load());
}

QTEST_GUILESS_MAIN(TestServiceRelay)
#include "tst_servicerelay.moc"
