// A usbmuxd of our own on a private UNIX socket, for the device-library tests: answers
// Listen (announcing its devices), ListDevices, ReadPairRecord and Connect.
#pragma once

#include <plist/plist.h>

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

std::string plistString(plist_t dict, const char *key);
QByteArray xmlOf(plist_t p);

class FakeUsbmuxd
{
public:
    // Runs on a thread of its own with the raw connection to a device port; the fake
    // closes the descriptor after it returns.
    using ServiceHandler = std::function<void(int fd)>;

    explicit FakeUsbmuxd(const QString &path);
    ~FakeUsbmuxd();

    void attach(uint32_t id, const std::string &udid, bool usb = true);
    void detach(uint32_t id);
    void paired(uint32_t id);
    void setPairRecord(const std::string &udid, const QByteArray &record);
    // Without a handler every Connect is refused.
    void setServiceHandler(ServiceHandler handler);
    // Event listeners connected now (one that has closed its connection no longer counts).
    int listeners();

private:
    struct Device
    {
        uint32_t id;
        std::string udid;
        bool usb;
    };

    static plist_t attachedMessage(const Device &d);
    void broadcast(const char *type, uint32_t id);
    static void sendPlist(int fd, uint32_t tag, plist_t msg);
    static void sendResult(int fd, uint32_t tag, uint64_t number);
    void serve();

    std::string m_path;
    int m_server = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<Device> m_devices;
    std::vector<int> m_listeners;
    std::map<std::string, QByteArray> m_pairRecords;
    ServiceHandler m_handler;
    std::vector<std::thread> m_services;
};
