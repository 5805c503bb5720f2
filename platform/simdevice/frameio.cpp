#include "frameio.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

namespace simdev {
namespace {

bool receiveAll(int fd, char *buffer, size_t length, int timeoutMs)
{
    size_t done = 0;
    while (done < length) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t n = ::recv(fd, buffer + done, length - done, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool sendAll(int fd, const char *bytes, size_t length)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::send(fd, bytes + done, length - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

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
    if (!receiveAll(fd, reinterpret_cast<char *>(word), 4, timeoutMs))
        return false;
    const uint32_t length = uint32_t(word[0]) << 24 | uint32_t(word[1]) << 16 | uint32_t(word[2]) << 8 | word[3];
    if (length == 0 || length > maxLength)
        return false;
    body->assign(length, '\0');
    return receiveAll(fd, &(*body)[0], length, timeoutMs);
}

} // namespace simdev
