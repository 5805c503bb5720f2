// The two saved lists are outside input: a damaged or hand-edited DownloadTasks.xml or
// DownloadedAppInfos.xml names files elsewhere, links, a file twice. The real program starts
// on them (auto-continue on, as by default), the user does what the lists offer (continue,
// "re-download?" yes, delete, remove), and no file outside the download folder changes by
// one byte; what a list names that the program may not touch is refused at start-up, said
// once, and the list is kept aside whole.
#include "apppaths.h"
#include "boxrecorder.h"
#include "downloadcentresink.h"
#include "downloadedappmodel.h"
#include "downloadlinkhandler.h"
#include "downloadmanager.h"
#include "downloadtask.h"
#include "downloadtaskslistmodel.h"
#include "localstoreserver.h"
#include "packagebytes.h"
#include "realprogram.h"
#include "serviceslot.h"
#include "storecatalog.h"
#include "testfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLoggingCategory>
#include <QMap>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <unistd.h>

namespace {

using TestFiles::readAll;
using TestFiles::writeAll;

constexpr qint64 PackageSize = 200000;

// Every file below a folder, by its path relative to it, with its bytes (links as "-> target").
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString name = QDir(folder).relativeFilePath(path);
        if (info.isSymLink())
            files.insert(name, "-> " + info.symLinkTarget().toUtf8());
        else if (info.isFile())
            files.insert(name, readAll(path));
    }
    return files;
}

QString taskXml(const QString &url, const QString &name, const QString &path, int status, qint64 downloaded,
                qint64 size = PackageSize)
{
    return QStringLiteral("<DownloadTask><Uuid>{%1}</Uuid><Url>%2</Url><Name>%3</Name>"
                          "<Identifier>com.example.%3</Identifier><Size>%4</Size><Icon/><Category/>"
                          "<Version>1.0</Version><Progress>0</Progress><Status>%5</Status><FilePath>%6</FilePath>"
                          "<Downloader><Index>0</Index><Start>0</Start><End>%4</End><Downloaded>%7</Downloaded>"
                          "</Downloader></DownloadTask>")
        .arg(QUuid::createUuid().toString(QUuid::WithoutBraces), url.toHtmlEscaped(), name)
        .arg(size)
        .arg(status)
        .arg(path.toHtmlEscaped())
        .arg(downloaded);
}

QString packageXml(const QString &name, const QString &path)
{
    return QStringLiteral("<DownloadedApp><Name>%1</Name><Icon/><Size>%2</Size><Version>1.0</Version><Category/>"
                          "<Status>100</Status><FilePath>%3</FilePath><Identifier>com.example.%1</Identifier>"
                          "</DownloadedApp>")
        .arg(name)
        .arg(PackageSize)
        .arg(path.toHtmlEscaped());
}

} // namespace

class TestSavedLists : public QObject
{
    Q_OBJECT

    RealProgram m_program;
    std::unique_ptr<BoxRecorder> m_boxes;
    QTemporaryDir m_root;
    QString m_folder; // the download folder
    QString m_outside; // a user's folder beside it

    DownloadManager *manager() const { return ServiceSlot<DownloadManager>::make(); }
    DownloadTasksListModel *tasks() const { return manager()->tasksModel(); }
    DownloadedAppModel *downloaded() const { return ServiceSlot<DownloadedAppModel>::make(); }

    static quint32 seedOf(const QString &name) { return qChecksum(name.toUtf8()); }
    QString package(const QString &name, const QString &options = QString()) const
    {
        QString url =
            m_program.server()
                ->url(QStringLiteral("/file/%1.ipa?size=%2&seed=%3").arg(name).arg(PackageSize).arg(seedOf(name)))
                .toString();
        if (!options.isEmpty())
            url += QLatin1Char('&') + options;
        return url;
    }
    static QByteArray packageBytes(const QString &name) { return PackageBytes::bytes(PackageSize, seedOf(name)); }
    static QString dataFile(const QString &name) { return QDir(AppPaths::dataFolder()).filePath(name); }
    // The one list kept aside since the start of the case, as written; empty when none is.
    static QByteArray keptAside(const QString &list)
    {
        const QDir data(AppPaths::dataFolder());
        const QStringList aside = data.entryList({list + QStringLiteral(".damaged-*")});
        if (aside.size() != 1)
            return QByteArray();
        const QByteArray bytes = readAll(data.filePath(aside.first()));
        QFile::remove(data.filePath(aside.first()));
        return bytes;
    }
    // The boxes that told of refused rows.
    static QStringList refusalBoxes()
    {
        QStringList told;
        for (const QString &box : std::as_const(BoxRecorder::boxes())) {
            if (box.contains(QStringLiteral("未载入")))
                told.append(box);
        }
        return told;
    }
    // Runs what was posted so far (the start-up's queued continue and messages among it).
    static void waitForPostedEvents()
    {
        bool reached = false;
        QTimer::singleShot(0, [&reached] { reached = true; });
        QTRY_VERIFY(reached);
    }
    void writeLists(const QString &tasksXml, const QString &packagesXml)
    {
        writeAll(dataFile(QStringLiteral("DownloadTasks.xml")), tasksXml.toUtf8());
        writeAll(dataFile(QStringLiteral("DownloadedAppInfos.xml")), packagesXml.toUtf8());
    }
    QString inFolder(const QString &name) const { return QDir(m_folder).filePath(name); }
    QString outside(const QString &name) const { return QDir(m_outside).filePath(name); }

    // Nothing downloads or waits any more.
    bool settled() const
    {
        for (int row = 0; row < tasks()->rowCount(); ++row) {
            const int status = tasks()->getStatus(row);
            if (status == DownloadTask::Downloading || status == DownloadTask::Waiting)
                return false;
        }
        return true;
    }

    // A store link to the app, as a click on the store page hands it over.
    void clickDownload(const QString &name)
    {
        DownloadCentreSink sink;
        DownloadLinkHandler handler;
        handler.setSink(&sink);
        DownloadLinkInfo info;
        info.downUrl = package(name);
        info.name = name;
        info.version = QStringLiteral("1.0");
        info.indent = QStringLiteral("com.example.") + name;
        handler.handle(info, false);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        QVERIFY(m_program.startStore());
        // The boxes answer themselves (yes to "re-download?") and are logged.
        qputenv("QUILLON_TEST_MSGBOX", "auto:1");
        QLoggingCategory::setFilterRules(QStringLiteral("quillon.core.info=true"));
        m_boxes = std::make_unique<BoxRecorder>();
    }
    void cleanupTestCase()
    {
        m_boxes.reset();
        m_program.close();
    }

    void init()
    {
        BoxRecorder::boxes().clear();
        // Each case starts on lists an earlier version left: no record of written files yet.
        QFile::remove(dataFile(QStringLiteral("WrittenFiles.xml")));
        const QString base =
            m_root.filePath(QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char('-')
                            + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
        m_folder = base + QStringLiteral("/VUrodereza");
        m_outside = base + QStringLiteral("/Documents");
        QVERIFY(QDir().mkpath(m_folder));
        QVERIFY(QDir().mkpath(m_outside));
        // A user's files, a file named like a package and one like a working file among them.
        writeAll(outside(QStringLiteral("notes.txt")), QByteArray(1000, 'n'));
        writeAll(outside(QStringLiteral("photo.jpg")), QByteArray(1200, 'p'));
        writeAll(outside(QStringLiteral("game.ipa")), QByteArray(3000, 'g'));
        writeAll(outside(QStringLiteral("keep.ipa.tmp")), QByteArray(500, 'k'));
        QVERIFY(m_program.writeSettings({{QStringLiteral("IpaSavingPath"), m_folder},
                                         {QStringLiteral("IsInstallAfterDownload"), QStringLiteral("0")},
                                         {QStringLiteral("ClientUpdateSetting"), QStringLiteral("2")},
                                         {QStringLiteral("IsAutoContinueUnfinishedTask"), QStringLiteral("1")}}));
    }

    void hostileRows_data()
    {
        QTest::addColumn<QStringList>("taskRows"); // name|file|status|downloaded|url options
        QTest::addColumn<QStringList>("packageRows"); // name|file
        QTest::addColumn<QStringList>("refused"); // the files the message names
        QTest::addColumn<QString>("setUp"); // what to place in the folder first

        QTest::newRow("task names a user's file")
            << QStringList{"notes|@notes.txt|3|0|"} << QStringList{} << QStringList{"@notes.txt"} << QString();
        QTest::newRow("task names a user's partial file, its resume fails")
            << QStringList{"keep|@keep.ipa.tmp|3|250|status=500"} << QStringList{} << QStringList{"@keep.ipa.tmp"}
            << QString();
        QTest::newRow("finished task names a user's file")
            << QStringList{"game|@game.ipa|4|200000|"} << QStringList{} << QStringList{"@game.ipa"} << QString();
        QTest::newRow("downloaded row names a user's file")
            << QStringList{} << QStringList{"game|@game.ipa"} << QStringList{"@game.ipa"} << QString();
        QTest::newRow("link in place of a paused working file")
            << QStringList{"game|game.ipa.tmp|3|600|"} << QStringList{} << QStringList{"game.ipa.tmp"}
            << QStringLiteral("link game.ipa.tmp photo.jpg");
        QTest::newRow("second name of a user's file as the working file")
            << QStringList{"game|game.ipa.tmp|3|600|"} << QStringList{} << QStringList{"game.ipa.tmp"}
            << QStringLiteral("hardlink game.ipa.tmp photo.jpg");
        QTest::newRow("path out of the folder with ..")
            << QStringList{"keep|../Documents/keep.ipa.tmp|3|250|"} << QStringList{}
            << QStringList{"../Documents/keep.ipa.tmp"} << QString();
        QTest::newRow("folder reached through a link")
            << QStringList{"keep|docs/keep.ipa.tmp|3|250|"} << QStringList{} << QStringList{"docs/keep.ipa.tmp"}
            << QStringLiteral("dirlink docs");
        QTest::newRow("downloaded row is a link to a user's file")
            << QStringList{} << QStringList{"game|game.ipa"} << QStringList{"game.ipa"}
            << QStringLiteral("link game.ipa game.ipa");
        QTest::newRow("relative path") << QStringList{"keep|!keep.ipa.tmp|3|0|"} << QStringList{}
                                       << QStringList{"!keep.ipa.tmp"} << QString();
    }

    // Each list row names something the program may not touch. The program starts on the
    // lists, the user continues, asks for the app again ("re-download?" yes), deletes every
    // downloaded row and removes every task; then it quits.
    void hostileRows()
    {
        QFETCH(QStringList, taskRows);
        QFETCH(QStringList, packageRows);
        QFETCH(QStringList, refused);
        QFETCH(QString, setUp);

        // "@name": the user's folder; "!name": as written; otherwise inside the download folder.
        const auto resolve = [this](const QString &file) {
            if (file.startsWith(QLatin1Char('@')))
                return outside(file.mid(1));
            if (file.startsWith(QLatin1Char('!')))
                return file.mid(1);
            return inFolder(file);
        };
        const QStringList place = setUp.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (place.value(0) == QLatin1String("link"))
            QVERIFY(QFile::link(outside(place.at(2)), inFolder(place.at(1))));
        else if (place.value(0) == QLatin1String("hardlink"))
            QCOMPARE(::link(QFile::encodeName(outside(place.at(2))).constData(),
                            QFile::encodeName(inFolder(place.at(1))).constData()),
                     0);
        else if (place.value(0) == QLatin1String("dirlink"))
            QVERIFY(QFile::link(m_outside, inFolder(place.at(1))));

        QString tasksXml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DownloadTasks>\n");
        QStringList names;
        for (const QString &row : taskRows) {
            const QStringList f = row.split(QLatin1Char('|'));
            tasksXml +=
                taskXml(package(f.at(0), f.at(4)), f.at(0), resolve(f.at(1)), f.at(2).toInt(), f.at(3).toLongLong());
            names.append(f.at(0));
        }
        tasksXml += QStringLiteral("</DownloadTasks>\n");
        QString packagesXml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DownloadedApps>\n");
        for (const QString &row : packageRows) {
            const QStringList f = row.split(QLatin1Char('|'));
            packagesXml += packageXml(f.at(0), resolve(f.at(1)));
            names.append(f.at(0));
        }
        packagesXml += QStringLiteral("</DownloadedApps>\n");
        writeLists(tasksXml, packagesXml);
        const QMap<QString, QByteArray> before = snapshot(m_outside);

        QVERIFY(m_program.openWindow());
        waitForPostedEvents();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 30000);
        // Asked for again from the store: "re-download?" is answered yes.
        for (const QString &name : std::as_const(names))
            clickDownload(name);
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 30000);
        for (int row = 0; row < tasks()->rowCount(); ++row)
            manager()->continueTask(row);
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 30000);
        downloaded()->selectAll(true);
        downloaded()->deleteSelected();
        while (tasks()->rowCount() > 0) {
            const QString uuid = tasks()->getUuid(0);
            tasks()->removeTask(0);
            manager()->removeTask(uuid);
        }
        QTRY_COMPARE(manager()->tasksModel()->rowCount(), 0);
        m_program.close();

        // Every file of the user's folder as it was, byte for byte.
        const QMap<QString, QByteArray> after = snapshot(m_outside);
        QCOMPARE(after.keys(), before.keys());
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key() + QStringLiteral(" changed")));

        // Refused at start-up, said once, the list kept aside as it was written.
        const QStringList told = refusalBoxes();
        QCOMPARE(told.size(), 1);
        for (const QString &file : refused)
            QVERIFY2(told.first().contains(resolve(file)), qPrintable(told.first()));
        if (taskRows.isEmpty())
            QCOMPARE(keptAside(QStringLiteral("DownloadedAppInfos.xml")), packagesXml.toUtf8());
        else
            QCOMPARE(keptAside(QStringLiteral("DownloadTasks.xml")), tasksXml.toUtf8());
    }

    // Two saved tasks of two packages name one working file, as an earlier version left it. The
    // first to claim it keeps it and finishes its own package whole; the second is refused, as
    // said at start-up.
    void oneWorkingFileTwoTasks()
    {
        StoreCatalog *catalog = m_program.catalog();
        const QString game = QStringLiteral("1001");
        const QByteArray bytes = catalog->packageBytes(game);
        const auto storeUrl = [this, catalog](const QString &id) {
            return m_program.server()
                ->url(QStringLiteral("/packages/")
                      + QString::fromLatin1(QUrl::toPercentEncoding(catalog->app(id)->fileName))
                      + QStringLiteral("?rate=20000&interval=20"))
                .toString();
        };
        const QString path = inFolder(QStringLiteral("game.ipa.tmp"));
        writeAll(path, bytes.left(4096));
        const QString tasksXml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DownloadTasks>\n")
            + taskXml(storeUrl(game), QStringLiteral("game"), path, 3, 4096, bytes.size())
            + taskXml(storeUrl(QStringLiteral("1002")), QStringLiteral("other"), path, 3, 4096,
                      catalog->packageBytes(QStringLiteral("1002")).size())
            + QStringLiteral("</DownloadTasks>\n");
        writeLists(tasksXml, QStringLiteral("<?xml version=\"1.0\"?><DownloadedApps/>"));
        const QMap<QString, QByteArray> before = snapshot(m_outside);

        QVERIFY(m_program.openWindow());
        waitForPostedEvents();
        QTRY_VERIFY_WITH_TIMEOUT(downloaded()->contains(QStringLiteral("com.example.game"), QStringLiteral("1.0")),
                                 30000);
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 30000);
        const QString package = inFolder(catalog->app(game)->fileName);
        QVERIFY2(readAll(package) == bytes, "the package is not its own bytes whole");
        QTRY_COMPARE(tasks()->rowCount(), 0); // the finished task leaves; the refused one never came
        QVERIFY(!QFileInfo::exists(path));
        m_program.close();

        QCOMPARE(snapshot(m_outside), before);
        const QStringList told = refusalBoxes();
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(path), qPrintable(told.first()));
        QCOMPARE(keptAside(QStringLiteral("DownloadTasks.xml")), tasksXml.toUtf8());
    }
};

QTEST_MAIN(TestSavedLists)
#include "tst_savedlists.moc"
