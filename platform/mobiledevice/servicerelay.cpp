// Device services handed to the caller as a plain socket: one end of a socket pair,
// whose other end two threads pump to and from the libimobiledevice service connection
// (which may be SSL, so its own descriptor can never be handed out).
#include "mdinternal.h"
#include "socketio.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <list>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace md {

namespace {

constexpr size_t ChunkSize = 64 * 1024;
// Once a message has begun, the rest of it must come within this long.
constexpr unsigned MessageTimeoutMs = 30000;

struct Relay
{
    idevice_t device = nullptr;
    service_client_t service = nullptr;
    int far = -1;
    bool ssl = false;
    std::mutex io; // an SSL connection must not read and write at once
    std::atomic<int> sendsWaiting{0}; // lets a send in between two receive waits
    std::mutex life; // guards `far` once the pumps may have released it
    std::atomic<bool> stop{false};
    std::atomic<int> running{2};
    std::thread toDevice;
    std::thread fromDevice;

    ~Relay()
    {
        if (toDevice.joinable())
            toDevice.join();
        if (fromDevice.joinable())
            fromDevice.join();
        release();
    }

    // Each pump calls this once when it ends; the last one gives the device connection
    // back at once, not when the relay is next reaped.
    void finish()
    {
        stop = true;
        ::shutdown(far, SHUT_RDWR); // the caller sees end-of-stream; the other pump wakes
        if (running.fetch_sub(1) == 1)
            release();
    }

    void release()
    {
        std::lock_guard<std::mutex> guard(life);
        if (service)
            service_client_free(service);
        if (device)
            idevice_free(device);
        if (far >= 0)
            ::close(far);
        service = nullptr;
        device = nullptr;
        far = -1;
    }
};

struct Relays
{
    std::mutex lock;
    std::list<std::unique_ptr<Relay>> list;
};

// Never freed: the library's unload runs at the process's exit, after the objects of this file
// may already be gone.
Relays &relays()
{
    static auto *r = new Relays;
    return *r;
}

void pumpToDevice(Relay *r)
{
    auto buffer = std::make_unique<char[]>(ChunkSize);
    while (!r->stop) {
        const ssize_t n = ::recv(r->far, buffer.get(), ChunkSize, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the caller closed its end
        size_t offset = 0;
        while (offset < size_t(n)) {
            uint32_t sent = 0;
            service_error_t e;
            {
                std::unique_lock<std::mutex> lock(r->io, std::defer_lock);
                if (r->ssl) {
                    ++r->sendsWaiting;
                    lock.lock();
                    --r->sendsWaiting;
                }
                e = service_send(r->service, buffer.get() + offset, uint32_t(size_t(n) - offset), &sent);
            }
            if (e != SERVICE_E_SUCCESS || sent == 0) {
                r->finish();
                return;
            }
            offset += sent;
        }
    }
    r->finish();
}

// One timed receive of `size` bytes with the connection to itself. In SSL, libimobiledevice
// gives back bytes only when all of them came: what it read before a time-out is dropped.
service_error_t receive(Relay *r, char *data, uint32_t size, uint32_t *got, unsigned timeoutMs)
{
    std::unique_lock<std::mutex> lock(r->io, std::defer_lock);
    if (r->ssl)
        lock.lock();
    return service_receive_with_timeout(r->service, data, size, got, timeoutMs);
}

// All `size` bytes, each call waiting at most timeoutMs (a plain connection gives back what came).
bool receiveAll(Relay *r, char *data, uint32_t size, unsigned timeoutMs)
{
    while (size > 0) {
        uint32_t got = 0;
        if (receive(r, data, size, &got, timeoutMs) != SERVICE_E_SUCCESS || got == 0 || got > size)
            return false;
        data += got;
        size -= got;
    }
    return true;
}

// In SSL the relay therefore asks only for bytes that are on their way: the first byte of a
// message with short waits (nothing is lost when none comes), then the rest of its length word
// and its body, which the device sends whole. Every relayed service frames its messages so.
// False when the relay is over.
bool pumpSslMessage(Relay *r, char *buffer, unsigned waitMs)
{
    uint32_t got = 0;
    const service_error_t e = receive(r, buffer, 1, &got, waitMs);
    if (e == SERVICE_E_TIMEOUT)
        return true;
    if (e != SERVICE_E_SUCCESS || got != 1)
        return false;
    if (!receiveAll(r, buffer + 1, 3, MessageTimeoutMs) || !socketio::sendAll(r->far, buffer, 4))
        return false;
    uint32_t left = uint32_t(static_cast<unsigned char>(buffer[0])) << 24
        | uint32_t(static_cast<unsigned char>(buffer[1])) << 16 | uint32_t(static_cast<unsigned char>(buffer[2])) << 8
        | static_cast<unsigned char>(buffer[3]);
    // The body goes on in pieces, the connection let go between them; the caller's reader
    // decides whether the length is acceptable.
    while (left > 0) {
        const uint32_t piece = std::min<uint32_t>(left, uint32_t(ChunkSize));
        if (!receiveAll(r, buffer, piece, MessageTimeoutMs) || !socketio::sendAll(r->far, buffer, piece))
            return false;
        left -= piece;
    }
    return true;
}

void pumpFromDevice(Relay *r)
{
    auto buffer = std::make_unique<char[]>(ChunkSize);
    // Short waits let the SSL case hand the connection to the sender often, and let
    // every relay notice a stop quickly.
    const unsigned waitMs = r->ssl ? 20 : 200;
    while (!r->stop) {
        if (r->ssl) {
            if (r->sendsWaiting > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if (!pumpSslMessage(r, buffer.get(), waitMs))
                break; // the device closed the service, went away, or the caller closed its end
            continue;
        }
        uint32_t got = 0;
        const service_error_t e = receive(r, buffer.get(), uint32_t(ChunkSize), &got, waitMs);
        if (e == SERVICE_E_TIMEOUT)
            continue;
        if (e != SERVICE_E_SUCCESS || got == 0)
            break; // the device closed the service or went away
        if (!socketio::sendAll(r->far, buffer.get(), got))
            break; // the caller closed its end
    }
    r->finish();
}

// Joins and frees relays whose threads have both ended.
void reapFinished()
{
    std::list<std::unique_ptr<Relay>> done;
    {
        Relays &r = relays();
        std::lock_guard<std::mutex> lock(r.lock);
        for (auto it = r.list.begin(); it != r.list.end();) {
            if ((*it)->running == 0)
                done.splice(done.end(), r.list, it++);
            else
                ++it;
        }
    }
}

} // namespace

int startRelay(idevice_t device, service_client_t service, bool ssl)
{
    reapFinished();
    auto relay = std::make_unique<Relay>();
    relay->device = device;
    relay->service = service;
    relay->ssl = ssl;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    relay->far = pair[1];
    const int near = aboveStdio(pair[0]);
    if (near < 0)
        return -1;
    Relay *r = relay.get();
    try {
        r->toDevice = std::thread(pumpToDevice, r);
    } catch (...) {
        ::close(near);
        r->running = 0;
        return -1;
    }
    try {
        r->fromDevice = std::thread(pumpFromDevice, r);
    } catch (...) {
        r->stop = true;
        ::shutdown(r->far, SHUT_RDWR);
        ::close(near);
        return -1;
    }
    std::lock_guard<std::mutex> lock(relays().lock);
    relays().list.push_back(std::move(relay));
    return near;
}

void stopAllRelays()
{
    std::list<std::unique_ptr<Relay>> all;
    {
        std::lock_guard<std::mutex> lock(relays().lock);
        all.swap(relays().list);
    }
    for (auto &r : all) {
        r->stop = true;
        std::lock_guard<std::mutex> guard(r->life);
        if (r->far >= 0)
            ::shutdown(r->far, SHUT_RDWR);
    }
    all.clear(); // joins
}

} // namespace md
