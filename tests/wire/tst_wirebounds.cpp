// A hostile peer against the device on the wire: length words it must not trust, and bytes
// that are no message at all, on usbmuxd's socket, lockdownd's port and a file service. The
// device ends that connection without waiting for the bytes a length claims, and serves on.
#include "wiredeviceprocess.h"
#include "wirescenario.h"

#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <socketio.h>
#include <usbmuxd.h>

#include <QJsonDocument>
#include <QtTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Hang guard for the device's answer (its end of the connection), not a speed check.
constexpr int kGuardMs = 60000;

// Puts the lowest byte first whatever the byte order of the host: 21 becomes 15 00 00 00 in hex.
QByteArray le32(quint32 value)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char(value >> (8 * i));
    return out;
}

// The low half goes first, each half lowest byte first: 2^40 + 48 becomes 30 00 00 00 00 01 00 00
// in hex.
QByteArray le64(quint64 value)
{
    return le32(quint32(value)) + le32(quint32(value >> 32));
}

// The same with the highest byte first, as the lockdownd rows need it: 6 becomes 00 00 00 06.
QByteArray be32(quint32 value)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[3 - i] = char(value >> (8 * i));
    return out;
}

// Eight bytes of magic and four 64-bit words make 40 bytes, so 40 is the least that either length
// can honestly claim. The rows vary the lengths or the magic; the last two words stay fixed.
QByteArray afcHeader(quint64 whole, quint64 headerLength, const QByteArray &magic = "CFA6LPAA")
{
    return magic + le64(whole) + le64(headerLength) + le64(1) + le64(0x0a);
}

// True when the peer ends the connection without sending anything first.
bool endsWithoutReply(int fd)
{
    char byte;
    pollfd p{fd, POLLIN, 0};
    // recv() returns 0 only when the peer has closed in order. A reply byte gives 1, an error -1,
    // and a timeout makes poll() return 0, so all of these count as failure.
    return ::poll(&p, 1, kGuardMs) == 1 && ::recv(fd, &byte, 1, 0) == 0;
}

} // namespace

class TstWireBounds : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void hostileBytes_data();
    void hostileBytes();

private:
    int connectToMux() const;
    int connectToPort(uint16_t port) const;
    uint16_t startService(const char *name) const;

    WireDeviceProcess m_device;
    // The number by which usbmuxd knows the device, fetched once in initTestCase();
    // connectToPort() cannot work before that.
    uint32_t m_handle = 0;
};

void TstWireBounds::initTestCase()
{
    QVERIFY2(m_device.start(QString::fromUtf8(QJsonDocument(WireScenario::device()).toJson(QJsonDocument::Compact))),
             m_device.errorOutput().constData());
    // Set before the first libusbmuxd call, so that this process too talks to the test's device
    // and not to the system's usbmuxd.
    qputenv("USBMUXD_SOCKET_ADDRESS", m_device.address().toUtf8());
    usbmuxd_device_info_t info{};
    QCOMPARE(usbmuxd_get_device_by_udid(WireScenario::kUdid.toUtf8().constData(), &info), 1);
    m_handle = info.handle;
}

void TstWireBounds::cleanupTestCase()
{
    QVERIFY(m_device.stop());
}

int TstWireBounds::connectToMux() const
{
    // Drops the five characters of "UNIX:" before the socket's path.
    const QByteArray path = m_device.address().mid(5).toUtf8();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The extra byte copies the terminating zero. Path and zero together must fit in sun_path.
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()) + 1);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int TstWireBounds::connectToPort(uint16_t port) const
{
    return usbmuxd_connect(m_handle, port);
}

// Asks lockdownd to start the service and returns its port, or 0 when a step fails. The port is
// copied out before the descriptor is freed, and the caller connects to it after the lockdownd
// session has ended.
uint16_t TstWireBounds::startService(const char *name) const
{
    idevice_t device = nullptr;
    lockdownd_client_t client = nullptr;
    lockdownd_service_descriptor_t service = nullptr;
    uint16_t port = 0;
    if (idevice_new_with_options(&device, WireScenario::kUdid.toUtf8().constData(), IDEVICE_LOOKUP_USBMUX)
        == IDEVICE_E_SUCCESS) {
        if (lockdownd_client_new_with_handshake(device, &client, "bounds") == LOCKDOWN_E_SUCCESS
            && lockdownd_start_service(client, name, &service) == LOCKDOWN_E_SUCCESS && service)
            port = service->port;
        lockdownd_service_descriptor_free(service);
        lockdownd_client_free(client);
        idevice_free(device);
    }
    return port;
}

void TstWireBounds::hostileBytes_data()
{
    QTest::addColumn<QString>("where"); // "mux", "lockdown" or a service name
    QTest::addColumn<QByteArray>("bytes");

    // With the length word in front this makes a header of 16 bytes, which the length counts too:
    // 8 is too short, and 16 + 5 is right for the five bytes of "<plis".
    const QByteArray header = le32(1) + le32(8) + le32(7); // version, a property list, a tag
    QTest::newRow("usbmuxd: a length of 4 GiB") << "mux" << le32(0xffffffffu) + header;
    QTest::newRow("usbmuxd: a length shorter than the header") << "mux" << le32(8) + header;
    QTest::newRow("usbmuxd: no property list") << "mux" << le32(16 + 5) + header + QByteArray("<plis");
    QTest::newRow("lockdownd: a length of 2 GiB") << "lockdown" << be32(0x7fffffffu);
    QTest::newRow("lockdownd: a length of 0") << "lockdown" << be32(0);
    // The length is true here, six bytes for "hello!", so only the content is wrong.
    QTest::newRow("lockdownd: no property list") << "lockdown" << be32(6) + QByteArray("hello!");
    QTest::newRow("installation service: a length of 2 GiB")
        << "com.apple.mobile.installation_proxy" << be32(0x7fffffffu);
    // Both lengths are right for a bare header; only the last letter of the magic differs.
    QTest::newRow("afc: not an AFC header") << "com.apple.afc" << afcHeader(40, 40, "CFA6LPAB");
    QTest::newRow("afc: header shorter than itself") << "com.apple.afc" << afcHeader(40, 39);
    QTest::newRow("afc: whole shorter than its header") << "com.apple.afc" << afcHeader(48, 56);
    QTest::newRow("afc: 1 GiB of header data") << "com.apple.afc" << afcHeader(40 + (1u << 30), 40 + (1u << 30));
    // The header is given as 48 bytes, 8 more than are sent, and the payload as 2^40. The shift
    // needs 1ull, since 40 is beyond the width of a 32-bit integer.
    QTest::newRow("afc: 1 TiB of payload") << "com.apple.afc2" << afcHeader(48 + (1ull << 40), 48);
}

void TstWireBounds::hostileBytes()
{
    QFETCH(QString, where);
    QFETCH(QByteArray, bytes);

    int fd;
    if (where == QLatin1String("mux"))
        fd = connectToMux();
    else if (where == QLatin1String("lockdown"))
        fd = connectToPort(62078);
    else
        fd = connectToPort(startService(where.toUtf8().constData()));
    QVERIFY(fd >= 0);
    QVERIFY(socketio::sendAll(fd, bytes.constData(), size_t(bytes.size())));
    // The socket is still open for writing, so the device sees no end of input. It has to close
    // because of the bytes it got; if it waited for the rest, the guard time would run out.
    QVERIFY(endsWithoutReply(fd));
    ::close(fd);

    // The device serves on.
    const WireDeviceProcess::Run run =
        m_device.run(QStringLiteral("ideviceinfo"), {QStringLiteral("-k"), QStringLiteral("ProductVersion")});
    // A new client run passes through usbmuxd and lockdownd again, so both must still answer after
    // the bad connection.
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out.trimmed(), QByteArray("6.1.3"));
}

QTEST_GUILESS_MAIN(TstWireBounds)
#include "tst_wirebounds.moc"
