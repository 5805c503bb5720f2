#include "frameio.h"

#include "socketio.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <sys/socket.h>
#include <sys/uio.h>

namespace simdev {

bool sendAll(int fd, const char *bytes, size_t length)
{
    return socketio::sendAll(fd, bytes, length);
}

std::string lengthWord(uint32_t length)
{
    const char word[4] = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                          static_cast<char>(length >> 8), static_cast<char>(length)};
    return std::string(word, 4);
}

bool sendFrame(int fd, const std::string &body)
{
    // The length word and the body in one call, without joining them first.
    const std::string word = lengthWord(static_cast<uint32_t>(body.size()));
    iovec parts[2] = {{const_cast<char *>(word.data()), word.size()}, {const_cast<char *>(body.data()), body.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    size_t left = word.size() + body.size();
    while (left > 0) {
        const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        left -= size_t(sent);
        for (size_t done = size_t(sent); done > 0;) {
            const size_t step = std::min(done, message.msg_iov->iov_len);
            message.msg_iov->iov_base = static_cast<char *>(message.msg_iov->iov_base) + step;
            message.msg_iov->iov_len -= step;
            done -= step;
            if (message.msg_iov->iov_len == 0 && message.msg_iovlen > 1) {
                ++message.msg_iov;
                --message.msg_iovlen;
            }
        }
    }
    return true;
}

namespace {

// Takes what is already there without waiting, then waits for the rest.
bool receiveAll(int fd, char *data, size_t size, int timeoutMs)
{
    while (size > 0) {
        const ssize_t got = ::recv(fd, data, size, MSG_DONTWAIT);
        if (got > 0) {
            data += got;
            size -= size_t(got);
        } else if (got == 0) {
            return false;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return socketio::receiveAll(fd, data, size, timeoutMs);
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

} // namespace

bool receiveFrame(int fd, std::string *body, int timeoutMs, uint32_t maxLength)
{
    char word[4];
    if (!receiveAll(fd, word, 4, timeoutMs))
        return false;
    const auto byte = [&](int i) { return uint32_t(static_cast<unsigned char>(word[i])); };
    const uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    if (length == 0 || length > maxLength)
        return false;
    // The buffer grows with the bytes that come, not with what the length word claims.
    constexpr size_t kStep = 1u << 20;
    body->clear();
    while (body->size() < length) {
        const size_t at = body->size();
        body->resize(at + std::min<size_t>(kStep, length - at));
        if (!receiveAll(fd, &(*body)[at], body->size() - at, timeoutMs))
            return false;
    }
    return true;
}

} // namespace simdev
