#pragma once

#include "plistnode.h"

#include <cstdint>
#include <memory>

namespace simdev {
class Device;
}

namespace wire {

class WireDevice;
struct ServiceOffer;

// One client of the wire device's usbmuxd socket: its requests (ListDevices, Listen,
// ReadBUID, the pair records, Connect) until it connects to a device port, which the
// connection then serves for the rest of its life.
class UsbmuxConnection
{
public:
    UsbmuxConnection(WireDevice &wire, int fd);
    void run();

private:
    bool handle(uint32_t tag, plist_t request);
    bool connect(uint32_t tag, plist_t request);
    // A reply that tells about a device, played with that device's usbmuxd faults.
    bool reply(uint32_t tag, plist_t message, const std::shared_ptr<simdev::Device> &about);
    void serveService(const std::shared_ptr<simdev::Device> &device, const ServiceOffer &offer);
    void waitForEnd();

    WireDevice &m_wire;
    const int m_fd;
};

} // namespace wire
