/*
 * Holds the simulated devices and ties their plug state, notifications and socket services
 * together. A scenario adds devices, a subscriber gets a snapshot of those attached, and a started
 * service runs in its own session while the caller keeps the other end of a socket pair. Public
 * methods lock m_mutex themselves and must not be called with it held, whereas closeSessions and
 * reapSessions rely on their caller holding it.
 */
#include "simworld.h"

#include "device.h"
#include "scenario.h"
#include "servicesession.h"
#include "socketio.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace simdev {

HostFile &HostFile::operator=(HostFile &&other) noexcept
{
    // Moving onto itself would close the descriptor and then lose it. Otherwise the source is left
    // at -1, so its destructor closes nothing.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

HostFile::~HostFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}
namespace {

constexpr const char *kScenarioVariable = "QUILLON_SIMDEVICE_SCENARIO";

} // namespace

SimWorld &SimWorld::instance()
{
    static SimWorld world;
    return world;
}

SimWorld::~SimWorld()
{
    m_notifier.stopAll();
    std::vector<std::unique_ptr<ServiceSession>> sessions;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Moved out so that the joins happen without m_mutex; a session thread waiting for that
        // lock could otherwise never end.
        sessions.swap(m_sessions);
        m_afcServices.clear();
        for (auto &handle : m_handles)
            handle.second.destroy(handle.first);
        m_handles.clear();
    }
    // Every session is told to end before the first join, so they wind down side by side.
    for (auto &session : sessions)
        session->close();
    sessions.clear(); // joins
}

std::shared_ptr<Device> SimWorld::device(const void *handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto &device : m_devices) {
        // The handle is compared but never dereferenced, so a stale or foreign pointer just finds
        // nothing.
        if (device.get() == handle)
            return device;
    }
    return {};
}

std::shared_ptr<Device> SimWorld::deviceById(int id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto &device : m_devices) {
        if (device->id == id)
            return device;
    }
    return {};
}

int SimWorld::attach(const std::string &scenario, std::string *error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::shared_ptr<Device>> added;
    // Devices never leave m_devices, so its size plus one is a free id: with two devices known,
    // numbering continues at 3.
    if (!Scenario::load(scenario, static_cast<int>(m_devices.size()) + 1, &added, error))
        return 0;
    for (const auto &device : added) {
        device->attached = true;
        m_devices.push_back(device);
        m_notifier.post(device.get(), 1);
    }
    return added.front()->id;
}

bool SimWorld::setAttached(int id, bool attached)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Device *device = nullptr;
    for (const auto &d : m_devices) {
        if (d->id == id)
            device = d.get();
    }
    if (!device)
        return false;
    {
        std::lock_guard<std::mutex> deviceLock(device->mutex);
        if (device->attached == attached)
            return true;
        device->attached = attached;
        device->session = false;
    }
    // Sent for both directions, after the device lock is released, so a woken waiter can take it
    // at once.
    device->changed.notify_all();
    if (!attached)
        closeSessions(device);
    m_notifier.post(device, attached ? 1 : 2);
    return true;
}

void SimWorld::attachFromEnvironment()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_environmentLoaded)
            return;
        // Set before loading, so a scenario that fails is not tried again. The block ends here
        // because attach locks the same non-recursive mutex.
        m_environmentLoaded = true;
    }
    const char *scenario = std::getenv(kScenarioVariable);
    if (!scenario || !*scenario)
        return;
    std::string error;
    if (!attach(scenario, &error))
        std::fprintf(stderr, "simulated device: %s\n", error.c_str());
}

void SimWorld::detachAll()
{
    std::vector<int> ids;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto &device : m_devices)
            ids.push_back(device->id);
    }
    for (int id : ids)
        setAttached(id, false);
}

Notifier::Subscription *SimWorld::subscribe(Notifier::Deliver deliver, void *callback, void *context)
{
    attachFromEnvironment();
    // Held from the snapshot through the registration, so no attach or detach can fall between the
    // two.
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<void *> attached;
    for (const auto &device : m_devices) {
        std::lock_guard<std::mutex> deviceLock(device->mutex);
        if (device->attached)
            attached.push_back(device.get());
    }
    return m_notifier.subscribe(deliver, callback, context, attached);
}

int SimWorld::startService(const std::shared_ptr<Device> &device, const std::string &name)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 0;
    // Descriptors 0 to 2 are never handed out: 0 means "no service" to the program.
    pair[0] = socketio::aboveStdio(pair[0]);
    pair[1] = socketio::aboveStdio(pair[1]);
    if (pair[0] < 0 || pair[1] < 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        return 0;
    }
    auto session = std::make_unique<ServiceSession>(device, name, pair[1]);
    std::lock_guard<std::mutex> lock(m_mutex);
    reapSessions();
    if (name == "com.apple.afc2")
        m_afcServices[pair[0]] = session.get();
    session->start();
    m_sessions.push_back(std::move(session));
    return pair[0];
}

std::shared_ptr<Device> SimWorld::afcServiceDevice(int fd)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_afcServices.find(fd);
    // A finished session stays in the map until the next startService reaps it.
    if (it == m_afcServices.end() || it->second->finished())
        return {};
    for (const auto &device : m_devices) {
        if (device.get() == it->second->device())
            return device;
    }
    return {};
}

void SimWorld::closeSessions(Device *device)
{
    for (auto &session : m_sessions) {
        if (session->device() == device)
            session->close();
    }
}

void SimWorld::reapSessions()
{
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (!(*it)->finished()) {
            ++it;
            continue;
        }
        // Matched by session, not by descriptor: if 7 was closed and handed out again, the map may
        // already hold a newer session under 7, and that entry must stay. Erasing first keeps the
        // map from pointing at a destroyed session.
        for (auto afc = m_afcServices.begin(); afc != m_afcServices.end();) {
            afc = afc->second == it->get() ? m_afcServices.erase(afc) : std::next(afc);
        }
        it = m_sessions.erase(it); // joins a thread that has already ended
    }
}

} // namespace simdev
