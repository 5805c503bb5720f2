/*
 * Serves simulated devices to clients that speak usbmuxd's protocol over a Unix socket. The calls
 * go in the order load, listen, run: load fills the device table, which then stays fixed, and run
 * polls the stop descriptor, the listener and the control input from one thread. Each accepted
 * connection gets a worker thread, which calls back here to find devices, to offer or take service
 * ports and to register as a listener. World events arrive through a subscription and go out to
 * the listeners as messages. The workers and offers are shared under m_mutex, and shutting a
 * socket down is how another thread ends a connection.
 */
#include "wiredevice.h"

#include "device.h"
#include "usbmuxconnection.h"
#include "usbmuxpacket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace wire {
namespace {

// Each piece of a message must come within this long once the message has begun; a silent
// peer between messages is waited for without limit.
constexpr int kSocketTimeoutSeconds = 30;
constexpr int kIdleWaitMs = 10000;
// Counted per device: offerService makes room before it adds, so the 65th untaken offer pushes one
// out.
constexpr size_t kMaxOffers = 64;

void setTimeouts(int fd)
{
    // The send limit matters to everyone: broadcast writes while m_mutex is held, so a listener
    // that stopped reading would otherwise block every other connection's calls here.
    timeval limit{kSocketTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// Splits at runs of whitespace, so a word can neither be empty nor contain a space. A control
// command therefore writes "-" for an empty service, and a file path ends at its first space.
std::vector<std::string> words(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

} // namespace

WireDevice::WireDevice() = default;

// run() already stops everything on its way out; this covers an object that was loaded or
// listening but never run.
WireDevice::~WireDevice()
{
    stopAll();
}

bool WireDevice::load(const std::string &scenario, std::string *error)
{
    simdev::SimWorld &world = simdev::SimWorld::instance();
    const int first = world.attach(scenario, error);
    if (!first)
        return false;
    // Relies on the scenario's devices having consecutive ids: if attach returns 3 for two
    // devices, 3 and 4 are taken and the lookup of 5 ends the loop.
    for (int id = first; std::shared_ptr<simdev::Device> device = world.deviceById(id); ++id) {
        DeviceState state;
        state.device = device;
        state.identity = std::make_unique<DeviceIdentity>();
        if (!state.identity->valid()) {
            *error = "the device's keys cannot be made";
            return false;
        }
        // Copied out under the device's mutex so that the certificates below are made without
        // holding it.
        bool paired;
        {
            std::lock_guard<std::mutex> lock(device->mutex);
            state.udid = simdev::dictString(device->domains[""].get(), "UniqueDeviceID").value_or("");
            const std::string key = state.identity->publicKeyPem();
            device->setValue("", "DevicePublicKey", simdev::PlistPtr(plist_new_data(key.data(), key.size())));
            paired = device->paired;
        }
        if (state.udid.empty()) {
            *error = "a device has no UniqueDeviceID";
            return false;
        }
        if (paired) {
            simdev::PlistPtr record = state.identity->pairWithNewComputer(m_records.systemBuid());
            if (!record) {
                *error = "the pairing certificates cannot be made";
                return false;
            }
            m_records.save(state.udid, simdev::toXml(record.get()));
        }
        m_devices.emplace(id, std::move(state));
    }
    // Subscribed last, so that an event handler finds m_devices complete and can read it without a
    // lock.
    m_subscription = world.subscribe(&WireDevice::deliver, nullptr, this);
    return m_subscription != nullptr;
}

bool WireDevice::listen(const std::string &path, std::string *error)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero must fit too: with the 108-byte sun_path of Linux, a path of 107 bytes
    // is accepted and one of 108 is refused.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        *error = "the socket path is empty or too long: " + path;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    m_listener = simdev::HostFile(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // A socket left by an earlier run is replaced; nothing else is.
    struct stat st;
    // lstat does not follow links, so a symbolic link to a socket is left alone and bind then
    // fails on the existing name.
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        ::unlink(path.c_str());
    if (m_listener.fd() < 0 || ::bind(m_listener.fd(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(m_listener.fd(), 64) != 0) {
        *error = "cannot listen on " + path + ": " + std::strerror(errno);
        return false;
    }
    // Set only after bind and listen succeed. stopAll unlinks m_path, so a regular file that made
    // bind fail is not removed by it.
    m_path = path;
    return true;
}

void WireDevice::run(int stopFd, int controlFd)
{
    std::string pending;
    for (;;) {
        // Rebuilt each round with revents at zero: after an interrupted poll the tests below see
        // no event and the loop just polls again.
        pollfd fds[3] = {{stopFd, POLLIN, 0}, {m_listener.fd(), POLLIN, 0}, {controlFd, POLLIN, 0}};
        // There is no timeout, so workers that have finished are collected the next time one of
        // these descriptors wakes the loop.
        const int ready = ::poll(fds, controlFd >= 0 ? 3 : 2, -1);
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[0].revents)
            break;
        if (fds[1].revents & POLLIN)
            acceptConnection();
        // Tests every event, not just POLLIN: a closed pipe may report only a hangup, and read
        // must see that end or poll would return at once forever.
        if (controlFd >= 0 && fds[2].revents) {
            char buffer[4096];
            const ssize_t n = ::read(controlFd, buffer, sizeof buffer);
            if (n <= 0) {
                controlFd = -1; // standard input closed: no more commands, the device serves on
            } else {
                // A read can end in the middle of a command: "det" followed by "ach 1\n" becomes
                // the single line "detach 1". One read may also hold several lines, which the loop
                // answers in order.
                pending.append(buffer, size_t(n));
                for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                    const std::string line = pending.substr(0, end);
                    pending.erase(0, end + 1);
                    if (!line.empty())
                        std::printf("%s\n", control(line).c_str());
                }
                // Only an unfinished line is left here; the limit keeps input without a newline
                // from growing without bound.
                if (pending.size() > 4096)
                    pending.clear();
                // Standard output is buffered when it is a pipe, so a controller waiting for its
                // answer would not get it without the flush.
                std::fflush(stdout);
            }
        }
        reap();
    }
    stopAll();
}

// Runs on run()'s thread, so no connection is accepted while a command waits. The device is looked
// up before the command is examined, so a bad id is reported even for an unknown command.
std::string WireDevice::control(const std::string &line)
{
    const std::vector<std::string> w = words(line);
    if (w.empty())
        return "error empty command";
    // A missing or non-numeric id becomes 0, the value attach returns on failure.
    const int id = w.size() >= 2 ? std::atoi(w[1].c_str()) : 0;
    std::shared_ptr<simdev::Device> device = simdev::SimWorld::instance().deviceById(id);
    if (!device)
        return "error no such device: " + line;
    simdev::SimWorld &world = simdev::SimWorld::instance();
    const std::string &command = w[0];
    if (command == "detach" || command == "attach") {
        world.setAttached(id, command == "attach");
        // Answered once listeners have heard and the device's connections are closed.
        world.notifier().waitIdle(kIdleWaitMs);
    } else if (command == "fault" && w.size() >= 3) {
        std::lock_guard<std::mutex> lock(device->mutex);
        // "fault 1 deepRecord usbmuxd 500" queues the fault deepRecord for the service usbmuxd
        // with the value 500. With "-" or no fourth word the service is empty, and without a fifth
        // the value is 0.
        const std::string service = w.size() >= 4 && w[3] != "-" ? w[3] : "";
        device->faults.push_back({w[2], service, w.size() >= 5 ? std::atoll(w[4].c_str()) : 0});
    } else if (command == "clear") {
        std::lock_guard<std::mutex> lock(device->mutex);
        device->faults.clear();
    } else if (command == "release") {
        {
            // Counted under the device's mutex before the notification, so a thread that checks
            // the count under this mutex and then waits cannot miss the release.
            std::lock_guard<std::mutex> lock(device->mutex);
            ++device->releases;
        }
        device->changed.notify_all();
    } else if (command == "trust") {
        // The user answers the device's "Trust this computer?" with yes.
        std::lock_guard<std::mutex> lock(device->mutex);
        // Repeats until takeFault finds no more, so a fault queued twice is answered by one
        // command.
        while (device->takeFault("pairingPending", "lockdown")) { }
    } else if (command == "log" && w.size() >= 3) {
        std::string xml;
        {
            std::lock_guard<std::mutex> lock(device->mutex);
            // The text is taken under the lock and written after it, so a slow disk does not hold
            // up the device.
            xml = simdev::toXml(device->log.get());
        }
        std::ofstream out(w[2], std::ios::binary | std::ios::trunc);
        // A failed open leaves the stream in error, so this one test covers opening as well.
        if (!(out << xml))
            return "error cannot write " + w[2];
    } else if (command == "connections") {
        int lockdown = 0, services = 0;
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto &worker : m_workers) {
            // Finished workers stay in the list until reap, so they are left out here. One live
            // lockdown and two live service connections give "lockdown=1 services=2".
            if (worker->deviceId == id && !worker->done) {
                lockdown += worker->role == Role::Lockdown;
                services += worker->role == Role::Service;
            }
        }
        return "ok " + line + " lockdown=" + std::to_string(lockdown) + " services=" + std::to_string(services);
    } else {
        return "error unknown command: " + line;
    }
    // Threads waiting on the device look again at the state the command has just changed.
    device->changed.notify_all();
    return "ok " + line;
}

// The answer holds only for the moment of the call, since the device can be unplugged right after.
// It locks the device's mutex, which the caller must not already hold.
std::shared_ptr<simdev::Device> WireDevice::attachedDevice(uint32_t id) const
{
    auto it = m_devices.find(int(id));
    if (it == m_devices.end())
        return {};
    std::lock_guard<std::mutex> lock(it->second.device->mutex);
    return it->second.device->attached ? it->second.device : nullptr;
}

// The pointer stays owned by m_devices and is valid as long as this object lives.
DeviceIdentity *WireDevice::identity(int deviceId) const
{
    auto it = m_devices.find(deviceId);
    return it == m_devices.end() ? nullptr : it->second.identity.get();
}

simdev::PlistPtr WireDevice::attachedMessage(const DeviceState &state) const
{
    const uint64_t id = uint64_t(state.device->id);
    simdev::PlistPtr message(plist_new_dict());
    plist_dict_set_item(message.get(), "MessageType", plist_new_string("Attached"));
    plist_dict_set_item(message.get(), "DeviceID", plist_new_uint(id));
    // The message takes ownership of this dictionary when it is set as "Properties", so it is not
    // freed separately.
    plist_t properties = plist_new_dict();
    plist_dict_set_item(properties, "ConnectionSpeed", plist_new_uint(480000000));
    plist_dict_set_item(properties, "ConnectionType", plist_new_string("USB"));
    plist_dict_set_item(properties, "DeviceID", plist_new_uint(id));
    plist_dict_set_item(properties, "LocationID", plist_new_uint(0x14100000 + id));
    plist_dict_set_item(properties, "ProductID", plist_new_uint(0x12a8));
    plist_dict_set_item(properties, "SerialNumber", plist_new_string(state.udid.c_str()));
    plist_dict_set_item(message.get(), "Properties", properties);
    return message;
}

int64_t WireDevice::recordDepth(const DeviceState &state) const
{
    int64_t depth = 0;
    std::lock_guard<std::mutex> lock(state.device->mutex);
    // Zero means no fault. A fault queued without a number, or with a negative one, counts as
    // depth 1, so it still has an effect.
    return state.device->hasFault("deepRecord", "usbmuxd", &depth) ? std::max<int64_t>(depth, 1) : 0;
}

std::string WireDevice::withDeepValue(std::string xml, int64_t depth)
{
    // Written as text: no tree of that depth is ever built here.
    const size_t end = xml.rfind("</dict>");
    // The last "</dict>" closes the outermost dictionary, so the new key becomes its final entry.
    // Depth 2 inserts <key>Deep</key><array><array></array></array> before it.
    if (depth <= 0 || end == std::string::npos)
        return xml;
    std::string deep = "<key>Deep</key>";
    // Each level adds 15 characters: 7 for the opening tag and 8 for the closing one.
    deep.reserve(deep.size() + size_t(depth) * 15);
    for (int64_t i = 0; i < depth; ++i)
        deep += "<array>";
    for (int64_t i = 0; i < depth; ++i)
        deep += "</array>";
    return xml.insert(end, deep);
}

std::string WireDevice::attachedXml(const DeviceState &state) const
{
    return withDeepValue(simdev::toXml(attachedMessage(state).get()), recordDepth(state));
}

std::string WireDevice::deviceListXml() const
{
    plist_t list = plist_new_array();
    int64_t depth = 0;
    for (const auto &entry : m_devices) {
        if (attachedDevice(uint32_t(entry.first))) {
            plist_array_append_item(list, attachedMessage(entry.second).release());
            // The reply carries one deep value in its outer dictionary, not one per device: depths
            // of 2 and 5 give 5.
            depth = std::max(depth, recordDepth(entry.second));
        }
    }
    simdev::PlistPtr message(plist_new_dict());
    plist_dict_set_item(message.get(), "DeviceList", list);
    return withDeepValue(simdev::toXml(message.get()), depth);
}

// Unlike attachedDevice, this also finds a device that is unplugged at the moment.
std::shared_ptr<simdev::Device> WireDevice::deviceWithUdid(const std::string &udid) const
{
    for (const auto &entry : m_devices) {
        if (entry.second.udid == udid)
            return entry.second.device;
    }
    return {};
}

// Returns 0 for an unknown device; a real offer has a port from 49152 to 65000.
uint16_t WireDevice::offerService(int deviceId, ServiceOffer offer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_devices.find(deviceId);
    if (it == m_devices.end())
        return 0;
    DeviceState &state = it->second;
    // A port is taken by one connection; ports nobody connected to are forgotten, oldest first.
    while (state.offers.size() >= kMaxOffers)
        state.offers.erase(state.offers.begin());
    uint16_t port;
    // kLockdownPort lies inside the range and must be stepped over: when nextPort is 62078 the
    // loop goes on and hands out 62079. With at most 63 offers left, a free port is always found.
    do {
        port = state.nextPort;
        state.nextPort = state.nextPort >= 65000 ? 49152 : uint16_t(state.nextPort + 1);
    } while (port == kLockdownPort || state.offers.count(port));
    state.offers[port] = std::move(offer);
    return port;
}

// Lookup and removal happen under one lock, so of two connections to the same port only one gets
// the offer. On failure *offer is left untouched.
bool WireDevice::takeService(int deviceId, uint16_t port, ServiceOffer *offer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_devices.find(deviceId);
    if (it == m_devices.end())
        return false;
    auto found = it->second.offers.find(port);
    if (found == it->second.offers.end())
        return false;
    *offer = std::move(found->second);
    it->second.offers.erase(found);
    return true;
}

// A descriptor number identifies one worker because it is closed only after its worker has left
// the list.
WireDevice::Worker *WireDevice::workerFor(int fd)
{
    for (auto &worker : m_workers) {
        if (worker->fd.fd() == fd)
            return worker.get();
    }
    return nullptr;
}

// The role and device are set under m_mutex because onWorldEvent reads them to choose which
// connections to end.
void WireDevice::bind(int fd, int deviceId, Role role)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Worker *worker = workerFor(fd)) {
        worker->deviceId = deviceId;
        worker->role = role;
    }
}

bool WireDevice::startListening(int fd)
{
    // Held across the role change and the sends, so an event's broadcast waits and its message
    // follows the initial announcements instead of falling among them.
    std::lock_guard<std::mutex> lock(m_mutex);
    Worker *worker = workerFor(fd);
    if (!worker)
        return false;
    worker->role = Role::Listener;
    // The lock order is m_mutex, then writing, then a device's mutex inside attachedDevice and
    // attachedXml. Asking for m_mutex while holding a device's mutex could deadlock.
    std::lock_guard<std::mutex> writing(worker->writing);
    for (const auto &entry : m_devices) {
        if (!attachedDevice(uint32_t(entry.first)))
            continue;
        if (!usbmux::sendXml(fd, 0, attachedXml(entry.second)))
            return false;
    }
    return true;
}

void WireDevice::announcePaired(uint32_t deviceId)
{
    simdev::PlistPtr message(plist_new_dict());
    plist_dict_set_item(message.get(), "MessageType", plist_new_string("Paired"));
    plist_dict_set_item(message.get(), "DeviceID", plist_new_uint(deviceId));
    std::lock_guard<std::mutex> lock(m_mutex);
    broadcast(simdev::toXml(message.get()));
}

void WireDevice::deliver(void *subscription, void *device, uint32_t message)
{
    // The context is the WireDevice that load passed to subscribe.
    auto *s = static_cast<simdev::Notifier::Subscription *>(subscription);
    static_cast<WireDevice *>(s->context)->onWorldEvent(static_cast<const simdev::Device *>(device), message);
}

void WireDevice::onWorldEvent(const simdev::Device *device, uint32_t message)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_devices.find(device->id);
    if (it == m_devices.end())
        return;
    // 1 reports an attached device and 2 a detached one; other messages are ignored.
    if (message == 1) {
        broadcast(attachedXml(it->second));
        return;
    }
    if (message != 2)
        return;
    simdev::PlistPtr detached(plist_new_dict());
    plist_dict_set_item(detached.get(), "MessageType", plist_new_string("Detached"));
    plist_dict_set_item(detached.get(), "DeviceID", plist_new_uint(uint64_t(device->id)));
    broadcast(simdev::toXml(detached.get()));
    // Unplugged: every connection to the device ends, and its started services with it.
    it->second.offers.clear();
    for (auto &worker : m_workers) {
        // Shut down, not closed: the worker's own thread sees the end of its stream and finishes,
        // and the descriptor keeps its number until then.
        if (worker->deviceId == device->id && worker->role != Role::Listener)
            ::shutdown(worker->fd.fd(), SHUT_RDWR);
    }
}

// Call with m_mutex held, since it walks the worker list.
void WireDevice::broadcast(const std::string &message)
{
    for (auto &worker : m_workers) {
        if (worker->role != Role::Listener || worker->done)
            continue;
        std::lock_guard<std::mutex> writing(worker->writing);
        // A failed send may have left part of a packet in the stream, after which the listener
        // could no longer find where the next one starts, so its connection ends.
        if (!usbmux::sendXml(worker->fd.fd(), 0, message))
            ::shutdown(worker->fd.fd(), SHUT_RDWR);
    }
}

void WireDevice::acceptConnection()
{
    simdev::HostFile fd(::accept4(m_listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (fd.fd() < 0)
        return;
    setTimeouts(fd.fd());
    auto worker = std::make_unique<Worker>();
    worker->fd = std::move(fd);
    Worker *w = worker.get();
    // Taken before the thread starts, so its first call to bind or startListening waits until the
    // worker is in the list and can be found there.
    std::lock_guard<std::mutex> lock(m_mutex);
    try {
        w->thread = std::thread([this, w] {
            UsbmuxConnection(*this, w->fd.fd()).run();
            // The peer sees the end at once; the descriptor itself is closed when reaped, so
            // its number is never reused while other threads may still name it.
            ::shutdown(w->fd.fd(), SHUT_RDWR);
            // Set last, because from here on reap may take the worker out of the list.
            w->done = true;
        });
    } catch (const std::system_error &) {
        return; // no thread: the connection is closed
    }
    m_workers.push_back(std::move(worker));
}

void WireDevice::reap()
{
    std::list<std::unique_ptr<Worker>> finished;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            // it++ steps to the next node before splice moves this one; otherwise the loop would
            // carry on through the finished list.
            if ((*it)->done)
                finished.splice(finished.end(), m_workers, it++);
            else
                ++it;
        }
    }
    // Destroying a thread that was not joined ends the program. The wait is short, as a worker
    // marked done has nothing left to do.
    for (auto &worker : finished)
        worker->thread.join();
}

// Can run twice, from run() and from the destructor: each step first checks whether there is
// anything left to stop.
void WireDevice::stopAll()
{
    if (m_subscription) {
        // Comes first so that no new event starts using the workers while they are being taken
        // down.
        simdev::SimWorld::instance().notifier().unsubscribe(m_subscription);
        m_subscription = nullptr;
    }
    if (m_listener.fd() >= 0) {
        m_listener = simdev::HostFile();
        ::unlink(m_path.c_str());
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto &worker : m_workers)
            ::shutdown(worker->fd.fd(), SHUT_RDWR);
    }
    // The threads may still look themselves up while they end: joined before they leave the list.
    for (;;) {
        // The join happens without m_mutex because an ending thread may still need it; holding it
        // would deadlock. The front worker stays put meanwhile, since reap is called only from
        // run()'s loop.
        Worker *next = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_workers.empty())
                next = m_workers.front().get();
        }
        if (!next)
            break;
        if (next->thread.joinable())
            next->thread.join();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_workers.pop_front();
    }
}

} // namespace wire
