// usbmuxd's announcements of devices, on a thread of its own: the devices attached when it
// starts, then each arrival, departure and pairing, until stop(). Without usbmuxd it tries again
// every second; when usbmuxd goes away, the devices it had announced are reported gone.
#pragma once

#include "usbmux.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace md {

class UsbmuxListener
{
public:
    enum class Event {
        Attached,
        Detached,
        Paired
    };
    using Handler = std::function<void(Event, const usbmux::DeviceRecord &)>;

    explicit UsbmuxListener(Handler handler);
    // Stops and waits for the thread; never on the thread itself (see finished()).
    ~UsbmuxListener();
    UsbmuxListener(const UsbmuxListener &) = delete;
    UsbmuxListener &operator=(const UsbmuxListener &) = delete;

    bool start();
    // Ends the thread's waits at once; a handler already running goes on to its end, and none
    // starts after this returns.
    void stop();
    // Waits until no handler runs (at once on the listener's own thread), then for the thread.
    void join();
    bool onThread() const { return std::this_thread::get_id() == m_thread.get_id(); }
    // The thread has ended (or never started): the listener may go.
    bool finished() const { return m_finished; }

private:
    void run();
    // Serves one connection to usbmuxd until it ends or stop().
    void listen(int fd);
    bool stopping();
    void report(Event event, const usbmux::DeviceRecord &record);

    Handler m_handler;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_handled;
    bool m_stop = false;
    bool m_inHandler = false;
    std::atomic<bool> m_finished{true};
    int m_fd = -1; // the connection being listened to, -1 between connections
    std::map<uint32_t, usbmux::DeviceRecord> m_announced; // by usbmuxd's number; the thread's own
};

} // namespace md
