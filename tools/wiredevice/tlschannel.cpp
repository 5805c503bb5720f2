/*
 * Carries one connection's bytes over a socket, through TLS while m_ssl is set and directly
 * otherwise, and plays the device's faults on the way. Message reads go down through readExactly
 * and readSome, where the hang-up budget is counted, to readRaw; writes go through writeAll, where
 * stall and trickle act, to writeNow. A successful accept switches to TLS and leave switches back
 * on the same descriptor. The fault helpers and pause lock the device's mutex, so their callers
 * must not hold it.
 */
#include "tlschannel.h"

#include "device.h"
#include "frameio.h"
#include "socketio.h"

#include <openssl/err.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace wire {
namespace {

// The first byte of a TLS record is its content type (20 to 23); a frame's length word
// starts with 0 for any length the device accepts.
bool looksLikeTlsRecord(unsigned char byte)
{
    return byte >= 20 && byte <= 23;
}

// What a trickled write sends at once.
constexpr size_t kTrickleStart = 64;

// Makes the descriptor non-blocking for one scope and puts the old flags back on every way out,
// since the reads and writes after a handshake count on them.
class NonBlocking
{
public:
    explicit NonBlocking(int fd)
        : m_fd(fd)
        , m_flags(::fcntl(fd, F_GETFL))
    {
        ::fcntl(fd, F_SETFL, m_flags | O_NONBLOCK);
    }
    ~NonBlocking() { ::fcntl(m_fd, F_SETFL, m_flags); }

private:
    int m_fd;
    int m_flags;
};

} // namespace

TlsChannel::TlsChannel(int fd)
    : m_fd(fd)
{
}

TlsChannel::TlsChannel(int fd, std::shared_ptr<simdev::Device> device, std::string service)
    : m_fd(fd)
    , m_device(std::move(device))
    , m_service(std::move(service))
{
    int64_t after = 0;
    // Taken once, here, so the fault covers this channel's whole life. A negative argument becomes
    // 0, because -1 in m_readBudget means no hang-up.
    if (takeFault("hangUp", &after))
        m_readBudget = std::max<int64_t>(after, 0);
}

bool TlsChannel::hasFault(const char *name, int64_t *arg)
{
    if (!m_device)
        return false;
    std::lock_guard<std::mutex> lock(m_device->mutex);
    return m_device->hasFault(name, m_service, arg);
}

bool TlsChannel::takeFault(const char *name, int64_t *arg)
{
    if (!m_device)
        return false;
    std::lock_guard<std::mutex> lock(m_device->mutex);
    return m_device->takeFault(name, m_service, arg);
}

// A zero time-out makes this a look, not a wait; POLLRDHUP also catches a peer that closed only
// its sending side.
bool TlsChannel::peerGone() const
{
    pollfd p{m_fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR));
}

bool TlsChannel::pause(int64_t ms, bool untilRelease)
{
    if (!m_device)
        return true;
    std::unique_lock<std::mutex> lock(m_device->mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Only a release after this point counts; earlier ones are already in the number.
    const uint64_t seen = m_device->releases;
    for (;;) {
        if (peerGone())
            return false;
        if (untilRelease && m_device->releases != seen)
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (ms > 0 && now >= deadline)
            return true;
        // A hang-up on the socket doesn't signal the condition variable, so the wait is cut into
        // steps of at most 20 ms to look again. The mutex is let go during each wait.
        const auto step = std::chrono::milliseconds(20);
        m_device->changed.wait_for(lock,
                                   ms > 0 ? std::min<std::chrono::steady_clock::duration>(step, deadline - now) : step);
    }
}

bool TlsChannel::hangUp()
{
    ::shutdown(m_fd, SHUT_RDWR);
    return false;
}

bool TlsChannel::accept(SSL_CTX *context, int timeoutMs, int minimumVersion)
{
    // Not a word of the handshake: the peer waits until the device is released or it gives up.
    if (takeFault("silentHandshake")) {
        pause(0, true);
        return hangUp();
    }
    SslPtr<SSL> ssl(SSL_new(context));
    if (!ssl || SSL_set_fd(ssl.get(), m_fd) != 1)
        return false;
    if (minimumVersion && SSL_set_min_proto_version(ssl.get(), minimumVersion) != 1)
        return false;
    // The limit covers the whole handshake: if 12000 of 30000 ms are gone, the next poll gets at
    // most 18000. This needs a non-blocking socket, or SSL_accept could wait past it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    NonBlocking nonBlocking(m_fd);
    for (;;) {
        // SSL_get_error also looks at the thread's error queue, so an old entry could turn a plain
        // want-read into a failure.
        ERR_clear_error();
        const int done = SSL_accept(ssl.get());
        if (done == 1)
            break;
        const int error = SSL_get_error(ssl.get(), done);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
            return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{m_fd, short(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        if (left <= 0 || ::poll(&p, 1, int(left)) <= 0)
            return false;
    }
    m_ssl = std::move(ssl);
    return true;
}

bool TlsChannel::leave()
{
    if (!m_ssl)
        return true;
    if (SSL_pending(m_ssl.get()) == 0) {
        unsigned char first = 0;
        if (!waitReadable())
            return false;
        // Peeked, not taken: in the clear this byte is the first of the next frame's length.
        const ssize_t n = ::recv(m_fd, &first, 1, MSG_PEEK);
        if (n <= 0)
            return false;
        if (!looksLikeTlsRecord(first)) {
            m_ssl.reset();
            return true;
        }
    }
    // The close_notify: a read that ends with "zero return". Nothing else may come in TLS.
    char byte;
    ERR_clear_error();
    const int n = SSL_read(m_ssl.get(), &byte, 1);
    const bool closed = n <= 0 && SSL_get_error(m_ssl.get(), n) == SSL_ERROR_ZERO_RETURN;
    m_ssl.reset();
    return closed;
}

// Borrowed from m_ssl: not to be freed, and not to be used after leave.
X509 *TlsChannel::peerCertificate() const
{
    return m_ssl ? SSL_get0_peer_certificate(m_ssl.get()) : nullptr;
}

bool TlsChannel::buffered() const
{
    return m_ssl && SSL_pending(m_ssl.get()) > 0;
}

bool TlsChannel::waitReadable()
{
    if (buffered())
        return true;
    for (;;) {
        pollfd p{m_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0;
    }
}

long TlsChannel::readSome(char *data, size_t size)
{
    // With 10 bytes allowed, reads of 4 and 6 use them up, and the next read finds 0, shuts the
    // socket down and reports the end.
    if (m_readBudget == 0) {
        hangUp();
        return 0;
    }
    if (m_readBudget > 0)
        size = std::min<size_t>(size, size_t(m_readBudget));
    const long got = readRaw(data, size);
    if (got > 0 && m_readBudget > 0)
        m_readBudget -= got;
    return got;
}

long TlsChannel::readRaw(char *data, size_t size)
{
    if (!m_ssl) {
        for (;;) {
            const ssize_t n = ::recv(m_fd, data, size, 0);
            if (n < 0 && errno == EINTR)
                continue;
            return n < 0 ? -1 : long(n);
        }
    }
    ERR_clear_error();
    const int n = SSL_read(m_ssl.get(), data, int(std::min<size_t>(size, 1 << 30)));
    if (n > 0)
        return n;
    return SSL_get_error(m_ssl.get(), n) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
}

bool TlsChannel::readExactly(char *data, size_t size)
{
    while (size > 0) {
        const long n = readSome(data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool TlsChannel::writeAll(const char *data, size_t size)
{
    int64_t ms = 0;
    // An argument of 0 waits for a release with no time limit; 500 waits 500 ms and ignores
    // releases.
    if (takeFault("stall", &ms) && !pause(ms, ms == 0))
        return hangUp();
    if (size > 0 && hasFault("trickle", &ms)) {
        // The start at once, as a slow link delivers it (a client may take a header only whole),
        // then a byte at a time.
        const size_t start = std::min(size, kTrickleStart);
        if (!writeNow(data, start))
            return hangUp();
        // A 100-byte write sends 64 bytes, then 36 single ones, each after a pause of ms, or 1000
        // ms when none is given.
        for (size_t i = start; i < size; ++i) {
            if (!pause(ms > 0 ? ms : 1000, false) || !writeNow(data + i, 1))
                return hangUp();
        }
        return true;
    }
    return writeNow(data, size);
}

bool TlsChannel::writeNow(const char *data, size_t size)
{
    if (!m_ssl)
        return socketio::sendAll(m_fd, data, size);
    while (size > 0) {
        ERR_clear_error();
        const int n = SSL_write(m_ssl.get(), data, int(std::min<size_t>(size, 1 << 30)));
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool TlsChannel::readFrame(std::string *body, uint32_t maxLength)
{
    return waitReadable()
        && socketio::readFrame([this](char *data, size_t size) { return readExactly(data, size); }, body, maxLength);
}

bool TlsChannel::readGrowing(std::string *out, size_t size)
{
    // The buffer grows with the bytes that come, not with what a length word claims.
    constexpr size_t kStep = 64 * 1024;
    out->clear();
    while (out->size() < size) {
        const size_t at = out->size();
        // 150000 bytes are read in steps of 65536, 65536 and 18928. After a failure the string
        // still holds the unfinished step.
        out->resize(at + std::min(kStep, size - at));
        if (!readExactly(&(*out)[at], out->size() - at))
            return false;
    }
    return true;
}

bool TlsChannel::writeFrame(const std::string &body)
{
    // Length word and body go out as one write, so a stall holds both and trickle's first 64 bytes
    // include the length.
    std::string frame;
    return socketio::appendFrame(&frame, body.data(), body.size(), simdev::kMaxFrame)
        && writeAll(frame.data(), frame.size());
}

} // namespace wire
