#pragma once

#include <string>

namespace simdev {

// The services' framing: a 4-byte big-endian length, then the property-list body.
bool sendAll(int fd, const char *bytes, size_t length);
std::string lengthWord(uint32_t length);
bool sendFrame(int fd, const std::string &body);
// Waits at most timeoutMs for each piece (negative: no limit). False on a closed
// connection, a time-out, a zero length or a length above maxLength.
bool receiveFrame(int fd, std::string *body, int timeoutMs, uint32_t maxLength = 64u << 20);

} // namespace simdev
