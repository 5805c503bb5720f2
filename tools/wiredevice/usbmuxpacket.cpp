/*
 * Reads and builds usbmuxd packets: a header of four little-endian words (total length, version,
 * type, tag) followed by the payload. The send functions build on each other, from a result number
 * to a property list to XML to bytes, and carry the caller's tag so the client can match a reply
 * to its request.
 */
#include "usbmuxpacket.h"

#include "socketio.h"

#include <poll.h>

#include <cerrno>

namespace wire::usbmux {
namespace {

// Once a packet has begun, each piece of it must come within this long.
constexpr int kPieceTimeoutMs = 30000;

// The casts come before the shifts, since a top byte of 128 or more would overflow a signed int.
uint32_t readLe(const unsigned char *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void writeLe(unsigned char *p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(value >> (8 * i));
}

} // namespace

bool readPacket(int fd, Packet *packet)
{
    // Between packets a client may stay silent without limit; the time-out starts with the header.
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0) {
        if (errno != EINTR)
            return false;
    }
    unsigned char header[kHeaderBytes];
    if (!socketio::receiveAll(fd, header, sizeof header, kPieceTimeoutMs))
        return false;
    const uint32_t length = readLe(header);
    // The length counts the header too. A smaller value would wrap around in the subtraction below
    // and ask for a huge payload.
    if (length < kHeaderBytes || length > kMaxPacketBytes)
        return false;
    packet->version = readLe(header + 4);
    packet->type = readLe(header + 8);
    packet->tag = readLe(header + 12);
    packet->payload.assign(length - kHeaderBytes, '\0');
    return packet->payload.empty()
        || socketio::receiveAll(fd, &packet->payload[0], packet->payload.size(), kPieceTimeoutMs);
}

std::string packet(uint32_t tag, const std::string &xml)
{
    unsigned char header[kHeaderBytes];
    writeLe(header, uint32_t(kHeaderBytes + xml.size()));
    writeLe(header + 4, 1);
    writeLe(header + 8, PlistMessage);
    writeLe(header + 12, tag);
    return std::string(reinterpret_cast<const char *>(header), sizeof header) + xml;
}

bool sendXml(int fd, uint32_t tag, const std::string &xml)
{
    const std::string bytes = packet(tag, xml);
    return socketio::sendAll(fd, bytes.data(), bytes.size());
}

bool sendPlist(int fd, uint32_t tag, plist_t message)
{
    return sendXml(fd, tag, simdev::toXml(message));
}

// The caller owns the message; the nodes set in it belong to the dictionary and are freed with it.
simdev::PlistPtr resultMessage(uint32_t number)
{
    simdev::PlistPtr message(plist_new_dict());
    plist_dict_set_item(message.get(), "MessageType", plist_new_string("Result"));
    plist_dict_set_item(message.get(), "Number", plist_new_uint(number));
    return message;
}

bool sendResult(int fd, uint32_t tag, uint32_t number)
{
    return sendPlist(fd, tag, resultMessage(number).get());
}

} // namespace wire::usbmux
