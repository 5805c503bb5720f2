// The socket-pair relay between the caller's descriptor and an encrypted device service,
// here a TLS connection through the stand-in usbmuxd to a service played by the test.
#include "deviceconnection.h"
#include "fakeusbmuxd.h"
#include "mdinternal.h"
#include "usbmux.h"

#include <socketio.h>

#include <QTemporaryDir>
#include <QtTest>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <memory>
#include <unistd.h>

namespace {

const char *const Udid = "0123456789abcdef0123456789abcdef01234567";

// A key and a self-made certificate for one side of the TLS.
struct Identity
{
    // Members are initialised in declaration order, so the key and the empty certificate both
    // exist before the constructor body fills the certificate in.
    EVP_PKEY *key = EVP_RSA_gen(2048);
    X509 *certificate = X509_new();

    Identity()
    {
        // The version field counts from zero, so 2 means X.509 version 3.
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
        X509_set_pubkey(certificate, key);
        // The signature covers the fields set above, so signing comes last. It uses the
        // certificate's own key, which makes it self-signed.
        X509_sign(certificate, key, EVP_sha256());
    }
    ~Identity()
    {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
    std::string certificatePem() const
    {
        BIO *bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, certificate);
        return pemOf(bio);
    }
    std::string keyPem() const
    {
        BIO *bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
        return pemOf(bio);
    }
    // Takes over the BIO and frees it. The data pointer refers to the BIO's own memory, so the
    // text is copied out first.
    static std::string pemOf(BIO *bio)
    {
        char *data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        std::string pem(data, size_t(length));
        BIO_free(bio);
        return pem;
    }
};

// The device's side of a service in TLS, on the descriptor the stand-in usbmuxd gives it.
struct DeviceTls
{
    SSL_CTX *context = nullptr;
    SSL *ssl = nullptr;
    // Blocks in the server's half of the handshake, so the handler has to run while openRelay() is
    // inside startTls().
    DeviceTls(const Identity &device, int fd)
    {
        context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(context, device.certificate);
        SSL_CTX_use_PrivateKey(context, device.key);
        ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        // After a failed handshake ssl stays null. Reads and writes then return failure, and the
        // handlers run to their end instead of using a dead session.
        if (SSL_accept(ssl) != 1) {
            SSL_free(ssl);
            ssl = nullptr;
        }
    }
    // SSL_set_fd does not take ownership, so the descriptor is still open after this.
    ~DeviceTls()
    {
        SSL_free(ssl);
        SSL_CTX_free(context);
    }
    // SSL_read hands out at most one TLS record at a time, so a large body takes many rounds. An
    // end or error before the last byte gives false.
    bool readExactly(char *data, size_t size)
    {
        while (size > 0) {
            const int n = ssl ? SSL_read(ssl, data, int(size)) : -1;
            if (n <= 0)
                return false;
            data += n;
            size -= size_t(n);
        }
        return true;
    }
    bool writeAll(const QByteArray &bytes)
    {
        return ssl && SSL_write(ssl, bytes.constData(), int(bytes.size())) == bytes.size();
    }
    // A frame is a four-byte big-endian body length, then the body. Failure gives a null array,
    // which the loop in exchange() takes as the end of the connection.
    QByteArray readFrame()
    {
        uint32_t word = 0;
        if (!readExactly(reinterpret_cast<char *>(&word), 4))
            return {};
        QByteArray body(int(ntohl(word)), '\0');
        return readExactly(body.data(), size_t(body.size())) ? body : QByteArray();
    }
    bool sendFrame(const QByteArray &body)
    {
        const uint32_t word = htonl(uint32_t(body.size()));
        return writeAll(QByteArray(reinterpret_cast<const char *>(&word), 4) + body);
    }
};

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

// Each test sets the device's behaviour with setServiceHandler(), then calls openRelay(), which
// connects, does the TLS handshake and returns the caller's end. The test speaks plain frames on
// that descriptor while the handler speaks the same frames through DeviceTls, so whatever arrives
// has crossed the relay.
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
    int openRelay();

    QTemporaryDir m_dir;
    std::unique_ptr<FakeUsbmuxd> m_mux;
    Identity m_device;
    Identity m_computer;
};

void TestServiceRelay::initTestCase()
{
    // The device's side here writes with OpenSSL on the socket itself.
    std::signal(SIGPIPE, SIG_IGN);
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

// Returns the caller's end of a new relay, which the test must close, or -1 when the connection or
// the handshake fails. The handler must be set before this call.
int TestServiceRelay::openRelay()
{
    std::unique_ptr<md::DeviceConnection> service = md::usbmux::connect(1, 49152);
    md::SessionKeys keys;
    keys.rootCertificate = m_computer.certificatePem();
    keys.rootPrivateKey = m_computer.keyPem();
    if (!service || !service->startTls(keys, 16, false, md::Deadline(10000)))
        return -1;
    return md::startRelay(std::move(service));
}

void TestServiceRelay::exchange_data()
{
    QTest::addColumn<int>("pieces"); // how the device cuts each frame it sends
    QTest::newRow("whole frames") << 1;
    QTest::newRow("frames in pieces") << 3;
}

void TestServiceRelay::exchange()
{
    QFETCH(int, pieces);
    // Each request is answered with three frames, like a paged listing.
    auto served = std::make_shared<std::atomic<int>>(0);
    auto sawEnd = std::make_shared<std::atomic<bool>>(false);
    m_mux->setServiceHandler([this, served, sawEnd, pieces](int fd) {
        DeviceTls tls(m_device, fd);
        const auto send = [&](const QByteArray &body) {
            const uint32_t word = htonl(uint32_t(body.size()));
            const QByteArray frame = QByteArray(reinterpret_cast<const char *>(&word), 4) + body;
            // The added 1 rounds up, so there are never more than the asked number of pieces. With
            // 3, the 23-byte frame for "page 1 of request 0" goes out as 8, 8 and 7 bytes; with 1,
            // the piece is longer than the frame and one write sends it all.
            const int piece = int(frame.size() / pieces) + 1;
            for (int at = 0; at < frame.size(); at += piece) {
                if (!tls.writeAll(frame.mid(at, piece)))
                    return false;
            }
            return true;
        };
        for (;;) {
            const QByteArray request = tls.readFrame();
            if (request.isNull())
                break;
            if (!send("page 1 of " + request) || !send(bigBody) || !send(request))
                break;
            ++*served;
        }
        *sawEnd = true;
    });
    const int fd = openRelay();
    QVERIFY(fd >= 3);
    for (int i = 0; i < 5; ++i) {
        // Requests grow from 9 bytes to 200009, so the direction towards the device is tried with
        // large bodies too.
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

// The handler returns after one answer, which ends the device's side. The frame written just
// before that must still reach the caller, and only then the end of the connection.
void TestServiceRelay::deviceCloses()
{
    m_mux->setServiceHandler([this](int fd) {
        DeviceTls tls(m_device, fd);
        tls.readFrame();
        tls.sendFrame("last words");
    });
    const int fd = openRelay();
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
    m_mux->setServiceHandler([this, sawEnd](int fd) {
        DeviceTls tls(m_device, fd);
        char byte;
        // Also ends at once if the handshake failed, but then openRelay() returns -1 and the
        // descriptor check below fails first.
        while (tls.readExactly(&byte, 1)) { }
        *sawEnd = true;
    });
    const int fd = openRelay();
    QVERIFY(fd >= 3);
    ::close(fd);
    QTRY_VERIFY(sawEnd->load());
}

QTEST_GUILESS_MAIN(TestServiceRelay)
#include "tst_servicerelay.moc"
