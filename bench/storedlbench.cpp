// store-dl-bench: downloads URLs with the real DownloadTask and Downloader into a folder and
// prints one JSON line: {"bytes":…,"seconds":…,"done":…,"failed":…}. At most --parallel
// downloads run at once, admitted as the download manager admits them. --gui-busy MS keeps the
// GUI thread busy for MS of every 16 ms, as an animating page or a long model reset does.
// The options it reads are the defaults, in a data folder of its own that goes at exit: the
// folders a download was made in are recorded there, never in the user's own files.
#include "downloadtask.h"
#include "downloadtaskhost.h"
#include "downloadworker.h"
#include "serviceslot.h"
#include "settings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {
class BenchHost : public DownloadTaskHost
{
public:
    QDir downloadDir() const override { return folder; }
    int partCount() const override { return 1; }
    int downloadingTaskCount() const override { return count; }
    void setDownloadingTaskCount(int value) override { count = value; }
    void restartTask(DownloadTask *task) override
    {
        task->deleteFiles();
        task->start();
    }

    QDir folder;
    int count = 0;
};
}

int main(int argc, char **argv)
{
    const QTemporaryDir dataHome;
    if (!dataHome.isValid()) {
        std::fprintf(stderr, "cannot make a data folder: %s\n", qPrintable(dataHome.errorString()));
        return 1;
    }
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("url"), QStringLiteral("Package addresses."), QStringLiteral("url..."));
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("Download folder."),
                                       QStringLiteral("folder"));
    const QCommandLineOption parallelOption(QStringLiteral("parallel"), QStringLiteral("Downloads at once."),
                                            QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption busyOption(QStringLiteral("gui-busy"), QStringLiteral("Busy milliseconds of every 16."),
                                        QStringLiteral("ms"), QStringLiteral("0"));
    parser.addOptions({outOption, parallelOption, busyOption});
    parser.addHelpOption();
    parser.process(app);
    if (parser.positionalArguments().isEmpty() || !parser.isSet(outOption))
        parser.showHelp(2);

    const std::unique_ptr<Settings> settings(ServiceSlot<Settings>::make());
    // The transfers' thread, made as the program makes it; it ends after the downloads.
    ServiceSlot<DownloadWorker>::make();
    const std::shared_ptr<void> worker(nullptr, [](void *) { DownloadWorker::releaseInstance(); });
    // Parent of the downloads, which go before the options they read.
    QObject downloads;
    BenchHost host;
    host.folder = QDir(parser.value(outOption));
    const int parallel = qMax(1, parser.value(parallelOption).toInt());

    QList<DownloadTask *> waiting;
    for (const QString &url : parser.positionalArguments()) {
        auto *task = new DownloadTask(QUrl(url), &downloads);
        task->setHost(&host);
        waiting.append(task);
    }
    qint64 bytes = 0;
    int done = 0;
    int failed = 0;
    const int total = int(waiting.size());
    QElapsedTimer timer;

    auto admit = [&] {
        while (host.count < parallel && !waiting.isEmpty()) {
            DownloadTask *task = waiting.takeFirst();
            host.count += 1;
            task->startIfNotRunning();
        }
    };
    for (DownloadTask *task : std::as_const(waiting)) {
        QObject::connect(task, &DownloadTask::finished, &app, [&](DownloadTask *t, bool ok) {
            if (ok) {
                host.count -= 1; // the manager gives a finished download's slot back
                ++done;
                bytes += QFileInfo(t->filePath()).size();
            } else {
                ++failed;
            }
            if (done + failed == total)
                app.quit();
            else
                admit();
        });
    }
    const int busyMs = qBound(0, parser.value(busyOption).toInt(), 16);
    QTimer busy;
    busy.setTimerType(Qt::PreciseTimer);
    QObject::connect(&busy, &QTimer::timeout, &app, [busyMs] {
        QElapsedTimer spent;
        spent.start();
        while (spent.nsecsElapsed() < busyMs * 1000000LL) { }
    });
    if (busyMs > 0)
        busy.start(16);
    timer.start();
    admit();
    app.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("{\"bytes\":%lld,\"seconds\":%.4f,\"done\":%d,\"failed\":%d}\n", bytes, seconds, done, failed);
    return failed == 0 ? 0 : 1;
}
