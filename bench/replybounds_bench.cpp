// Peak memory of the client while a server answers its statistics post, its version query
// and its updater download with far more than they can legitimately be. Run by
// bench/run-replybounds.sh, which serves those replies; prints "<mode> VmHWM <kB>".
//   replybounds-bench idle|stats|version|updater
#include "messagepresenter.h"
#include "serviceslot.h"
#include "settings.h"
#include "updatesoftware.h"
#include "userinfogatherer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {
long peakKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString mode = app.arguments().value(1, QStringLiteral("idle"));
    qputenv("QUILLON_TEST_MSGBOX", "auto:1");
    QDir().mkpath(ServiceSlot<Settings>::make()->dataFolder());
    UpdateSoftware::setPageOpener([](const QUrl &) {});

    UserInfoGatherer *gatherer = ServiceSlot<UserInfoGatherer>::make();
    UpdateSoftware *update = ServiceSlot<UpdateSoftware>::make();
    update->setVersionTimeout(60000);
    update->setDownloadTimeout(600000);
    if (mode == QLatin1String("stats")) {
        gatherer->setPostTimeout(600000);
        gatherer->handleDeviceFieldsRead(QStringLiteral("iPhone"), QStringLiteral("iPhone3,1"), QStringLiteral("bench"),
                                         QStringLiteral("6.1.3"), QStringLiteral("bench-device"));
        gatherer->handleDeviceInfoDone();
        gatherer->waitForPosts();
    } else if (mode == QLatin1String("version")) {
        update->getLatestVersion();
    } else if (mode == QLatin1String("updater")) {
        update->downloadUpdater();
    }
    std::printf("%s VmHWM %ld\n", qPrintable(mode), peakKilobytes());
    return 0;
}
