// The device service framing: bytes written into one end of a socket pair, read as one
// message by the program's message reader on the other.
#include "cfref.h"
#include "devicetestsupport.h"
#include "fuzztarget.h"
#include "mobiledevicebridge.h"

#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::setUpProcess(argc, argv);
    if (!DeviceTest::loadCoreFoundationFrom(DeviceTest::simDeviceFolder()))
        fuzz::fail("the CoreFoundation layer did not load (is QUILLON_PLATFORM_DIR set?)");
    // A frame shorter than it claims ends at once, not after the service time-out.
    setServiceTimeout(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        fuzz::fail("no socket pair");
    // Larger inputs than the socket buffer are cut: the reader sees what fits, then the end.
    int buffer = 1 << 20;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = send(fds[1], data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0)
            break;
        sent += size_t(n);
    }
    shutdown(fds[1], SHUT_WR);
    CFRef message(receivePlist(fds[0]));
    close(fds[0]);
    close(fds[1]);
    return 0;
}
