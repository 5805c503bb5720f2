/*
 * Answers a usbmuxd client packet by packet: each request is read, parsed and dispatched by its
 * message type, and a bool tells the loop whether to read another. Listen and a successful Connect
 * turn the descriptor over to a wait for the client's end or to a device session, and the packet
 * loop finishes when that returns. Replies about a device go through a short-lived channel that
 * plays its faults and locks the device's mutex, so that mutex must be free at that point.
 */
#include "usbmuxconnection.h"

#include "afcsession.h"
#include "device.h"
#include "lockdownsession.h"
#include "notificationproxy.h"
#include "servicerelay.h"
#include "socketio.h"
#include "tlschannel.h"
#include "usbmuxpacket.h"
#include "wiredevice.h"

#include <arpa/inet.h>

#include <cerrno>

namespace wire {
namespace {

constexpr const char *kMediaFolder = "/private/var/mobile/Media";

// Gives 0 for a missing key or another node type, so callers can't tell these from a real 0.
uint64_t uintValue(plist_t dict, const char *key)
{
    plist_t node = plist_dict_get_item(dict, key);
    uint64_t value = 0;
    if (node && plist_get_node_type(node) == PLIST_UINT)
        plist_get_uint_val(node, &value);
    return value;
}

} // namespace

UsbmuxConnection::UsbmuxConnection(WireDevice &wire, int fd)
    : m_wire(wire)
    , m_fd(fd)
{
}

void UsbmuxConnection::run()
{
    for (;;) {
        usbmux::Packet packet;
        if (!usbmux::readPacket(m_fd, &packet))
            return;
        if (packet.type != usbmux::PlistMessage) {
            // Only the property-list protocol (version 1) is spoken, as libusbmuxd 2 speaks it.
            if (!usbmux::sendResult(m_fd, packet.tag, usbmux::ResultBadCommand))
                return;
            continue;
        }
        simdev::PlistPtr request = simdev::parsePlist(packet.payload);
        if (!request || plist_get_node_type(request.get()) != PLIST_DICT)
            return; // usbmuxd drops a client whose request does not parse
        if (!handle(packet.tag, request.get()))
            return;
    }
}

// True asks run for the next packet; false ends the connection, after a failed send or once Listen
// or Connect has used it up.
bool UsbmuxConnection::handle(uint32_t tag, plist_t request)
{
    const std::string type = simdev::dictString(request, "MessageType").value_or("");
    if (type == "ListDevices")
        return usbmux::sendXml(m_fd, tag, m_wire.deviceListXml());
    if (type == "Listen") {
        // The Ok goes out before the registration, so no announcement from another thread can get
        // ahead of it.
        if (!usbmux::sendResult(m_fd, tag, usbmux::ResultOk) || !m_wire.startListening(m_fd))
            return false;
        waitForEnd();
        return false;
    }
    if (type == "ReadBUID") {
        simdev::PlistPtr reply(plist_new_dict());
        plist_dict_set_item(reply.get(), "BUID", plist_new_string(m_wire.pairRecords().systemBuid().c_str()));
        return usbmux::sendPlist(m_fd, tag, reply.get());
    }
    const std::string recordId = simdev::dictString(request, "PairRecordID").value_or("");
    if (type == "ReadPairRecord") {
        // When this is null, reply sends without faults.
        const std::shared_ptr<simdev::Device> about = m_wire.deviceWithUdid(recordId);
        std::string record;
        if (recordId.empty() || !m_wire.pairRecords().read(recordId, &record))
            return reply(tag, usbmux::resultMessage(ENOENT).get(), about);
        simdev::PlistPtr found(plist_new_dict());
        plist_dict_set_item(found.get(), "PairRecordData", plist_new_data(record.data(), record.size()));
        return reply(tag, found.get(), about);
    }
    if (type == "SavePairRecord") {
        plist_t data = plist_dict_get_item(request, "PairRecordData");
        if (recordId.empty() || !data || plist_get_node_type(data) != PLIST_DATA)
            return usbmux::sendResult(m_fd, tag, EINVAL);
        uint64_t length = 0;
        const char *bytes = plist_get_data_ptr(data, &length);
        // The bytes belong to the request's node, so they are copied into a string that outlives
        // it.
        m_wire.pairRecords().save(recordId, std::string(bytes ? bytes : "", bytes ? size_t(length) : 0));
        if (!usbmux::sendResult(m_fd, tag, usbmux::ResultOk))
            return false;
        // The range check comes before the cast: 4294967297 would otherwise be cut to 1 and
        // announce another device. 0 stands for a missing id.
        if (const uint64_t deviceId = uintValue(request, "DeviceID"); deviceId > 0 && deviceId <= UINT32_MAX)
            m_wire.announcePaired(uint32_t(deviceId));
        return true;
    }
    if (type == "DeletePairRecord") {
        const bool removed = !recordId.empty() && m_wire.pairRecords().remove(recordId);
        return usbmux::sendResult(m_fd, tag, removed ? uint32_t(usbmux::ResultOk) : uint32_t(ENOENT));
    }
    if (type == "Connect")
        return connect(tag, request);
    return usbmux::sendResult(m_fd, tag, usbmux::ResultBadCommand);
}

// A refusal returns the send's result, so the client may try again on the same connection; once a
// session has been served the result is false. On a little-endian host a PortNumber of 32498
// (0x7EF2) means port 62078 (0xF27E).
bool UsbmuxConnection::connect(uint32_t tag, plist_t request)
{
    const uint64_t deviceId = uintValue(request, "DeviceID");
    // The port travels in network byte order inside the number.
    const uint16_t port = ntohs(uint16_t(uintValue(request, "PortNumber")));
    std::shared_ptr<simdev::Device> device =
        deviceId <= UINT32_MAX ? m_wire.attachedDevice(uint32_t(deviceId)) : nullptr;
    if (!device)
        return usbmux::sendResult(m_fd, tag, usbmux::ResultBadDevice);
    if (port == WireDevice::kLockdownPort) {
        // The lock's scope ends before the reply, which locks the same mutex through TlsChannel;
        // holding it across would deadlock.
        bool refused;
        {
            std::lock_guard<std::mutex> lock(device->mutex);
            refused = device->hasFault("connectFails", "lockdown");
        }
        if (refused)
            return reply(tag, usbmux::resultMessage(usbmux::ResultConnectionRefused).get(), device);
        // Bound to the device before the Ok goes out, so the client doesn't hear of success on a
        // connection that isn't bound yet.
        m_wire.bind(m_fd, device->id, WireDevice::Role::Lockdown);
        if (reply(tag, usbmux::resultMessage(usbmux::ResultOk).get(), device))
            LockdownSession(m_wire, device, m_fd).run();
        return false;
    }
    ServiceOffer offer;
    if (!m_wire.takeService(device->id, port, &offer))
        return reply(tag, usbmux::resultMessage(usbmux::ResultConnectionRefused).get(), device);
    m_wire.bind(m_fd, device->id, WireDevice::Role::Service);
    if (reply(tag, usbmux::resultMessage(usbmux::ResultOk).get(), device))
        serveService(device, offer);
    return false;
}

bool UsbmuxConnection::reply(uint32_t tag, plist_t message, const std::shared_ptr<simdev::Device> &about)
{
    const std::string packet = usbmux::packet(tag, simdev::toXml(message));
    if (!about)
        return socketio::sendAll(m_fd, packet.data(), packet.size());
    // The device's usbmuxd faults (stall, trickle) play on what usbmuxd says about it, after the
    // packet's header.
    const size_t header = usbmux::kHeaderBytes;
    // Destroying the temporary channel doesn't close the descriptor, which the next packet or the
    // session still needs.
    return socketio::sendAll(m_fd, packet.data(), header)
        && TlsChannel(m_fd, about, "usbmuxd").writeAll(packet.data() + header, packet.size() - header);
}

void UsbmuxConnection::serveService(const std::shared_ptr<simdev::Device> &device, const ServiceOffer &offer)
{
    TlsChannel channel(m_fd, device, offer.service);
    if (offer.tls) {
        DeviceIdentity *identity = m_wire.identity(device->id);
        SslPtr<SSL_CTX> context = identity ? identity->tlsContext(offer.hostId) : nullptr;
        // Read in a scope of its own, because the handshake locks this mutex again to look for its
        // faults.
        bool modern;
        {
            std::lock_guard<std::mutex> lock(device->mutex);
            modern = device->hasFault("modernTlsOnly", "lockdown");
        }
        // The order matters: the peer's certificate can be read only once the handshake is done,
        // and identity is non-null whenever context is.
        if (!context || !channel.accept(context.get(), TlsChannel::kHandshakeTimeoutMs, modern ? TLS1_2_VERSION : 0)
            || !identity->isComputer(offer.hostId, channel.peerCertificate()))
            return;
    }
    // Plain AFC is rooted at the media folder and afc2 at the whole file system; names without a
    // handler here go to the relay.
    if (offer.service == "com.apple.afc")
        AfcSession(device, channel, kMediaFolder).run();
    else if (offer.service == "com.apple.afc2")
        AfcSession(device, channel, "/").run();
    else if (offer.service == "com.apple.mobile.notification_proxy")
        NotificationProxy(device, channel).run();
    else
        ServiceRelay(device, channel, offer.service).run();
}

void UsbmuxConnection::waitForEnd()
{
    // A listener sends nothing more; the device's announcements go out from other threads.
    char buffer[256];
    for (;;) {
        // Whatever arrives is discarded. EAGAIN means only that nothing came within a receive
        // time-out, so silence doesn't end the listener.
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
            return;
    }
}

} // namespace wire
