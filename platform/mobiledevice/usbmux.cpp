/*
 * Frames requests to usbmuxd and checks what it answers, over a Unix or TCP socket. A request
 * starts in message(), send() puts the binary header before its XML, and receive() reads one whole
 * packet back, which resultOf() and recordOf() then take apart without trusting the type of a
 * field. ask() and connect() open a socket for each exchange: ask() closes it after the reply,
 * while connect() hands it over on success. No state is kept between calls, and a descriptor from
 * openSocket() is the caller's to close.
 */
#include "usbmux.h"

#include "deviceconnection.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace md::usbmux {

namespace {

constexpr const char *kDefaultSocket = "/var/run/usbmuxd";
// Four little-endian 32-bit fields: the packet's length, the protocol version, the message kind
// and the tag. The length counts these 16 bytes too.
constexpr size_t kHeaderBytes = 16;
constexpr uint32_t kPlistVersion = 1;
constexpr uint32_t kPlistMessage = 8;
// usbmuxd's replies are small: a device list of many devices, a pair record of a few kilobytes.
constexpr uint32_t kMaxPacket = 1u << 20;
// A longer packet is read past, without keeping it, so that the next one is read as usual; one
// longer still means the stream is out of step.
constexpr uint32_t kMaxSkipped = 64u << 20;

uint32_t readLe(const unsigned char *p)
{
    // Assembled byte by byte, so neither the host's byte order nor the pointer's alignment
    // matters. Each byte is widened before its shift, as a plain int shifted by 24 could run into
    // the sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void writeLe(char *p, uint32_t value)
{
    // Lowest byte first: 300 (0x12C) becomes 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
        p[i] = char(value >> (8 * i));
}

int connectUnix(const char *path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as the field is refused as well, since strcpy below also writes the
    // terminating NUL.
    if (std::strlen(path) >= sizeof address.sun_path)
        return -1;
    std::strcpy(address.sun_path, path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// "<host>:<port>" or "[<address>]:<port>", connected by the deadline.
int connectTcp(const std::string &where, const Deadline &deadline)
{
    // The last colon splits host from port, so the colons of an IPv6 address stay in the host:
    // "[::1]:27015" gives "[::1]" and "27015", and the brackets come off below because getaddrinfo
    // takes the bare address.
    const size_t colon = where.rfind(':');
    if (colon == std::string::npos || colon + 1 >= where.size())
        return -1;
    std::string host = where.substr(0, colon);
    const std::string port = where.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (host.empty() || ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    // Addresses are tried in the resolver's order until one connects. They share one deadline, so
    // a slow first address leaves less time for the next.
    for (addrinfo *a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        int error = 0;
        socklen_t length = sizeof error;
        // A non-blocking connect usually reports EINPROGRESS. Being writable afterwards only means
        // that the attempt is over; SO_ERROR tells whether it succeeded. The descriptor stays
        // non-blocking when it is returned.
        const bool connected = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0
            || (errno == EINPROGRESS && socketio::waitFor(fd, POLLOUT, deadline)
                && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0);
        if (!connected) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    return fd;
}

const char *programName()
{
    return program_invocation_short_name ? program_invocation_short_name : "quillon";
}

// A request and its reply on a connection of their own; none once the library has stopped.
Plist ask(Plist request)
{
    const int fd = DeviceConnection::stopped() ? -1 : openSocket();
    if (fd < 0)
        return nullptr;
    // One deadline covers sending and receiving together; opening the socket comes before it and
    // is not counted.
    const Deadline by = deadline(Wait::Usbmux);
    Plist reply = send(fd, 1, request.get(), by) ? receive(fd, by) : nullptr;
    ::close(fd);
    return reply;
}

} // namespace

int openSocket()
{
    const char *address = std::getenv("USBMUXD_SOCKET_ADDRESS");
    int fd;
    // "UNIX:" with no path after it matches neither this test nor the next, and so falls back to
    // the default socket, as an unset or empty variable does.
    if (address && std::strncmp(address, "UNIX:", 5) == 0 && address[5])
        fd = connectUnix(address + 5);
    else if (address && *address && std::strncmp(address, "UNIX:", 5) != 0)
        fd = connectTcp(address, deadline(Wait::Usbmux));
    else
        fd = connectUnix(kDefaultSocket);
    return aboveStdio(fd);
}

Plist message(const char *type)
{
    // The dictionary takes ownership of each node set in it, so freeing the returned Plist frees
    // them all.
    Plist m(plist_new_dict());
    plist_dict_set_item(m.get(), "ClientVersionString", plist_new_string("quillon-mobiledevice"));
    plist_dict_set_item(m.get(), "MessageType", plist_new_string(type));
    plist_dict_set_item(m.get(), "ProgName", plist_new_string(programName()));
    plist_dict_set_item(m.get(), "kLibUSBMuxVersion", plist_new_uint(3));
    return m;
}

bool send(int fd, uint32_t tag, plist_t message, const Deadline &deadline)
{
    char *xml = nullptr;
    uint32_t length = 0;
    // On failure xml stays null, and nothing has been written to the socket yet.
    plist_to_xml(message, &xml, &length);
    if (!xml)
        return false;
    std::string packet(kHeaderBytes, '\0');
    // With 100 bytes of XML the length field holds 116.
    writeLe(&packet[0], uint32_t(kHeaderBytes + length));
    writeLe(&packet[4], kPlistVersion);
    writeLe(&packet[8], kPlistMessage);
    writeLe(&packet[12], tag);
    packet.append(xml, length);
    std::free(xml);
    // Header and body go out as one buffer. After a failure part of the packet may have been sent,
    // so the connection cannot carry another request.
    return socketio::sendAll(fd, packet.data(), packet.size(), deadline);
}

Plist receive(int fd, const Deadline &deadline, bool *resynced)
{
    // Set to false first, so that each early return below reports a stream that cannot be read on.
    if (resynced)
        *resynced = false;
    unsigned char header[kHeaderBytes];
    if (!socketio::receiveAll(fd, header, sizeof header, deadline))
        return nullptr;
    const uint32_t length = readLe(header);
    // A length under 16 would make the subtractions below wrap around.
    if (length < kHeaderBytes || length > kMaxSkipped)
        return nullptr;
    if (length > kMaxPacket) {
        char skipped[16384];
        // Drains the body through a small buffer. A packet of 2 MiB leaves 2097136 bytes after its
        // header: 127 pieces of 16384 and a last one of 16368. The caller's deadline covers the
        // whole drain.
        for (uint32_t left = length - uint32_t(kHeaderBytes); left > 0;) {
            const uint32_t piece = std::min<uint32_t>(left, sizeof skipped);
            if (!socketio::receiveAll(fd, skipped, piece, deadline))
                return nullptr;
            left -= piece;
        }
        if (resynced)
            *resynced = true;
        return nullptr;
    }
    std::string body(length - kHeaderBytes, '\0');
    // A packet that is only a header has no body to wait for; parseDictionary() then refuses the
    // empty string.
    if (!body.empty() && !socketio::receiveAll(fd, &body[0], body.size(), deadline))
        return nullptr;
    // Set before the contents are looked at: from here on a refusal concerns this packet alone,
    // and the stream already stands at the next header.
    if (resynced)
        *resynced = true;
    // Only the property-list protocol is spoken; its bytes are untrusted like a device's.
    if (readLe(header + 4) != kPlistVersion || readLe(header + 8) != kPlistMessage)
        return nullptr;
    return parseDictionary(body);
}

int64_t resultOf(plist_t reply)
{
    plist_t type = reply ? plist_dict_get_item(reply, "MessageType") : nullptr;
    plist_t number = reply ? plist_dict_get_item(reply, "Number") : nullptr;
    // Types are checked before values are taken, since the getters below suit only nodes of their
    // own type.
    if (!type || plist_get_node_type(type) != PLIST_STRING || !number || plist_get_node_type(number) != PLIST_UINT)
        return -1;
    uint64_t length = 0;
    const char *text = plist_get_string_ptr(type, &length);
    if (!text || std::string(text, size_t(length)) != "Result")
        return -1;
    uint64_t value = 0;
    plist_get_uint_val(number, &value);
    // A number too large for 32 bits counts as no result, so it cannot be mistaken for the 0 that
    // means success.
    return value > UINT32_MAX ? -1 : int64_t(value);
}

bool recordOf(plist_t properties, DeviceRecord *record)
{
    if (!properties || plist_get_node_type(properties) != PLIST_DICT)
        return false;
    plist_t id = plist_dict_get_item(properties, "DeviceID");
    plist_t serial = plist_dict_get_item(properties, "SerialNumber");
    plist_t type = plist_dict_get_item(properties, "ConnectionType");
    if (!id || plist_get_node_type(id) != PLIST_UINT || !serial || plist_get_node_type(serial) != PLIST_STRING)
        return false;
    uint64_t value = 0;
    plist_get_uint_val(id, &value);
    uint64_t length = 0;
    const char *udid = plist_get_string_ptr(serial, &length);
    // A device's identifier is 24 to 40 characters; anything else names no device.
    if (value == 0 || value > UINT32_MAX || !udid || length == 0 || length > 64)
        return false;
    record->id = uint32_t(value);
    record->udid.assign(udid, size_t(length));
    // Newer devices' 24-character identifiers are written with a dash after the eighth.
    if (record->udid.size() == 24 && record->udid.find('-') == std::string::npos)
        record->udid.insert(8, 1, '-');
    // A missing or odd connection type does not refuse the device; it is then recorded as not on
    // USB.
    const char *connection =
        type && plist_get_node_type(type) == PLIST_STRING ? plist_get_string_ptr(type, &length) : nullptr;
    record->usb = connection && std::string(connection, size_t(length)) == "USB";
    return true;
}

std::unique_ptr<DeviceConnection> connect(uint32_t deviceId, uint16_t port)
{
    // Once the library has stopped, no new socket is opened.
    const int fd = DeviceConnection::stopped() ? -1 : openSocket();
    if (fd < 0)
        return nullptr;
    Plist request = message("Connect");
    plist_dict_set_item(request.get(), "DeviceID", plist_new_uint(deviceId));
    // The port travels in network byte order inside the number.
    plist_dict_set_item(request.get(), "PortNumber", plist_new_uint(htons(port)));
    const Deadline by = deadline(Wait::Usbmux);
    Plist reply = send(fd, 1, request.get(), by) ? receive(fd, by) : nullptr;
    // A failed send, a missing reply and a refusal all end here, as resultOf() gives -1 for a null
    // reply.
    if (resultOf(reply.get()) != 0) {
        ::close(fd);
        return nullptr;
    }
    // From here on the socket is the device port's stream.
    return std::make_unique<DeviceConnection>(fd);
}

bool readPairRecord(const std::string &udid, std::string *record)
{
    Plist request = message("ReadPairRecord");
    plist_dict_set_item(request.get(), "PairRecordID", plist_new_string(udid.c_str()));
    Plist reply = ask(std::move(request));
    plist_t data = reply ? plist_dict_get_item(reply.get(), "PairRecordData") : nullptr;
    if (!data || plist_get_node_type(data) != PLIST_DATA)
        return false;
    uint64_t length = 0;
    const char *bytes = plist_get_data_ptr(data, &length);
    if (!bytes || length == 0)
        return false;
    // The output is written only once a non-empty record has arrived; after a failure it keeps its
    // old value.
    record->assign(bytes, size_t(length));
    // The reply's copy holds the host's private key too: wiped before it is freed.
    explicit_bzero(const_cast<char *>(bytes), size_t(length));
    return true;
}

} // namespace md::usbmux
