/*
 * Keeps a connection to usbmuxd on a thread and turns its packets into handler calls. run() opens
 * the socket and retries, listen() subscribes and reads packets, and report() calls the handler
 * unless a stop was asked for. m_lock guards the stop flag, the current descriptor and the mark
 * that a handler is running, while m_announced is touched by the thread alone. stop() must come
 * before join(), because the thread ends only on the stop flag.
 */
#include "usbmuxlistener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace md {

namespace {

// How often an absent usbmuxd is looked for again.
constexpr auto kRetry = std::chrono::seconds(1);

std::string stringOf(plist_t dict, const char *key)
{
    // A missing key and a value of another type both give an empty string, which matches no
    // message type.
    plist_t node = plist_dict_get_item(dict, key);
    uint64_t length = 0;
    const char *text =
        node && plist_get_node_type(node) == PLIST_STRING ? plist_get_string_ptr(node, &length) : nullptr;
    return text ? std::string(text, size_t(length)) : std::string();
}

uint32_t deviceIdOf(plist_t dict)
{
    plist_t node = plist_dict_get_item(dict, "DeviceID");
    uint64_t value = 0;
    if (node && plist_get_node_type(node) == PLIST_UINT)
        plist_get_uint_val(node, &value);
    // Missing, mistyped and oversized numbers all become 0, which recordOf() never accepts as a
    // device's number.
    return value <= UINT32_MAX ? uint32_t(value) : 0;
}

} // namespace

UsbmuxListener::UsbmuxListener(Handler handler)
    : m_handler(std::move(handler))
{
}

UsbmuxListener::~UsbmuxListener()
{
    stop();
    join();
}

bool UsbmuxListener::start()
{
    // Cleared before the thread exists: done afterwards, it could overwrite the true set by a
    // thread that had already ended.
    m_finished = false;
    try {
        m_thread = std::thread([this] {
            run();
            m_finished = true;
        });
    } catch (const std::system_error &) {
        m_finished = true;
        return false;
    }
    return true;
}

void UsbmuxListener::stop()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_stop = true;
    // Only shut down, not closed: that wakes the thread's wait on the socket, while run() remains
    // the one to close the descriptor.
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
    m_wake.notify_all();
}

void UsbmuxListener::join()
{
    // A thread joining itself would deadlock, so a call from within a handler returns at once.
    if (!m_thread.joinable() || onThread())
        return;
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_handled.wait(guard, [this] { return !m_inHandler; });
    }
    m_thread.join();
}

bool UsbmuxListener::stopping()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_stop;
}

void UsbmuxListener::report(Event event, const usbmux::DeviceRecord &record)
{
    {
        // Testing the stop flag and marking the handler as running happen under one lock, so no
        // handler can slip in after stop() has returned.
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_stop)
            return;
        m_inHandler = true;
    }
    // Called without the lock, so the handler may itself call stop(), which takes it.
    m_handler(event, record);
    std::lock_guard<std::mutex> guard(m_lock);
    m_inHandler = false;
    m_handled.notify_all();
}

void UsbmuxListener::run()
{
    for (;;) {
        const int fd = usbmux::openSocket();
        {
            std::unique_lock<std::mutex> guard(m_lock);
            // A stop() that came while the socket was being opened found no descriptor to shut
            // down, so the flag is looked at before this one is published.
            if (m_stop) {
                if (fd >= 0)
                    ::close(fd);
                return;
            }
            m_fd = fd;
        }
        if (fd >= 0) {
            listen(fd);
            {
                std::lock_guard<std::mutex> guard(m_lock);
                // Withdrawn before the close, so that stop() cannot shut down a number the system
                // has since given to another file.
                m_fd = -1;
            }
            ::close(fd);
            // usbmuxd is gone, and what it had announced with it.
            for (const auto &entry : m_announced)
                report(Event::Detached, entry.second);
            m_announced.clear();
        }
        std::unique_lock<std::mutex> guard(m_lock);
        // The pause follows a lost connection as well as a failed one. The predicate catches a
        // stop() that came before the wait began.
        if (m_wake.wait_for(guard, kRetry, [this] { return m_stop; }))
            return;
    }
}

void UsbmuxListener::listen(int fd)
{
    const Deadline by = deadline(Wait::Usbmux);
    // A refusal or a late reply ends this connection, and run() tries again after its pause.
    if (!usbmux::send(fd, 1, usbmux::message("Listen").get(), by)
        || usbmux::resultOf(usbmux::receive(fd, by).get()) != 0)
        return;
    while (!stopping()) {
        // Announcements come whenever they come; each one, once begun, whole by the deadline.
        if (!socketio::waitFor(fd, POLLIN, Deadline::never()))
            return;
        bool resynced = false;
        Plist event = usbmux::receive(fd, deadline(Wait::Usbmux), &resynced);
        if (!event) {
            if (!resynced)
                return; // out of step: a new connection starts afresh
            continue; // one announcement refused, the next one read as usual
        }
        const std::string type = stringOf(event.get(), "MessageType");
        usbmux::DeviceRecord record;
        if (type == "Attached") {
            if (usbmux::recordOf(plist_dict_get_item(event.get(), "Properties"), &record)) {
                m_announced[record.id] = record;
                report(Event::Attached, record);
            }
        } else if (type == "Detached" || type == "Paired") {
            auto it = m_announced.find(deviceIdOf(event.get()));
            if (it == m_announced.end())
                continue;
            // Copied before the erase below, which invalidates the iterator. The packet gives only
            // the number, so the rest of the record comes from the earlier announcement.
            record = it->second;
            if (type == "Detached")
                m_announced.erase(it);
            report(type == "Detached" ? Event::Detached : Event::Paired, record);
        }
    }
}

} // namespace md
