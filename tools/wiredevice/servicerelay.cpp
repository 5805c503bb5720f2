/*
 * Starts the simulated service, then waits on its socket and the wire channel together and copies
 * what either delivers to the other, in chunks through one shared buffer. An end or failure on
 * either side ends the loop.
 */
#include "servicerelay.h"

#include "simworld.h"
#include "socketio.h"
#include "tlschannel.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>

namespace wire {
namespace {

constexpr size_t kChunkBytes = 64 * 1024;

} // namespace

ServiceRelay::ServiceRelay(std::shared_ptr<simdev::Device> device, TlsChannel &channel, std::string service)
    : m_device(std::move(device))
    , m_channel(channel)
    , m_service(std::move(service))
{
}

void ServiceRelay::run()
{
    const int sessionFd = simdev::SimWorld::instance().startService(m_device, m_service);
    if (sessionFd <= 0)
        return;
    simdev::HostFile session(sessionFd);
    auto buffer = std::make_unique<char[]>(kChunkBytes);
    for (;;) {
        // Decrypted bytes held by TLS don't wake poll, so they are forwarded before waiting; the
        // session's socket gets its turn once they are drained.
        bool fromWire = m_channel.buffered();
        bool fromSession = false;
        if (!fromWire) {
            pollfd fds[2] = {{m_channel.fd(), POLLIN, 0}, {session.fd(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            // Any event counts, hang-up and error too: the read that follows then reports the end.
            fromWire = fds[0].revents != 0;
            fromSession = fds[1].revents != 0;
        }
        if (fromWire) {
            const long n = m_channel.readSome(buffer.get(), kChunkBytes);
            if (n <= 0 || !socketio::sendAll(session.fd(), buffer.get(), size_t(n)))
                return;
        }
        if (fromSession) {
            const ssize_t n = ::recv(session.fd(), buffer.get(), kChunkBytes, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || !m_channel.writeAll(buffer.get(), size_t(n)))
                return;
        }
    }
}

} // namespace wire
