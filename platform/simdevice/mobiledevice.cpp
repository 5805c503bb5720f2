// The device calls of the library (AMDevice*), answered by the simulated devices.

#include "CoreFoundation.h"
#include "cfvalue.h"
#include "device.h"
#include "exports.h"
#include "simworld.h"

#include <cstring>

using namespace simdev;

namespace {

// Runs on the subscriber's own thread. The notification is a local, so the callback may use the
// pointer only until it returns.
void deliver(void *subscription, void *device, uint32_t message)
{
    auto *s = static_cast<Notifier::Subscription *>(subscription);
    DeviceNotification notification{static_cast<AMDeviceRef>(device), message};
    reinterpret_cast<AMDeviceNotificationCallback>(s->callback)(&notification);
}

// The device behind a handle, with its lock held, and the call recorded.
struct Call
{
    // Members are destroyed in reverse order, so the lock is released before the reference that
    // keeps the device, and with it the mutex, alive.
    std::shared_ptr<Device> device;
    std::unique_lock<std::mutex> lock;

    Call(const void *handle, const char *name, const char *argument = nullptr, const char *domain = nullptr)
        : device(SimWorld::instance().device(handle))
    {
        // An unknown handle leaves the device null, with nothing locked or logged; callers test
        // the Call before they use its arrow operator.
        if (!device)
            return;
        lock = std::unique_lock<std::mutex>(device->mutex);
        device->record(kLockdown, name, nullptr, argument, domain);
    }
    explicit operator bool() const { return device != nullptr; }
    Device *operator->() const { return device.get(); }
};

} // namespace

int AMDeviceNotificationSubscribe(AMDeviceNotificationCallback callback, uint32_t, uint32_t, void *context,
                                  AMDeviceNotificationRef *subscription)
{
    if (!callback)
        return MDERR_INVALID_ARGUMENT;
    // The typed callback travels as a plain pointer, and deliver casts it back to the same type
    // before calling it.
    void *s = SimWorld::instance().subscribe(deliver, reinterpret_cast<void *>(callback), context);
    if (subscription)
        *subscription = static_cast<AMDeviceNotificationRef>(s);
    return MDERR_OK;
}

int AMDeviceNotificationUnsubscribe(AMDeviceNotificationRef subscription)
{
    return SimWorld::instance().notifier().unsubscribe(reinterpret_cast<Notifier::Subscription *>(subscription))
        ? MDERR_OK
        : MDERR_INVALID_ARGUMENT;
}

int AMDeviceConnect(AMDeviceRef handle)
{
    Call call(handle, "AMDeviceConnect");
    if (!call)
        return MDERR_INVALID_ARGUMENT;
    if (!call->attached)
        return MDERR_NO_DEVICE;
    return call->hasFault("connectFails", kLockdown) ? MDERR_CONNECT_FAILED : MDERR_OK;
}

int AMDeviceIsPaired(AMDeviceRef handle)
{
    Call call(handle, "AMDeviceIsPaired");
    // The answer is only yes or no, so an unknown or detached handle reads the same as an unpaired
    // device.
    return call && call->attached && call->paired && !call->hasFault("unpaired", kLockdown) ? 1 : 0;
}

int AMDeviceStartSession(AMDeviceRef handle)
{
    Call call(handle, "AMDeviceStartSession");
    if (!call)
        return MDERR_INVALID_ARGUMENT;
    if (!call->attached)
        return MDERR_NO_DEVICE;
    if (!call->paired || call->hasFault("unpaired", kLockdown))
        return MDERR_NOT_PAIRED;
    if (call->hasFault("busy", kLockdown))
        return MDERR_SESSION_FAILED;
    // AMDeviceStartService refuses to start anything until this is set.
    call->session = true;
    return MDERR_OK;
}

int AMDeviceStopSession(AMDeviceRef handle)
{
    Call call(handle, "AMDeviceStopSession");
    if (!call)
        return MDERR_INVALID_ARGUMENT;
    // Stopping twice succeeds once: the second call finds no open session and returns
    // MDERR_SESSION_FAILED.
    const bool wasOpen = call->session;
    call->session = false;
    return wasOpen ? MDERR_OK : MDERR_SESSION_FAILED;
}

int AMDeviceDisconnect(AMDeviceRef handle)
{
    // Only checks the handle and logs the call; an open session stays open.
    Call call(handle, "AMDeviceDisconnect");
    return call ? MDERR_OK : MDERR_INVALID_ARGUMENT;
}

int AMDeviceRetain(AMDeviceRef handle)
{
    Call call(handle, "AMDeviceRetain");
    if (!call)
        return MDERR_INVALID_ARGUMENT;
    return call->hasFault("retainFails", kLockdown) ? MDERR_NO_DEVICE : MDERR_OK;
}

// Handles live as long as the library: nothing to free.
int AMDeviceRelease(AMDeviceRef handle)
{
    // Goes around Call, so a release is neither logged nor held up by the device's mutex.
    return SimWorld::instance().device(handle) ? MDERR_OK : MDERR_INVALID_ARGUMENT;
}

CFTypeRef AMDeviceCopyValue(AMDeviceRef handle, CFStringRef domain, CFStringRef key)
{
    // A missing domain becomes "", the key for values without domain, while the log entry then
    // gets no Domain at all.
    const std::string domainText = cfText(domain).value_or("");
    const std::optional<std::string> keyText = cfText(key);
    Call call(handle, "AMDeviceCopyValue", keyText ? keyText->c_str() : nullptr, domain ? domainText.c_str() : nullptr);
    if (!call || !call->attached || !keyText)
        return nullptr;
    plist_t value = call->value(domainText, *keyText);
    if (!value)
        return nullptr;
    // The value still belongs to the device, so it is copied under the lock. The conversion then
    // works on the private copy without holding up other calls.
    PlistPtr copy(call->hasFault("wrongTypes", kLockdown) ? wrongTypedValue(value) : PlistPtr(plist_copy(value)));
    call.lock.unlock();
    return cfCopyOf(copy.get());
}

int AMDeviceStartService(AMDeviceRef handle, CFStringRef name, int *socket, void *)
{
    // Cleared first, so that each failure below leaves 0 in the caller's variable.
    if (socket)
        *socket = 0;
    const std::string service = cfText(name).value_or("");
    Call call(handle, "AMDeviceStartService", service.c_str());
    if (!call || !socket)
        return MDERR_INVALID_ARGUMENT;
    if (!call->attached)
        return MDERR_NO_DEVICE;
    if (!call->session)
        return MDERR_NOT_CONNECTED;
    const bool known = service == "com.apple.mobile.installation_proxy" || service == "com.apple.springboardservices"
        || (service == "com.apple.afc2" && call->afc2);
    // The fault is looked up under the requested service, so the filter "afc2" fails
    // com.apple.afc2 and leaves the other two working.
    if (!known || call->hasFault("serviceFails", service))
        return MDERR_SERVICE_FAILED;
    std::shared_ptr<Device> device = call.device;
    // The mutex is not recursive: were it still held, startService would deadlock on taking it in
    // this thread. A result of 0 means that no socket could be had.
    call.lock.unlock();
    *socket = SimWorld::instance().startService(device, service);
    return *socket ? MDERR_OK : MDERR_SERVICE_FAILED;
}

// In the library's interface, bound by no caller here: the program installs through the
// installation service's messages.
int AMDeviceSecureStartService(AMDeviceRef, CFStringRef, CFDictionaryRef, AMDServiceConnectionRef *connection)
{
    // Cleared so that the caller finds no stale connection beside the error.
    if (connection)
        *connection = nullptr;
    return MDERR_UNSUPPORTED;
}
int AMDServiceConnectionGetSocket(AMDServiceConnectionRef)
{
    return -1;
}
int AMDeviceTransferApplication(int, CFStringRef, CFDictionaryRef, void *, void *)
{
    return MDERR_UNSUPPORTED;
}
int AMDeviceInstallApplication(int, CFStringRef, CFDictionaryRef, void *, void *)
{
    return MDERR_UNSUPPORTED;
}
