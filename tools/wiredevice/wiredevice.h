#pragma once

#include "deviceidentity.h"
#include "notifier.h"
#include "pairrecordstore.h"
#include "simworld.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace simdev {
class Device;
}

namespace wire {

// What a started service's port leads to, until a connection takes it.
struct ServiceOffer
{
    std::string service;
    bool tls = false;
    std::string hostId; // the computer whose session started it: its TLS identity
};

// The simulated world on the wire: a usbmuxd socket of its own, behind which the scenario's
// devices answer lockdownd and their services. One thread per usbmuxd connection; a
// connection that reaches a device port stays that device's until either side ends it, or
// the device is unplugged.
class WireDevice
{
public:
    enum class Role {
        Usbmux,
        Listener,
        Lockdown,
        Service
    };
    static constexpr uint16_t kLockdownPort = 62078;

    WireDevice();
    ~WireDevice();
    WireDevice(const WireDevice &) = delete;
    WireDevice &operator=(const WireDevice &) = delete;

    // Attaches the scenario's devices and gives each its keys; a device the scenario gives as
    // paired gets this computer's pair record in usbmuxd's store.
    bool load(const std::string &scenario, std::string *error);
    bool listen(const std::string &path, std::string *error);
    // Serves until stopFd is readable. Lines on controlFd (-1: none) are control commands;
    // each is answered on standard output ("ok ..." or "error ...").
    void run(int stopFd, int controlFd);

    // For the connections.
    std::shared_ptr<simdev::Device> attachedDevice(uint32_t id) const;
    DeviceIdentity *identity(int deviceId) const;
    PairRecordStore &pairRecords() { return m_records; }
    // usbmuxd's ListDevices reply, as XML.
    std::string deviceListXml() const;
    std::shared_ptr<simdev::Device> deviceWithUdid(const std::string &udid) const;
    uint16_t offerService(int deviceId, ServiceOffer offer);
    bool takeService(int deviceId, uint16_t port, ServiceOffer *offer);
    // The connection on fd now belongs to a device, which ends it when unplugged.
    void bind(int fd, int deviceId, Role role);
    // Announces the attached devices on fd (a usbmuxd listener), then every change.
    bool startListening(int fd);
    // A pair record saved for an attached device: listeners hear that it is paired.
    void announcePaired(uint32_t deviceId);

private:
    struct Worker
    {
        simdev::HostFile fd;
        std::thread thread;
        std::atomic<bool> done{false};
        int deviceId = 0;
        Role role = Role::Usbmux;
        std::mutex writing; // a listener's messages go out whole
    };
    struct DeviceState
    {
        std::shared_ptr<simdev::Device> device;
        std::string udid;
        std::unique_ptr<DeviceIdentity> identity;
        std::map<uint16_t, ServiceOffer> offers;
        uint16_t nextPort = 49152;
    };

    static void deliver(void *subscription, void *device, uint32_t message);
    void onWorldEvent(const simdev::Device *device, uint32_t message);
    void broadcast(const std::string &message);
    void acceptConnection();
    void reap();
    void stopAll();
    std::string control(const std::string &line);
    simdev::PlistPtr attachedMessage(const DeviceState &state) const;
    // The device's "Attached" message as XML, with the deepRecord fault's value when it has one.
    std::string attachedXml(const DeviceState &state) const;
    int64_t recordDepth(const DeviceState &state) const;
    static std::string withDeepValue(std::string xml, int64_t depth);
    Worker *workerFor(int fd); // with m_mutex held

    simdev::HostFile m_listener;
    std::string m_path;
    PairRecordStore m_records;
    std::map<int, DeviceState> m_devices; // by device id; fixed after load
    simdev::Notifier::Subscription *m_subscription = nullptr;
    mutable std::mutex m_mutex; // the workers and the offers
    std::list<std::unique_ptr<Worker>> m_workers;
};

} // namespace wire
