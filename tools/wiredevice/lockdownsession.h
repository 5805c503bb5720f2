#pragma once

#include "plistnode.h"
#include "tlschannel.h"

#include <memory>
#include <string>

namespace simdev {
class Device;
}

namespace wire {

class DeviceIdentity;
class WireDevice;

// lockdownd on one connection to port 62078: property-list requests, answered in the clear
// until StartSession turns on TLS and after StopSession turns it off again.
//
// Faults it plays (service "lockdown"): unpaired (the device has forgotten every computer),
// pairingPending (a Pair waits for "Trust this computer", the wire device's "trust" command),
// pairingRefused (the user said no), tlsRefused (the session's handshake is cut off),
// modernTlsOnly (the session's and the services' TLS refuse versions below 1.2, as a device of
// today does),
// stranger (the session's TLS is a stranger's, with a certificate no pairing made),
// plainSession (StartSession answers without TLS and the session goes on in the clear: someone
// in the place of a paired phone, without its keys),
// serviceFails (StartService refused), wrongTypes (values change type), and once each
// closeAfterLength / closeMidBody (a reply cut off, then the connection dropped), oversized
// (a length word claiming ARG bytes, 0: nearly 4 GiB, then the reply, then the end) and
// deepValue (the next value is arrays nested ARG deep). The faults every connection plays
// (hangUp, stall, trickle, silentHandshake: the session's TLS) are in tlschannel.h.
class LockdownSession
{
public:
    LockdownSession(WireDevice &wire, std::shared_ptr<simdev::Device> device, int fd);
    void run();

private:
    // False when the connection is over.
    bool handle(plist_t request);
    bool getValue(plist_t request, simdev::PlistPtr reply);
    bool pair(const std::string &verb, plist_t request, simdev::PlistPtr reply);
    bool startSession(plist_t request, simdev::PlistPtr reply);
    bool stopSession(plist_t request, simdev::PlistPtr reply);
    bool startService(plist_t request, simdev::PlistPtr reply);
    bool send(simdev::PlistPtr reply);
    bool fail(simdev::PlistPtr reply, const char *error);
    bool hasFault(const char *name);

    WireDevice &m_wire;
    std::shared_ptr<simdev::Device> m_device;
    DeviceIdentity *m_identity;
    TlsChannel m_channel;
    std::string m_sessionId;
    std::string m_hostId;
};

} // namespace wire
