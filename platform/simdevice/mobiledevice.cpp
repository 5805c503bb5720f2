// The device calls of the library (AMDevice*), answered by the simulated devices.

#include "cfvalue.h"
#include "device.h"
#include "exports.h"
#include "frameio.h"
#include "simworld.h"

#include <cstring>

using namespace simdev;

extern "C" {
struct DeviceNotification {
    void *device;
    uint32_t message;
    void *subscription;
};
typedef void (*DeviceNotificationCallback)(DeviceNotification *notification, void *context);
void CFRelease(const void *cf);
}

namespace {

constexpr int kReplyTimeoutMs = 60000;

void deliver(void *subscription, void *device, uint32_t message)
{
    auto *s = static_cast<Notifier::Subscription *>(subscription);
    DeviceNotification notification{device, message, subscription};
    reinterpret_cast<DeviceNotificationCallback>(s->callback)(&notification, s->context);
}

// The device behind a handle, with its lock held, and the call recorded.
struct Call {
    std::shared_ptr<Device> device;
    std::unique_lock<std::mutex> lock;

    Call(const void *handle, const char *name, const char *argument = nullptr, const char *domain = nullptr)
        : device(SimWorld::instance().device(handle))
    {
        if (!device)
            return;
        lock = std::unique_lock<std::mutex>(device->mutex);
        device->record(kLockdown, name, nullptr, argument, domain);
    }
    explicit operator bool() const { return device != nullptr; }
    Device *operator->() const { return device.get(); }
};

} // namespace

SIM_EXPORT int AMDeviceNotificationSubscribe(DeviceNotificationCallback callback, uint32_t, uint32_t, void *context,
                                             void **subscription)
{
    if (!callback)
        return kInvalidArgument;
    void *s = SimWorld::instance().subscribe(deliver, reinterpret_cast<void *>(callback), context);
    if (subscription)
        *subscription = s;
    return kOk;
}

SIM_EXPORT int AMDeviceNotificationUnsubscribe(void *subscription)
{
    return SimWorld::instance().notifier().unsubscribe(static_cast<Notifier::Subscription *>(subscription))
        ? kOk : kInvalidArgument;
}

SIM_EXPORT int AMDeviceConnect(void *handle)
{
    Call call(handle, "AMDeviceConnect");
    if (!call)
        return kInvalidArgument;
    if (!call->attached)
        return kNotConnected;
    return call->hasFault("connectFails", kLockdown) ? kNotConnected : kOk;
}

SIM_EXPORT int AMDeviceIsPaired(void *handle)
{
    Call call(handle, "AMDeviceIsPaired");
    return call && call->attached && call->paired && !call->hasFault("unpaired", kLockdown) ? 1 : 0;
}

SIM_EXPORT int AMDeviceStartSession(void *handle)
{
    Call call(handle, "AMDeviceStartSession");
    if (!call)
        return kInvalidArgument;
    if (!call->attached)
        return kNotConnected;
    if (!call->paired || call->hasFault("unpaired", kLockdown))
        return kInvalidHostId;
    if (call->hasFault("busy", kLockdown))
        return kBusy;
    call->session = true;
    return kOk;
}

SIM_EXPORT int AMDeviceStopSession(void *handle)
{
    Call call(handle, "AMDeviceStopSession");
    if (!call)
        return kInvalidArgument;
    const bool wasOpen = call->session;
    call->session = false;
    return wasOpen ? kOk : kSessionInactive;
}

SIM_EXPORT int AMDeviceDisconnect(void *handle)
{
    Call call(handle, "AMDeviceDisconnect");
    return call ? kOk : kInvalidArgument;
}

SIM_EXPORT int AMDeviceRetain(void *handle)
{
    Call call(handle, "AMDeviceRetain");
    if (!call)
        return kInvalidArgument;
    return call->hasFault("retainFails", kLockdown) ? kUndefined : kOk;
}

SIM_EXPORT const void *AMDeviceCopyValue(void *handle, const void *domain, const void *key)
{
    const std::string domainText = cfText(domain).value_or("");
    const std::optional<std::string> keyText = cfText(key);
    Call call(handle, "AMDeviceCopyValue", keyText ? keyText->c_str() : nullptr, domain ? domainText.c_str() : nullptr);
    if (!call || !call->attached || !keyText)
        return nullptr;
    plist_t value = call->value(domainText, *keyText);
    if (!value)
        return nullptr;
    PlistPtr copy(plist_copy(value));
    if (call->hasFault("wrongTypes", kLockdown)) {
        const plist_type type = plist_get_node_type(value);
        if (type == PLIST_STRING)
            copy.reset(plist_new_uint(7));
        else if (type == PLIST_UINT || type == PLIST_REAL)
            copy.reset(plist_new_string("7"));
    }
    call.lock.unlock();
    return cfCopyOf(copy.get());
}

SIM_EXPORT int AMDeviceStartService(void *handle, const void *name, int *socket, void *)
{
    if (socket)
        *socket = 0;
    const std::string service = cfText(name).value_or("");
    Call call(handle, "AMDeviceStartService", service.c_str());
    if (!call || !socket)
        return kInvalidArgument;
    if (!call->attached)
        return kNotConnected;
    if (!call->session)
        return kSessionInactive;
    const bool known = service == "com.apple.mobile.installation_proxy" || service == "com.apple.springboardservices"
        || (service == "com.apple.afc2" && call->afc2);
    if (!known || call->hasFault("serviceFails", service))
        return kServiceNotStarted;
    std::shared_ptr<Device> device = call.device;
    call.lock.unlock();
    *socket = SimWorld::instance().startService(device, service);
    return *socket ? kOk : kServiceNotStarted;
}

// The uninstall exchange runs here, on the caller's thread, over the socket of a started
// installation service.
SIM_EXPORT int AMDeviceUninstallApplication(int socket, const void *bundleId, const void *, void (*callback)(const void *, void *),
                                            void *context)
{
    const std::optional<std::string> id = cfText(bundleId);
    if (socket <= 0 || !id)
        return kInvalidArgument;
    PlistPtr request(plist_new_dict());
    plist_dict_set_item(request.get(), "Command", plist_new_string("Uninstall"));
    plist_dict_set_item(request.get(), "ApplicationIdentifier", plist_new_string(id->c_str()));
    plist_dict_set_item(request.get(), "ClientOptions", plist_new_dict());
    if (!sendFrame(socket, toXml(request.get())))
        return kWriteError;
    for (;;) {
        std::string body;
        if (!receiveFrame(socket, &body, kReplyTimeoutMs))
            return kReadError;
        PlistPtr reply = parsePlist(body);
        if (!reply || plist_get_node_type(reply.get()) != PLIST_DICT)
            return kInvalidResponse;
        if (callback) {
            const void *status = cfCopyOf(reply.get());
            callback(status, context);
            CFRelease(status);
        }
        if (plist_dict_get_item(reply.get(), "Error"))
            return kUninstallFailed;
        if (dictString(reply.get(), "Status") == std::string("Complete"))
            return kOk;
    }
}

// Bound by the program but never called.
SIM_EXPORT int AMDeviceSecureStartService(void *, const void *, void *, void **) { return kUnsupported; }
SIM_EXPORT int AMDeviceTransferApplication(int, const void *, const void *, void *, void *) { return kUnsupported; }
SIM_EXPORT int AMDeviceInstallApplication(int, const void *, const void *, void *, void *) { return kUnsupported; }
SIM_EXPORT int AMDServiceConnectionGetSocket(void *) { return -1; }
