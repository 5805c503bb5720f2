// usbmuxd, reached by the library itself: its packets (a 16-byte little-endian header, then an
// XML property list) are read whole by a deadline, bounded, and checked before libplist parses
// them, which libusbmuxd does not do.
#pragma once

#include "mdinternal.h"

#include <cstdint>
#include <memory>
#include <string>

namespace md {

class DeviceConnection;

namespace usbmux {

// A device as usbmuxd announces it.
struct DeviceRecord
{
    uint32_t id = 0; // usbmuxd's number for it, new at each attach
    std::string udid;
    bool usb = false; // false: reached over the network
};

// Connects to usbmuxd (USBMUXD_SOCKET_ADDRESS: "UNIX:<path>" or "<host>:<port>"; by default
// /var/run/usbmuxd); -1 when it is not there.
int openSocket();
// One request; its tag is the caller's.
bool send(int fd, uint32_t tag, plist_t message, const Deadline &deadline);
// The next packet's property list, a dictionary; none when the packet is broken, too long,
// nested too deep or no dictionary, or does not come whole by the deadline. `resynced` tells
// whether the stream may still be read after a failure (the packet was read whole).
Plist receive(int fd, const Deadline &deadline, bool *resynced = nullptr);
// A new request in usbmuxd's form, with the fields libusbmuxd sends.
Plist message(const char *type);
// The "Number" of a "Result" message; -1 when it is none.
int64_t resultOf(plist_t reply);
// The device of an "Attached" message's "Properties".
bool recordOf(plist_t properties, DeviceRecord *record);

// A connection to a port of the device; none when usbmuxd or the device refuses it.
std::unique_ptr<DeviceConnection> connect(uint32_t deviceId, uint16_t port);
// The pair record usbmuxd keeps for the device; false when there is none or no usbmuxd.
bool readPairRecord(const std::string &udid, std::string *record);

} // namespace usbmux
} // namespace md
