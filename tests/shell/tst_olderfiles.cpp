// The per-user files of an earlier version (settings.xml, DownloadTasks.xml,
// DownloadedAppInfos.xml, DownloadFolders.xml; no record of written files yet) are written here
// byte for byte as that version wrote them: the same writer calls, in the same order, with the
// same formatting, beside the packages and partial downloads it left. The whole program starts
// on them and must take every setting, task and downloaded row as it is, refuse nothing, keep
// nothing aside, and write them back unchanged at its quit. At the next start they are still
// the user's: a paused download continues to the whole package, a package is deleted.
#include "apppaths.h"
#include "boxrecorder.h"
#include "downloadedappmodel.h"
#include "downloadmanager.h"
#include "downloadtask.h"
#include "downloadtaskslistmodel.h"
#include "ipainstallinfo.h"
#include "localstoreserver.h"
#include "realprogram.h"
#include "settings.h"
#include "storecatalog.h"
#include "testfiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>
#include <QXmlStreamWriter>
#include <QtTest>

#include <memory>

namespace {

using TestFiles::readAll;
using TestFiles::writeAll;

// What the earlier version kept of a task's byte range.
struct OldRange
{
    int index;
    qint64 start;
    qint64 end;
    qint64 downloaded;
};

struct OldTask
{
    QByteArray entityTag; // the server's, when it had sent one
    QByteArray lastModified;
    QUuid uuid;
    QUrl url;
    QString name;
    QString identifier;
    qint64 size;
    QString icon;
    QString category;
    QString version;
    int progress;
    int status; // 2 stopped by an error, 3 paused (also what a waiting or running task is saved as)
    QString filePath;
    QList<OldRange> ranges;
};

struct OldPackage
{
    QString name;
    QString icon;
    qint64 size;
    QString version;
    QString category;
    // 100 downloaded; installed (3) or failed (-200) are worked out again from the device at each
    // start, by that version too.
    int status;
    QString filePath;
    QString identifier;
};

struct OldSettings
{
    bool isAutoRun;
    bool isAssociateIPAFiles;
    bool isMinimizeWhenExit;
    bool isNotRemindCloseDialog;
    bool isInstallAfterDownload;
    bool isDeleteIPAAfterInstalled;
    int clientUpdateSetting;
    int appUpdateSetting;
    QString ipaSavingPath;
    int maxDownloadingTaskCount;
    bool isAutoContinueUnfinishedTask;
};

// The earlier version's writers, call for call.
QByteArray oldSettingsXml(const OldSettings &s)
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("Settings"));
    auto b = [](bool v) { return v ? QStringLiteral("1") : QStringLiteral("0"); };
    xml.writeTextElement(QStringLiteral("IsAutoRun"), b(s.isAutoRun));
    xml.writeTextElement(QStringLiteral("IsAssociateIPAFiles"), b(s.isAssociateIPAFiles));
    xml.writeTextElement(QStringLiteral("IsMinimizeWhenExit"), b(s.isMinimizeWhenExit));
    xml.writeTextElement(QStringLiteral("IsNotRemindCloseDialog"), b(s.isNotRemindCloseDialog));
    xml.writeTextElement(QStringLiteral("IsInstallAfterDownload"), b(s.isInstallAfterDownload));
    xml.writeTextElement(QStringLiteral("IsDeleteIPAAfterInstalled"), b(s.isDeleteIPAAfterInstalled));
    xml.writeTextElement(QStringLiteral("ClientUpdateSetting"), QString::number(s.clientUpdateSetting));
    xml.writeTextElement(QStringLiteral("AppUpdateSetting"), QString::number(s.appUpdateSetting));
    xml.writeTextElement(QStringLiteral("IpaSavingPath"), s.ipaSavingPath);
    xml.writeTextElement(QStringLiteral("MaxDownloadingTaskCount"), QString::number(s.maxDownloadingTaskCount));
    xml.writeTextElement(QStringLiteral("IsAutoContinueUnfinishedTask"), b(s.isAutoContinueUnfinishedTask));
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}

QByteArray oldTasksXml(const QList<OldTask> &tasks)
{
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("DownloadTasks"));
    for (const OldTask &t : tasks) {
        writer.writeStartElement(QStringLiteral("DownloadTask"));
        if (!t.entityTag.isEmpty())
            writer.writeAttribute(QStringLiteral("ETag"), QString::fromLatin1(t.entityTag));
        if (!t.lastModified.isEmpty())
            writer.writeAttribute(QStringLiteral("LastModified"), QString::fromLatin1(t.lastModified));
        writer.writeTextElement(QStringLiteral("Uuid"), t.uuid.toString());
        writer.writeTextElement(QStringLiteral("Url"), t.url.toString());
        writer.writeTextElement(QStringLiteral("Name"), t.name);
        writer.writeTextElement(QStringLiteral("Identifier"), t.identifier);
        writer.writeTextElement(QStringLiteral("Size"), QString::number(t.size));
        writer.writeTextElement(QStringLiteral("Icon"), t.icon);
        writer.writeTextElement(QStringLiteral("Category"), t.category);
        writer.writeTextElement(QStringLiteral("Version"), t.version);
        writer.writeTextElement(QStringLiteral("Progress"), QString::number(t.progress));
        writer.writeTextElement(QStringLiteral("Status"), QString::number(t.status));
        writer.writeTextElement(QStringLiteral("FilePath"), t.filePath);
        for (const OldRange &r : t.ranges) {
            writer.writeStartElement(QStringLiteral("Downloader"));
            writer.writeTextElement(QStringLiteral("Index"), QString::number(r.index));
            writer.writeTextElement(QStringLiteral("Start"), QString::number(r.start));
            writer.writeTextElement(QStringLiteral("End"), QString::number(r.end));
            writer.writeTextElement(QStringLiteral("Downloaded"), QString::number(r.downloaded));
            writer.writeEndElement();
        }
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndDocument();
    return bytes;
}

QByteArray oldPackagesXml(const QList<OldPackage> &packages)
{
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("DownloadedApps"));
    for (const OldPackage &p : packages) {
        writer.writeStartElement(QStringLiteral("DownloadedApp"));
        writer.writeTextElement(QStringLiteral("Name"), p.name);
        writer.writeTextElement(QStringLiteral("Icon"), p.icon);
        writer.writeTextElement(QStringLiteral("Size"), QString::number(p.size));
        writer.writeTextElement(QStringLiteral("Version"), p.version);
        writer.writeTextElement(QStringLiteral("Category"), p.category);
        writer.writeTextElement(QStringLiteral("Status"), QString::number(p.status));
        writer.writeTextElement(QStringLiteral("FilePath"), p.filePath);
        writer.writeTextElement(QStringLiteral("Identifier"), p.identifier);
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndDocument();
    return bytes;
}

QByteArray oldFoldersXml(const QStringList &folders)
{
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("DownloadFolders"));
    for (const QString &folder : folders)
        writer.writeTextElement(QStringLiteral("Folder"), folder);
    writer.writeEndElement();
    writer.writeEndDocument();
    return bytes;
}

QString dataFile(const QString &name)
{
    return QDir(AppPaths::dataFolder()).filePath(name);
}

} // namespace

class TestOlderFiles : public QObject
{
    Q_OBJECT

    RealProgram m_program;
    std::unique_ptr<BoxRecorder> m_boxes;
    QTemporaryDir m_root;

    // A store app's package as the store serves it: its address, its bytes, its file name.
    QUrl packageUrl(const QString &id) const
    {
        return m_program.server()->url(
            QStringLiteral("/packages/")
            + QString::fromLatin1(QUrl::toPercentEncoding(m_program.catalog()->app(id)->fileName)));
    }
    QByteArray packageBytes(const QString &id) const { return m_program.catalog()->packageBytes(id); }
    QString packageName(const QString &id) const { return m_program.catalog()->app(id)->fileName; }
    // The validator the store sends with the package.
    QByteArray entityTag(const QString &id) const
    {
        const QString path = QStringLiteral("/packages/") + packageName(id);
        return '"'
            + QCryptographicHash::hash(path.toUtf8() + '/' + QByteArray::number(packageBytes(id).size()),
                                       QCryptographicHash::Sha1)
                  .toHex()
                  .left(16)
            + "-v1\"";
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        QVERIFY(m_program.startStore());
        qputenv("QUILLON_TEST_MSGBOX", "auto:0");
        m_boxes = std::make_unique<BoxRecorder>();
    }
    void cleanupTestCase()
    {
        m_boxes.reset();
        m_program.close();
    }

    void earlierFilesLoadUnchanged()
    {
        const QString folder = QDir(m_root.path()).canonicalPath() + QStringLiteral("/下载 ipa");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QDir().mkpath(AppPaths::dataFolder()));
        auto inFolder = [&folder](const QString &name) { return QDir(folder).filePath(name); };

        // Options unlike the defaults wherever that changes nothing outside the program.
        const OldSettings settings{false, false, true, true, false, true, 2, 1, folder, 3, false};
        // A paused task in two ranges, one stopped by an error, one that waited; each one's file
        // as the earlier version left it. (A finished task left that list for the downloaded one.)
        const QString paused = QStringLiteral("1003");
        const QString stopped = QStringLiteral("1005");
        const QString waiting = QStringLiteral("1006");
        const QString done = QStringLiteral("1004");
        const QString other = QStringLiteral("1002");
        const QByteArray pausedBytes = packageBytes(paused);
        const qint64 pausedSize = pausedBytes.size();
        const qint64 half = pausedSize / 2;
        QByteArray pausedFile(pausedSize, '\0');
        pausedFile.replace(0, 4000, pausedBytes.left(4000));
        pausedFile.replace(half, 2500, pausedBytes.mid(half, 2500));
        const QString pausedPath = inFolder(packageName(paused) + QStringLiteral(".tmp"));
        const QString stoppedPath = inFolder(packageName(stopped) + QStringLiteral(".tmp"));
        const QString waitingPath = inFolder(packageName(waiting) + QStringLiteral(".tmp"));
        writeAll(pausedPath, pausedFile);
        writeAll(stoppedPath, packageBytes(stopped).left(1000));
        writeAll(waitingPath, QByteArray());
        writeAll(inFolder(packageName(done)), packageBytes(done));
        writeAll(inFolder(packageName(other)), packageBytes(other));
        const QList<OldTask> tasks{
            {entityTag(paused),
             "Mon, 01 Jan 2024 08:00:00 GMT",
             QUuid::createUuid(),
             packageUrl(paused),
             QStringLiteral("暂停的应用"),
             QStringLiteral("com.example.paused"),
             pausedSize,
             QStringLiteral("http://icons.example/p.png"),
             QStringLiteral("游戏"),
             QStringLiteral("2.0.1"),
             21,
             3,
             pausedPath,
             {{0, 0, half, 4000}, {1, half, pausedSize, 2500}}},
            {{},
             {},
             QUuid::createUuid(),
             packageUrl(stopped),
             QStringLiteral("Stopped & <odd> name"),
             QStringLiteral("com.example.stopped"),
             packageBytes(stopped).size(),
             QString(),
             QStringLiteral("工具"),
             QStringLiteral("1.0"),
             0,
             2,
             stoppedPath,
             {{0, 0, packageBytes(stopped).size(), 1000}}},
            // Waiting when the earlier version quit: written as paused, before its first byte.
            {{},
             {},
             QUuid::createUuid(),
             packageUrl(waiting),
             QStringLiteral("Waiting"),
             QStringLiteral("com.example.waiting"),
             packageBytes(waiting).size(),
             QString(),
             QString(),
             QStringLiteral("0.9"),
             0,
             3,
             waitingPath,
             {{0, 0, packageBytes(waiting).size(), 0}}},
        };
        const QList<OldPackage> packages{
            {QStringLiteral("Done"), QString(), packageBytes(done).size(), QStringLiteral("3.1"), QString(), 100,
             inFolder(packageName(done)), QStringLiteral("com.example.done")},
            {QStringLiteral("效率应用"), QStringLiteral("http://icons.example/f.png"), packageBytes(other).size(),
             QStringLiteral("1.2"), QStringLiteral("效率"), 100, inFolder(packageName(other)),
             QStringLiteral("com.example.other")},
        };
        QMap<QString, QByteArray> written{
            {QStringLiteral("settings.xml"), oldSettingsXml(settings)},
            {QStringLiteral("DownloadTasks.xml"), oldTasksXml(tasks)},
            {QStringLiteral("DownloadedAppInfos.xml"), oldPackagesXml(packages)},
            {QStringLiteral("DownloadFolders.xml"), oldFoldersXml({folder})},
        };
        for (auto it = written.cbegin(); it != written.cend(); ++it)
            writeAll(dataFile(it.key()), it.value());

        QVERIFY(m_program.openWindow());

        // The program made its services; instance() answers them.
        Settings *s = Settings::instance();
        QVERIFY(s);
        QCOMPARE(s->isAutoRun(), settings.isAutoRun);
        QCOMPARE(s->isAssociateIPAFiles(), settings.isAssociateIPAFiles);
        QCOMPARE(s->isMinimizeWhenExit(), settings.isMinimizeWhenExit);
        QCOMPARE(s->isNotRemindCloseDialog(), settings.isNotRemindCloseDialog);
        QCOMPARE(s->isInstallAfterDownload(), settings.isInstallAfterDownload);
        QCOMPARE(s->isDeleteIPAAfterInstalled(), settings.isDeleteIPAAfterInstalled);
        QCOMPARE(s->clientUpdateSetting(), settings.clientUpdateSetting);
        QCOMPARE(s->appUpdateSetting(), settings.appUpdateSetting);
        QCOMPARE(s->ipaSavingPath(), settings.ipaSavingPath);
        QCOMPARE(s->maxDownloadingTaskCount(), settings.maxDownloadingTaskCount);
        QCOMPARE(s->isAutoContinueUnfinishedTask(), settings.isAutoContinueUnfinishedTask);

        QVERIFY(DownloadManager::instance());
        DownloadTasksListModel *taskList = DownloadManager::instance()->tasksModel();
        QTRY_COMPARE(taskList->rowCount(), int(tasks.size()));
        // In their order; each gets a fresh id in the download manager, as at every start, and
        // is written back under it.
        QList<OldTask> rewritten = tasks;
        for (int row = 0; row < tasks.size(); ++row) {
            const OldTask &old = tasks.at(row);
            const DownloadTask *task = taskList->taskAt(row);
            QVERIFY(task);
            QVERIFY(!task->uuid().isNull() && task->uuid() != old.uuid);
            rewritten[row].uuid = task->uuid();
            QCOMPARE(task->url(), old.url);
            QCOMPARE(task->name(), old.name);
            QCOMPARE(task->identifier(), old.identifier);
            QCOMPARE(task->size(), old.size);
            QCOMPARE(task->icon(), old.icon);
            QCOMPARE(task->category(), old.category);
            QCOMPARE(task->version(), old.version);
            QCOMPARE(task->progress(), old.progress);
            QCOMPARE(task->status(), old.status);
            QCOMPARE(task->filePath(), old.filePath);
            QCOMPARE(task->entityTag(), old.entityTag);
        }

        DownloadedAppModel *downloaded = DownloadedAppModel::instance();
        QVERIFY(downloaded);
        QTRY_COMPARE(downloaded->rowCount(), int(packages.size()));
        for (int row = 0; row < packages.size(); ++row) {
            const OldPackage &old = packages.at(row);
            const IPAInstallInfo *record = downloaded->appAt(row);
            QVERIFY(record);
            QCOMPARE(record->ipaName(), old.name);
            QCOMPARE(record->icon(), old.icon);
            QCOMPARE(record->size(), old.size);
            QCOMPARE(record->version(), old.version);
            QCOMPARE(record->category(), old.category);
            QCOMPARE(record->status(), old.status);
            QCOMPARE(record->filePath(), old.filePath);
            QCOMPARE(record->identifier(), old.identifier);
        }

        // Nothing refused, nothing kept aside, no file in the folder touched.
        QCOMPARE(BoxRecorder::boxes(), QStringList());
        QCOMPARE(QDir(AppPaths::dataFolder()).entryList({QStringLiteral("*.damaged-*")}, QDir::Files), QStringList());
        QCOMPARE(readAll(pausedPath), pausedFile);
        QCOMPARE(readAll(stoppedPath), packageBytes(stopped).left(1000));
        QCOMPARE(readAll(inFolder(packageName(done))), packageBytes(done));

        // At the quit the program writes what it read, byte for byte (the ids as given).
        written[QStringLiteral("DownloadTasks.xml")] = oldTasksXml(rewritten);
        m_program.close();
        for (auto it = written.cbegin(); it != written.cend(); ++it)
            QCOMPARE(readAll(dataFile(it.key())), it.value());
        QCOMPARE(BoxRecorder::boxes(), QStringList());

        // The next start: the same rows, still the user's to continue and delete.
        QVERIFY(m_program.openWindow());
        taskList = DownloadManager::instance()->tasksModel();
        downloaded = DownloadedAppModel::instance();
        QTRY_COMPARE(taskList->rowCount(), int(tasks.size()));
        QTRY_COMPARE(downloaded->rowCount(), int(packages.size()));
        QCOMPARE(taskList->taskAt(0)->filePath(), pausedPath);
        QSignalSpy finished(taskList->taskAt(0), &DownloadTask::finished);
        DownloadManager::instance()->continueTask(0);
        // (No nested event loop after a quit: the test polls.)
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        QVERIFY(finished.first().at(1).toBool());
        const QString pausedPackage = inFolder(packageName(paused));
        QCOMPARE(TestFiles::sha256(readAll(pausedPackage)), TestFiles::sha256(pausedBytes));
        QTRY_COMPARE(downloaded->rowCount(), int(packages.size()) + 1);
        downloaded->setSelected(1, true); // the other app's package
        downloaded->setSelected(2, true); // the package that just finished
        downloaded->deleteSelected();
        QCOMPARE(downloaded->rowCount(), 1);
        QVERIFY(!QFileInfo::exists(inFolder(packageName(other))));
        QVERIFY(!QFileInfo::exists(pausedPackage));
        QCOMPARE(readAll(inFolder(packageName(done))), packageBytes(done));
        m_program.close();
        QCOMPARE(BoxRecorder::boxes(), QStringList());
    }
};

QTEST_MAIN(TestOlderFiles)
#include "tst_olderfiles.moc"
