#include "lockdown.h"

#include "MobileDevice.h"
#include "plistscan.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace md {

namespace {

constexpr uint16_t kLockdownPort = 62078;
// Every wait for the device: a reply, a piece of the handshake, room to send.
constexpr int kReplyTimeoutMs = 30000;
// lockdownd's replies are small; all values of a device at once are a few kilobytes.
constexpr uint32_t kMaxReply = 4 * 1024 * 1024;
constexpr int kMaxDepth = 64;

template <typename T, void (*Free)(T *)>
struct OpenSslFree
{
    void operator()(T *p) const { Free(p); }
};
using Bio = std::unique_ptr<BIO, OpenSslFree<BIO, BIO_free_all>>;
using Certificate = std::unique_ptr<X509, OpenSslFree<X509, X509_free>>;
using Key = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY, EVP_PKEY_free>>;
using Context = std::unique_ptr<SSL_CTX, OpenSslFree<SSL_CTX, SSL_CTX_free>>;

Certificate readCertificate(const std::string &pem)
{
    Bio bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
    return Certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

Key readKey(const std::string &pem)
{
    Bio bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
    return Key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// A reply body from the device (untrusted) as a dictionary: nullptr when it nests deeper than
// lockdownd's replies ever do, holds what libplist asserts on, does not parse or is no dictionary.
Plist parseReply(const char *body, size_t length)
{
    if (!plistscan::acceptable(body, length, kMaxDepth))
        return nullptr;
    plist_t root = nullptr;
    plist_from_memory(body, uint32_t(length), &root);
    Plist reply(root);
    if (!reply || plist_get_node_type(root) != PLIST_DICT)
        return nullptr;
    return reply;
}

std::string stringOf(plist_t dict, const char *key)
{
    plist_t node = dict ? plist_dict_get_item(dict, key) : nullptr;
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return {};
    uint64_t length = 0;
    const char *text = plist_get_string_ptr(node, &length);
    return text ? std::string(text, size_t(length)) : std::string();
}

bool isTrue(plist_t dict, const char *key)
{
    plist_t node = plist_dict_get_item(dict, key);
    uint8_t value = 0;
    if (node && plist_get_node_type(node) == PLIST_BOOLEAN)
        plist_get_bool_val(node, &value);
    return value != 0;
}

Plist request(const char *name)
{
    Plist message(plist_new_dict());
    plist_dict_set_item(message.get(), "Request", plist_new_string(name));
    return message;
}

} // namespace

SessionKeys::~SessionKeys()
{
    if (!rootPrivateKey.empty())
        explicit_bzero(&rootPrivateKey[0], rootPrivateKey.size());
}

std::unique_ptr<Lockdown> Lockdown::connect(idevice_t device, const char *label)
{
    idevice_connection_t connection = nullptr;
    if (!device || idevice_connect(device, kLockdownPort, &connection) != IDEVICE_E_SUCCESS)
        return nullptr;
    int fd = -1;
    if (idevice_connection_get_fd(connection, &fd) != IDEVICE_E_SUCCESS || fd < 0) {
        idevice_disconnect(connection);
        return nullptr;
    }
    // Sends wait, with a time-out; receives wait in poll.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const timeval timeout{kReplyTimeoutMs / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    return std::unique_ptr<Lockdown>(new Lockdown(connection, fd, label));
}

Lockdown::Lockdown(idevice_connection_t connection, int fd, const char *label)
    : m_connection(connection)
    , m_fd(fd)
    , m_label(label ? label : "")
{
}

Lockdown::~Lockdown()
{
    stopSession();
    endTls();
    idevice_disconnect(m_connection);
}

bool Lockdown::sendAll(const char *data, size_t size)
{
    if (!m_ssl)
        return socketio::sendAll(m_fd, data, size);
    size_t done = 0;
    while (done < size) {
        const int n = drive([&] { return SSL_write(m_ssl, data + done, int(size - done)); });
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

bool Lockdown::receiveAll(char *data, size_t size)
{
    if (!m_ssl)
        return socketio::receiveAll(m_fd, data, size, kReplyTimeoutMs);
    size_t done = 0;
    while (done < size) {
        const int n = drive([&] { return SSL_read(m_ssl, data + done, int(size - done)); });
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

int Lockdown::drive(const std::function<int()> &step)
{
    for (;;) {
        ERR_clear_error();
        const int result = step();
        const int error = result > 0 ? SSL_ERROR_NONE : SSL_get_error(m_ssl, result);
        // What TLS has to say goes out first, whatever comes next.
        char buffer[16384];
        while (BIO_ctrl_pending(m_out) > 0) {
            const int n = BIO_read(m_out, buffer, sizeof buffer);
            if (n <= 0 || !socketio::sendAll(m_fd, buffer, size_t(n)))
                return -1;
        }
        if (error == SSL_ERROR_NONE)
            return result;
        if (error != SSL_ERROR_WANT_READ)
            return -1;
        pollfd p{m_fd, POLLIN, 0};
        int ready;
        do
            ready = ::poll(&p, 1, kReplyTimeoutMs);
        while (ready < 0 && errno == EINTR);
        if (ready <= 0)
            return -1;
        ssize_t got;
        do
            got = ::recv(m_fd, buffer, sizeof buffer, 0);
        while (got < 0 && errno == EINTR);
        if (got <= 0 || BIO_write(m_in, buffer, int(got)) != int(got))
            return -1;
    }
}

Plist Lockdown::exchange(plist_t message)
{
    if (m_broken)
        return nullptr;
    m_broken = true; // until the reply is in hand
    const std::string verb = stringOf(message, "Request");
    if (!m_label.empty())
        plist_dict_set_item(message, "Label", plist_new_string(m_label.c_str()));
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(message, &xml, &length);
    if (!xml)
        return nullptr;
    std::string frame(4, '\0');
    for (int i = 0; i < 4; ++i)
        frame[size_t(i)] = char(length >> (24 - 8 * i));
    frame.append(xml, length);
    std::free(xml);
    if (!sendAll(frame.data(), frame.size()))
        return nullptr;

    unsigned char word[4];
    if (!receiveAll(reinterpret_cast<char *>(word), 4))
        return nullptr;
    const uint32_t size = uint32_t(word[0]) << 24 | uint32_t(word[1]) << 16 | uint32_t(word[2]) << 8 | word[3];
    if (size == 0 || size > kMaxReply)
        return nullptr;
    std::string body(size, '\0');
    if (!receiveAll(&body[0], size))
        return nullptr;
    Plist reply = parseReply(body.data(), body.size());
    // Each request gets its own answer: anything else means the stream is out of step.
    if (!reply || stringOf(reply.get(), "Request") != verb)
        return nullptr;
    m_broken = false;
    return reply;
}

int Lockdown::startSession(const SessionKeys &keys)
{
    if (inSession())
        return MDERR_OK;
    // The version decides the TLS the device speaks: before 10, only TLS 1.0.
    if (!m_major) {
        Plist version(copyValue(nullptr, "ProductVersion"));
        if (version && plist_get_node_type(version.get()) == PLIST_STRING) {
            uint64_t length = 0;
            const char *value = plist_get_string_ptr(version.get(), &length);
            m_major = value ? std::atoi(std::string(value, size_t(length)).c_str()) : 0;
        }
    }
    Plist message = request("StartSession");
    plist_dict_set_item(message.get(), "HostID", plist_new_string(keys.hostId.c_str()));
    if (!keys.systemBuid.empty())
        plist_dict_set_item(message.get(), "SystemBUID", plist_new_string(keys.systemBuid.c_str()));
    Plist reply = exchange(message.get());
    if (!reply)
        return MDERR_SESSION_FAILED;
    const std::string error = stringOf(reply.get(), "Error");
    if (error == "InvalidHostID")
        return MDERR_NOT_PAIRED;
    const std::string sessionId = stringOf(reply.get(), "SessionID");
    if (!error.empty() || sessionId.empty())
        return MDERR_SESSION_FAILED;
    if (isTrue(reply.get(), "EnableSessionSSL") && !startTls(keys)) {
        m_broken = true;
        return MDERR_SESSION_FAILED;
    }
    m_sessionId = sessionId;
    return MDERR_OK;
}

bool Lockdown::startTls(const SessionKeys &keys)
{
    Context context(SSL_CTX_new(TLS_client_method()));
    Certificate certificate = readCertificate(keys.rootCertificate);
    Key key = readKey(keys.rootPrivateKey);
    Certificate device = readCertificate(keys.deviceCertificate);
    if (!context || !certificate || !key || !device)
        return false;
    SSL_CTX *c = context.get();
    // Pairing certificates are signed with SHA-1: level 0 lets OpenSSL 3 take them.
    SSL_CTX_set_security_level(c, 0);
    SSL_CTX_set_min_proto_version(c, TLS1_VERSION);
    if (m_major > 0 && m_major < 10)
        SSL_CTX_set_max_proto_version(c, TLS1_VERSION);
    if (SSL_CTX_use_certificate(c, certificate.get()) != 1 || SSL_CTX_use_PrivateKey(c, key.get()) != 1)
        return false;
    m_ssl = SSL_new(c);
    if (!m_ssl)
        return false;
    m_in = BIO_new(BIO_s_mem());
    m_out = BIO_new(BIO_s_mem());
    if (!m_in || !m_out) {
        BIO_free(m_in);
        BIO_free(m_out);
        m_in = m_out = nullptr;
        endTls();
        return false;
    }
    SSL_set_bio(m_ssl, m_in, m_out); // the SSL owns both now
    SSL_set_connect_state(m_ssl);
    if (drive([this] { return SSL_do_handshake(m_ssl); }) != 1) {
        endTls();
        return false;
    }
    // The peer is the device this computer paired with, or no session.
    Certificate peer(SSL_get1_peer_certificate(m_ssl));
    if (!peer || X509_cmp(peer.get(), device.get()) != 0) {
        endTls();
        return false;
    }
    return true;
}

void Lockdown::endTls()
{
    if (!m_ssl)
        return;
    SSL_free(m_ssl);
    m_ssl = nullptr;
    m_in = m_out = nullptr;
}

void Lockdown::stopSession()
{
    if (!inSession())
        return;
    Plist message = request("StopSession");
    plist_dict_set_item(message.get(), "SessionID", plist_new_string(m_sessionId.c_str()));
    m_sessionId.clear();
    const bool stopped = exchange(message.get()) != nullptr;
    if (m_ssl) {
        // The device reads in the clear after its reply: this side's close_notify, then plain.
        if (stopped) {
            SSL_shutdown(m_ssl);
            char buffer[1024];
            while (BIO_ctrl_pending(m_out) > 0) {
                const int n = BIO_read(m_out, buffer, sizeof buffer);
                if (n <= 0 || !socketio::sendAll(m_fd, buffer, size_t(n)))
                    break;
            }
        }
        endTls();
    }
}

plist_t Lockdown::copyValue(const char *domain, const char *key)
{
    Plist message = request("GetValue");
    if (domain)
        plist_dict_set_item(message.get(), "Domain", plist_new_string(domain));
    if (key)
        plist_dict_set_item(message.get(), "Key", plist_new_string(key));
    Plist reply = exchange(message.get());
    if (!reply || plist_dict_get_item(reply.get(), "Error"))
        return nullptr;
    plist_t value = plist_dict_get_item(reply.get(), "Value");
    return value ? plist_copy(value) : nullptr;
}

bool Lockdown::startService(const char *name, uint16_t *port, bool *tls)
{
    Plist message = request("StartService");
    plist_dict_set_item(message.get(), "Service", plist_new_string(name));
    Plist reply = exchange(message.get());
    if (!reply || plist_dict_get_item(reply.get(), "Error"))
        return false;
    plist_t node = plist_dict_get_item(reply.get(), "Port");
    uint64_t value = 0;
    if (!node || plist_get_node_type(node) != PLIST_UINT)
        return false;
    plist_get_uint_val(node, &value);
    if (value == 0 || value > 65535)
        return false;
    *port = uint16_t(value);
    *tls = isTrue(reply.get(), "EnableServiceSSL");
    return true;
}

} // namespace md
