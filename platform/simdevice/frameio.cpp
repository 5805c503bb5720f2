#include "frameio.h"

#include "socketio.h"

#include <cstdint>

namespace simdev {

bool sendAll(int fd, const char *bytes, size_t length) { return socketio::sendAll(fd, bytes, length); }

std::string lengthWord(uint32_t length)
{
    const char word[4] = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                          static_cast<char>(length >> 8), static_cast<char>(length)};
    return std::string(word, 4);
}

bool sendFrame(int fd, const std::string &body)
{
    const std::string frame = lengthWord(static_cast<uint32_t>(body.size())) + body;
    return sendAll(fd, frame.data(), frame.size());
}

bool receiveFrame(int fd, std::string *body, int timeoutMs, uint32_t maxLength)
{
    unsigned char word[4];
    if (!socketio::receiveAll(fd, word, 4, timeoutMs))
        return false;
    const uint32_t length = uint32_t(word[0]) << 24 | uint32_t(word[1]) << 16 | uint32_t(word[2]) << 8 | word[3];
    if (length == 0 || length > maxLength)
        return false;
    body->assign(length, '\0');
    return socketio::receiveAll(fd, &(*body)[0], length, timeoutMs);
}

} // namespace simdev
