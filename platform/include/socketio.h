// Whole-buffer sends and receives on a service socket, for the code on either side of
// the device libraries' sockets (C++ only).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace socketio {

// Sends every byte; never raises SIGPIPE when the other side is gone.
inline bool sendAll(int fd, const void *data, size_t size)
{
    auto *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// Receives exactly `size` bytes, waiting at most timeoutMs for each piece. False on a
// time-out, an error or a closed connection.
inline bool receiveAll(int fd, void *data, size_t size, int timeoutMs)
{
    auto *p = static_cast<char *>(data);
    while (size > 0) {
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t n = ::recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// A descriptor >= 3 for the caller, never 0..2 (0 means "no service"); -1 on failure.
// `fd` is consumed either way.
inline int aboveStdio(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

} // namespace socketio
