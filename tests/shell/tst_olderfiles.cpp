// The per-user files of an earlier version (settings.xml, DownloadTasks.xml,
// DownloadedAppInfos.xml, without the folder record later versions add) are written here byte
// for byte as that version wrote them: the same writer calls, in the same order, with the same
// formatting. The whole program starts on them and must take every setting, task and downloaded
// row as it is, refuse nothing, keep nothing aside, and write them back unchanged at its quit.
#include "apppaths.h"
#include "boxrecorder.h"
#include "downloadedappmodel.h"
#include "downloadmanager.h"
#include "downloadtask.h"
#include "downloadtaskslistmodel.h"
#include "ipainstallinfo.h"
#include "localstoreserver.h"
#include "packagebytes.h"
#include "realprogram.h"
#include "settings.h"
#include "testfiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QUuid>
#include <QXmlStreamWriter>
#include <QtTest>

#include <memory>

namespace {

using TestFiles::readAll;
using TestFiles::writeAll;

constexpr qint64 PackageSize = 300000;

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

    QUrl package(const QString &name, quint32 seed) const
    {
        return m_program.server()->url(
            QStringLiteral("/file/%1.ipa?size=%2&seed=%3").arg(name).arg(PackageSize).arg(seed));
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
        const QString folder = m_root.filePath(QStringLiteral("下载 ipa"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QDir().mkpath(AppPaths::dataFolder()));
        auto inFolder = [&folder](const QString &name) { return QDir(folder).filePath(name); };

        // Options unlike the defaults wherever that changes nothing outside the program.
        const OldSettings settings{false, false, true, true, false, true, 2, 1, folder, 3, false};
        // A paused task in two ranges, one stopped by an error, one that waited; each one's file
        // as the earlier version left it. (A finished task left that list for the downloaded one.)
        const QByteArray paused = PackageBytes::bytes(PackageSize, 11);
        const QByteArray stopped = PackageBytes::bytes(PackageSize, 12);
        const QByteArray done = PackageBytes::bytes(PackageSize, 13);
        const qint64 half = PackageSize / 2;
        QByteArray pausedFile(PackageSize, '\0');
        pausedFile.replace(0, 40000, paused.left(40000));
        pausedFile.replace(half, 25000, paused.mid(half, 25000));
        writeAll(inFolder(QStringLiteral("Paused.ipa.tmp")), pausedFile);
        writeAll(inFolder(QStringLiteral("Stopped.ipa.tmp")), stopped.left(1000));
        writeAll(inFolder(QStringLiteral("Waiting.ipa.tmp")), QByteArray());
        writeAll(inFolder(QStringLiteral("Done.ipa")), done);
        writeAll(inFolder(QStringLiteral("Other.ipa")), PackageBytes::bytes(PackageSize, 14));
        const QList<OldTask> tasks{
            {QUuid::createUuid(),
             package(QStringLiteral("Paused"), 11),
             QStringLiteral("暂停的应用"),
             QStringLiteral("com.example.paused"),
             PackageSize,
             QStringLiteral("http://icons.example/p.png"),
             QStringLiteral("游戏"),
             QStringLiteral("2.0.1"),
             21,
             3,
             inFolder(QStringLiteral("Paused.ipa.tmp")),
             {{0, 0, half, 40000}, {1, half, PackageSize, 25000}}},
            {QUuid::createUuid(),
             package(QStringLiteral("Stopped"), 12),
             QStringLiteral("Stopped & <odd> name"),
             QStringLiteral("com.example.stopped"),
             PackageSize,
             QString(),
             QStringLiteral("工具"),
             QStringLiteral("1.0"),
             0,
             2,
             inFolder(QStringLiteral("Stopped.ipa.tmp")),
             {{0, 0, PackageSize, 1000}}},
            // Waiting when the earlier version quit: written as paused, before its first byte.
            {QUuid::createUuid(),
             package(QStringLiteral("Waiting"), 15),
             QStringLiteral("Waiting"),
             QStringLiteral("com.example.waiting"),
             PackageSize,
             QString(),
             QString(),
             QStringLiteral("0.9"),
             0,
             3,
             inFolder(QStringLiteral("Waiting.ipa.tmp")),
             {{0, 0, half, 0}, {1, half, PackageSize, 0}}},
        };
        const QList<OldPackage> packages{
            {QStringLiteral("Done"), QString(), PackageSize, QStringLiteral("3.1"), QString(), 100,
             inFolder(QStringLiteral("Done.ipa")), QStringLiteral("com.example.done")},
            {QStringLiteral("效率应用"), QStringLiteral("http://icons.example/f.png"), PackageSize,
             QStringLiteral("1.2"), QStringLiteral("效率"), 100, inFolder(QStringLiteral("Other.ipa")),
             QStringLiteral("com.example.other")},
        };
        QMap<QString, QByteArray> written{
            {QStringLiteral("settings.xml"), oldSettingsXml(settings)},
            {QStringLiteral("DownloadTasks.xml"), oldTasksXml(tasks)},
            {QStringLiteral("DownloadedAppInfos.xml"), oldPackagesXml(packages)},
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
        QCOMPARE(readAll(inFolder(QStringLiteral("Paused.ipa.tmp"))), pausedFile);
        QCOMPARE(readAll(inFolder(QStringLiteral("Stopped.ipa.tmp"))), stopped.left(1000));
        QCOMPARE(readAll(inFolder(QStringLiteral("Done.ipa"))), done);

        // At the quit the program writes what it read, byte for byte (the ids as given).
        written[QStringLiteral("DownloadTasks.xml")] = oldTasksXml(rewritten);
        m_program.close();
        for (auto it = written.cbegin(); it != written.cend(); ++it)
            QCOMPARE(readAll(dataFile(it.key())), it.value());
        QCOMPARE(BoxRecorder::boxes(), QStringList());
    }
};

QTEST_MAIN(TestOlderFiles)
#include "tst_olderfiles.moc"
