// The device library for real devices: events from usbmuxd, lockdown through a client of
// its own (lockdown.h), services through libimobiledevice on socket pairs, values converted
// to CF objects.
#include "MobileDevice.h"
#include "lockdown.h"
#include "mdinternal.h"
#include "plistscan.h"

#include <libimobiledevice/lockdown.h>
#include <plist/plist.h>
#include <usbmuxd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <strings.h>
#include <unordered_map>
#include <unordered_set>

namespace {

const char *const Label = "Quillon";

} // namespace

// One per device, created on its first event and kept for the life of the process, so
// a handle stays valid whatever the caller does with it.
struct am_device
{
    explicit am_device(std::string id)
        : udid(std::move(id))
    {
    }
    const std::string udid;
    std::mutex lock; // one command at a time on the lockdown connection
    idevice_t device = nullptr;
    std::unique_ptr<md::Lockdown> lockdown;
};

struct am_device_notification
{
    AMDeviceNotificationCallback callback = nullptr;
    usbmuxd_subscription_context_t context = nullptr;
    std::mutex lock; // held while the callback runs
    bool active = true;
};

namespace {

struct Registry
{
    std::mutex lock;
    std::unordered_map<std::string, am_device *> byUdid;
    std::unordered_set<const am_device *> known;
    std::unordered_set<const am_device_notification *> subscriptions;
};

Registry &registry()
{
    static auto *r = new Registry; // never freed: handles outlive everything
    return *r;
}

am_device *deviceFor(const std::string &udid)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    am_device *&d = r.byUdid[udid];
    if (!d) {
        d = new am_device(udid);
        r.known.insert(d);
    }
    return d;
}

am_device *validDevice(AMDeviceRef ref)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return ref && r.known.count(ref) ? ref : nullptr;
}

const char *utf8(CFStringRef s)
{
    return CFStringGetCStringPtr(s, kCFStringEncodingUTF8);
}

// The pair record holds the host's private key: it is read only here, never logged,
// and wiped before it is freed.
struct PairRecord
{
    explicit PairRecord(const std::string &udid)
    {
        if (usbmuxd_read_pair_record(udid.c_str(), &data, &size) != 0) {
            data = nullptr;
            size = 0;
        }
    }
    ~PairRecord()
    {
        if (data) {
            explicit_bzero(data, size);
            std::free(data);
        }
    }
    PairRecord(const PairRecord &) = delete;
    PairRecord &operator=(const PairRecord &) = delete;
    bool exists() const { return data && size > 0; }

    // What a session needs; false when the record lacks any of it.
    bool sessionKeys(md::SessionKeys *keys) const
    {
        if (!exists() || !plistscan::acceptable(data, size, 512))
            return false;
        plist_t root = nullptr;
        plist_from_memory(data, size, &root);
        md::Plist record(root);
        if (!record || plist_get_node_type(root) != PLIST_DICT)
            return false;
        field(root, "HostID", &keys->hostId);
        field(root, "SystemBUID", &keys->systemBuid);
        field(root, "RootCertificate", &keys->rootCertificate);
        field(root, "RootPrivateKey", &keys->rootPrivateKey);
        field(root, "DeviceCertificate", &keys->deviceCertificate);
        // The tree's copy of the key goes with the tree; this one is wiped with the keys.
        return !keys->hostId.empty() && !keys->rootCertificate.empty() && !keys->rootPrivateKey.empty()
            && !keys->deviceCertificate.empty();
    }

    char *data = nullptr;
    uint32_t size = 0;

private:
    // A string or data field's bytes.
    static void field(plist_t record, const char *key, std::string *out)
    {
        plist_t node = plist_dict_get_item(record, key);
        const plist_type type = node ? plist_get_node_type(node) : PLIST_NONE;
        uint64_t length = 0;
        const char *bytes = type == PLIST_STRING ? plist_get_string_ptr(node, &length)
            : type == PLIST_DATA                 ? plist_get_data_ptr(node, &length)
                                                 : nullptr;
        if (bytes)
            out->assign(bytes, size_t(length));
    }
};

void closeSession(am_device *d)
{
    if (d->lockdown)
        d->lockdown->stopSession();
}

void onUsbmuxEvent(const usbmuxd_event_t *event, void *userData)
{
    auto *sub = static_cast<am_device_notification *>(userData);
    if (!event || event->device.conn_type != CONNECTION_TYPE_USB)
        return; // devices reached over the network are not offered
    uint32_t message;
    switch (event->event) {
    case UE_DEVICE_ADD:
    case UE_DEVICE_PAIRED: // trusted just now: worth reading again
        message = DEVICE_NOTIFICATION_CONNECTED;
        break;
    case UE_DEVICE_REMOVE:
        message = DEVICE_NOTIFICATION_DISCONNECTED;
        break;
    default:
        return;
    }
    std::string udid(event->device.udid, strnlen(event->device.udid, sizeof event->device.udid));
    if (udid.empty())
        return;
    DeviceNotification info{deviceFor(udid), message};
    std::lock_guard<std::mutex> guard(sub->lock);
    if (sub->active)
        sub->callback(&info);
}

struct Unload
{
    ~Unload()
    {
        // No thread of ours may run into this library once it is unloaded.
        Registry &r = registry();
        std::unordered_set<const am_device_notification *> subs;
        {
            std::lock_guard<std::mutex> guard(r.lock);
            subs.swap(r.subscriptions);
        }
        for (const am_device_notification *s : subs) {
            auto *sub = const_cast<am_device_notification *>(s);
            {
                std::lock_guard<std::mutex> guard(sub->lock);
                sub->active = false;
            }
            usbmuxd_events_unsubscribe(sub->context);
            delete sub;
        }
        md::stopAllRelays();
        md::dropAllAfcServices();
    }
} unload;

} // namespace

extern "C" {

int AMDeviceNotificationSubscribe(AMDeviceNotificationCallback callback, uint32_t, uint32_t, void *,
                                  AMDeviceNotificationRef *subscription)
{
    if (subscription)
        *subscription = nullptr;
    if (!callback)
        return MDERR_INVALID_ARGUMENT;
    auto *sub = new am_device_notification;
    sub->callback = callback;
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        r.subscriptions.insert(sub);
    }
    // Devices already attached are announced at once, from libusbmuxd's thread.
    if (usbmuxd_events_subscribe(&sub->context, onUsbmuxEvent, sub) != 0) {
        Registry &r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        r.subscriptions.erase(sub);
        delete sub;
        return MDERR_CONNECT_FAILED;
    }
    if (subscription)
        *subscription = sub;
    return MDERR_OK;
}

int AMDeviceNotificationUnsubscribe(AMDeviceNotificationRef subscription)
{
    Registry &r = registry();
    {
        std::lock_guard<std::mutex> guard(r.lock);
        if (!subscription || !r.subscriptions.erase(subscription))
            return MDERR_INVALID_ARGUMENT;
    }
    {
        std::lock_guard<std::mutex> guard(subscription->lock); // waits for a running callback
        subscription->active = false;
    }
    usbmuxd_events_unsubscribe(subscription->context);
    delete subscription;
    return MDERR_OK;
}

int AMDeviceRetain(AMDeviceRef device)
{
    return validDevice(device) ? MDERR_OK : MDERR_INVALID_ARGUMENT;
}

int AMDeviceRelease(AMDeviceRef device)
{
    return validDevice(device) ? MDERR_OK : MDERR_INVALID_ARGUMENT;
}

int AMDeviceConnect(AMDeviceRef device)
{
    am_device *d = validDevice(device);
    if (!d)
        return MDERR_INVALID_ARGUMENT;
    std::lock_guard<std::mutex> guard(d->lock);
    if (d->lockdown)
        return MDERR_OK;
    idevice_t dev = nullptr;
    if (idevice_new_with_options(&dev, d->udid.c_str(), IDEVICE_LOOKUP_USBMUX) != IDEVICE_E_SUCCESS)
        return MDERR_NO_DEVICE;
    std::unique_ptr<md::Lockdown> client = md::Lockdown::connect(dev, Label);
    if (!client) {
        idevice_free(dev);
        return MDERR_CONNECT_FAILED;
    }
    d->device = dev;
    d->lockdown = std::move(client);
    return MDERR_OK;
}

int AMDeviceIsPaired(AMDeviceRef device)
{
    am_device *d = validDevice(device);
    return d && PairRecord(d->udid).exists() ? 1 : 0;
}

int AMDeviceStartSession(AMDeviceRef device)
{
    am_device *d = validDevice(device);
    if (!d)
        return MDERR_INVALID_ARGUMENT;
    std::lock_guard<std::mutex> guard(d->lock);
    if (!d->lockdown)
        return MDERR_NOT_CONNECTED;
    if (d->lockdown->inSession())
        return MDERR_OK;
    // Never a pairing here: a device that has forgotten this computer is told as not paired.
    md::SessionKeys keys;
    if (!PairRecord(d->udid).sessionKeys(&keys))
        return MDERR_NOT_PAIRED;
    return d->lockdown->startSession(keys);
}

int AMDeviceStopSession(AMDeviceRef device)
{
    am_device *d = validDevice(device);
    if (!d)
        return MDERR_INVALID_ARGUMENT;
    std::lock_guard<std::mutex> guard(d->lock);
    closeSession(d);
    return MDERR_OK;
}

int AMDeviceDisconnect(AMDeviceRef device)
{
    am_device *d = validDevice(device);
    if (!d)
        return MDERR_INVALID_ARGUMENT;
    std::lock_guard<std::mutex> guard(d->lock);
    closeSession(d);
    d->lockdown.reset();
    if (d->device)
        idevice_free(d->device);
    d->device = nullptr;
    return MDERR_OK;
}

CFTypeRef AMDeviceCopyValue(AMDeviceRef device, CFStringRef domain, CFStringRef key)
{
    am_device *d = validDevice(device);
    if (!d || (domain && !utf8(domain)) || (key && !utf8(key)))
        return nullptr;
    plist_t node = nullptr;
    {
        std::lock_guard<std::mutex> guard(d->lock);
        if (!d->lockdown)
            return nullptr;
        node = d->lockdown->copyValue(utf8(domain), utf8(key));
    }
    if (!node)
        return nullptr;
    // Through the binary form, so the CF library alone decides what the objects are.
    char *bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &bin, &length);
    plist_free(node);
    if (!bin)
        return nullptr;
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const uint8_t *>(bin), CFIndex(length));
    std::free(bin);
    CFPropertyListRef value = CFPropertyListCreateFromXMLData(nullptr, data, kCFPropertyListImmutable, nullptr);
    CFRelease(data);
    return value;
}

int AMDeviceStartService(AMDeviceRef device, CFStringRef serviceName, int *serviceSocket, void *)
{
    if (serviceSocket)
        *serviceSocket = 0;
    am_device *d = validDevice(device);
    const char *name = utf8(serviceName);
    if (!d || !name || !serviceSocket)
        return MDERR_INVALID_ARGUMENT;
    lockdownd_service_descriptor service{0, 0, nullptr};
    lockdownd_service_descriptor_t descriptor = &service;
    int major;
    {
        std::lock_guard<std::mutex> guard(d->lock);
        if (!d->lockdown || !d->lockdown->inSession())
            return MDERR_NOT_CONNECTED;
        // An unknown service (afc2 on a stock device) fails here.
        bool tls = false;
        if (!d->lockdown->startService(name, &service.port, &tls))
            return MDERR_SERVICE_FAILED;
        service.ssl_enabled = tls ? 1 : 0;
        major = d->lockdown->majorVersion();
    }

    // Each service keeps a device connection of its own, so it outlives AMDeviceDisconnect.
    idevice_t dev = nullptr;
    if (idevice_new_with_options(&dev, d->udid.c_str(), IDEVICE_LOOKUP_USBMUX) != IDEVICE_E_SUCCESS)
        return MDERR_NO_DEVICE;
    // libimobiledevice offers a service's TLS at version 1.0 only, which a device of today
    // refuses, unless its own session start has read the device's version on that handle. That
    // start pairs when this computer has no pair record: it runs only here, in a session, where
    // the record exists.
    if (service.ssl_enabled && major >= 10) {
        lockdownd_client_t learned = nullptr;
        if (lockdownd_client_new_with_handshake(dev, &learned, Label) == LOCKDOWN_E_SUCCESS)
            lockdownd_client_free(learned);
    }

    int fd;
    if (std::strncmp(name, "com.apple.afc", 13) == 0) {
        afc_client_t afc = nullptr;
        if (afc_client_new(dev, descriptor, &afc) != AFC_E_SUCCESS) {
            idevice_free(dev);
            return MDERR_SERVICE_FAILED;
        }
        fd = md::registerAfcService(dev, afc);
    } else {
        service_client_t relayed = nullptr;
        if (service_client_new(dev, descriptor, &relayed) != SERVICE_E_SUCCESS) {
            idevice_free(dev);
            return MDERR_SERVICE_FAILED;
        }
        fd = md::startRelay(dev, relayed, descriptor->ssl_enabled != 0);
    }
    if (fd < 0)
        return MDERR_NO_MEMORY;
    *serviceSocket = fd;
    return MDERR_OK;
}

int AMDeviceSecureStartService(AMDeviceRef, CFStringRef, CFDictionaryRef, AMDServiceConnectionRef *connection)
{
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

} // extern "C"
