// Reads a package's metadata and icon with IPAParser, as the installer window does:
//   bench_package_read <file.ipa> [repeat]
//   bench_package_read --start-only        (the process start-up alone)
// prints the median time of one read and the peak RSS of the process. It links only what the
// reader needs, so a run as a process compares fairly with `unzip -p`.
#include "devicelibrary.h"
#include "ipaparser.h"
#include "serviceslot.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/resource.h>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [REPEAT]\n", argv[0]);
        return 2;
    }
    if (qstrcmp(argv[1], "--start-only") == 0)
        return 0;
    const QString path = QString::fromLocal8Bit(argv[1]);
    const int repeat = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    // The reader's property lists go through the device bridge, made as the program makes it.
    ServiceSlot<DeviceLibrary>::make();
    const std::shared_ptr<void> library(nullptr, [](void *) { DeviceLibrary::releaseInstance(); });
    std::vector<double> ms;
    for (int i = 0; i < repeat; ++i) {
        QElapsedTimer clock;
        clock.start();
        IPAParser parser;
        if (!parser.parse(path) || parser.icon().isEmpty()) {
            std::fprintf(stderr, "parse failed\n");
            return 1;
        }
        ms.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("parse_ms %.3f peak_rss_kb %ld\n", ms[ms.size() / 2], usage.ru_maxrss);
    return 0;
}
