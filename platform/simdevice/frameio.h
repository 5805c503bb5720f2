#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace simdev {

// The services' framing (socketio's reader and writer): a 4-byte big-endian length, then the
// property-list body. The simulated device takes and sends messages up to this size.
constexpr uint32_t kMaxFrame = 64u << 20;

bool sendAll(int fd, const char *bytes, size_t length);
// The length word alone, for the faults that send a made-up one.
std::string lengthWord(uint32_t length);
// Waits as long as the peer takes; false for an empty body or one above kMaxFrame.
bool sendFrame(int fd, const std::string &body);
// Waits at most timeoutMs for each piece (negative: no limit). False on a closed
// connection, a time-out, a zero length or a length above maxLength.
bool receiveFrame(int fd, std::string *body, int timeoutMs, uint32_t maxLength = kMaxFrame);

} // namespace simdev
