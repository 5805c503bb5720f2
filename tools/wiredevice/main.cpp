// The device on the wire: the simulated world behind a usbmuxd socket of its own.
//   quillon-wiredevice --socket PATH [--scenario FILE]
// Prints the address it serves ("UNIX:PATH") on its first line once clients may connect,
// then serves until SIGTERM or SIGINT. Point libusbmuxd's clients at it with
// USBMUXD_SOCKET_ADDRESS=UNIX:PATH. Commands on standard input, one a line, each answered
// with "ok <command>" once done (or "error ..."):
//   detach N / attach N       unplug / plug back device N (the scenario's order, from 1)
//   fault N NAME [SERVICE|-] [ARG]   as SimDevice_SetFault (simdevice.h), plus lockdown's
//                             faults (lockdownsession.h), serviceSsl (the service asks for TLS),
//                             on any connection (SERVICE, or "lockdown"): hangUp (hangs up once
//                             ARG bytes are read), stall (the next reply held; ARG ms, 0 until
//                             "release"), trickle (replies one byte every ARG ms after their
//                             first 64 bytes), silentHandshake (no answer in the next TLS
//                             handshake) (tlschannel.h),
//                             and on usbmuxd's replies about the device (SERVICE "usbmuxd"): stall,
//                             trickle (after each packet's header), deepRecord (its record in the
//                             device list and its attach message carry a value nested ARG deep)
//   clear N / release N       drop every fault / let stalled replies go
//   trust N                   the user accepts "Trust this computer" (ends pairingPending)
//   log N FILE                writes the requests received so far (XML property list)
//   connections N             "ok connections N lockdown=L services=S": connections open now
#include "wiredevice.h"

#include <openssl/ssl.h>

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char **argv)
{
    std::string socketPath;
    std::string scenario = QUILLON_DEFAULT_SCENARIO;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--socket") == 0 && i + 1 < argc) {
            socketPath = argv[++i];
        } else if (std::strcmp(argv[i], "--scenario") == 0 && i + 1 < argc) {
            scenario = argv[++i];
        } else {
            std::fprintf(stderr, "usage: quillon-wiredevice --socket PATH [--scenario FILE]\n");
            return 64;
        }
    }
    if (socketPath.empty()) {
        std::fprintf(stderr, "usage: quillon-wiredevice --socket PATH [--scenario FILE]\n");
        return 64;
    }
    // The devices are the command line's scenario only, never the simulated library's variable.
    ::unsetenv("QUILLON_SIMDEVICE_SCENARIO");

    // The stop signals arrive as a readable descriptor; every thread started later inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    const int stopFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (stopFd < 0) {
        std::perror("quillon-wiredevice: signalfd");
        return 1;
    }

    std::string error;
    int status = 0;
    {
        wire::WireDevice device;
        if (!device.load(scenario, &error) || !device.listen(socketPath, &error)) {
            std::fprintf(stderr, "quillon-wiredevice: %s\n", error.c_str());
            status = 1;
        } else {
            std::printf("UNIX:%s\n", socketPath.c_str());
            std::fflush(stdout);
            device.run(stopFd, STDIN_FILENO);
        }
    }
    ::close(stopFd);
    return status;
}
