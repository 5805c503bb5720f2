// lockdownd on a device connection of the library's own, instead of libimobiledevice's client:
// its replies are read with a size bound and checked before libplist parses them, the session's
// TLS speaks what the device's system version takes (that client, never told the version, offers
// TLS 1.0 only, which a device of today refuses), checks that the peer is the device this
// computer paired with, and waits for the device on the socket with a time-out (that client
// polls every 100 ms).
#pragma once

#include "mdinternal.h"

#include <openssl/types.h>
#include <plist/plist.h>

#include <functional>
#include <memory>
#include <string>

namespace md {

struct PlistFree
{
    void operator()(plist_t p) const { plist_free(p); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// What a session needs from the pair record; the key is wiped when this goes.
struct SessionKeys
{
    SessionKeys() = default;
    ~SessionKeys();
    SessionKeys(const SessionKeys &) = delete;
    SessionKeys &operator=(const SessionKeys &) = delete;

    std::string hostId;
    std::string systemBuid;
    std::string rootCertificate; // PEM
    std::string rootPrivateKey; // PEM
    std::string deviceCertificate; // PEM
};

class Lockdown
{
public:
    // Connects to the device's lockdownd; nullptr when it cannot be reached.
    static std::unique_ptr<Lockdown> connect(idevice_t device, const char *label);
    // Stops a running session, then closes the connection.
    ~Lockdown();
    Lockdown(const Lockdown &) = delete;
    Lockdown &operator=(const Lockdown &) = delete;

    // MDERR_OK; MDERR_NOT_PAIRED when the device does not know the host; MDERR_SESSION_FAILED.
    int startSession(const SessionKeys &keys);
    void stopSession();
    bool inSession() const { return !m_sessionId.empty(); }
    // The value (the caller frees it), or nullptr when the device has none or did not answer.
    plist_t copyValue(const char *domain, const char *key);
    // The started service's port and whether it wants TLS; false when it did not start.
    bool startService(const char *name, uint16_t *port, bool *tls);
    // The device's major system version, read at the session's start; 0 when unknown.
    int majorVersion() const { return m_major; }

private:
    Lockdown(idevice_connection_t connection, int fd, const char *label);
    // One request (the label added) and its reply, a dictionary answering it; nullptr on any
    // failure, the connection then being of no further use.
    Plist exchange(plist_t request);
    bool sendAll(const char *data, size_t size);
    bool receiveAll(char *data, size_t size);
    // Runs one TLS call (handshake, read, write) to its end: what TLS has to send goes out,
    // what it waits for is read, each wait with the time-out. The call's result; -1 on failure.
    int drive(const std::function<int()> &step);
    bool startTls(const SessionKeys &keys);
    void endTls();

    idevice_connection_t m_connection;
    int m_fd;
    std::string m_label;
    std::string m_sessionId;
    SSL *m_ssl = nullptr;
    BIO *m_in = nullptr; // owned by m_ssl
    BIO *m_out = nullptr; // owned by m_ssl
    int m_major = 0;
    bool m_broken = false;
};

} // namespace md
