// The program deletes, resumes and renames only the files it wrote. The saved lists and the
// record of download folders are outside input: whatever they name, a user's file stays as it
// is, also when the download folder is the home folder; what is refused is said. The files the
// program made itself stay its own to delete.
#include "downloadfolders.h"
#include "ipabuilder.h"
#include "managerfixture.h"
#include "recordingpresenter.h"
#include "serviceslot.h"
#include "writtenfiles.h"

#include <QDirIterator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A user's package: a real zip, as a package is.
QByteArray zipBytes(const QByteArray &content)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("z.ipa"));
    IpaBuilder().add("Payload/A.app/Info.plist", content).add("Payload/A.app/A", content.repeated(40)).write(path);
    return readAll(path);
}

QString packageRow(const QString &name, const QString &path, qint64 size)
{
    return QStringLiteral("<DownloadedApp><Name>%1</Name><Icon/><Size>%2</Size><Version>1.0</Version><Category/>"
                          "<Status>100</Status><FilePath>%3</FilePath><Identifier>com.example.%1</Identifier>"
                          "</DownloadedApp>")
        .arg(name)
        .arg(size)
        .arg(path.toHtmlEscaped());
}

QString taskRow(const QUrl &url, const QString &name, const QString &path, qint64 size, qint64 downloaded)
{
    return QStringLiteral("<DownloadTask><Uuid>{%1}</Uuid><Url>%2</Url><Name>%3</Name>"
                          "<Identifier>com.example.%3</Identifier><Size>%4</Size><Icon/><Category/>"
                          "<Version>1.0</Version><Progress>0</Progress><Status>3</Status><FilePath>%5</FilePath>"
                          "<Downloader><Index>0</Index><Start>0</Start><End>%4</End><Downloaded>%6</Downloaded>"
                          "</Downloader></DownloadTask>")
        .arg(QUuid::createUuid().toString(QUuid::WithoutBraces), url.toString().toHtmlEscaped(), name)
        .arg(size)
        .arg(path.toHtmlEscaped())
        .arg(downloaded);
}

QByteArray list(const QString &root, const QStringList &rows)
{
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<%1>\n").arg(root)
            + rows.join(QLatin1Char('\n')) + QStringLiteral("\n</%1>\n").arg(root))
        .toUtf8();
}

// Every regular file below a folder (links as their target), with its bytes.
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        files.insert(path, info.isSymLink() ? "-> " + info.symLinkTarget().toUtf8() : readAll(path));
    }
    return files;
}

// What changed between two snapshots, file by file; empty when nothing did.
QString changes(const QMap<QString, QByteArray> &before, const QMap<QString, QByteArray> &after)
{
    QStringList changed;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!after.contains(it.key()))
            changed.append(it.key() + QStringLiteral(" deleted"));
        else if (after.value(it.key()) != it.value())
            changed.append(it.key() + QStringLiteral(" changed"));
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key()))
            changed.append(it.key() + QStringLiteral(" made"));
    }
    return changed.join(QStringLiteral("; "));
}

void runPostedEvents()
{
    bool reached = false;
    QTimer::singleShot(0, [&reached] { reached = true; });
    QTRY_VERIFY(reached);
}

} // namespace

class TestOwnFiles : public QObject
{
    Q_OBJECT

    ManagerFixture *fx = nullptr;
    QString m_home;
    // A user's files in the home folder: a package, a partial download, plain files, and
    // files named as the program names its working files.
    QByteArray m_package;
    QByteArray m_partial;

    DownloadManager *manager() const { return ServiceSlot<DownloadManager>::make(); }
    DownloadTasksListModel *tasks() const { return manager()->tasksModel(); }
    DownloadedAppModel *downloaded() const { return ServiceSlot<DownloadedAppModel>::make(); }
    QString home(const QString &name) const { return QDir(m_home).filePath(name); }
    static QString dataFile(const QString &name)
    {
        return QDir(ServiceSlot<Settings>::make()->dataFolder()).filePath(name);
    }

    // The start-up's loads, in the program's order.
    void start()
    {
        tasks()->load();
        downloaded()->load();
        runPostedEvents();
    }
    void restart()
    {
        ManagerFixture::release();
        ManagerFixture::make();
        start();
    }
    // What a user does with every row: deletes the downloaded ones, continues and then removes
    // the tasks.
    void useEveryRow()
    {
        downloaded()->selectAll(true);
        downloaded()->deleteSelected();
        for (int row = 0; row < tasks()->rowCount(); ++row)
            manager()->continueTask(row);
        QTRY_VERIFY_WITH_TIMEOUT(manager()->downloadingTaskCount() == 0, 20000);
        while (tasks()->rowCount() > 0) {
            const QString uuid = tasks()->getUuid(0);
            tasks()->removeTask(0);
            manager()->removeTask(uuid);
        }
        runPostedEvents();
        QVERIFY(drainDownloadWorker());
    }
    // The boxes that told of refused rows, joined.
    static QString refusals(const RecordingPresenter &presenter)
    {
        QStringList told;
        for (const RecordingPresenter::Box &box : presenter.boxes) {
            if (box.content.contains(QStringLiteral("未载入")))
                told.append(box.content);
        }
        return told.join(QLatin1Char('\n'));
    }

private slots:
    void init()
    {
        fx = new ManagerFixture;
        QFile::remove(DownloadFolders::fileName());
        m_home = QDir(QDir::homePath()).canonicalPath();
        m_package = zipBytes("a user's app");
        m_partial = zipBytes("a user's half app").left(1500);
        QVERIFY(writeFile(home(QStringLiteral("backup.ipa")), m_package));
        QVERIFY(writeFile(home(QStringLiteral("notes.ipa.tmp")), m_partial));
        QVERIFY(writeFile(home(QStringLiteral("keys.txt")), "a user's keys"));
        QVERIFY(writeFile(home(QStringLiteral("old.ipa.tmp")), m_partial));
        QVERIFY(writeFile(home(QStringLiteral("Varnel.tmp")), "a user's notes"));
    }
    void cleanup()
    {
        delete fx;
        fx = nullptr;
        QFile::remove(DownloadFolders::fileName());
        for (const QString &name : QDir(m_home).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(home(name));
    }

    // DownloadFolders.xml names the home folder, written straight, through "..", through a
    // link, or names the root. Its folders count only as the program records them: the rows
    // naming files there are refused and said, and nothing there changes.
    void folderRecordIsOutsideInput_data()
    {
        QTest::addColumn<QString>("entry"); // the folder as the record names it
        QTest::addColumn<QString>("folder"); // where the rows' files are
        QTest::newRow("home") << QStringLiteral("@") << QStringLiteral("@");
        QTest::newRow("home through ..") << QStringLiteral("@/Downloads/x/../..") << QStringLiteral("@");
        QTest::newRow("home through a link") << QStringLiteral("link") << QStringLiteral("link");
        QTest::newRow("root") << QStringLiteral("/") << QStringLiteral("/");
    }
    void folderRecordIsOutsideInput()
    {
        QFETCH(QString, entry);
        QFETCH(QString, folder);
        QVERIFY(QDir().mkpath(home(QStringLiteral("Downloads/x"))));
        const QString link = fx->dir.filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(m_home, link));
        const auto place = [&](QString text) {
            if (text == QLatin1String("link"))
                return link;
            return text.replace(QLatin1Char('@'), m_home);
        };
        const QString inFolder = place(folder);
        // In the root, files that are not there: a row naming one is refused all the same.
        const QString canary = QStringLiteral("quillon-canary-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString package = QDir(inFolder).filePath(folder == QLatin1String("/") ? canary + QStringLiteral(".ipa")
                                                                                     : QStringLiteral("backup.ipa"));
        const QString partial = QDir(inFolder).filePath(
            folder == QLatin1String("/") ? canary + QStringLiteral(".ipa.tmp") : QStringLiteral("notes.ipa.tmp"));
        QVERIFY(writeFile(DownloadFolders::fileName(),
                          list(QStringLiteral("DownloadFolders"),
                               {QStringLiteral("<Folder>%1</Folder>").arg(place(entry).toHtmlEscaped())})));
        QVERIFY(writeFile(
            DownloadedAppModel::fileName(),
            list(QStringLiteral("DownloadedApps"), {packageRow(QStringLiteral("backup"), package, m_package.size())})));
        QVERIFY(writeFile(DownloadTasksListModel::fileName(),
                          list(QStringLiteral("DownloadTasks"),
                               {taskRow(fx->url(QStringLiteral("notes"), {}, m_package.size()), QStringLiteral("notes"),
                                        partial, m_package.size(), m_partial.size())})));
        const QMap<QString, QByteArray> before = snapshot(m_home);

        RecordingPresenter presenter;
        start();
        const int rows = downloaded()->rowCount() + tasks()->rowCount();
        useEveryRow();

        const QString changed = changes(before, snapshot(m_home));
        QVERIFY2(changed.isEmpty(), qPrintable(changed));
        QCOMPARE(rows, 0);
        QVERIFY(!QFileInfo::exists(QDir(QStringLiteral("/")).filePath(canary + QStringLiteral(".ipa"))));
        QVERIFY(!QFileInfo::exists(QDir(QStringLiteral("/")).filePath(canary + QStringLiteral(".ipa.tmp"))));
        const QString told = refusals(presenter);
        QVERIFY2(told.contains(package) && told.contains(partial), qPrintable(told));
        // The record holds no such folder any more.
        QVERIFY(!DownloadFolders::recordedFolders().contains(m_home));
        QVERIFY(!DownloadFolders::recordedFolders().contains(QStringLiteral("/")));
    }

    // The download folder is the home folder (a legitimate choice). After a start, hand-edited
    // lists name a user's files there: a text file, a package of the stated size, a partial
    // download; other files there are named as the program names its working files. Only the
    // program's own package is deleted; the rest stays, and the refused rows are said.
    void homeAsDownloadFolder()
    {
        ServiceSlot<Settings>::make()->setIpaSavingPath(m_home);
        start();
        // The program's own download into the home folder.
        const QUuid uuid = manager()->addTask(fx->url(QStringLiteral("mine")), QStringLiteral("mine"), {}, {},
                                              QStringLiteral("1.0"), {}, QStringLiteral("com.example.mine"), false);
        QSignalSpy finished(manager()->task(uuid), &DownloadTask::finished);
        manager()->startTask(uuid);
        QVERIFY(finished.wait(15000));
        QVERIFY(finished.first().at(1).toBool());
        QTRY_COMPARE(downloaded()->rowCount(), 1);
        const QString mine = home(QStringLiteral("mine.ipa"));
        QCOMPARE(downloaded()->appAt(0)->filePath(), mine);
        QVERIFY(downloaded()->save());
        QVERIFY(tasks()->save());
        ManagerFixture::release();

        // The hand edit: rows appended to the lists as the program wrote them.
        QByteArray packages = readAll(DownloadedAppModel::fileName());
        packages.replace("</DownloadedApps>",
                         (packageRow(QStringLiteral("keys"), home(QStringLiteral("keys.txt")), 13)
                          + packageRow(QStringLiteral("backup"), home(QStringLiteral("backup.ipa")), m_package.size())
                          + QStringLiteral("</DownloadedApps>"))
                             .toUtf8());
        QVERIFY(writeFile(DownloadedAppModel::fileName(), packages));
        QVERIFY(writeFile(DownloadTasksListModel::fileName(),
                          list(QStringLiteral("DownloadTasks"),
                               {taskRow(fx->url(QStringLiteral("notes"), {}, m_package.size()), QStringLiteral("notes"),
                                        home(QStringLiteral("notes.ipa.tmp")), m_package.size(), m_partial.size())})));
        QMap<QString, QByteArray> before = snapshot(m_home);
        before.remove(mine);

        RecordingPresenter presenter;
        ManagerFixture::make();
        start();
        const int rows = downloaded()->rowCount();
        const int taskRows = tasks()->rowCount();
        useEveryRow();
        const QString changed = changes(before, snapshot(m_home));
        QVERIFY2(changed.isEmpty(), qPrintable(changed));
        QVERIFY(!QFileInfo::exists(mine));
        QCOMPARE(rows, 1);
        QCOMPARE(taskRows, 0);
        const QString told = refusals(presenter);
        for (const QString &name :
             {QStringLiteral("keys.txt"), QStringLiteral("backup.ipa"), QStringLiteral("notes.ipa.tmp")})
            QVERIFY2(told.contains(home(name)), qPrintable(told));
    }

    // The first start of a version that records what it writes: the files the lists name are
    // taken in only when they look like what the program makes (a package of the row's size
    // that begins as a package does, a partial download no longer than its package); a user's
    // other files stay as they are, and their rows are refused and said.
    void firstStartTakesInWhatLooksMade()
    {
        ServiceSlot<Settings>::make()->setIpaSavingPath(m_home);
        const QByteArray earlier = zipBytes("an earlier download");
        QVERIFY(writeFile(home(QStringLiteral("earlier.ipa")), earlier));
        QVERIFY(
            writeFile(DownloadedAppModel::fileName(),
                      list(QStringLiteral("DownloadedApps"),
                           {packageRow(QStringLiteral("earlier"), home(QStringLiteral("earlier.ipa")), earlier.size()),
                            packageRow(QStringLiteral("keys"), home(QStringLiteral("keys.txt")), 13),
                            packageRow(QStringLiteral("backup"), home(QStringLiteral("backup.ipa")), 1000)})));
        QMap<QString, QByteArray> before = snapshot(m_home);
        before.remove(home(QStringLiteral("earlier.ipa")));

        RecordingPresenter presenter;
        start();
        QStringList rows;
        for (int row = 0; row < downloaded()->rowCount(); ++row)
            rows.append(downloaded()->appAt(row)->filePath());
        useEveryRow();
        QString changed = changes(before, snapshot(m_home));
        QVERIFY2(changed.isEmpty(), qPrintable(changed));
        QVERIFY(!QFileInfo::exists(home(QStringLiteral("earlier.ipa"))));
        QCOMPARE(rows, QStringList{home(QStringLiteral("earlier.ipa"))});
        const QString told = refusals(presenter);
        QVERIFY2(told.contains(home(QStringLiteral("keys.txt"))) && told.contains(home(QStringLiteral("backup.ipa"))),
                 qPrintable(told));

        // Taken in once: the next start takes nothing more in.
        QVERIFY(writeFile(
            DownloadedAppModel::fileName(),
            list(QStringLiteral("DownloadedApps"),
                 {packageRow(QStringLiteral("backup"), home(QStringLiteral("backup.ipa")), m_package.size())})));
        restart();
        const int later = downloaded()->rowCount();
        useEveryRow();
        changed = changes(before, snapshot(m_home));
        QVERIFY2(changed.isEmpty(), qPrintable(changed));
        QCOMPARE(later, 0);
    }

    // A folder name with a character XML cannot carry as it is: what the program downloaded
    // there is listed by its exact path after a restart, and stays its own to delete; the
    // folder of that name without the character is another folder, none of whose files is the
    // program's.
    void oddFolderNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("control character") << QStringLiteral("dl\x01x");
        QTest::newRow("carriage return") << QStringLiteral("dl\rx");
    }
    void oddFolderNames()
    {
        QFETCH(QString, name);
        const QString folder = QDir(QDir(fx->dir.path()).canonicalPath()).filePath(name);
        const QString other = QDir(fx->dir.path()).canonicalPath() + QStringLiteral("/dlx");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QDir().mkpath(other));
        QVERIFY(writeFile(QDir(other).filePath(QStringLiteral("report.pdf")), "a user's report"));
        ServiceSlot<Settings>::make()->setIpaSavingPath(folder);
        start();
        const QUuid uuid = manager()->addTask(fx->url(QStringLiteral("odd")), QStringLiteral("odd"), {}, {},
                                              QStringLiteral("1.0"), {}, QStringLiteral("com.example.odd"), false);
        QSignalSpy finished(manager()->task(uuid), &DownloadTask::finished);
        manager()->startTask(uuid);
        QVERIFY(finished.wait(15000));
        QTRY_COMPARE(downloaded()->rowCount(), 1);
        QVERIFY(downloaded()->save());
        QVERIFY(tasks()->save());

        // Another folder of the same name as the program's, less the character, in the lists.
        ManagerFixture::release();
        QByteArray packages = readAll(DownloadedAppModel::fileName());
        packages.replace("</DownloadedApps>",
                         (packageRow(QStringLiteral("report"), QDir(other).filePath(QStringLiteral("report.pdf")), 15)
                          + QStringLiteral("</DownloadedApps>"))
                             .toUtf8());
        QVERIFY(writeFile(DownloadedAppModel::fileName(), packages));
        RecordingPresenter presenter;
        ManagerFixture::make();
        start();
        QCOMPARE(downloaded()->rowCount(), 1);
        const QString package = QDir(folder).filePath(QStringLiteral("odd.ipa"));
        QCOMPARE(downloaded()->appAt(0)->filePath(), package);
        QCOMPARE(readAll(package), PackageBytes::bytes(4096, 7));
        QVERIFY(DownloadFolders::recordedFolders().contains(folder));
        QVERIFY(!DownloadFolders::recordedFolders().contains(other));
        QVERIFY(refusals(presenter).contains(QStringLiteral("report.pdf")));
        useEveryRow();
        QVERIFY(!QFileInfo::exists(package));
        QCOMPARE(readAll(QDir(other).filePath(QStringLiteral("report.pdf"))), QByteArray("a user's report"));
    }

    // A record of written files that cannot be read whole is no first start: what it still
    // tells stays the program's, it is kept aside and said, and nothing the lists name is taken
    // in, however much it looks like a package.
    void damagedRecordTakesNothingIn_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("cut short") << QStringLiteral("cut");
        QTest::newRow("an entry unreadable") << QStringLiteral("entry");
    }
    void damagedRecordTakesNothingIn()
    {
        QFETCH(QString, damage);
        start();
        const QUuid uuid = manager()->addTask(fx->url(QStringLiteral("mine")), QStringLiteral("mine"), {}, {},
                                              QStringLiteral("1.0"), {}, QStringLiteral("com.example.mine"), false);
        QSignalSpy finished(manager()->task(uuid), &DownloadTask::finished);
        manager()->startTask(uuid);
        QVERIFY(finished.wait(15000));
        QTRY_COMPARE(downloaded()->rowCount(), 1);
        const QString mine = fx->folderPath(QStringLiteral("mine.ipa"));
        QVERIFY(downloaded()->save());
        ManagerFixture::release();

        QByteArray record = readAll(WrittenFiles::fileName());
        QVERIFY(record.contains("mine.ipa"));
        if (damage == QLatin1String("cut"))
            record.truncate(record.lastIndexOf("</WrittenFiles>"));
        else
            record.replace("<WrittenFiles>",
                           "<WrittenFiles><File><Path>/a.ipa</Path><Kind>package</Kind>"
                           "<Inode>not a number</Inode></File>");
        QVERIFY(writeFile(WrittenFiles::fileName(), record));
        // A user's package in the download folder, named with its exact size.
        QVERIFY(writeFile(fx->folderPath(QStringLiteral("backup.ipa")), m_package));
        QByteArray packages = readAll(DownloadedAppModel::fileName());
        packages.replace(
            "</DownloadedApps>",
            (packageRow(QStringLiteral("backup"), fx->folderPath(QStringLiteral("backup.ipa")), m_package.size())
             + QStringLiteral("</DownloadedApps>"))
                .toUtf8());
        QVERIFY(writeFile(DownloadedAppModel::fileName(), packages));

        RecordingPresenter presenter;
        ManagerFixture::make();
        start();
        const int rows = downloaded()->rowCount();
        useEveryRow();
        QCOMPARE(readAll(fx->folderPath(QStringLiteral("backup.ipa"))), m_package);
        QVERIFY(!QFileInfo::exists(mine));
        QCOMPARE(rows, 1);
        QCOMPARE(keptAside(WrittenFiles::fileName()).size(), 1);
        bool told = false;
        for (const RecordingPresenter::Box &box : std::as_const(presenter.boxes))
            told = told || box.content.contains(QStringLiteral("已下载文件的记录已损坏"));
        QVERIFY(told);
        QVERIFY(refusals(presenter).contains(fx->folderPath(QStringLiteral("backup.ipa"))));
    }
};

QTEST_GUILESS_MAIN(TestOwnFiles)
#include "tst_ownfiles.moc"
