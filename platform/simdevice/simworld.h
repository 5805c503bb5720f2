#pragma once

#include "notifier.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

namespace simdev {

class Device;
class ServiceSession;

// A host file descriptor closed with its owner.
class HostFile
{
public:
    HostFile() = default;
    explicit HostFile(int fd)
        : m_fd(fd)
    {
    }
    HostFile(HostFile &&other) noexcept
        : m_fd(other.m_fd)
    {
        other.m_fd = -1;
    }
    HostFile &operator=(HostFile &&other) noexcept;
    HostFile(const HostFile &) = delete;
    HostFile &operator=(const HostFile &) = delete;
    ~HostFile();
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

// An open file-service connection and what it has open.
struct AfcConnection
{
    struct OpenFile
    {
        std::string path;
        uint64_t offset = 0;
        HostFile host; // a file written in a host folder stays open until it is closed
    };
    std::shared_ptr<Device> device;
    std::map<uint64_t, OpenFile> files;
    uint64_t nextFile = 1;
};
struct AfcDirectory
{
    std::vector<std::string> names;
    size_t next = 0;
    std::string current;
};
struct AfcInfo
{
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t next = 0;
    std::string key, value;
};

// Everything the library knows: the devices (never freed while it is loaded, so their
// handles stay valid), the started services, the open file-service objects and the
// notification subscribers. Lock order: SimWorld::mutex before Device::mutex.
class SimWorld
{
public:
    static SimWorld &instance();
    ~SimWorld();

    std::shared_ptr<Device> device(const void *handle);
    std::shared_ptr<Device> deviceById(int id);

    // Adds the scenario's devices and announces them; the id of the first, 0 on failure.
    int attach(const std::string &scenario, std::string *error);
    bool setAttached(int id, bool attached);
    void attachFromEnvironment();
    void detachAll();

    Notifier::Subscription *subscribe(Notifier::Deliver deliver, void *callback, void *context);
    Notifier &notifier() { return m_notifier; }

    // The program's end of a new socket pair for the service, or 0.
    int startService(const std::shared_ptr<Device> &device, const std::string &name);
    std::shared_ptr<Device> afcServiceDevice(int fd);

    // Validates handles the program passes back.
    template <typename T>
    T *live(void *handle);
    template <typename T>
    void adopt(T *object);
    template <typename T>
    void drop(T *object);

private:
    SimWorld() = default;
    void closeSessions(Device *device);
    void reapSessions();

    std::mutex m_mutex;
    std::vector<std::shared_ptr<Device>> m_devices;
    std::vector<std::unique_ptr<ServiceSession>> m_sessions;
    std::map<int, ServiceSession *> m_afcServices; // program's descriptor -> file service
    struct Handle
    {
        const std::type_info *type;
        void (*destroy)(void *);
    };
    std::map<void *, Handle> m_handles; // open connections, directories, infos
    Notifier m_notifier;
    bool m_environmentLoaded = false;
};

template <typename T>
T *SimWorld::live(void *handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_handles.find(handle);
    return it != m_handles.end() && *it->second.type == typeid(T) ? static_cast<T *>(handle) : nullptr;
}
template <typename T>
void SimWorld::adopt(T *object)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handles[object] = Handle{&typeid(T), [](void *p) { delete static_cast<T *>(p); }};
}
template <typename T>
void SimWorld::drop(T *object)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_handles.erase(object))
            return;
    }
    delete object;
}

} // namespace simdev
