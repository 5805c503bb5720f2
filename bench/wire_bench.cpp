// The program's device road against the device on the wire, for bench/run-wire.sh, which times
// each run as a whole process next to the stock client doing the same. Every mode goes through
// the program's device bridge and the device library for real phones (platform/mobiledevice),
// except stock-icons, which is libimobiledevice's own client API.
//   bench_wire package <path> <MiB>       a package made as the tests make them, <MiB> of payload
//   bench_wire scenario <path> <apps> <folder>   a wire device scenario: <apps> user apps with
//                                         icons, the device's files in <folder>
//   bench_wire install <package>          the program's install road (installIpa)
//   bench_wire list icons|noicons         the installed-app list with its icons (browseAppsWithIcons);
//                                         noicons ends the process once the list is in hand
//   bench_wire pauses <apps>              how long <apps> of the listing's 5 ms pauses take here
//   bench_wire stock-icons                the stock library: the user apps' browse, then one
//                                         springboard connection asked for every icon in turn
// Results go to standard error ("name value" lines); the exit status is 0 when the road succeeded.
#include "devicelibrary.h"
#include "ipabuilder.h"
#include "mobiledevicebridge.h"
#include "plistfixture.h"
#include "registry.h"
#include "serviceslot.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QThread>

#include <libimobiledevice/installation_proxy.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <libimobiledevice/sbservices.h>
#include <plist/plist.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// A hang guard for the device's arrival, not a speed check.
constexpr int kArrivalGuardMs = 60000;

QElapsedTimer g_clock;
std::atomic<DeviceHandle> g_device{nullptr};
qint64 g_uploadStartNs = 0;
qint64 g_uploadDoneNs = 0;
qint64 g_installStartNs = 0;
int g_icons = 0;

int makePackage(const QString &path, int mebibytes)
{
    QByteArray payload(qsizetype(mebibytes) * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(4104);
    generator.fillRange(reinterpret_cast<quint32 *>(payload.data()), payload.size() / 4);
    QImage icon(57, 57, QImage::Format_ARGB32);
    icon.fill(QColor("#3070c0"));
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !icon.save(&buffer, "PNG"))
        return 1;
    const QVariantMap info{{"CFBundleIdentifier", "com.example.bench"},
                           {"CFBundleExecutable", "Bench"},
                           {"CFBundleName", "Bench"},
                           {"CFBundleVersion", "1.0"},
                           {"CFBundleShortVersionString", "1.0"},
                           {"CFBundleIconFiles", QStringList{QStringLiteral("Icon.png")}}};
    const bool written = IpaBuilder()
                             .add("Payload/Bench.app/Info.plist", makePlist(info, false))
                             .add("Payload/Bench.app/Icon.png", png)
                             .add("Payload/Bench.app/Bench", payload, IpaBuilder::Stored)
                             .write(path);
    return written ? 0 : 1;
}

int makeScenario(const QString &path, int apps, const QString &folder)
{
    const QJsonObject scenario{
        {"name", "Bench iPhone"},
        {"afc2", true},
        {"folder", folder},
        {"diskUsage", QJsonObject{{"TotalDiskCapacity", 64000000000.0}, {"TotalDataAvailable", 50000000000.0}}},
        {"generatedApps", QJsonObject{{"count", apps}, {"icon", QJsonObject{{"size", 114}}}}}};
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(scenario).toJson()) > 0 ? 0 : 1;
}

// Loads the bridge over the device library for real phones, as the program does, and waits for
// the phone.
DeviceHandle attachedDevice()
{
    const QString platform = QCoreApplication::applicationDirPath() + QStringLiteral("/../platform");
    Registry::writeString(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Application Support"),
                          QStringLiteral("InstallDir"), platform + QStringLiteral("/corefoundation"));
    Registry::writeString(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Mobile Device Support"),
                          QStringLiteral("InstallDir"), platform + QStringLiteral("/mobiledevice"));
    setDeviceNotificationCallback([](DeviceNotification *notification) {
        if (notification->message == 1)
            g_device = notification->device;
    });
    if (!setupAppleDllPath() || initMobileDevice() != 0) {
        fprintf(stderr, "the device library does not load from %s\n", qPrintable(platform));
        return nullptr;
    }
    const QDeadlineTimer guard(kArrivalGuardMs);
    while (!g_device && !guard.hasExpired())
        QThread::msleep(1);
    if (!g_device)
        fprintf(stderr, "no phone arrived\n");
    return g_device;
}

int install(const QByteArray &package)
{
    DeviceHandle device = attachedDevice();
    if (!device)
        return 1;
    const qint64 size = QFileInfo(QString::fromLocal8Bit(package)).size();
    g_clock.start();
    const int result = installIpa(
        device, package.constData(),
        [](int stage, int percent) {
            if (stage == 1 && !g_uploadStartNs)
                g_uploadStartNs = g_clock.nsecsElapsed();
            if (stage == 1 && percent == 100)
                g_uploadDoneNs = g_clock.nsecsElapsed();
            if (stage == 2 && !g_installStartNs)
                g_installStartNs = g_clock.nsecsElapsed();
        },
        size);
    const double ms = g_clock.nsecsElapsed() / 1e6;
    fprintf(stderr, "install_ms %.1f\nupload_start_ms %.1f\nupload_ms %.1f\ninstall_reply_ms %.1f\nresult %d\n", ms,
            g_uploadStartNs / 1e6, g_uploadDoneNs / 1e6, g_installStartNs / 1e6, result);
    return result == ResultOk ? 0 : 1;
}

bool g_iconsWanted = true;

int list(bool icons)
{
    g_iconsWanted = icons;
    DeviceHandle device = attachedDevice();
    if (!device)
        return 1;
    g_clock.start();
    remoteApp *apps = nullptr;
    int count = 0;
    const int result = browseAppsWithIcons(device, &apps, &count, [](int stage, void *data, int n) {
        if (stage == 0) {
            fprintf(stderr, "listed_ms %.1f\napps %d\n", g_clock.nsecsElapsed() / 1e6, n);
            if (!g_iconsWanted) {
                fflush(stderr);
                std::_Exit(data && n > 0 ? 0 : 1); // the list is in hand: what a listing without icons ends with
            }
        } else if (stage == 1 && static_cast<remoteApp *>(data)->iconPng) {
            ++g_icons;
        }
    });
    fprintf(stderr, "icons_ms %.1f\nicons %d\n", g_clock.nsecsElapsed() / 1e6, g_icons);
    return result == ResultOk && g_icons > 0 ? 0 : 1;
}

int pauses(int count)
{
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    fprintf(stderr, "pauses_ms %.1f\n", clock.nsecsElapsed() / 1e6);
    return 0;
}

// The stock library's way to the same icons: what a client on libimobiledevice does.
int stockIcons()
{
    idevice_t device = nullptr;
    lockdownd_client_t lockdown = nullptr;
    instproxy_client_t installer = nullptr;
    sbservices_client_t springboard = nullptr;
    if (idevice_new(&device, nullptr) != IDEVICE_E_SUCCESS
        || lockdownd_client_new_with_handshake(device, &lockdown, "bench") != LOCKDOWN_E_SUCCESS
        || instproxy_client_start_service(device, &installer, "bench") != INSTPROXY_E_SUCCESS
        || sbservices_client_start_service(device, &springboard, "bench") != SBSERVICES_E_SUCCESS) {
        fprintf(stderr, "the stock library does not reach the phone\n");
        return 1;
    }
    plist_t options = instproxy_client_options_new();
    instproxy_client_options_add(options, "ApplicationType", "User", nullptr);
    instproxy_client_options_set_return_attributes(options, "CFBundleIdentifier", nullptr);
    plist_t apps = nullptr;
    const instproxy_error_t browsed = instproxy_browse(installer, options, &apps);
    instproxy_client_options_free(options);
    int icons = 0;
    const uint32_t count = apps ? plist_array_get_size(apps) : 0;
    for (uint32_t i = 0; browsed == INSTPROXY_E_SUCCESS && i < count; ++i) {
        char *identifier = nullptr;
        plist_get_string_val(plist_dict_get_item(plist_array_get_item(apps, i), "CFBundleIdentifier"), &identifier);
        char *png = nullptr;
        uint64_t size = 0;
        if (identifier && sbservices_get_icon_pngdata(springboard, identifier, &png, &size) == SBSERVICES_E_SUCCESS
            && size > 0)
            ++icons;
        free(png);
        free(identifier);
    }
    plist_free(apps);
    sbservices_client_free(springboard);
    instproxy_client_free(installer);
    lockdownd_client_free(lockdown);
    idevice_free(device);
    fprintf(stderr, "apps %u\nicons %d\n", count, icons);
    return icons > 0 && uint32_t(icons) == count ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // The device bridge needs the device libraries' service, made as the program makes it.
    ServiceSlot<DeviceLibrary>::make();
    const std::shared_ptr<void> deviceLibrary(nullptr, [](void *) { DeviceLibrary::releaseInstance(); });
    const QByteArray mode = argc > 1 ? argv[1] : "";
    if (mode == "package" && argc == 4)
        return makePackage(QString::fromLocal8Bit(argv[2]), atoi(argv[3]));
    if (mode == "scenario" && argc == 5)
        return makeScenario(QString::fromLocal8Bit(argv[2]), atoi(argv[3]), QString::fromLocal8Bit(argv[4]));
    if (mode == "install" && argc == 3)
        return install(argv[2]);
    if (mode == "list" && argc == 3)
        return list(QByteArray(argv[2]) == "icons");
    if (mode == "pauses" && argc == 3)
        return pauses(atoi(argv[2]));
    if (mode == "stock-icons")
        return stockIcons();
    fprintf(stderr,
            "usage: %s package <path> <MiB> | scenario <path> <apps> <folder> | install <package> | "
            "list icons|noicons | pauses <apps> | stock-icons\n",
            argv[0]);
    return 2;
}
