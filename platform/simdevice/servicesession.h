#pragma once

#include "plistnode.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace simdev {

class Device;
class PackageReader;

// One started device service: a thread on the device's end of a socket pair. The
// installation and springboard services read framed requests and answer them; the
// file service carries no bytes (its calls go through the library) and only waits
// for the program to close its end.
class ServiceSession
{
public:
    ServiceSession(std::shared_ptr<Device> device, std::string service, int fd);
    ~ServiceSession();

    void start();
    // Ends the connection: the program's next receive sees the end.
    void close();
    void join();
    bool finished() const { return m_finished; }
    Device *device() const { return m_device.get(); }
    const std::string &service() const { return m_service; }

private:
    void run();
    bool dispatch(plist_t request);
    bool browse(plist_t request);
    bool install(plist_t request);
    void addApp(const PackageReader &package);
    bool uninstall(plist_t request);
    bool icon(plist_t request);
    bool progress(const char *status, int percent);
    bool error(const char *error, const std::string &description);
    // Sends one reply with whatever faults are set; false when the connection is over.
    // xml, when given, is the message already in XML form, sent as it is unless a fault asks
    // for another form; the message may then be null (the text is parsed when a fault needs it).
    bool reply(plist_t message, const std::string *xml = nullptr);
    bool sendRaw(const std::string &bytes);
    bool pause(int64_t ms, bool untilRelease);
    bool peerGone() const;
    bool hangUp();

    std::shared_ptr<Device> m_device;
    std::string m_service;
    int m_fd;
    std::thread m_thread;
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_finished{false};
};

} // namespace simdev
