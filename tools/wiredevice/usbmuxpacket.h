// usbmuxd's packets: a 16-byte little-endian header (total length, protocol version, message
// type, tag), then the payload; version 1 carries an XML property list.
#pragma once

#include "plistnode.h"

#include <cstdint>
#include <string>

namespace wire::usbmux {

enum MessageType : uint32_t {
    Result = 1,
    Connect = 2,
    Listen = 3,
    PlistMessage = 8,
};
enum ResultCode : uint32_t {
    ResultOk = 0,
    ResultBadCommand = 1,
    ResultBadDevice = 2,
    ResultConnectionRefused = 3,
};

constexpr size_t kHeaderBytes = 16;
// Requests are small; a pair record is the largest (a few kilobytes).
constexpr uint32_t kMaxPacketBytes = 1u << 20;

struct Packet
{
    uint32_t version = 0;
    uint32_t type = 0;
    uint32_t tag = 0;
    std::string payload;
};

// Waits without limit for a packet to start; false at the end of the connection, on a broken
// packet or a length outside 16..kMaxPacketBytes.
bool readPacket(int fd, Packet *packet);
bool sendPlist(int fd, uint32_t tag, plist_t message);
bool sendXml(int fd, uint32_t tag, const std::string &xml);
// A whole packet carrying an XML property list.
std::string packet(uint32_t tag, const std::string &xml);
simdev::PlistPtr resultMessage(uint32_t number);
bool sendResult(int fd, uint32_t tag, uint32_t number);

} // namespace wire::usbmux
