/*
 * Ties a CoreFoundation reference to a scope. Copying is ruled out and a move empties the source,
 * so one reference has one owner; get and as only lend the pointer.
 */
#pragma once

#include "mobiledevicebridge.h"

#include <utility>

// Owns one reference to a CoreFoundation object and releases it on destruction.
class CFRef
{
public:
    CFRef() = default;
    // Takes over a reference without retaining it, so a borrowed object, such as the result of
    // valueFor, must not be passed in.
    explicit CFRef(CFTypeRef object)
        : m_object(object)
    {
    }
    ~CFRef() { cfRelease(m_object); }
    CFRef(CFRef &&other) noexcept
        : m_object(std::exchange(other.m_object, nullptr))
    {
    }
    CFRef &operator=(CFRef &&other) noexcept
    {
        if (this != &other) {
            cfRelease(m_object);
            m_object = std::exchange(other.m_object, nullptr);
        }
        return *this;
    }
    CFRef(const CFRef &) = delete;
    CFRef &operator=(const CFRef &) = delete;

    CFTypeRef get() const { return m_object; }
    template <typename T>
    T as() const
    {
        return static_cast<T>(m_object);
    }
    explicit operator bool() const { return m_object != nullptr; }
    // Hands the reference to the caller.
    CFTypeRef take() { return std::exchange(m_object, nullptr); }

private:
    CFTypeRef m_object = nullptr;
};
