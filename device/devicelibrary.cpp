#include "devicelibrary.h"

#include "mobiledevicebridge_p.h"
#include "serviceslot.h"

DeviceLibrary *DeviceLibrary::instance()
{
    return ServiceSlot<DeviceLibrary>::get();
}

void DeviceLibrary::releaseInstance()
{
    delete instance();
}

DeviceLibrary::DeviceLibrary()
    : m_module(std::make_unique<bridge::Module>())
{
}

DeviceLibrary::~DeviceLibrary()
{
    // Waits for a device event being handled; nothing calls the libraries after this.
    unloadMobileDevice();
    ServiceSlot<DeviceLibrary>::withdraw(this);
}
