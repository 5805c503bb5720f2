// lockdownd on a device connection of the library's own: each request and its whole reply by a
// deadline, replies bounded and checked before libplist parses them, a session only in TLS with
// the device this computer paired with, at the TLS version the device's system takes.
#pragma once

#include "deviceconnection.h"

#include <plist/plist.h>

#include <memory>
#include <string>

namespace md {

class Lockdown
{
public:
    // Connects to the device's lockdownd; nullptr when it cannot be reached.
    static std::unique_ptr<Lockdown> connect(uint32_t deviceId, const char *label);
    // Stops a running session, then closes the connection.
    ~Lockdown();
    Lockdown(const Lockdown &) = delete;
    Lockdown &operator=(const Lockdown &) = delete;

    // MDERR_OK; MDERR_NOT_PAIRED when the device does not know the host; MDERR_SESSION_INSECURE
    // when it would start the session without TLS; MDERR_TIMEOUT; MDERR_SESSION_FAILED.
    int startSession(const SessionKeys &keys);
    void stopSession();
    bool inSession() const { return !m_sessionId.empty(); }
    // The value (the caller frees it), or nullptr when the device has none or did not answer.
    plist_t copyValue(const char *domain, const char *key);
    // MDERR_OK with the started service's port and whether it wants TLS; MDERR_TIMEOUT;
    // MDERR_SERVICE_FAILED.
    int startService(const char *name, uint16_t *port, bool *tls);
    // The device's major system version, read at the session's start; 0 when unknown.
    int majorVersion() const { return m_major; }
    // The keys of the running session, for the services' TLS; none outside a session.
    const SessionKeys *sessionKeys() const { return m_keys.get(); }

private:
    Lockdown(std::unique_ptr<DeviceConnection> connection, const char *label);
    // One request (the label added) and its reply, a dictionary answering it, both by one
    // deadline; nullptr on any failure, the connection then being of no further use.
    Plist exchange(plist_t request);

    std::unique_ptr<DeviceConnection> m_connection;
    std::string m_label;
    std::string m_sessionId;
    std::unique_ptr<SessionKeys> m_keys;
    int m_major = 0;
    bool m_broken = false;
    bool m_timedOut = false; // the last failed exchange ran out of time
};

} // namespace md
