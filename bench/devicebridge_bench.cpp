// Device bridge against the simulated device: upload time of a package and the time to list
// apps with their icons. Run by bench/run-devicebridge.sh, which isolates the registry file.
//   bench_devicebridge upload <package> <runs> <folder>   median upload time (ms) and MB/s; the
//       simulated device keeps its files in <folder>, so the upload ends on the same disk as cp
//   bench_devicebridge listing <apps> <runs>     median listing time (ms)
// Results go to standard error: standard output carries the message trace when it is on.
#include "devicelibrary.h"
#include "mobiledevicebridge.h"
#include "registry.h"
#include "serviceslot.h"
#include "simdevice.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <dlfcn.h>
#include <memory>
#include <vector>

namespace {

QElapsedTimer g_clock;
qint64 g_uploadDoneNs = 0;

void onProgress(int stage, int percent)
{
    if (stage == 1 && percent == 100)
        g_uploadDoneNs = g_clock.nsecsElapsed();
}

int g_icons = 0;
void onAppList(int stage, void *data, int)
{
    if (stage == 1 && static_cast<remoteApp *>(data)->iconPng)
        ++g_icons;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The device bridge needs the device libraries' service, made as the program makes it.
    ServiceSlot<DeviceLibrary>::make();
    const std::shared_ptr<void> deviceLibrary(nullptr, [](void *) { DeviceLibrary::releaseInstance(); });
    if (argc < 4) {
        fprintf(stderr, "usage: %s upload <package> <runs> <folder> | listing <apps> <runs>\n", argv[0]);
        return 2;
    }
    const QByteArray mode = argv[1];
    const int runs = std::max(1, atoi(argv[3]));
    const QString platform = QCoreApplication::applicationDirPath() + QStringLiteral("/../platform");
    Registry::writeString(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Application Support"),
                          QStringLiteral("InstallDir"), platform + QStringLiteral("/corefoundation"));
    Registry::writeString(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Mobile Device Support"),
                          QStringLiteral("InstallDir"), platform + QStringLiteral("/simdevice"));
    setDeviceNotificationCallback([](DeviceNotification *) {});
    if (!setupAppleDllPath() || initMobileDevice() != 0) {
        fprintf(stderr, "the simulated device library does not load from %s\n", qPrintable(platform));
        return 1;
    }
    void *library =
        dlopen(qPrintable(platform + QStringLiteral("/simdevice/libiTunesMobileDevice.so")), RTLD_NOW | RTLD_NOLOAD);
    auto attach = reinterpret_cast<SimDevice_AttachFn>(dlsym(library, "SimDevice_Attach"));
    auto handleOf = reinterpret_cast<SimDevice_HandleFn>(dlsym(library, "SimDevice_Handle"));
    if (!attach || !handleOf)
        return 1;

    std::vector<double> times;
    if (mode == "upload") {
        const QByteArray path = argv[2];
        const qint64 size = QFileInfo(QString::fromLocal8Bit(path)).size();
        const QByteArray scenario =
            QStringLiteral(R"({"afc2": true, "folder": "%1", "diskUsage": {"TotalDataAvailable": 100000000000}})")
                .arg(QString::fromLocal8Bit(argc > 4 ? argv[4] : "."))
                .toUtf8();
        const int id = attach(scenario.constData());
        // Each run writes a new file, as cp and dd do: the old one's removal stays out of the time.
        const QString target =
            QString::fromLocal8Bit(argc > 4 ? argv[4] : ".") + QStringLiteral("/private/var/mobile/Media/VN_IPA.ipa");
        for (int i = 0; i < runs; ++i) {
            QFile::remove(target);
            g_uploadDoneNs = 0;
            g_clock.start();
            installIpa(static_cast<DeviceHandle>(handleOf(id)), path.constData(), onProgress, size);
            if (!g_uploadDoneNs) {
                fprintf(stderr, "the upload did not finish\n");
                return 1;
            }
            times.push_back(g_uploadDoneNs / 1e6);
        }
        const double ms = median(times);
        fprintf(stderr, "upload_ms %.1f\nupload_mb_s %.1f\n", ms, size / 1048576.0 / (ms / 1000.0));
    } else if (mode == "listing") {
        const int apps = atoi(argv[2]);
        const QByteArray scenario =
            QStringLiteral(R"({"generatedApps": {"count": %1, "icon": {"size": 114}}})").arg(apps).toUtf8();
        const int id = attach(scenario.constData());
        for (int i = 0; i < runs; ++i) {
            g_icons = 0;
            g_clock.start();
            remoteApp *list = nullptr;
            int count = 0;
            browseAppsWithIcons(static_cast<DeviceHandle>(handleOf(id)), &list, &count, onAppList);
            times.push_back(g_clock.nsecsElapsed() / 1e6);
            if (count != apps || g_icons != apps) {
                fprintf(stderr, "listed %d apps, %d icons\n", count, g_icons);
                return 1;
            }
        }
        fprintf(stderr, "listing_ms %.1f\n", median(times));
    }
    unloadMobileDevice();
    return 0;
}
