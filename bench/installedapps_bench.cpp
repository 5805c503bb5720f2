// Installed-app list against the simulated device: the time from attach until the list is
// complete (every row, icon file and size in place, the store's update check applied).
// Run by bench/run-installedapps.sh, which isolates the user folders.
//   bench_installedapps <apps> <runs> <icon-copy-folder>
// Prints "list_ms <median>" to standard error and leaves the icon files of the last run in
// the folder, for the comparison with tar. After each run it also times the fixed pauses of the
// run as they really take on this machine (a sleep overshoots under load): the bridge's 5 ms
// after each icon and after the disk-usage request, and the operation queue's 100 ms after the
// list command, before the size command can start. It prints "pauses_ms <median>" and
// "without_pauses_ms <median of the run-by-run differences>".
#include "devicelibrary.h"
#include "installedappinfo.h"
#include "installedappmodel.h"
#include "localstoreserver.h"
#include "mobiledevicebridge.h"
#include "mobiledevicemanager.h"
#include "operationthread.h"
#include "registry.h"
#include "serviceslot.h"
#include "simdevice.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <dlfcn.h>
#include <memory>
#include <thread>
#include <vector>

namespace {

bool complete(InstalledAppModel *model, int apps)
{
    if (model->appCount() != apps || !model->isDataReady())
        return false;
    for (int i = 0; i < apps; ++i) {
        const InstalledAppInfo *app = model->appAt(i);
        if (app->icon().isEmpty() || app->appSize() < 0)
            return false;
    }
    return true;
}

// Runs the event loop until the predicate holds (checked every millisecond), so the GUI thread
// stays free to handle what arrives; QTest::qWaitFor would sleep 10 ms between its checks.
template <typename Predicate>
bool waitFor(Predicate predicate, int timeoutMs)
{
    if (predicate())
        return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (predicate())
            loop.quit();
    });
    check.start(1);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return predicate();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // The device bridge needs the device libraries' service, made as the program makes it.
    ServiceSlot<DeviceLibrary>::make();
    const std::shared_ptr<void> deviceLibrary(nullptr, [](void *) { DeviceLibrary::releaseInstance(); });
    if (argc < 4) {
        fprintf(stderr, "usage: %s <apps> <runs> <icon-copy-folder>\n", argv[0]);
        return 2;
    }
    const int apps = std::max(1, atoi(argv[1]));
    const int runs = std::max(1, atoi(argv[2]));
    const QString copyFolder = QString::fromLocal8Bit(argv[3]);

    const QString platform = QCoreApplication::applicationDirPath() + QStringLiteral("/../platform");
    Registry::writeString(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Application Support"),
                          QStringLiteral("InstallDir"), platform + QStringLiteral("/corefoundation"));
    Registry::writeString(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Mobile Device Support"),
                          QStringLiteral("InstallDir"), platform + QStringLiteral("/simdevice"));
    LocalStoreServer store;
    store.listen();
    store.addRoute(QStringLiteral("/api/UpgradeAppList.aspx"), [](const StoreRequest &) {
        return StoreResponse::text(200, "text/xml", "<Result><AppItems/></Result>");
    });
    qputenv("TESSALY_API_URL", store.baseUrl().toString().toUtf8());

    MobileDeviceManager *manager = ServiceSlot<MobileDeviceManager>::make();
    InstalledAppModel *model = ServiceSlot<InstalledAppModel>::make();
    if (!manager->init()) {
        fprintf(stderr, "the simulated device library does not load from %s\n", qPrintable(platform));
        return 1;
    }
    ServiceSlot<OperationThread>::make()->start();
    void *library =
        dlopen(qPrintable(platform + QStringLiteral("/simdevice/libiTunesMobileDevice.so")), RTLD_NOW | RTLD_NOLOAD);
    auto attach = reinterpret_cast<SimDevice_AttachFn>(dlsym(library, "SimDevice_Attach"));
    auto detach = reinterpret_cast<SimDevice_DetachFn>(dlsym(library, "SimDevice_Detach"));
    if (!attach || !detach)
        return 1;

    // A 64 x 64 icon of noise: about 16 KB, as app icons are, and not compressible.
    QTemporaryDir work;
    QImage image(64, 64, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, QRandomGenerator::global()->generate() | 0xff000000u);
    }
    const QString iconFile = work.filePath(QStringLiteral("icon.png"));
    image.save(iconFile);
    const QByteArray scenario =
        QStringLiteral(R"({"name": "iPhone", "generatedApps": {"count": %1, "icon": {"file": "%2"}}})")
            .arg(apps)
            .arg(iconFile)
            .toUtf8();

    std::vector<double> times, pauses, without;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        const int id = attach(scenario.constData());
        if (!id || !waitFor([&] { return complete(model, apps); }, 120000)) {
            fprintf(stderr, "the list did not complete (%d of %d rows)\n", model->appCount(), apps);
            return 1;
        }
        times.push_back(clock.nsecsElapsed() / 1e6);
        QElapsedTimer pauseClock;
        pauseClock.start();
        for (int i = 0; i < apps + 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pauses.push_back(pauseClock.nsecsElapsed() / 1e6);
        without.push_back(times.back() - pauses.back());
        if (run == runs - 1) {
            QDir().mkpath(copyFolder);
            const QDir icons(model->iconFolder());
            for (const QString &name : icons.entryList(QDir::Files))
                QFile::copy(icons.filePath(name), QDir(copyFolder).filePath(name));
        }
        detach(id);
        if (!QTest::qWaitFor([&] { return model->appCount() == 0 && !manager->isDevConnected(); }, 30000))
            return 1;
        QTest::qWait(200);
    }
    for (auto *v : {&times, &pauses, &without})
        std::sort(v->begin(), v->end());
    fprintf(stderr, "list_ms %.1f\npauses_ms %.1f\nwithout_pauses_ms %.1f\n", times[times.size() / 2],
            pauses[pauses.size() / 2], without[without.size() / 2]);

    MobileDeviceManager::stopDeviceEvents();
    OperationThread::stopAndWait();
    OperationThread::releaseInstance();
    InstalledAppModel::releaseInstance();
    MobileDeviceManager::releaseInstance();
    return 0;
}
