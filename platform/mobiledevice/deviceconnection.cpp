/*
 * Carries bytes to and from a device over one non-blocking socket, in the clear or through
 * OpenSSL. OpenSSL never touches the socket: it works on two memory BIOs, and flushTls and feedTls
 * move bytes between these and the descriptor. drive repeats a TLS step, flushing and feeding
 * between tries, until it completes, fails, runs out of time or is aborted. sendAll, receiveAll
 * and readAvailable choose their path by whether m_ssl is set, which startTls and endTls decide.
 * Connections also enter themselves in a process-wide set, through which stopAll reaches them.
 */
#include "deviceconnection.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_set>

namespace md {

namespace {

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
    // The BIO reads the string's own memory, so `pem` must outlive it. Text that doesn't parse
    // gives a null result, which startTls refuses.
    Bio bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
    return Certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

Key readKey(const std::string &pem)
{
    Bio bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
    return Key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// The connections open now, so that the library's stop reaches each of them. Never freed: the
// library's unload runs at the process's exit, after the objects of this file may be gone.
struct Open
{
    std::mutex lock;
    std::unordered_set<DeviceConnection *> all;
    // Stays set after stopAll, so that a connection made later aborts itself in its constructor.
    bool stopped = false;
};

Open &open()
{
    static auto *o = new Open;
    return *o;
}

} // namespace

SessionKeys::~SessionKeys()
{
    // Unlike a memset just before the memory is freed, explicit_bzero is not optimized away.
    if (!rootPrivateKey.empty())
        explicit_bzero(&rootPrivateKey[0], rootPrivateKey.size());
}

// Being declared, this also rules out an implicit move: std::move copies, and each copy wipes its
// own key. A new field must be added to this list too.
SessionKeys::SessionKeys(const SessionKeys &other)
    : hostId(other.hostId)
    , systemBuid(other.systemBuid)
    , rootCertificate(other.rootCertificate)
    , rootPrivateKey(other.rootPrivateKey)
    , deviceCertificate(other.deviceCertificate)
{
}

DeviceConnection::DeviceConnection(int fd)
    : m_fd(fd)
{
    // Every wait is a poll of the library's own: the socket never blocks.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    Open &o = open();
    // Joining the set and testing `stopped` under one lock leaves no gap: stopAll either finds
    // this connection or has already set the flag seen here.
    std::lock_guard<std::mutex> guard(o.lock);
    o.all.insert(this);
    if (o.stopped)
        abort();
}

DeviceConnection::~DeviceConnection()
{
    {
        // Out of the list before the descriptor goes: a stop never reaches a reused number.
        Open &o = open();
        std::lock_guard<std::mutex> guard(o.lock);
        o.all.erase(this);
    }
    endTls();
    if (m_fd >= 0)
        ::close(m_fd);
}

void DeviceConnection::abort()
{
    // Set before the shutdown, so a thread that the shutdown wakes finds it in drive's next round.
    m_aborted = true;
    // A shutdown, not a close: it ends waits in other threads while the descriptor's number stays
    // taken until the destructor.
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
}

void DeviceConnection::stopAll()
{
    Open &o = open();
    std::lock_guard<std::mutex> guard(o.lock);
    o.stopped = true;
    // abort takes no lock, so it can run under this one; a destructor has to wait for the lock, so
    // the pointers stay valid during the loop.
    for (DeviceConnection *c : o.all)
        c->abort();
}

bool DeviceConnection::stopped()
{
    Open &o = open();
    std::lock_guard<std::mutex> guard(o.lock);
    return o.stopped;
}

void DeviceConnection::resume()
{
    Open &o = open();
    std::lock_guard<std::mutex> guard(o.lock);
    // Affects new connections only: one already aborted stays so.
    o.stopped = false;
}

bool DeviceConnection::sendAll(const char *data, size_t size, const Deadline &deadline)
{
    if (m_aborted)
        return false;
    if (!m_ssl) {
        const bool sent = socketio::sendAll(m_fd, data, size, deadline);
        // A failure before the deadline counts as the connection's end, and a success clears an
        // earlier timeout.
        m_timedOut = !sent && deadline.passed();
        return sent;
    }
    size_t done = 0;
    // SSL_write takes an int length, hence the cap: 2.5 GiB goes as 1, 1 and 0.5 GiB. `done` moves
    // only after a step completes, so drive's retries repeat the same pointer and length, as
    // OpenSSL requires.
    while (done < size) {
        const int n =
            drive([&] { return SSL_write(m_ssl, data + done, int(std::min<size_t>(size - done, 1 << 30))); }, deadline);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

bool DeviceConnection::receiveAll(char *data, size_t size, const Deadline &deadline)
{
    if (m_aborted)
        return false;
    if (!m_ssl) {
        const bool received = socketio::receiveAll(m_fd, data, size, deadline);
        m_timedOut = !received && deadline.passed();
        return received;
    }
    size_t done = 0;
    // SSL_read may return less than was asked for, so the pieces are added up until `size` is
    // reached.
    while (done < size) {
        const int n =
            drive([&] { return SSL_read(m_ssl, data + done, int(std::min<size_t>(size - done, 1 << 30))); }, deadline);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

bool DeviceConnection::readFrame(std::string *body, uint32_t maxLength, const Deadline &deadline)
{
    // Reads through receiveAll, so frames work the same in the clear and in TLS.
    return socketio::readFrame([&](char *data, size_t size) { return receiveAll(data, size, deadline); }, body,
                               maxLength);
}

bool DeviceConnection::writeFrame(const std::string &body, const Deadline &deadline)
{
    std::string frame;
    return socketio::appendFrame(&frame, body.data(), body.size(), md::kMaxRequest)
        && sendAll(frame.data(), frame.size(), deadline);
}

long DeviceConnection::readAvailable(char *data, size_t size)
{
    if (m_aborted)
        return -1;
    if (!m_ssl) {
        for (;;) {
            const ssize_t n = ::recv(m_fd, data, size, MSG_DONTWAIT);
            if (n > 0)
                return long(n);
            // The peer's end is given as -1, because 0 tells the caller that nothing has arrived
            // yet.
            if (n == 0)
                return -1;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return 0;
            if (errno != EINTR)
                return -1;
        }
    }
    for (;;) {
        // SSL_get_error also looks at the thread's error queue, where an older error would be
        // taken for this call's.
        ERR_clear_error();
        const int n = SSL_read(m_ssl, data, int(std::min<size_t>(size, 1 << 30)));
        if (n > 0)
            return n;
        const int error = SSL_get_error(m_ssl, n);
        // What TLS has to say (a key update's answer) goes out first.
        if (!flushTls(deadline(Wait::Reply)))
            return -1;
        // The device's close_notify ends here as well, as -1.
        if (error != SSL_ERROR_WANT_READ)
            return -1;
        // feedTls tests `wait` before it uses the deadline, so the zero one is not consulted.
        // Bytes fed may be only part of a record, hence another round.
        const long fed = feedTls(false, Deadline(0));
        if (fed <= 0)
            return fed;
    }
}

bool DeviceConnection::flushTls(const Deadline &deadline)
{
    char buffer[16384];
    while (BIO_ctrl_pending(m_out) > 0) {
        const int n = BIO_read(m_out, buffer, sizeof buffer);
        if (n <= 0 || !socketio::sendAll(m_fd, buffer, size_t(n), deadline)) {
            m_timedOut = deadline.passed();
            return false;
        }
    }
    return true;
}

long DeviceConnection::feedTls(bool wait, const Deadline &deadline)
{
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0)
            return BIO_write(m_in, buffer, int(got)) == int(got) ? long(got) : -1;
        if (got == 0)
            return -1;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        if (!wait)
            return 0;
        // Waiting comes only after recv found nothing; once the socket is readable, the loop reads
        // again.
        if (!socketio::waitFor(m_fd, POLLIN, deadline)) {
            m_timedOut = deadline.passed();
            return -1;
        }
    }
}

int DeviceConnection::drive(const std::function<int()> &step, const Deadline &deadline)
{
    m_timedOut = false;
    for (;;) {
        if (m_aborted)
            return -1;
        ERR_clear_error();
        const int result = step();
        // Asked before flushTls, since SSL_get_error needs to follow its call with no other
        // OpenSSL call between.
        const int error = result > 0 ? SSL_ERROR_NONE : SSL_get_error(m_ssl, result);
        // Done on success too: a finished SSL_write has only put its records in m_out. After a
        // failure, this sends an alert that TLS may have left there.
        if (!flushTls(deadline))
            return -1;
        if (error == SSL_ERROR_NONE)
            return result;
        if (error != SSL_ERROR_WANT_READ || feedTls(true, deadline) <= 0)
            return -1;
    }
}

bool DeviceConnection::startTls(const SessionKeys &keys, int majorVersion, bool checkPeer, const Deadline &deadline)
{
    if (m_ssl || m_aborted)
        return false;
    Context context(SSL_CTX_new(TLS_client_method()));
    Certificate certificate = readCertificate(keys.rootCertificate);
    Key key = readKey(keys.rootPrivateKey);
    Certificate device = checkPeer ? readCertificate(keys.deviceCertificate) : nullptr;
    // Anything missing or unreadable ends the attempt before a byte is sent, and the connection
    // stays in the clear.
    if (!context || !certificate || !key || (checkPeer && !device))
        return false;
    SSL_CTX *c = context.get();
    // Pairing certificates are signed with SHA-1: level 0 lets OpenSSL 3 take them.
    SSL_CTX_set_security_level(c, 0);
    SSL_CTX_set_min_proto_version(c, TLS1_VERSION);
    // Version 9 gets TLS 1.0 as both minimum and maximum; version 10, like 0 or less, leaves the
    // maximum open.
    if (majorVersion > 0 && majorVersion < 10)
        SSL_CTX_set_max_proto_version(c, TLS1_VERSION);
    // The certificate goes first: OpenSSL then refuses a private key that doesn't belong to it.
    if (SSL_CTX_use_certificate(c, certificate.get()) != 1 || SSL_CTX_use_PrivateKey(c, key.get()) != 1)
        return false;
    // The SSL holds its own reference to the context, so `context` may go when this returns.
    m_ssl = SSL_new(c);
    if (!m_ssl)
        return false;
    m_in = BIO_new(BIO_s_mem());
    m_out = BIO_new(BIO_s_mem());
    if (!m_in || !m_out) {
        // Not yet handed to the SSL, so both are freed here; BIO_free accepts the null one.
        BIO_free(m_in);
        BIO_free(m_out);
        m_in = m_out = nullptr;
        endTls();
        return false;
    }
    SSL_set_bio(m_ssl, m_in, m_out); // the SSL owns both now
    SSL_set_connect_state(m_ssl);
    if (drive([this] { return SSL_do_handshake(m_ssl); }, deadline) != 1) {
        endTls();
        return false;
    }
    // A client's handshake doesn't fail on an unverified certificate by default, so this
    // comparison of the whole certificate is what decides.
    if (checkPeer) {
        // The peer is the device this computer paired with, or no TLS.
        Certificate peer(SSL_get1_peer_certificate(m_ssl));
        if (!peer || X509_cmp(peer.get(), device.get()) != 0) {
            endTls();
            return false;
        }
    }
    return true;
}

void DeviceConnection::leaveTls(const Deadline &deadline)
{
    if (!m_ssl)
        return;
    // The device reads in the clear after this side's close_notify.
    SSL_shutdown(m_ssl);
    // SSL_shutdown only puts the close_notify in m_out, so it must be sent before endTls frees
    // that buffer. The device's own close_notify is not waited for.
    flushTls(deadline);
    endTls();
}

void DeviceConnection::endTls()
{
    if (!m_ssl)
        return;
    // Frees both BIOs too, so their pointers are only cleared. With m_ssl null, later calls use
    // the bare socket and startTls may be tried again.
    SSL_free(m_ssl);
    m_ssl = nullptr;
    m_in = m_out = nullptr;
}

} // namespace md
