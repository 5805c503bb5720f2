#pragma once

#include <memory>

namespace bridge {
struct Module;
}

template <typename Service>
class ServiceSlot;

// The device libraries as the program uses them: where they are, the functions bound from
// them, the device-event subscription and the flags every device call reads. A long-lived
// service, made before the device worker and the manager and released after them; every
// call of the device bridge needs it. A library once loaded stays mapped (a thread of its own
// may still be on its way out); the subscription ends with the service at the latest.
class DeviceLibrary
{
public:
    static DeviceLibrary *instance();
    static void releaseInstance();

    bridge::Module &module() { return *m_module; }

private:
    friend class ServiceSlot<DeviceLibrary>;
    DeviceLibrary();
    ~DeviceLibrary();
    DeviceLibrary(const DeviceLibrary &) = delete;
    DeviceLibrary &operator=(const DeviceLibrary &) = delete;

    const std::unique_ptr<bridge::Module> m_module;
};
