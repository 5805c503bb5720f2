#pragma once

#include <memory>
#include <string>

namespace simdev {
class Device;
}

namespace wire {

class TlsChannel;

// A property-list service of the simulated world (installation proxy, springboard) on the
// wire: the world's own session serves it on a socket pair, and the relay carries the bytes
// between that and the wire connection (in the clear or in TLS) until either side ends. The
// session's faults (cut or stalled replies, dropped connections) so reach the wire as they are.
class ServiceRelay
{
public:
    ServiceRelay(std::shared_ptr<simdev::Device> device, TlsChannel &channel, std::string service);
    void run();

private:
    std::shared_ptr<simdev::Device> m_device;
    TlsChannel &m_channel;
    const std::string m_service;
};

} // namespace wire
