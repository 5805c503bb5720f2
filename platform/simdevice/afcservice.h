#pragma once

#include "afctree.h"
#include "simworld.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace simdev {

class Device;

// What both faces of the file service share (the library's AFC* calls and the wire's packet
// protocol): opening, writing and describing the files of a device's tree. Results are
// MDERR_OK or AFCERR_* codes.

// Opens `path` in an AFC mode (AFC_MODE_*): the writing modes create or truncate the file.
int openDeviceFile(Device &device, AfcConnection &connection, const std::string &path, uint64_t mode, uint64_t *ref);

// Appends to a file opened for writing, playing the scenario's write faults (writeFails,
// diskFull, detachDuringUpload) on the way. `lock` holds the device's mutex; an unplugged
// device is detached after it is released, and the result is AFCERR_NOT_CONNECTED.
int writeOpenFile(std::unique_lock<std::mutex> &lock, Device &device, AfcConnection::OpenFile &file, const char *bytes,
                  uint32_t length);

// The key-value pairs a file-information request answers, in the device's order.
std::vector<std::pair<std::string, std::string>> fileInfoPairs(const AfcTree::Info &info);

} // namespace simdev
