/*
 * Adapts socketio's reader and writer to the services' frames, capped at kMaxFrame when sending
 * and at the caller's limit when receiving. Sending has no deadline; receiving first drains what
 * the socket already holds.
 */
#include "frameio.h"

#include "socketio.h"

#include <cerrno>
#include <sys/socket.h>

namespace simdev {

bool sendAll(int fd, const char *bytes, size_t length)
{
    return socketio::sendAll(fd, bytes, length);
}

std::string lengthWord(uint32_t length)
{
    return socketio::lengthWord(length);
}

bool sendFrame(int fd, const std::string &body)
{
    return socketio::writeFrame(fd, body.data(), body.size(), kMaxFrame, socketio::Deadline::never());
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
            // Zero means the peer closed before the piece was complete.
            return false;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Only the missing bytes are waited for: with 3 of 4 length bytes taken, socketio
            // waits for 1, with the full timeoutMs.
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
    return socketio::readFrame([&](char *data, size_t size) { return receiveAll(fd, data, size, timeoutMs); }, body,
                               maxLength);
}

} // namespace simdev
