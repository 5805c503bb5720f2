// Device services handed to the caller as a plain socket: one end of a socket pair, whose other
// end a thread of the library pumps to and from the service's connection. So the service may be
// in TLS, and the library's stop ends it too.
#include "deviceconnection.h"
#include "mdinternal.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace md {

namespace {

constexpr size_t kChunkSize = 64 * 1024;

struct Relay
{
    std::unique_ptr<DeviceConnection> service;
    int far = -1;
    std::atomic<bool> done{false};
    std::thread thread;

    ~Relay()
    {
        if (thread.joinable())
            thread.join();
        if (far >= 0)
            ::close(far);
    }

    // Both directions on one thread, so that TLS never reads and writes at once. Between
    // messages nothing is waited for: the caller's reader decides how long a reply may take.
    void run()
    {
        auto buffer = std::make_unique<char[]>(kChunkSize);
        for (;;) {
            // Everything that has come, TLS records already taken from the socket included.
            long n;
            while ((n = service->readAvailable(buffer.get(), kChunkSize)) > 0) {
                if (!socketio::sendAll(far, buffer.get(), size_t(n), deadline(Wait::Reply)))
                    break;
            }
            if (n != 0)
                break; // the device ended the service or went away, or the caller reads no more
            pollfd fds[2] = {{service->fd(), POLLIN, 0}, {far, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                break;
            if (fds[1].revents) {
                const ssize_t got = ::recv(far, buffer.get(), kChunkSize, MSG_DONTWAIT);
                if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                    continue;
                if (got <= 0 || !service->sendAll(buffer.get(), size_t(got), deadline(Wait::Reply)))
                    break; // the caller closed its end, or the device takes nothing
            }
        }
        // The caller sees the end at once; the device connection goes now, not at the next reap.
        ::shutdown(far, SHUT_RDWR);
        service.reset();
        done = true;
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

// Joins and frees relays whose threads have ended.
void reapFinished()
{
    std::list<std::unique_ptr<Relay>> finished;
    Relays &r = relays();
    std::lock_guard<std::mutex> lock(r.lock);
    for (auto it = r.list.begin(); it != r.list.end();) {
        if ((*it)->done)
            finished.splice(finished.end(), r.list, it++);
        else
            ++it;
    }
}

} // namespace

int startRelay(std::unique_ptr<DeviceConnection> service)
{
    reapFinished();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    const int near = aboveStdio(pair[0]);
    if (near < 0) {
        ::close(pair[1]);
        return -1;
    }
    auto relay = std::make_unique<Relay>();
    relay->service = std::move(service);
    relay->far = pair[1];
    Relay *r = relay.get();
    try {
        r->thread = std::thread([r] { r->run(); });
    } catch (const std::system_error &) {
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
        // Each thread wakes at once: its caller's end reads as closed.
        for (auto &r : all)
            ::shutdown(r->far, SHUT_RDWR);
    }
    all.clear(); // joins
}

} // namespace md
