#pragma once

#include "sslptr.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace simdev {
class Device;
}

namespace wire {

// One connection of the wire device, in the clear or inside TLS (the device's side of it).
// Waiting for the peer's next message has no limit; once bytes of a message come, each piece
// must follow within the socket's time-out (set by whoever accepted the socket).
//
// The device's faults for the connection's service (lockdown's are named "lockdown"), played on
// whatever the connection carries: hangUp (once, ARG bytes read from the peer, then the device
// hangs up: a phone unplugged while the computer writes), stall (once, the next write held ARG
// ms, 0: until the wire device's "release" or the peer hangs up), trickle (every write's first
// 64 bytes at once, then one byte at a time, ARG ms apart) and silentHandshake (once, the device says nothing in the
// TLS handshake until "release" or the peer hangs up).
class TlsChannel
{
public:
    // A handshake that is not over within this long is given up.
    static constexpr int kHandshakeTimeoutMs = 30000;

    explicit TlsChannel(int fd);
    TlsChannel(int fd, std::shared_ptr<simdev::Device> device, std::string service);
    TlsChannel(const TlsChannel &) = delete;
    TlsChannel &operator=(const TlsChannel &) = delete;

    int fd() const { return m_fd; }
    bool secure() const { return m_ssl != nullptr; }

    // The device's side of a handshake; false when it fails or is not over within timeoutMs, or
    // when the peer offers no TLS version from `minimumVersion` on (0: any the context takes).
    bool accept(SSL_CTX *context, int timeoutMs, int minimumVersion = 0);
    // The peer left TLS (a stopped session): its close_notify is read when it comes first. The
    // device sends none, since the peer reads in the clear right after sending its own.
    bool leave();
    X509 *peerCertificate() const;

    // Waits without limit until something can be read; false when the connection ended.
    bool waitReadable();
    bool readExactly(char *data, size_t size);
    // Reads `size` bytes into `out`, which grows as they come.
    bool readGrowing(std::string *out, size_t size);
    // One read of what is there: the byte count, 0 at the end, -1 on an error.
    long readSome(char *data, size_t size);
    bool writeAll(const char *data, size_t size);
    // True when bytes already decrypted wait to be read.
    bool buffered() const;

    // A message of the property-list services: a 4-byte big-endian length, then the body. A
    // length of 0 or above maxLength ends the connection: the word is never trusted.
    bool readFrame(std::string *body, uint32_t maxLength);
    bool writeFrame(const std::string &body);

    // Holds the caller until the device is released or ms pass (0: no time limit); false
    // when the peer hung up meanwhile.
    bool pause(int64_t ms, bool untilRelease);

private:
    bool hasFault(const char *name, int64_t *arg = nullptr);
    bool takeFault(const char *name, int64_t *arg = nullptr);
    bool peerGone() const;
    bool hangUp();
    long readRaw(char *data, size_t size);
    bool writeNow(const char *data, size_t size);

    int m_fd;
    SslPtr<SSL> m_ssl;
    std::shared_ptr<simdev::Device> m_device; // none: no faults
    std::string m_service;
    int64_t m_readBudget = -1; // bytes left before the device hangs up; -1: no hang-up
};

} // namespace wire
