// bench_download_crash: the download side of the program without its window, for
// bench/run-download-killloop.sh, which kills it at random moments.
//   bench_download_crash --folder DIR [--add URL...]
//     Reads the saved lists as the program does at start (continuing unfinished downloads),
//     adds the given addresses (then prints "ADDED"), and quits with the program's saves once
//     no task is left ("DONE").
//   bench_download_crash --folder DIR --verify URL...
//     Prints one line: how many of the packages are listed once and byte-identical, how many
//     are listed twice, missing or damaged, and how many tasks are left in the list.
#include "downloadedappmodel.h"
#include "downloadmanager.h"
#include "downloadtask.h"
#include "downloadtaskslistmodel.h"
#include "downloadworker.h"
#include "ipainstallinfo.h"
#include "packagebytes.h"
#include "serviceslot.h"
#include "settings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUrlQuery>

#include <cstdio>

namespace {

QString identifierOf(const QUrl &url)
{
    return QStringLiteral("com.kill.") + QFileInfo(url.path()).completeBaseName();
}

int verify(const QStringList &urls)
{
    DownloadedAppModel *downloaded = ServiceSlot<DownloadedAppModel>::make();
    downloaded->load();
    int identical = 0;
    int twice = 0;
    int missing = 0;
    int damaged = 0;
    for (const QString &text : urls) {
        const QUrl url(text);
        const QUrlQuery query(url);
        const QByteArray expected = PackageBytes::bytes(query.queryItemValue(QStringLiteral("size")).toLongLong(),
                                                        query.queryItemValue(QStringLiteral("seed")).toUInt());
        QList<IPAInstallInfo *> rows;
        for (int row = 0; row < downloaded->rowCount(); ++row) {
            if (downloaded->appAt(row)->identifier() == identifierOf(url))
                rows.append(downloaded->appAt(row));
        }
        if (rows.isEmpty()) {
            ++missing;
            continue;
        }
        if (rows.size() > 1)
            ++twice;
        QFile file(rows.first()->filePath());
        if (file.open(QIODevice::ReadOnly) && file.readAll() == expected)
            ++identical;
        else
            ++damaged;
    }
    // Tasks still listed: whatever the list file names.
    QFile list(DownloadTasksListModel::fileName());
    int left = 0;
    if (list.open(QIODevice::ReadOnly))
        left = int(list.readAll().count("<DownloadTask>"));
    std::printf("packages %d identical %d listed-twice %d missing %d damaged %d tasks-left %d\n", int(urls.size()),
                identical, twice, missing, damaged, left);
    return identical == urls.size() && twice == 0 && left == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption folderOption(QStringLiteral("folder"), QStringLiteral("Download folder."),
                                          QStringLiteral("folder"));
    const QCommandLineOption addOption(QStringLiteral("add"), QStringLiteral("Add the addresses given."));
    const QCommandLineOption verifyOption(QStringLiteral("verify"), QStringLiteral("Check the addresses given."));
    parser.addOptions({folderOption, addOption, verifyOption});
    parser.addPositionalArgument(QStringLiteral("url"), QStringLiteral("Package addresses."), QStringLiteral("url..."));
    parser.addHelpOption();
    parser.process(app);
    if (!parser.isSet(folderOption))
        parser.showHelp(2);

    Settings::releaseInstance();
    Settings *settings = ServiceSlot<Settings>::make();
    settings->loadSettings();
    settings->setIpaSavingPath(parser.value(folderOption));
    settings->setIsAutoContinueUnfinishedTask(true);
    settings->setIsInstallAfterDownload(false);
    settings->setMaxDownloadingTaskCount(3);
    if (parser.isSet(verifyOption))
        return verify(parser.positionalArguments());

    // The start order of the program: the task list, then the downloaded list.
    ServiceSlot<DownloadWorker>::make();
    DownloadManager *manager = ServiceSlot<DownloadManager>::make();
    manager->tasksModel()->load();
    ServiceSlot<DownloadedAppModel>::make()->load();

    if (parser.isSet(addOption)) {
        for (const QString &text : parser.positionalArguments()) {
            const QUrl url(text);
            const QUuid uuid = manager->addTask(url, QFileInfo(url.path()).completeBaseName(), {}, {},
                                                QStringLiteral("1"), {}, identifierOf(url), false);
            manager->startTask(uuid);
        }
        manager->tasksModel()->saveSnapshot();
        std::printf("ADDED\n");
        std::fflush(stdout);
    }

    // A task that ended without its package (a failed transfer) is continued, as a user would.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        DownloadTasksListModel *tasks = manager->tasksModel();
        if (tasks->rowCount() == 0) {
            manager->setQuitting(true);
            ServiceSlot<DownloadedAppModel>::make()->save();
            tasks->save();
            std::printf("DONE\n");
            std::fflush(stdout);
            app.quit();
            return;
        }
        for (int row = 0; row < tasks->rowCount(); ++row) {
            if (tasks->getStatus(row) == DownloadTask::Abort)
                manager->continueTask(row);
        }
    });
    poll.start(200);
    const int code = app.exec();
    DownloadManager::releaseInstance();
    DownloadWorker::releaseInstance();
    return code;
}
