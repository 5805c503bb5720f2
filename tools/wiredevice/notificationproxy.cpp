/*
 * Serves one client's notification session: a loop reads request frames from the channel and,
 * while the client is silent, compares the device's app ids with the last snapshot. Requests add
 * names to the observed set; posted names and app changes both pass a filter that drops names
 * outside it. The session ends on a failed read or write, on Shutdown, or on a command it doesn't
 * know.
 */
#include "notificationproxy.h"

#include "device.h"
#include "tlschannel.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace wire {
namespace {

constexpr uint32_t kMaxRequestBytes = 64 * 1024;
// How often the app list is looked at while the client is silent.
constexpr int kAppCheckMs = 100;
constexpr const char *kInstalled = "com.apple.mobile.application_installed";
constexpr const char *kUninstalled = "com.apple.mobile.application_uninstalled";

simdev::PlistPtr command(const char *name)
{
    simdev::PlistPtr message(plist_new_dict());
    plist_dict_set_item(message.get(), "Command", plist_new_string(name));
    return message;
}

} // namespace

NotificationProxy::NotificationProxy(std::shared_ptr<simdev::Device> device, TlsChannel &channel)
    : m_device(std::move(device))
    , m_channel(channel)
{
}

// Copies the ids under the device's mutex, so the caller can compare snapshots without holding it.
std::set<std::string> NotificationProxy::installedApps() const
{
    std::set<std::string> ids;
    std::lock_guard<std::mutex> lock(m_device->mutex);
    for (const simdev::InstalledApp &app : m_device->apps)
        ids.insert(simdev::dictString(app.attributes.get(), "CFBundleIdentifier").value_or(""));
    return ids;
}

// An unobserved name counts as success: false means only that the write failed, and the caller
// then ends the session.
bool NotificationProxy::relay(const std::string &name)
{
    if (!m_observed.count(name))
        return true;
    simdev::PlistPtr message = command("RelayNotification");
    plist_dict_set_item(message.get(), "Name", plist_new_string(name.c_str()));
    return m_channel.writeFrame(simdev::toXml(message.get()));
}

void NotificationProxy::run()
{
    std::set<std::string> apps = installedApps();
    for (;;) {
        // poll sees only the socket, so bytes TLS has already decrypted must be read first or they
        // would sit until more arrived.
        if (!m_channel.buffered()) {
            pollfd p{m_channel.fd(), POLLIN, 0};
            const int ready = ::poll(&p, 1, kAppCheckMs);
            if (ready < 0 && errno != EINTR)
                return;
            if (ready <= 0) {
                const std::set<std::string> now = installedApps();
                // Going from {A, B} to {B, C} sets both flags, and the install is told first. Two
                // installs within one interval give a single notification.
                const bool added = std::any_of(now.begin(), now.end(), [&](const auto &id) { return !apps.count(id); });
                const bool removed =
                    std::any_of(apps.begin(), apps.end(), [&](const auto &id) { return !now.count(id); });
                apps = now;
                if ((added && !relay(kInstalled)) || (removed && !relay(kUninstalled)))
                    return;
                continue;
            }
        }
        std::string body;
        if (!m_channel.readFrame(&body, kMaxRequestBytes))
            return;
        simdev::PlistPtr request = simdev::parsePlist(body);
        const std::string name = simdev::dictString(request.get(), "Command").value_or("");
        const std::string argument = simdev::dictString(request.get(), "Name").value_or("");
        if (name == "ObserveNotification") {
            m_observed.insert(argument);
        } else if (name == "PostNotification") {
            if (!relay(argument))
                return;
        } else if (name == "Shutdown") {
            m_channel.writeFrame(simdev::toXml(command("ProxyDeath").get()));
            return;
        } else {
            return;
        }
    }
}

} // namespace wire
