// Pieces shared by the files of the real device library.
#pragma once

#include "serviceclient.h"
#include "socketio.h"

#include <plist/plist.h>

#include <cstdint>
#include <memory>

namespace md {

using socketio::aboveStdio;

// Replies of the device read here: none of lockdownd's comes near; a file-service reply holds
// at most what was asked for (reads go in pieces of a megabyte at most) or a directory's names.
constexpr uint32_t kMaxLockdownReply = 4u << 20;
constexpr uint64_t kMaxAfcReply = 16u << 20;
// The longest text of a device value handed on: a phone's names and versions are short.
constexpr uint64_t kMaxValueText = 64u << 10;

class DeviceConnection;

// Starts relaying between a new socket pair and a service connection; returns the caller's end,
// or -1.
int startRelay(std::unique_ptr<DeviceConnection> service);
// Stops every relay and waits for their threads (library unload).
void stopAllRelays();

// Hands out a descriptor that stands for an open file service until AFCConnectionOpen takes
// it; returns -1 on failure.
int registerAfcService(std::unique_ptr<DeviceConnection> service);
// Frees file services whose descriptor the caller closed without opening them.
void dropStaleAfcServices();
void dropAllAfcServices();

} // namespace md
