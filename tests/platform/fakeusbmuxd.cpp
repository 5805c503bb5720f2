// A usbmuxd of our own: the protocol as libusbmuxd speaks it (16-byte header, XML plist).
#include "fakeusbmuxd.h"

#include <socketio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// Passed to receiveAll for a request's header and again for its body. serve() handles one request
// at a time, so a silent client holds up the next ones meanwhile.
constexpr int WaitMs = 10000;
}

std::string plistString(plist_t dict, const char *key)
{
    // A missing key or a value of another type leaves s null and gives an empty string. libplist
    // allocates the text, so it is copied and then freed here.
    plist_t n = plist_dict_get_item(dict, key);
    char *s = nullptr;
    if (n && plist_get_node_type(n) == PLIST_STRING)
        plist_get_string_val(n, &s);
    std::string out = s ? s : "";
    std::free(s);
    return out;
}

QByteArray xmlOf(plist_t p)
{
    // Copies libplist's buffer so the result owns its bytes. The plist is not freed: it stays with
    // the caller.
    char *xml = nullptr;
    uint32_t len = 0;
    plist_to_xml(p, &xml, &len);
    QByteArray out(xml, int(len));
    std::free(xml);
    return out;
}

FakeUsbmuxd::FakeUsbmuxd(const QString &path)
    : m_path(path.toStdString())
{
    m_server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copying one byte less than the field into the zeroed struct keeps the path NUL-terminated.
    std::strncpy(addr.sun_path, m_path.c_str(), sizeof addr.sun_path - 1);
    // Binding fails if the path already exists. Listening before the thread starts lets a client
    // connect as soon as the constructor returns.
    if (::bind(m_server, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(m_server, 16) != 0)
        qFatal("fake usbmuxd cannot listen on %s", m_path.c_str());
    m_thread = std::thread([this] { serve(); });
}

FakeUsbmuxd::~FakeUsbmuxd()
{
    // Shutting the socket down wakes the blocked accept4, whose error ends serve(). That thread is
    // joined first because it appends to m_services, which must not grow during the loop below. A
    // handler that does not return blocks destruction.
    m_stop = true;
    ::shutdown(m_server, SHUT_RDWR);
    m_thread.join();
    for (std::thread &t : m_services)
        t.join();
    ::close(m_server);
    std::lock_guard<std::mutex> lock(m_lock);
    for (int fd : m_listeners)
        ::close(fd);
    ::unlink(m_path.c_str());
}

void FakeUsbmuxd::attach(uint32_t id, const std::string &udid, bool usb)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The lock covers both storing and announcing, so a client in the middle of its Listen request
    // cannot miss the device or get it twice.
    m_devices.push_back({id, udid, usb});
    for (int fd : m_listeners)
        sendPlist(fd, 0, attachedMessage(m_devices.back()));
}

void FakeUsbmuxd::detach(uint32_t id)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Removes all entries with this id. The event goes out even if none matched.
    m_devices.erase(std::remove_if(m_devices.begin(), m_devices.end(), [&](const Device &d) { return d.id == id; }),
                    m_devices.end());
    broadcast("Detached", id);
}

void FakeUsbmuxd::paired(uint32_t id)
{
    std::lock_guard<std::mutex> lock(m_lock);
    broadcast("Paired", id);
}

void FakeUsbmuxd::setPairRecord(const std::string &udid, const QByteArray &record)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_pairRecords[udid] = record;
}

void FakeUsbmuxd::setServiceHandler(ServiceHandler handler)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Connections already being served keep the copy of the handler they started with.
    m_handler = std::move(handler);
}

int FakeUsbmuxd::listeners()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // A listener never writes after its Listen: a readable one has closed its end.
    m_listeners.erase(std::remove_if(m_listeners.begin(), m_listeners.end(),
                                     [](int fd) {
                                         pollfd p{fd, POLLIN, 0};
                                         // No event means the connection is open and idle.
                                         // Otherwise a peek tells data from an end: a result of 0
                                         // (closed) or an error drops the descriptor.
                                         if (::poll(&p, 1, 0) != 1)
                                             return false;
                                         char c;
                                         if (::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0)
                                             return false;
                                         ::close(fd);
                                         return true;
                                     }),
                      m_listeners.end());
    return int(m_listeners.size());
}

plist_t FakeUsbmuxd::attachedMessage(const Device &d)
{
    // Used both as an event for listeners and as an entry of the ListDevices reply. The caller
    // owns the result, and sendPlist or the list takes it over.
    plist_t props = plist_new_dict();
    plist_dict_set_item(props, "ConnectionType", plist_new_string(d.usb ? "USB" : "Network"));
    plist_dict_set_item(props, "DeviceID", plist_new_uint(d.id));
    plist_dict_set_item(props, "LocationID", plist_new_uint(0));
    plist_dict_set_item(props, "ProductID", plist_new_uint(0x12a8));
    plist_dict_set_item(props, "SerialNumber", plist_new_string(d.udid.c_str()));
    if (!d.usb)
        plist_dict_set_item(props, "NetworkAddress", plist_new_data("\x10\x02\0\0\x7f\0\0\x01", 8));
    plist_t msg = plist_new_dict();
    plist_dict_set_item(msg, "MessageType", plist_new_string("Attached"));
    plist_dict_set_item(msg, "DeviceID", plist_new_uint(d.id));
    plist_dict_set_item(msg, "Properties", props);
    return msg;
}

void FakeUsbmuxd::broadcast(const char *type, uint32_t id)
{
    // The caller must hold m_lock. The message is built anew for each listener because sendPlist
    // frees what it sends.
    for (int fd : m_listeners) {
        plist_t msg = plist_new_dict();
        plist_dict_set_item(msg, "MessageType", plist_new_string(type));
        plist_dict_set_item(msg, "DeviceID", plist_new_uint(id));
        sendPlist(fd, 0, msg);
    }
}

void FakeUsbmuxd::sendPlist(int fd, uint32_t tag, plist_t msg)
{
    // Takes ownership of msg. The length field counts the header too: a 400-byte body is sent as
    // 416. Replies repeat the request's tag, events carry 0.
    const QByteArray body = xmlOf(msg);
    plist_free(msg);
    const uint32_t header[4] = {uint32_t(16 + body.size()), 1, 8, tag};
    socketio::sendAll(fd, header, sizeof header);
    socketio::sendAll(fd, body.constData(), size_t(body.size()));
}

void FakeUsbmuxd::sendResult(int fd, uint32_t tag, uint64_t number)
{
    plist_t msg = plist_new_dict();
    plist_dict_set_item(msg, "MessageType", plist_new_string("Result"));
    plist_dict_set_item(msg, "Number", plist_new_uint(number));
    sendPlist(fd, tag, msg);
}

void FakeUsbmuxd::serve()
{
    while (!m_stop) {
        const int fd = ::accept4(m_server, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        uint32_t header[4];
        // The lower limit keeps the subtraction below from wrapping, the upper one bounds the
        // allocation. A length of 516 means a 500-byte body.
        if (!socketio::receiveAll(fd, header, sizeof header, WaitMs) || header[0] < 16 || header[0] > 65536) {
            ::close(fd);
            continue;
        }
        std::string body(header[0] - 16, '\0');
        if (!socketio::receiveAll(fd, body.data(), body.size(), WaitMs)) {
            ::close(fd);
            continue;
        }
        plist_t request = nullptr;
        plist_from_memory(body.data(), uint32_t(body.size()), &request);
        // A body that does not parse gives an empty type and so ends in the refusal at the bottom.
        const std::string type = request ? plistString(request, "MessageType") : std::string();
        plist_free(request);
        const uint32_t tag = header[3];
        // Held while answering. For Listen this makes the device list and the registration one
        // step against attach() and detach().
        std::lock_guard<std::mutex> lock(m_lock);
        if (type == "Listen") {
            sendResult(fd, tag, 0);
            for (const Device &d : m_devices)
                sendPlist(fd, 0, attachedMessage(d));
            m_listeners.push_back(fd); // kept open: events go here
        } else if (type == "ListDevices") {
            plist_t list = plist_new_array();
            // Network devices are left out here; clients learn of them through Listen.
            for (const Device &d : m_devices)
                if (d.usb)
                    plist_array_append_item(list, attachedMessage(d));
            plist_t msg = plist_new_dict();
            plist_dict_set_item(msg, "DeviceList", list);
            sendPlist(fd, tag, msg);
            ::close(fd);
        } else if (type == "ReadPairRecord") {
            plist_t parsed = nullptr;
            // The first parse is already freed, so the body is read again for the record's key.
            plist_from_memory(body.data(), uint32_t(body.size()), &parsed);
            auto it = m_pairRecords.find(parsed ? plistString(parsed, "PairRecordID") : std::string());
            plist_free(parsed);
            if (it == m_pairRecords.end()) {
                sendResult(fd, tag, 2);
            } else {
                plist_t msg = plist_new_dict();
                plist_dict_set_item(msg, "PairRecordData",
                                    plist_new_data(it->second.constData(), uint64_t(it->second.size())));
                sendPlist(fd, tag, msg);
            }
            ::close(fd);
        } else if (type == "Connect" && m_handler) {
            sendResult(fd, tag, 0); // from here on the socket is the device port
            // The thread gets its own copy of the handler and closes the descriptor, so serve()
            // must not touch fd after this.
            m_services.emplace_back([fd, handler = m_handler] {
                handler(fd);
                ::close(fd);
            });
        } else {
            sendResult(fd, tag, 3); // refused
            ::close(fd);
        }
    }
}
