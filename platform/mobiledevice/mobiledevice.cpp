// The device library for real devices: events from usbmuxd, lockdown, the services and the
// file service through clients of its own (usbmux.h, lockdown.h, afcclient.h), every wait for a
// device bounded by a deadline for its whole reply, values converted to CF objects.
#include "MobileDevice.h"
#include "deviceconnection.h"
#include "lockdown.h"
#include "mdinternal.h"
#include "usbmux.h"
#include "usbmuxlistener.h"

#include <plist/plist.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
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
    std::atomic<uint32_t> muxId{0}; // usbmuxd's number for it while attached, else 0
    std::mutex lock; // one command at a time on the lockdown connection
    std::unique_ptr<md::Lockdown> lockdown;
};

struct am_device_notification
{
    AMDeviceNotificationCallback callback = nullptr;
    std::unique_ptr<md::UsbmuxListener> listener;
};

namespace {

struct Registry
{
    std::mutex lock;
    std::unordered_map<std::string, am_device *> byUdid;
    std::unordered_set<const am_device *> known;
    std::unordered_set<am_device_notification *> subscriptions;
    // Ended from their own callback: freed once their thread has ended.
    std::list<std::unique_ptr<am_device_notification>> retired;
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

// Frees subscriptions ended from their own callback whose thread has ended since.
void reapRetired()
{
    std::list<std::unique_ptr<am_device_notification>> done;
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        for (auto it = r.retired.begin(); it != r.retired.end();) {
            if ((*it)->listener->finished())
                done.splice(done.end(), r.retired, it++);
            else
                ++it;
        }
    }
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
        if (!md::usbmux::readPairRecord(udid, &data))
            data.clear();
    }
    ~PairRecord()
    {
        if (!data.empty())
            explicit_bzero(&data[0], data.size());
    }
    PairRecord(const PairRecord &) = delete;
    PairRecord &operator=(const PairRecord &) = delete;
    bool exists() const { return !data.empty(); }

    // What a session needs; false when the record lacks any of it.
    bool sessionKeys(md::SessionKeys *keys) const
    {
        if (!exists())
            return false;
        const md::Plist record = md::parseDictionary(data);
        if (!record)
            return false;
        plist_t root = record.get();
        field(root, "HostID", &keys->hostId);
        field(root, "SystemBUID", &keys->systemBuid);
        field(root, "RootCertificate", &keys->rootCertificate);
        field(root, "RootPrivateKey", &keys->rootPrivateKey);
        field(root, "DeviceCertificate", &keys->deviceCertificate);
        // The tree's copy of the key goes with the tree; this one is wiped with the keys.
        return !keys->hostId.empty() && !keys->rootCertificate.empty() && !keys->rootPrivateKey.empty()
            && !keys->deviceCertificate.empty();
    }

    std::string data;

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

// True when no text in the value is longer than a phone ever makes one (the value comes from a
// reply already checked for its depth).
bool textsBounded(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        uint64_t length = 0;
        plist_get_string_ptr(node, &length);
        return length <= md::kMaxValueText;
    }
    case PLIST_ARRAY:
        for (uint32_t i = 0; i < plist_array_get_size(node); ++i) {
            if (!textsBounded(plist_array_get_item(node, i)))
                return false;
        }
        return true;
    case PLIST_DICT: {
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        char *key = nullptr;
        plist_t item = nullptr;
        bool bounded = true;
        for (plist_dict_next_item(node, iter, &key, &item); item && bounded;
             plist_dict_next_item(node, iter, &key, &item)) {
            bounded = std::strlen(key) <= md::kMaxValueText && textsBounded(item);
            std::free(key);
            key = nullptr;
        }
        std::free(key);
        std::free(iter);
        return bounded;
    }
    default:
        return true;
    }
}

void onUsbmuxEvent(am_device_notification *sub, md::UsbmuxListener::Event event, const md::usbmux::DeviceRecord &record)
{
    if (!record.usb || record.udid.empty())
        return; // devices reached over the network are not offered
    am_device *d = deviceFor(record.udid);
    uint32_t message;
    switch (event) {
    case md::UsbmuxListener::Event::Attached:
    case md::UsbmuxListener::Event::Paired: // trusted just now: worth reading again
        d->muxId = record.id;
        message = DEVICE_NOTIFICATION_CONNECTED;
        break;
    case md::UsbmuxListener::Event::Detached: {
        uint32_t leaving = record.id;
        d->muxId.compare_exchange_strong(leaving, 0); // a newer arrival keeps its number
        message = DEVICE_NOTIFICATION_DISCONNECTED;
        break;
    }
    default:
        return;
    }
    DeviceNotification info{d, message};
    sub->callback(&info);
}

// Ends a subscription taken out of the registry.
void endSubscription(am_device_notification *sub, bool last)
{
    sub->listener->stop();
    // Nothing a device does may keep the callback, or anyone else, waiting any more.
    if (last)
        md::DeviceConnection::stopAll();
    if (sub->listener->onThread()) {
        Registry &r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        r.retired.emplace_back(sub);
        return;
    }
    sub->listener->join();
    delete sub;
}

struct Unload
{
    ~Unload()
    {
        // No thread of ours may run into this library once it is unloaded.
        Registry &r = registry();
        std::unordered_set<am_device_notification *> subs;
        {
            std::lock_guard<std::mutex> guard(r.lock);
            subs.swap(r.subscriptions);
        }
        md::DeviceConnection::stopAll();
        for (am_device_notification *sub : subs)
            endSubscription(sub, true);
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
    reapRetired();
    auto *sub = new am_device_notification;
    sub->callback = callback;
    sub->listener = std::make_unique<md::UsbmuxListener>(
        [sub](md::UsbmuxListener::Event event, const md::usbmux::DeviceRecord &record) {
            onUsbmuxEvent(sub, event, record);
        });
    md::DeviceConnection::resume();
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        r.subscriptions.insert(sub);
    }
    // Devices already attached are announced at once, from the listener's thread.
    if (!sub->listener->start()) {
        Registry &r = registry();
        {
            std::lock_guard<std::mutex> guard(r.lock);
            r.subscriptions.erase(sub);
        }
        delete sub;
        return MDERR_NO_MEMORY;
    }
    if (subscription)
        *subscription = sub;
    return MDERR_OK;
}

int AMDeviceNotificationUnsubscribe(AMDeviceNotificationRef subscription)
{
    Registry &r = registry();
    bool last;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        if (!subscription || !r.subscriptions.erase(subscription))
            return MDERR_INVALID_ARGUMENT;
        last = r.subscriptions.empty();
    }
    endSubscription(subscription, last);
    reapRetired();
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
    const uint32_t id = d->muxId;
    if (!id)
        return MDERR_NO_DEVICE;
    d->lockdown = md::Lockdown::connect(id, Label);
    return d->lockdown ? MDERR_OK : MDERR_CONNECT_FAILED;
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
    return MDERR_OK;
}

CFTypeRef AMDeviceCopyValue(AMDeviceRef device, CFStringRef domain, CFStringRef key)
{
    am_device *d = validDevice(device);
    if (!d || (domain && !utf8(domain)) || (key && !utf8(key)))
        return nullptr;
    md::Plist node;
    {
        std::lock_guard<std::mutex> guard(d->lock);
        if (!d->lockdown)
            return nullptr;
        node.reset(d->lockdown->copyValue(utf8(domain), utf8(key)));
    }
    // A text no phone makes (megabytes of a name) is no value.
    if (!node || !textsBounded(node.get()))
        return nullptr;
    // Through the binary form, so the CF library alone decides what the objects are.
    char *bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(node.get(), &bin, &length);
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
    uint16_t port = 0;
    bool tls = false;
    int major;
    std::unique_ptr<md::SessionKeys> keys;
    uint32_t id;
    {
        std::lock_guard<std::mutex> guard(d->lock);
        if (!d->lockdown || !d->lockdown->inSession() || !d->lockdown->sessionKeys())
            return MDERR_NOT_CONNECTED;
        // An unknown service (afc2 on a stock device) fails here.
        if (const int started = d->lockdown->startService(name, &port, &tls))
            return started;
        major = d->lockdown->majorVersion();
        keys = std::make_unique<md::SessionKeys>(*d->lockdown->sessionKeys());
        id = d->muxId;
    }

    // Each service has a device connection of its own, so it outlives AMDeviceDisconnect.
    std::unique_ptr<md::DeviceConnection> service = id ? md::usbmux::connect(id, port) : nullptr;
    if (!service)
        return MDERR_SERVICE_FAILED;
    if (tls && !service->startTls(*keys, major, false, md::deadline(md::Wait::Reply)))
        return service->timedOut() ? MDERR_TIMEOUT : MDERR_SERVICE_FAILED;
    int fd;
    if (std::strncmp(name, "com.apple.afc", 13) == 0)
        fd = md::registerAfcService(std::move(service));
    else
        fd = md::startRelay(std::move(service));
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
