// What both device libraries share of the services' client side: the waits for a device, the
// bounds of what is sent and read, and the uninstall exchange (uninstall.cpp, which exports
// AMDeviceUninstallApplication for each of them).
#pragma once

#include "socketio.h"

#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace md {

using socketio::Deadline;

struct PlistFree
{
    void operator()(plist_t p) const { plist_free(p); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// How long the device (or usbmuxd) may take for a whole reply, each exchange on its own.
enum class Wait {
    Usbmux, // usbmuxd, on this computer
    Reply, // a lockdown reply, a TLS handshake, a file-service operation, a relayed send
    Uninstall, // each reply of an uninstall, which the device sends while it works
};
// In ms; QUILLON_TEST_DEVICE_TIMEOUT_MS (tests only) sets every one of them.
int waitMs(Wait wait);
inline Deadline deadline(Wait wait)
{
    return Deadline(waitMs(wait));
}

// What the library sends in one message: requests of a few hundred bytes.
constexpr uint32_t kMaxRequest = 1u << 20;
// Nesting depths far above what a device or usbmuxd sends, far below what libplist's recursion
// takes.
constexpr int kMaxReplyDepth = 64;

// Untrusted property-list bytes (a device's, usbmuxd's, a pair record's) as a dictionary: nullptr
// when they nest deeper than kMaxReplyDepth, hold what libplist asserts on, do not parse or are
// no dictionary.
Plist parseDictionary(const char *data, size_t size);
inline Plist parseDictionary(const std::string &bytes)
{
    return parseDictionary(bytes.data(), bytes.size());
}

} // namespace md
