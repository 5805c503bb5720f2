#pragma once

#include <unistd.h>
#include <utility>

// Owns a file descriptor handed out by the device library. 0 (and below) means "none":
// descriptor 0 is standard input and is never closed here.
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : m_fd(fd)
    {
    }
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd &&other) noexcept
        : m_fd(std::exchange(other.m_fd, 0))
    {
    }
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, 0);
        }
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd > 0; }
    void reset()
    {
        if (m_fd > 0)
            ::close(m_fd);
        m_fd = 0;
    }
    // Place for a library call to write a new descriptor into.
    int *receive()
    {
        reset();
        return &m_fd;
    }

private:
    int m_fd = 0;
};
