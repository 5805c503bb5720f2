#pragma once

#include <memory>
#include <set>
#include <string>

namespace simdev {
class Device;
}

namespace wire {

class TlsChannel;

// com.apple.mobile.notification_proxy: a client observes notifications by name and hears
// those posted to the device (by any client) and the device's own when an app is installed
// or removed; Shutdown ends it with ProxyDeath.
class NotificationProxy
{
public:
    NotificationProxy(std::shared_ptr<simdev::Device> device, TlsChannel &channel);
    void run();

private:
    std::set<std::string> installedApps() const;
    bool relay(const std::string &name);

    std::shared_ptr<simdev::Device> m_device;
    TlsChannel &m_channel;
    std::set<std::string> m_observed;
};

} // namespace wire
