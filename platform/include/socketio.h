// Whole-buffer sends and receives on a service socket, for the code on either side of
// the device libraries' sockets (C++ only). Every wait is bounded by a deadline for the whole
// exchange, not for each piece: a peer that trickles a byte at a time ends at the same moment
// as one that says nothing.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace socketio {

// The moment by which a whole exchange must be over.
class Deadline
{
public:
    using Clock = std::chrono::steady_clock;

    // Within `ms` from now; a negative value never passes.
    explicit Deadline(int ms)
        : m_never(ms < 0)
        , m_end(Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms))
    {
    }
    static Deadline never() { return Deadline(-1); }

    bool passed() const { return !m_never && Clock::now() >= m_end; }
    // For poll(): -1 without a limit, 0 once passed.
    int remainingMs() const
    {
        if (m_never)
            return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_end - Clock::now()).count();
        // Rounded up, so that a wait never ends just before the deadline and spins.
        return left <= 0 ? 0 : int(std::min<long long>(left + 1, 1 << 30));
    }

private:
    bool m_never;
    Clock::time_point m_end;
};

// Waits until fd is ready for `events` or the deadline passes; false on the deadline or an error.
inline bool waitFor(int fd, short events, const Deadline &deadline)
{
    for (;;) {
        pollfd pfd{fd, events, 0};
        const int ready = ::poll(&pfd, 1, deadline.remainingMs());
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

// Sends every byte by the deadline; never raises SIGPIPE when the other side is gone.
inline bool sendAll(int fd, const void *data, size_t size, const Deadline &deadline)
{
    auto *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            size -= size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, deadline))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

// Sends every byte, waiting as long as the peer takes; never raises SIGPIPE.
inline bool sendAll(int fd, const void *data, size_t size)
{
    return sendAll(fd, data, size, Deadline::never());
}

// Receives exactly `size` bytes by the deadline. False on the deadline, an error or a closed
// connection.
inline bool receiveAll(int fd, void *data, size_t size, const Deadline &deadline)
{
    auto *p = static_cast<char *>(data);
    while (size > 0) {
        const ssize_t n = ::recv(fd, p, size, MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            size -= size_t(n);
        } else if (n == 0) {
            return false;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitFor(fd, POLLIN, deadline))
                return false;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Receives exactly `size` bytes within timeoutMs for all of them (negative: no limit).
inline bool receiveAll(int fd, void *data, size_t size, int timeoutMs)
{
    return receiveAll(fd, data, size, Deadline(timeoutMs));
}

// Reads exactly the given number of bytes, or fails; its own deadline is the caller's.
using ReadExactly = std::function<bool(char *data, size_t size)>;

// What a message of length 0 is to its reader: for most a broken stream; for the program's
// icon replies an app without an icon, after which the next reply is read.
enum class EmptyFrame {
    Refused,
    Taken
};

// The one reader of the property-list services' messages: a 4-byte big-endian length, then
// that many bytes. A length above maxLength (each reader's own bound) is refused before
// anything is read for it, and the body grows with the bytes that come, not with what the
// length claims.
inline bool readFrame(const ReadExactly &read, std::string *body, uint32_t maxLength,
                      EmptyFrame empty = EmptyFrame::Refused)
{
    unsigned char word[4];
    if (!read(reinterpret_cast<char *>(word), sizeof word))
        return false;
    const uint32_t length = uint32_t(word[0]) << 24 | uint32_t(word[1]) << 16 | uint32_t(word[2]) << 8 | word[3];
    body->clear();
    if (length == 0)
        return empty == EmptyFrame::Taken;
    if (length > maxLength)
        return false;
    constexpr size_t kStep = 1u << 20;
    while (body->size() < length) {
        const size_t at = body->size();
        body->resize(at + std::min<size_t>(kStep, length - at));
        if (!read(&(*body)[at], body->size() - at))
            return false;
    }
    return true;
}

// A frame from a socket, the whole of it by the deadline.
inline bool readFrame(int fd, std::string *body, uint32_t maxLength, const Deadline &deadline)
{
    return readFrame([&](char *data, size_t size) { return receiveAll(fd, data, size, deadline); }, body, maxLength);
}

// The 4-byte big-endian length word of a frame (alone only where a peer's faults are made up).
inline std::string lengthWord(uint32_t length)
{
    const char word[4] = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
    return std::string(word, sizeof word);
}

// The one writer: appends a message, its length word and then the body. An empty body, or one
// above maxLength, which no reader would take, appends nothing and gives false.
inline bool appendFrame(std::string *frames, const void *body, size_t length, uint32_t maxLength)
{
    if (length == 0 || length > maxLength)
        return false;
    frames->append(lengthWord(uint32_t(length)));
    frames->append(static_cast<const char *>(body), length);
    return true;
}

// One message sent whole by the deadline; never raises SIGPIPE.
inline bool writeFrame(int fd, const void *body, size_t length, uint32_t maxLength, const Deadline &deadline)
{
    std::string frame;
    return appendFrame(&frame, body, length, maxLength) && sendAll(fd, frame.data(), frame.size(), deadline);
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
