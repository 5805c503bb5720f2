// The saved XML files (DownloadTasks.xml, DownloadedAppInfos.xml, settings.xml, and the
// program's records DownloadFolders.xml and WrittenFiles.xml): the first byte picks the file,
// the rest is its content. Read, written, read and written again: the second write must equal
// the first (every value read survives a save).
#include "downloadedappmodel.h"
#include "downloadfolders.h"
#include "downloadmanager.h"
#include "downloadtaskslistmodel.h"
#include "downloadworker.h"
#include "fuzztarget.h"
#include "serviceslot.h"
#include "settings.h"
#include "writtenfiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cstdio>

namespace {

QString g_downloads;

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        fuzz::fail("cannot write the list");
}

// Fresh settings that keep every download in the scratch folder and continue nothing.
void freshSettings()
{
    Settings::releaseInstance();
    Settings *settings = ServiceSlot<Settings>::make();
    settings->setIpaSavingPath(g_downloads);
    settings->setIsAutoContinueUnfinishedTask(false);
    settings->setIsInstallAfterDownload(false);
}

void releaseLists()
{
    DownloadManager::releaseInstance();
    DownloadWorker::releaseInstance();
    DownloadedAppModel::releaseInstance();
}

QByteArray roundTrip(int which)
{
    switch (which) {
    case 0: {
        ServiceSlot<DownloadWorker>::make();
        DownloadTasksListModel *tasks = ServiceSlot<DownloadManager>::make()->tasksModel();
        tasks->load();
        tasks->save();
        const QByteArray saved = readFile(DownloadTasksListModel::fileName());
        releaseLists();
        return saved;
    }
    case 1: {
        ServiceSlot<DownloadedAppModel>::make()->load();
        ServiceSlot<DownloadedAppModel>::make()->save();
        const QByteArray saved = readFile(DownloadedAppModel::fileName());
        releaseLists();
        return saved;
    }
    case 3:
        DownloadFolders::recordedFolders();
        DownloadFolders::record(g_downloads);
        return readFile(DownloadFolders::fileName());
    case 4:
        WrittenFiles::workingFiles();
        WrittenFiles::write();
        return readFile(WrittenFiles::fileName());
    default: {
        Settings::releaseInstance();
        Settings *settings = ServiceSlot<Settings>::make();
        settings->loadSettings();
        settings->saveSettings();
        return readFile(QDir(settings->dataFolder()).filePath(QStringLiteral("settings.xml")));
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::setUpProcess(argc, argv);
    g_downloads = QString::fromLocal8Bit(fuzz::scratchFolder()) + QStringLiteral("/downloads");
    QDir().mkpath(g_downloads);
    freshSettings();
    QDir().mkpath(ServiceSlot<Settings>::make()->dataFolder());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int which = data[0] % 5;
    const QByteArray content(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    freshSettings();
    const QString folder = ServiceSlot<Settings>::make()->dataFolder();
    static const QStringList names = {QStringLiteral("DownloadTasks.xml"), QStringLiteral("DownloadedAppInfos.xml"),
                                      QStringLiteral("settings.xml"), QStringLiteral("DownloadFolders.xml"),
                                      QStringLiteral("WrittenFiles.xml")};
    const QString path = QDir(folder).filePath(names.at(which));
    // The records are read again when their file changes: seen without one first, so that a
    // file of the same size and time as the last input counts as new.
    for (const QString &record : {names.at(3), names.at(4)})
        QFile::remove(QDir(folder).filePath(record));
    DownloadFolders::recordedFolders();
    WrittenFiles::workingFiles();
    writeFile(path, content);
    // A task gets a new key each time the list is read: keys are not compared.
    static const QRegularExpression key(QStringLiteral("<Uuid>[^<]*</Uuid>"));
    const QString first = QString::fromUtf8(roundTrip(which)).remove(key);
    const QString second = QString::fromUtf8(roundTrip(which)).remove(key);
    if (first != second) {
        std::fprintf(stderr, "first save:\n%s\nsecond save:\n%s\n", qPrintable(first), qPrintable(second));
        fuzz::fail("a saved list changed when read and saved again");
    }
    QFile::remove(path);
    return 0;
}
