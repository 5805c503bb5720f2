/*
 * Drives DownloadTask through whole downloads against a local HTTP server and checks the requests
 * sent, the files left on disk and the slots the host counts. A test builds a task from a URL
 * whose query tells the server how to misbehave, admits it through the host, and waits on signals
 * or polls the status while the event loop runs. The task asks for the size with HEAD, then
 * fetches with ranged GETs into a ".tmp" file that is renamed when complete. Server, folder and
 * host are shared by the helpers and rebuilt around every test function and data row, so the
 * helpers work only between init() and cleanup().
 */
#include "downloader.h"
#include "downloadtask.h"
#include "localstoreserver.h"
#include "packagebytes.h"
#include "recordingpresenter.h"
#include "serviceslot.h"
#include "settings.h"
#include "sizerequest.h"
#include "storecatalog.h"
#include "storetestsupport.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QtTest>

class TestDownloadTask : public QObject
{
    Q_OBJECT

    LocalStoreServer *server = nullptr;
    // Root of everything a test puts on disk. The download folder is a subfolder of it, which
    // leaves room beside that folder for blockers and link targets that must not show up in
    // folderEntries().
    QTemporaryDir *dir = nullptr;
    // Stands in for the download manager. Its count is the number of slots in use, countChanges
    // how often that number was set, and restarts how often a continued task had to begin again;
    // tests compare these to see who gave a slot back.
    TestDownloadHost *host = nullptr;

    // The defaults describe one ordinary package of PackageSize bytes. The options become part of
    // the address, so a task that is continued or loaded from XML meets the same server behaviour
    // again.
    QUrl packageUrl(const QString &path = QStringLiteral("/file/app.ipa"), const QString &options = QString(),
                    qint64 size = PackageSize) const
    {
        return packageAddress(server, path, options, size);
    }
    // The task is parented to the test object, which is how cleanup() finds it; a test that ends
    // early through a failed check still leaks nothing. The host must be set before the task is
    // admitted.
    DownloadTask *newTask(const QUrl &url)
    {
        auto *task = new DownloadTask(url, this);
        task->setHost(host);
        return task;
    }
    // Reads the host's folder at the time of the call, so a test that moves the folder must do so
    // before it builds a path.
    QString folderPath(const QString &name) const { return QDir(host->folder).filePath(name); }
    // Hidden entries are listed too, so a stray dot file fails a comparison just as a left-over
    // ".tmp" does. Sorting by name lets the result be compared with a fixed list.
    QStringList folderEntries() const
    {
        return QDir(host->folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }
    // Runs a task to its end through the host, as the manager admits it.
    bool runToEnd(DownloadTask *task, bool *isDone = nullptr)
    {
        // The spy is set up before the task starts, but wait() reacts only to a signal emitted
        // after wait() is entered. A task that finished inside admit() would therefore run into
        // the 15 seconds and be reported as a failure.
        QSignalSpy finished(task, &DownloadTask::finished);
        host->admit(task);
        if (!finished.wait(15000))
            return false;
        // Argument 0 of finished is the task and argument 1 its success. Callers start their flag
        // at the opposite of what they expect, so a value that was not written cannot pass for the
        // right one.
        if (isDone)
            *isDone = finished.first().at(1).toBool();
        // A second finish recorded by now makes the run a failure, because a repeated report could
        // give the same slot back twice.
        return finished.size() == 1;
    }
    // The distinct values of one header over the requests of a method. (Qt may send a request
    // again on a fresh connection, so tests look at what was asked, not how often.)
    QSet<QByteArray> asked(const QByteArray &method, const QByteArray &header) const
    {
        QSet<QByteArray> out;
        for (const StoreRequest &r : server->requests(method))
            out.insert(r.header(header));
        return out;
    }
    // Whether a size request came after the first GET (a fresh start).
    bool headAfterFirstGet() const
    {
        // HEADs before the first GET do not count, so redirects followed or a size request sent
        // again during the first start leave the answer false.
        bool seenGet = false;
        for (const StoreRequest &r : server->requests()) {
            seenGet = seenGet || r.method == "GET";
            if (seenGet && r.method == "HEAD")
                return true;
        }
        return false;
    }
    // Not a passive read: saving a running task pauses it first, so its status and written count
    // afterwards are those of a paused task.
    QString saved(DownloadTask *task)
    {
        QByteArray xml;
        QXmlStreamWriter writer(&xml);
        writer.setAutoFormatting(true);
        task->saveToXml(writer);
        return QString::fromUtf8(xml);
    }
    DownloadTask *loaded(const QString &xml)
    {
        QXmlStreamReader reader(xml);
        // loadFromXml() is entered with the reader already standing on the task's own element.
        // Text without any element gives null, which callers check before they use the task.
        if (!reader.readNextStartElement())
            return nullptr;
        auto *task = new DownloadTask(this);
        task->setHost(host);
        task->loadFromXml(reader);
        return task;
    }

private slots:
    void init()
    {
        // Qt Test calls init() before each test function and again for each data row, so services,
        // server and folder start fresh and no row sees the files or request log of an earlier
        // one.
        ServiceSlot<Settings>::make();
        server = new LocalStoreServer;
        QVERIFY(server->listen());
        dir = new QTemporaryDir;
        host = new TestDownloadHost(dir->filePath(QStringLiteral("VUrodereza")));
        QVERIFY(QDir().mkpath(host->folder));
        // The timeout is static and outlives a test. Setting it here undoes the 300 ms that
        // sizeRequestTimesOut() leaves behind.
        DownloadTask::setSizeRequestTimeout(30000);
        ServiceSlot<DownloadWorker>::make();
    }
    void cleanup()
    {
        // Tasks go first because they hold plain pointers to the host and may still be
        // transferring from the server. Only direct children are taken: a deeper one is deleted
        // with its parent, and listing it as well would delete it twice.
        qDeleteAll(findChildren<DownloadTask *>(QString(), Qt::FindDirectChildrenOnly));
        DownloadWorker::releaseInstance();
        delete host;
        delete dir;
        delete server;
    }

    void downloadsIntoNamedFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::newRow("decoded name") << QStringLiteral("/file/My%20Game.ipa") << QStringLiteral("My Game.ipa");
        // An address that ends in a slash has no file name to offer, so the fixed fallback name is
        // used.
        QTest::newRow("trailing slash") << QStringLiteral("/file/") << QStringLiteral("Varnel");
    }
    void downloadsIntoNamedFile()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QVERIFY(writeFile(folderPath(name), "an older package of the same app"));
        // The note and the entry in ownPackages together mark the old file as an earlier package
        // of this same app, which is what allows the download to replace it. In finalNameTaken()
        // the existing file has neither, and the package moves to another name.
        QVERIFY(WrittenFiles::noteFound(folderPath(name), WrittenFiles::Kind::Package)); // downloaded before
        host->ownPackages.insert(folderPath(name));
        DownloadTask *task = newTask(packageUrl(path));
        QSignalSpy finished(task, &DownloadTask::finished);
        bool tmpWhileFetching = false;
        // Looks at the folder when a GET is reported, to show that the working file exists under
        // its ".tmp" name before the package has arrived. The task is the context object, so the
        // connection ends with it.
        connect(server, &LocalStoreServer::requestReceived, task, [&](const StoreRequest &request) {
            if (request.method == "GET")
                tmpWhileFetching = QFileInfo::exists(folderPath(name + QStringLiteral(".tmp")));
        });
        host->admit(task);
        QVERIFY(finished.wait(15000));
        QVERIFY(tmpWhileFetching);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().at(1).toBool(), true);
        QCOMPARE(task->status(), int(DownloadTask::Done));
        QCOMPARE(task->size(), PackageSize);
        QCOMPARE(task->filePath(), folderPath(name));
        QCOMPARE(folderEntries(), QStringList{name}); // replaced, no ".tmp" left
        QCOMPARE(readAll(folderPath(name)), source());
        QCOMPARE(host->count, 1); // a success gives the slot back in the manager, not here
        QVERIFY(!task->isTimerActive());

        // "identity" keeps the reply uncompressed; with a compressed one, Content-Length would be
        // the size of the encoded data and not of the package.
        QCOMPARE(asked("HEAD", "accept-encoding"), QSet<QByteArray>{"identity"});
        QCOMPARE(asked("GET", "range"), QSet<QByteArray>{"Bytes=0-1048576"});
        QVERIFY(!headAfterFirstGet());
    }

    // A package of the store's catalog, named by a link reply with an encoded Chinese name.
    void downloadsStorePackage()
    {
        auto *catalog = new StoreCatalog(server);
        const StoreApp *app = catalog->app(QStringLiteral("1004"));
        QVERIFY(app);
        // The file name is percent-encoded into the path, so the task has to decode the UTF-8
        // again to arrive at the Chinese name on disk.
        const QUrl url =
            server->url(QStringLiteral("/packages/") + QString::fromLatin1(QUrl::toPercentEncoding(app->fileName)));
        DownloadTask *task = newTask(url);
        bool isDone = false;
        QVERIFY(runToEnd(task, &isDone));
        QVERIFY(isDone);
        QCOMPARE(QFileInfo(task->filePath()).fileName(), QStringLiteral("示例游戏4.ipa"));
        QCOMPARE(readAll(task->filePath()), catalog->packageBytes(app->id));
    }

    void followsRedirects()
    {
        DownloadTask *task = newTask(packageUrl(QStringLiteral("/file/app.ipa"), QStringLiteral("redirect=2")));
        bool isDone = false;
        QVERIFY(runToEnd(task, &isDone));
        QVERIFY(isDone);
        // Two redirects mean at least three HEADs: two that are answered with a new address and
        // one that gives the size. The check is a lower bound because a request may be repeated on
        // a new connection.
        QVERIFY(server->requests("HEAD").size() >= 3);
        QCOMPARE(asked("GET", "range"), QSet<QByteArray>{"Bytes=0-1048576"});
        QCOMPARE(readAll(folderPath(QStringLiteral("app.ipa"))), source());
    }

    void createsMissingFolder()
    {
        // Neither "a" nor "b" exists, so the task has to create the whole chain of folders and not
        // just the last one.
        host->folder = dir->filePath(QStringLiteral("a/b/VUrodereza"));
        DownloadTask *task = newTask(packageUrl());
        bool isDone = false;
        QVERIFY(runToEnd(task, &isDone));
        QVERIFY(isDone);
        QCOMPARE(readAll(folderPath(QStringLiteral("app.ipa"))), source());
    }

    void folderOrFileCannotBeMade_data()
    {
        QTest::addColumn<bool>("folderBlocked");
        QTest::addColumn<QString>("message");
        QTest::newRow("folder") << true << QStringLiteral("创建文件保存目录失败。\n请确认文件保存目录为有效路径。");
        QTest::newRow("file") << false << QStringLiteral("创建文件失败。\n请重新下载该应用。");
    }
    void folderOrFileCannotBeMade()
    {
        QFETCH(bool, folderBlocked);
        QFETCH(QString, message);
        // Must exist before the task runs, because it collects the message boxes that the failure
        // raises.
        RecordingPresenter presenter;
        if (folderBlocked) {
            // A plain file where the folder should be.
            QVERIFY(writeFile(dir->filePath(QStringLiteral("blocked")), "x"));
            // "blocked" is a file, so no folder can be made below it.
            host->folder = dir->filePath(QStringLiteral("blocked/VUrodereza"));
        } else {
            // A folder that exists but takes no new file, even from root.
            host->folder = QStringLiteral("/proc/self/fdinfo");
        }
        DownloadTask *task = newTask(packageUrl());
        bool isDone = true;
        QVERIFY(runToEnd(task, &isDone));
        QVERIFY(!isDone);
        QCOMPARE(task->status(), int(DownloadTask::Abort));
        // Admitting took one slot and the failed start gave it back. A successful download leaves
        // the count at 1 until the manager lowers it.
        QCOMPARE(host->count, 0);
        QCOMPARE(presenter.boxes.size(), 1);
        QCOMPARE(presenter.boxes.first().title, QStringLiteral("下载"));
        QCOMPARE(presenter.boxes.first().content, message);
        QCOMPARE(presenter.boxes.first().style, 0);
        // A failed start leaves no path behind, and no GET has been sent: the folder and the file
        // are made before any package data is asked for.
        QVERIFY(task->filePath().isEmpty());
        QVERIFY(server->requests("GET").isEmpty());
    }

    // The size comes only from a 2xx answer with a Content-Length; anything else ends the start.
    void noSize_data()
    {
        QTest::addColumn<QString>("options");
        QTest::newRow("no Content-Length") << QStringLiteral("nolength=1");
        QTest::newRow("HEAD 404 with an error page's length") << QStringLiteral("headstatus=404");
        QTest::newRow("HEAD 405") << QStringLiteral("headstatus=405");
        QTest::newRow("empty package") << QString();
        QTest::newRow("too many redirects") << QStringLiteral("redirect=11");
    }
    void noSize()
    {
        QFETCH(QString, options);
        // The row without options is the empty package. Another row with empty options would
        // silently ask for zero bytes too, so a new case needs an option of its own.
        const qint64 size = options.isEmpty() ? 0 : PackageSize;
        DownloadTask *task = newTask(packageUrl(QStringLiteral("/file/app.ipa"), options, size));
        QSignalSpy errors(task, &DownloadTask::error);
        bool isDone = true;
        QVERIFY(runToEnd(task, &isDone));
        QVERIFY(!isDone);
        QCOMPARE(task->status(), int(DownloadTask::Abort));
        QCOMPARE(errors.size(), 1);
        // All these causes end in one and the same error text, so the text does not tell a missing
        // length from a bad status or a redirect chain that is too long.
        QCOMPARE(errors.first().first().toString(), QStringLiteral("can not get file size!"));
        QCOMPARE(host->count, 0);
        QCOMPARE(host->countChanges, 2); // admitted, then given back once
        QVERIFY(server->requests("GET").isEmpty());
        QVERIFY(folderEntries().isEmpty());
    }

    void sizeRequestTimesOut()
    {
        // Has to be shorter than the 15 seconds runToEnd() waits. With the 30000 ms set in init(),
        // the helper would give up before the task does.
        DownloadTask::setSizeRequestTimeout(300);
        DownloadTask *task = newTask(packageUrl(QStringLiteral("/file/app.ipa"), QStringLiteral("headhang=1")));
        bool isDone = true;
        QVERIFY(runToEnd(task, &isDone));
        QVERIFY(!isDone);
        QCOMPARE(task->status(), int(DownloadTask::Abort));
        QCOMPARE(host->count, 0);
    }

    void failedTransferDeletesFile_data()
    {
        QTest::addColumn<QString>("options");
        QTest::newRow("GET 404") << QStringLiteral("status=404");
        QTest::newRow("GET 416") << QStringLiteral("status=416");
        QTest::newRow("dropped") << QStringLiteral("drop=400000");
    }
    void failedTransferDeletesFile()
    {
        QFETCH(QString, options);
        DownloadTask *task = newTask(packageUrl(QStringLiteral("/file/app.ipa"), options));
        bool isDone = true;
        QVERIFY(runToEnd(task, &isDone));
        QVERIFY(!isDone);
        // A transfer that breaks off ends in Abort and its partial file is deleted, unlike a
        // pause, which keeps the file, or a failed rename, which keeps the complete bytes and ends
        // in Pause.
        QCOMPARE(task->status(), int(DownloadTask::Abort));
        QCOMPARE(host->count, 0);
        QVERIFY(task->filePath().isEmpty());
        QVERIFY(folderEntries().isEmpty());
    }

    // A pause or a stop while the size is asked for: the slot is given back once (by the
    // manager), no GET follows, the task does not report a second time.
    void interruptedSizeRequest_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::newRow("pause") << false;
        QTest::newRow("stop") << true;
    }
    void interruptedSizeRequest()
    {
        QFETCH(bool, stop);
        DownloadTask *task = newTask(packageUrl(QStringLiteral("/file/app.ipa"), QStringLiteral("headhold=h")));
        QSignalSpy finished(task, &DownloadTask::finished);
        QSignalSpy held(server, &LocalStoreServer::requestHeld);
        host->admit(task);
        // Returns once the server is holding the size request, so the interruption below falls
        // between the question and its answer. The task already counts as Downloading at this
        // point.
        QVERIFY(held.wait(10000));
        QCOMPARE(task->status(), int(DownloadTask::Downloading));
        if (stop) {
            // stop() does not give the slot back, so the test lowers the count as the manager
            // would. pauseTask() on the host covers both steps, which is why the other branch has
            // no such line.
            task->stop();
            host->setDownloadingTaskCount(host->count - 1);
        } else {
            host->pauseTask(task);
        }
        // The client has let go of the size request: no answer can reach the task any more.
        QTRY_COMPARE_WITH_TIMEOUT(server->openConnections(), 0, 10000);
        server->release(QStringLiteral("h"));
        QCOMPARE(task->status(), int(stop ? DownloadTask::Abort : DownloadTask::Pause));
        QCOMPARE(host->count, 0);
        // One change for admitting and one for giving back: the count went from 0 to 1 to 0. A
        // third would mean the task had returned the slot as well.
        QCOMPARE(host->countChanges, 2);
        // A stop reports the end at once, as unsuccessful; a pause is not an end and reports
        // nothing.
        QCOMPARE(finished.size(), stop ? 1 : 0);
        QVERIFY(server->requests("GET").isEmpty());
        QVERIFY(folderEntries().isEmpty());

        // Continued, it starts afresh and completes.
        QSignalSpy more(task, &DownloadTask::finished);
        // The address still carries headhold=h, so this second start can complete because "h" was
        // released above. Continuing before the release would leave the new size request waiting
        // as well.
        host->continueTask(task);
        QTRY_VERIFY_WITH_TIMEOUT(task->status() == DownloadTask::Done, 15000);
        QCOMPARE(readAll(folderPath(QStringLiteral("app.ipa"))), source());
    }

    void pausedTaskResumesFromWrittenOffset()
    {
        DownloadTask *task =
            newTask(packageUrl(QStringLiteral("/file/app.ipa"), QStringLiteral("rate=65536&interval=20")));
        QSignalSpy finished(task, &DownloadTask::finished);
        host->admit(task);
        // There are no ranges until the size is known, hence the check for empty before first().
        // Waiting for some written bytes makes sure the pause falls inside the transfer, which the
        // slowed-down reply leaves time for.
        QTRY_VERIFY_WITH_TIMEOUT(!task->ranges().isEmpty() && task->ranges().first()->downloaded() > 0, 10000);
        host->pauseTask(task);
        QCOMPARE(task->status(), int(DownloadTask::Pause));
        // Read after the pause, because data may still arrive until then. The resumed request has
        // to begin at exactly this count: 65536 bytes written would give "Bytes=65536-1048576".
        const qint64 written = task->ranges().first()->downloaded();
        QVERIFY(QFileInfo::exists(folderPath(QStringLiteral("app.ipa.tmp"))));
        QCOMPARE(finished.size(), 0);

        host->continueTask(task);
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.first().at(1).toBool(), true);
        const QByteArray resumed = "Bytes=" + QByteArray::number(written) + "-1048576";
        // Both starting offsets were asked for and nothing else. The check of the last request
        // then proves the order, which a set cannot show.
        QCOMPARE(asked("GET", "range"), (QSet<QByteArray>{"Bytes=0-1048576", resumed}));
        QCOMPARE(server->requests("GET").last().header("range"), resumed);
        QVERIFY(!headAfterFirstGet()); // a pause is resumed, not started afresh
        QCOMPARE(readAll(folderPath(QStringLiteral("app.ipa"))), source());
    }

    void stoppedTaskContinuesAfresh()
    {
        DownloadTask *task =
            newTask(packageUrl(QStringLiteral("/file/app.ipa"), QStringLiteral("rate=65536&interval=20")));
        QSignalSpy finished(task, &DownloadTask::finished);
        host->admit(task);
        QTRY_VERIFY_WITH_TIMEOUT(!task->ranges().isEmpty() && task->ranges().first()->downloaded() > 0, 10000);
        task->stop();
        host->setDownloadingTaskCount(host->count - 1);
        QCOMPARE(task->status(), int(DownloadTask::Abort));
        // The stop has already reported its end here, without a turn of the event loop. The
        // continued download is therefore followed by its status, not by a first finished signal.
        QCOMPARE(finished.size(), 1);
        QVERIFY(folderEntries().isEmpty()); // a stopped download's file is deleted

        host->continueTask(task);
        QTRY_VERIFY_WITH_TIMEOUT(task->status() == DownloadTask::Done, 30000);
        QCOMPARE(host->restarts, 1);
        QVERIFY(headAfterFirstGet()); // a new size request
        // Once the file is deleted, the earlier offset is worthless, so the new download has to
        // begin at 0 again.
        QCOMPARE(server->requests("GET").last().header("range"), QByteArray("Bytes=0-1048576"));
        QCOMPARE(readAll(folderPath(QStringLiteral("app.ipa"))), source());
    }

    // The package changes on the server (same length, new validators) between a pause and the
    // resume: the resume asks only for the rest of the version it has, and whatever the
    // server does about it, the finished package is one version whole: never two.
    void resumeAfterPackageChanged_data()
    {
        QTest::addColumn<QString>("options");
        QTest::addColumn<bool>("throughSavedList");
        QTest::addColumn<bool>("changed");
        QTest::newRow("server honours If-Range") << QStringLiteral("change=1") << false << true;
        QTest::newRow("server ignores If-Range") << QStringLiteral("change=1&noifrange=1") << false << true;
        QTest::newRow("saved and read back between") << QStringLiteral("change=1") << true << true;
        QTest::newRow("saved and read back, server ignores If-Range")
            << QStringLiteral("change=1&noifrange=1") << true << true;
        // Control case: with no change on the server, a range and validator that went through the
        // XML must still fetch the original package. Its empty options add nothing to the query.
        QTest::newRow("unchanged package resumes") << QString() << true << false;
    }
    void resumeAfterPackageChanged()
    {
        QFETCH(QString, options);
        QFETCH(bool, throughSavedList);
        QFETCH(bool, changed);
        QString query = QStringLiteral("rate=65536&interval=20");
        if (!options.isEmpty())
            query += QLatin1Char('&') + options;
        const QUrl url = packageUrl(QStringLiteral("/file/app.ipa"), query);
        // The version the download starts with (a HEAD does not count as a change).
        SizeRequest head;
        QSignalSpy headDone(&head, &SizeRequest::finished);
        head.send(url, 10000);
        QVERIFY(headDone.wait(10000));
        const QByteArray validator = headDone.first().at(1).toByteArray();
        // A leading quote means a strong entity tag; a weak one would start with W/. HTTP lets
        // If-Range use only strong tags, since only they promise byte-for-byte equality.
        QVERIFY(validator.startsWith('"'));

        DownloadTask *task = newTask(url);
        host->admit(task);
        QTRY_VERIFY_WITH_TIMEOUT(!task->ranges().isEmpty() && task->ranges().first()->downloaded() > 0, 10000);
        host->pauseTask(task);
        const qint64 written = task->ranges().first()->downloaded();
        QVERIFY(written < PackageSize);
        if (throughSavedList) {
            const QString xml = saved(task);
            // Deleting the paused task leaves its working file on disk, and the loaded task takes
            // that file over. The spy is made after this point because the pointer may now mean a
            // new object.
            delete task;
            task = loaded(xml);
            QVERIFY(task);
        }

        QSignalSpy finished(task, &DownloadTask::finished);
        host->continueTask(task);
        QVERIFY(finished.wait(20000));
        QVERIFY(finished.last().at(1).toBool());
        const QByteArray package = readAll(folderPath(QStringLiteral("app.ipa")));
        // Both versions have the same length, so the size alone cannot reveal a mixture of the
        // two. The full comparison that follows does.
        QCOMPARE(package.size(), PackageSize);
        QVERIFY2(package == (changed ? LocalStoreServer::changedBytes(source()) : source()),
                 changed ? "not the new version whole" : "not the package whole");
        QCOMPARE(folderEntries(), QStringList{QStringLiteral("app.ipa")});
        // The resume asked for the rest of the version it had.
        const QList<StoreRequest> gets = server->requests("GET");
        QVERIFY(gets.size() >= 2);
        // The second GET is the resume. A further one may follow when the server turns out to have
        // another version, so looking at the last request would test the wrong one.
        QCOMPARE(gets.at(1).header("range"), "Bytes=" + QByteArray::number(written) + "-1048576");
        QCOMPARE(gets.at(1).header("if-range"), validator);
    }

    // The working file of a paused download is replaced by a link to a user's file: the
    // resume never writes through it, and the download starts over under a free name.
    void linkInPlaceOfWorkingFile()
    {
        QTemporaryDir outside;
        const QString user = outside.filePath(QStringLiteral("photo.jpg"));
        // A uniform content of known length: a write, an append or a truncation through the link
        // would change it and show in the comparison at the end.
        const QByteArray photo(1200, 'p');
        QVERIFY(writeFile(user, photo));
        DownloadTask *task =
            newTask(packageUrl(QStringLiteral("/file/app.ipa"), QStringLiteral("rate=65536&interval=20")));
        host->admit(task);
        QTRY_VERIFY_WITH_TIMEOUT(!task->ranges().isEmpty() && task->ranges().first()->downloaded() > 600, 10000);
        host->pauseTask(task);
        const QString working = folderPath(QStringLiteral("app.ipa.tmp"));
        QVERIFY(QFile::remove(working));
        QVERIFY(QFile::link(user, working));

        QSignalSpy finished(task, &DownloadTask::finished);
        host->continueTask(task);
        QVERIFY(finished.wait(20000));
        QVERIFY(finished.last().at(1).toBool());
        QCOMPARE(readAll(user), photo);
        // The link still holds the name "app.ipa.tmp", so the new download must have used another
        // working name, while the finished package still gets its plain one.
        QVERIFY(QFileInfo(working).isSymLink());
        QCOMPARE(readAll(folderPath(QStringLiteral("app.ipa"))), source());
    }

    // A saved, paused task whose ".tmp" changed on disk before it was continued.
    void resumeChecksTheFile_data()
    {
        QTest::addColumn<qint64>("onDisk"); // -1: missing
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("restarts");
        // The resume starts at the smaller of the saved count and the file's length. With 500000
        // saved, a file of 200000 continues at 200000 and one of 700000 at 500000. A missing file
        // leaves nothing to continue, so the host counts a restart.
        QTest::newRow("as saved") << qint64(500000) << QByteArray("Bytes=500000-1048576") << 0;
        QTest::newRow("shorter") << qint64(200000) << QByteArray("Bytes=200000-1048576") << 0;
        QTest::newRow("longer") << qint64(700000) << QByteArray("Bytes=500000-1048576") << 0;
        QTest::newRow("missing") << qint64(-1) << QByteArray("Bytes=0-1048576") << 1;
    }
    void resumeChecksTheFile()
    {
        QFETCH(qint64, onDisk);
        QFETCH(QByteArray, range);
        QFETCH(int, restarts);
        const QString tmp = folderPath(QStringLiteral("app.ipa.tmp"));
        if (onDisk >= 0) {
            // Bytes past the saved count are garbage: they must not survive.
            QByteArray bytes = source().left(qMin<qint64>(onDisk, 500000));
            bytes.append(QByteArray(qMax<qint64>(0, onDisk - 500000), 'x'));
            QVERIFY(writeFile(tmp, bytes));
            // Registers the file as a working file of the program, since one that merely has the
            // right name could belong to the user.
            QVERIFY(WrittenFiles::noteFound(tmp, WrittenFiles::Kind::Working)); // made by the earlier run
        }
        // Status 3 is read back as Pause below, and progress 47 is 500000 of 1048576 rounded down.
        // The address is escaped because an ampersand in its query would break the XML. Passing
        // both values to one arg() call fills them in a single pass, so a percent sequence in the
        // address is not taken for a place marker.
        const QString xml =
            QStringLiteral(
                "<DownloadTask><Uuid>{6a1f0d4e-8d2c-4a51-9a36-0c1d2e3f4a5b}</Uuid><Url>%1</Url><Name>App</Name>"
                "<Identifier>com.example.app</Identifier><Size>1048576</Size><Icon/><Category/><Version>1.0</Version>"
                "<Progress>47</Progress><Status>3</Status><FilePath>%2</FilePath>"
                "<Downloader><Index>0</Index><Start>0</Start><End>1048576</End><Downloaded>500000</Downloaded></"
                "Downloader>"
                "</DownloadTask>")
                .arg(packageUrl().toString().toHtmlEscaped(), tmp);
        DownloadTask *task = loaded(xml);
        QVERIFY(task);
        QCOMPARE(task->status(), int(DownloadTask::Pause));
        // Loading already looks at the disk: the path of a file that is gone is dropped at this
        // point, before the task is continued.
        QCOMPARE(task->filePath(), onDisk >= 0 ? tmp : QString());
        QSignalSpy finished(task, &DownloadTask::finished);
        host->continueTask(task);
        QTRY_VERIFY_WITH_TIMEOUT(task->status() == DownloadTask::Done, 15000);
        QCOMPARE(host->restarts, restarts);
        QCOMPARE(server->requests("GET").last().header("range"), range);
        QCOMPARE(readAll(folderPath(QStringLiteral("app.ipa"))), source());
    }

    void xmlRoundTrip()
    {
        DownloadTask *task =
            newTask(packageUrl(QStringLiteral("/file/app.ipa"), QStringLiteral("rate=65536&interval=20")));
        task->setUuid(QUuid::createUuid());
        // Markup characters and quotes together with Chinese text show that names are escaped and
        // encoded on the way out and restored on the way in.
        task->setName(QStringLiteral("游戏 <&> \"App\""));
        task->setIdentifier(QStringLiteral("com.example.app"));
        task->setIcon(QStringLiteral("http://127.0.0.1/icon.png"));
        task->setCategory(QStringLiteral("游戏"));
        task->setVersion(QStringLiteral("2.1"));
        // The author and the install flag below are set so that the test can show they are not
        // saved: after loading, the author is empty and the flag is false.
        task->setAuthor(QStringLiteral("Maker"));
        task->setIsNeedInstall(true);
        host->admit(task);
        QTRY_VERIFY_WITH_TIMEOUT(!task->ranges().isEmpty() && task->ranges().first()->downloaded() > 0, 10000);

        const QString xml = saved(task); // saving a running task pauses it first
        QCOMPARE(task->status(), int(DownloadTask::Pause));
        const QStringList order = {
            QStringLiteral("Uuid"),       QStringLiteral("Url"),      QStringLiteral("Name"),
            QStringLiteral("Identifier"), QStringLiteral("Size"),     QStringLiteral("Icon"),
            QStringLiteral("Category"),   QStringLiteral("Version"),  QStringLiteral("Progress"),
            QStringLiteral("Status"),     QStringLiteral("FilePath"), QStringLiteral("Downloader")};
        int at = 0;
        for (const QString &element : order) {
            const int next = xml.indexOf(QLatin1Char('<') + element + QLatin1Char('>'));
            // Checks presence and order in one step: a missing element gives -1, which is not
            // greater than the last position. The search text includes the closing bracket, so an
            // element with attributes or in self-closed form would not match.
            QVERIFY2(next > at, qPrintable(element));
            at = next;
        }
        QVERIFY(!xml.contains(QLatin1String("Maker")));

        DownloadTask *read = loaded(xml);
        QVERIFY(read);
        QCOMPARE(read->uuid(), task->uuid());
        QCOMPARE(read->urlString(), task->urlString());
        QCOMPARE(read->name(), task->name());
        QCOMPARE(read->identifier(), task->identifier());
        QCOMPARE(read->icon(), task->icon());
        QCOMPARE(read->category(), task->category());
        QCOMPARE(read->version(), task->version());
        QCOMPARE(read->author(), QString());
        QCOMPARE(read->size(), PackageSize);
        QCOMPARE(read->progress(), task->progress());
        QCOMPARE(read->status(), int(DownloadTask::Pause));
        QCOMPARE(read->filePath(), task->filePath());
        QCOMPARE(read->isNeedInstall(), false);
        QCOMPARE(read->ranges().size(), 1);
        QCOMPARE(read->ranges().first()->endOffset(), PackageSize);
        // Must be read before the event loop runs again. Later the timer fills in the dashes that
        // stand for an unknown time.
        QCOMPARE(read->leftTime(), QString()); // until its first tick, one second on
        QTRY_COMPARE_WITH_TIMEOUT(read->leftTime(), QStringLiteral("--:--:--"), 3000);
    }

    void savedWithoutFileStartsOver()
    {
        const QString xml =
            QStringLiteral("<DownloadTask><Url>%1</Url><Size>1048576</Size><Status>3</Status><FilePath></FilePath>"
                           "<Downloader><Index>0</Index><Start>0</Start><End>1048576</End><Downloaded>900</"
                           "Downloaded></Downloader>"
                           "</DownloadTask>")
                .arg(packageUrl().toString().toHtmlEscaped());
        DownloadTask *task = loaded(xml);
        QVERIFY(task);
        // The range with its 900 bytes is loaded as it stands. Only on continuing does the missing
        // file make it useless, and the first GET then asks from 0 and not from 900.
        QCOMPARE(task->ranges().size(), 1);
        host->continueTask(task);
        QTRY_VERIFY_WITH_TIMEOUT(task->status() == DownloadTask::Done, 15000);
        QCOMPARE(host->restarts, 1);
        QCOMPARE(server->requests("GET").first().header("range"), QByteArray("Bytes=0-1048576"));
        QCOMPARE(readAll(folderPath(QStringLiteral("app.ipa"))), source());
    }

    void invalidSavedRangeStartsOver()
    {
        // The file is present and noted as the program's own, so the restart can come only from
        // the range, whose start and end are both 5 and which therefore covers nothing.
        QVERIFY(writeFile(folderPath(QStringLiteral("app.ipa.tmp")), "partial"));
        QVERIFY(WrittenFiles::noteFound(folderPath(QStringLiteral("app.ipa.tmp")), WrittenFiles::Kind::Working));
        const QString xml =
            QStringLiteral(
                "<DownloadTask><Url>%1</Url><Size>1048576</Size><Status>3</Status><FilePath>%2</FilePath>"
                "<Downloader><Index>0</Index><Start>5</Start><End>5</End><Downloaded>0</Downloaded></Downloader>"
                "</DownloadTask>")
                .arg(packageUrl().toString().toHtmlEscaped(), folderPath(QStringLiteral("app.ipa.tmp")));
        DownloadTask *task = loaded(xml);
        host->continueTask(task);
        QTRY_VERIFY_WITH_TIMEOUT(task->status() == DownloadTask::Done, 15000);
        QCOMPARE(host->restarts, 1);
        QCOMPARE(readAll(folderPath(QStringLiteral("app.ipa"))), source());
    }

    void safeNames_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::newRow("dot dot") << QStringLiteral("/file/..") << QStringLiteral("Varnel");
        QTest::newRow("encoded dot dot") << QStringLiteral("/file/%2E%2E") << QStringLiteral("Varnel");
        QTest::newRow("encoded separators") << QStringLiteral("/file/%2F..%2Fx") << QStringLiteral("x");
        QTest::newRow("NUL") << QStringLiteral("/file/%00x.ipa") << QStringLiteral("x.ipa");
        QTest::newRow("backslash") << QStringLiteral("/file/a%5Cb.ipa") << QStringLiteral("ab.ipa");
        QTest::newRow("control character") << QStringLiteral("/file/a%01b.ipa") << QStringLiteral("ab.ipa");
        QTest::newRow("C1 control") << QStringLiteral("/file/a%C2%85b.ipa") << QStringLiteral("ab.ipa");
        // Dots and spaces at the end are removed as a mixed run: the decoded name ends in dot,
        // space, dot, and stripping just one kind once would leave some of them.
        QTest::newRow("trailing dots and spaces") << QStringLiteral("/file/app.ipa.%20.") << QStringLiteral("app.ipa");
        QTest::newRow("leading dots") << QStringLiteral("/file/..app.ipa") << QStringLiteral("app.ipa");
        QTest::newRow("Chinese") << QStringLiteral("/file/%E6%B8%B8%E6%88%8F.ipa") << QStringLiteral("游戏.ipa");
    }
    void safeNames()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        // No server is contacted, as the name is worked out from the address alone. Strict mode
        // makes Qt reject a malformed address and not repair it, so a typing error in a row fails
        // at the next check.
        QUrl url(QStringLiteral("http://127.0.0.1:1") + path, QUrl::StrictMode);
        QVERIFY(url.isValid());
        // What is left after removing separators, control characters and outer dots is the name.
        // "%2E%2E" decodes to two dots, nothing remains, and the fallback name is returned.
        QCOMPARE(DownloadTask::fileNameForUrl(url), name);
    }

    void longNameKeepsExtension()
    {
        // This character takes three bytes in UTF-8, so the name is 904 bytes long though it has
        // only 304 characters. File systems commonly limit bytes, and within 200 bytes at most 65
        // such characters fit beside ".ipa": 195 + 4 = 199.
        const QString longName = QString(300, QChar(0x6E38)) + QStringLiteral(".ipa");
        const QString safe = DownloadTask::safeFileName(longName);
        QVERIFY(safe.toUtf8().size() <= 200);
        QVERIFY(safe.endsWith(QLatin1String(".ipa")));
        QVERIFY(safe.startsWith(QChar(0x6E38)));
    }

    void hostileNameStaysInFolder()
    {
        // Decodes to a path that climbs two folders up and has a control character in the name.
        // Unlike safeNames(), this runs the whole download, so it checks where the file really
        // lands.
        DownloadTask *task = newTask(packageUrl(QStringLiteral("/file/%2E%2E%2F%2E%2E%2Fevil%01.ipa")));
        bool isDone = false;
        QVERIFY(runToEnd(task, &isDone));
        QVERIFY(isDone);
        QCOMPARE(folderEntries(), QStringList{QStringLiteral("evil.ipa")});
        QCOMPARE(QFileInfo(task->filePath()).absolutePath(), QDir(host->folder).absolutePath());
        QCOMPARE(readAll(task->filePath()), source());
    }

    // The final name is taken by something that is not an earlier package of the same app: it
    // stays as it is, and the package arrives whole under a free, visible name.
    void finalNameTaken_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("existing");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("final");
        // The number goes before the extension, so the result is still recognised as the same type
        // of file.
        QTest::newRow("a folder of that name") << "/file/app.ipa"
                                               << "app.ipa"
                                               << "folder"
                                               << "app (1).ipa";
        QTest::newRow("another app's package") << "/file/app.ipa"
                                               << "app.ipa"
                                               << "other app"
                                               << "app (1).ipa";
        QTest::newRow("a file the program did not make") << "/file/notes.txt"
                                                         << "notes.txt"
                                                         << "user"
                                                         << "notes (1).txt";
        QTest::newRow("a symbolic link") << "/file/app.ipa"
                                         << "app.ipa"
                                         << "link"
                                         << "app (1).ipa";
        // Removing the leading dot already gives a name that is free, so no number is needed
        // although ".bashrc" exists.
        QTest::newRow("a hidden name") << "/file/.bashrc"
                                       << ".bashrc"
                                       << "user"
                                       << "bashrc";
        // Without an extension the number goes at the very end. The name checked for being free is
        // the one after the leading dot was removed.
        QTest::newRow("a hidden name, its visible one taken") << "/file/.bashrc"
                                                              << "bashrc"
                                                              << "user"
                                                              << "bashrc (1)";
        // The decoded name is three dots. They are stripped first, then the fallback name is found
        // to be taken and gets a number like any other.
        QTest::newRow("dots only") << "/file/.%2E."
                                   << "Varnel"
                                   << "user"
                                   << "Varnel (1)";
    }
    void finalNameTaken()
    {
        QFETCH(QString, path);
        QFETCH(QString, existing);
        QFETCH(QString, kind);
        QFETCH(QString, final);
        const QString taken = folderPath(existing);
        const QString target = dir->filePath(QStringLiteral("target"));
        if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(taken));
        } else if (kind == QLatin1String("link")) {
            QVERIFY(writeFile(target, "the link's target"));
            QVERIFY(QFile::link(target, taken));
        } else {
            // The file is deliberately not noted as written by the program. For another app's
            // package it is the entry in inUse that marks it as belonging to someone else.
            QVERIFY(writeFile(taken, "kept"));
            if (kind == QLatin1String("other app"))
                host->inUse.insert(taken);
        }
        DownloadTask *task = newTask(packageUrl(path));
        bool isDone = false;
        QVERIFY(runToEnd(task, &isDone));
        QVERIFY(isDone);
        QCOMPARE(task->filePath(), folderPath(final));
        QCOMPARE(readAll(task->filePath()), source());
        if (kind == QLatin1String("link")) {
            // The link must be neither replaced by the rename nor followed by a write, so both the
            // link itself and the content behind it are checked.
            QVERIFY(QFileInfo(taken).isSymLink());
            QCOMPARE(readAll(target), QByteArray("the link's target"));
        } else if (kind != QLatin1String("folder")) {
            QCOMPARE(readAll(taken), QByteArray("kept"));
        }
    }

    // Two downloads whose addresses end in the same file name (different packages): neither
    // touches the other's working file, each ends whole under its own name.
    void sameFileName_data()
    {
        QTest::addColumn<bool>("pauseFirst");
        QTest::newRow("both running") << false;
        QTest::newRow("first paused while the second runs") << true;
    }
    void sameFileName()
    {
        QFETCH(bool, pauseFirst);
        // Same path and size, but the seeds 7 and 9 give different bytes. If one task wrote into
        // the other's file, a comparison with the expected bytes would fail.
        const QUrl firstUrl =
            server->url(QStringLiteral("/file/app.ipa?size=%1&seed=7&rate=65536&interval=20").arg(PackageSize));
        const QUrl secondUrl =
            server->url(QStringLiteral("/file/app.ipa?size=%1&seed=9&rate=65536&interval=20").arg(PackageSize));
        DownloadTask *first = newTask(firstUrl);
        DownloadTask *second = newTask(secondUrl);
        QList<DownloadTask *> done;
        for (DownloadTask *task : {first, second}) {
            // As the manager does: a finished package is named by a record from then on.
            connect(task, &DownloadTask::finished, this, [&](DownloadTask *t, bool ok) {
                // A failed check here leaves only the lambda. The task is then not added to the
                // list, and the wait for two finished tasks below fails in turn.
                QVERIFY(ok);
                host->inUse.insert(t->filePath());
                done.append(t);
            });
        }
        host->admit(first);
        QTRY_VERIFY_WITH_TIMEOUT(!first->ranges().isEmpty() && first->ranges().first()->downloaded() > 0, 10000);
        if (pauseFirst)
            host->pauseTask(first);
        host->admit(second);
        if (pauseFirst) {
            // Makes sure the second task is writing while the first is paused and its working file
            // lies idle, which is when the name could wrongly be taken over.
            QTRY_VERIFY_WITH_TIMEOUT(!second->ranges().isEmpty() && second->ranges().first()->downloaded() > 0, 10000);
            host->continueTask(first);
        }
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 2, 30000);
        QCOMPARE(first->status(), int(DownloadTask::Done));
        QCOMPARE(second->status(), int(DownloadTask::Done));
        // Which task gets the plain name is left open. The checks ask only that the names differ,
        // that both packages are whole and that the folder holds exactly these two files.
        QVERIFY(first->filePath() != second->filePath());
        QCOMPARE(readAll(first->filePath()), PackageBytes::bytes(PackageSize, 7));
        QCOMPARE(readAll(second->filePath()), PackageBytes::bytes(PackageSize, 9));
        QCOMPARE(folderEntries(), (QStringList{QStringLiteral("app (1).ipa"), QStringLiteral("app.ipa")}));
    }

    // The complete package cannot take its final name: that is a failure, and the bytes stay
    // in the working file, so a continue only renames.
    void failedRenameKeepsBytes()
    {
        const QString final = folderPath(QStringLiteral("app.ipa"));
        QVERIFY(writeFile(final, "another app"));
        host->inUse.insert(final);
        // Occupies "app (1).ipa" to "app (9999).ipa", so the search for a free name has to give
        // up. A higher limit in the search would need more files here, or the rename would
        // succeed.
        for (int n = 1; n < 10000; ++n)
            QVERIFY(writeFile(folderPath(QStringLiteral("app (%1).ipa").arg(n)), QByteArray()));
        DownloadTask *task = newTask(packageUrl());
        QSignalSpy errors(task, &DownloadTask::error);
        bool isDone = true;
        QVERIFY(runToEnd(task, &isDone));
        QVERIFY(!isDone);
        // Pause and not Abort: the download is complete and only its name is missing, so the state
        // must allow a continue and must not have the file deleted.
        QCOMPARE(task->status(), int(DownloadTask::Pause));
        QCOMPARE(host->count, 0);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(task->filePath(), folderPath(QStringLiteral("app.ipa.tmp")));
        QCOMPARE(readAll(task->filePath()), source());
        const int gets = int(server->requests("GET").size());

        // Frees exactly one name, so the path expected below has a single possible value. The
        // unchanged number of GETs then proves that the bytes on disk were used.
        QVERIFY(QFile::remove(folderPath(QStringLiteral("app (5).ipa"))));
        QSignalSpy finished(task, &DownloadTask::finished);
        host->continueTask(task);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 15000);
        QCOMPARE(finished.first().at(1).toBool(), true);
        QCOMPARE(task->filePath(), folderPath(QStringLiteral("app (5).ipa")));
        QCOMPARE(readAll(task->filePath()), source());
        QCOMPARE(int(server->requests("GET").size()), gets);
        QVERIFY(!QFileInfo::exists(folderPath(QStringLiteral("app.ipa.tmp"))));
    }

    // The working file vanished before the rename: a failure, and a continue downloads again.
    void workingFileGoneIsFailure()
    {
        DownloadTask *task =
            newTask(packageUrl(QStringLiteral("/file/app.ipa"), QStringLiteral("rate=65536&interval=20")));
        QSignalSpy finished(task, &DownloadTask::finished);
        host->admit(task);
        QTRY_VERIFY_WITH_TIMEOUT(!task->ranges().isEmpty() && task->ranges().first()->downloaded() > 0, 10000);
        // On a Unix file system the open file can still be written after its name is removed, so
        // the transfer runs on and the loss shows only when the file is to be renamed.
        QVERIFY(QFile::remove(folderPath(QStringLiteral("app.ipa.tmp"))));
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.first().at(1).toBool(), false);
        QVERIFY(!QFileInfo::exists(folderPath(QStringLiteral("app.ipa"))));
        QCOMPARE(host->count, 0);

        host->continueTask(task);
        QTRY_VERIFY_WITH_TIMEOUT(task->status() == DownloadTask::Done, 30000);
        QCOMPARE(readAll(folderPath(QStringLiteral("app.ipa"))), source());
    }

    void leftTime_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("progress");
        QTest::addColumn<int>("speed");
        QTest::addColumn<QString>("text");
        // Speed is in units of 1024 bytes per second. Half of 1048576 bytes is 524288, which at
        // speed 1 takes 512 seconds, or 8 minutes 32.
        QTest::newRow("half") << qint64(1048576) << 50 << 1 << QStringLiteral("00:08:32");
        QTest::newRow("none yet") << qint64(1048576) << 0 << 1 << QStringLiteral("00:17:04");
        QTest::newRow("no speed") << qint64(1048576) << 0 << 0 << QStringLiteral("--:--:--");
        QTest::newRow("hundred hours") << qint64(360000) * 1024 << 0 << 1 << QStringLiteral("100:00:00");
        // 90 percent of 5 GiB is 4718592 KiB, and at 100 KiB per second that is 47185.92 seconds.
        // The fraction is dropped, which leaves 13:06:25.
        QTest::newRow("large package") << qint64(5) * 1024 * 1024 * 1024 << 10 << 100 << QStringLiteral("13:06:25");
        // A server may announce any size: the text never overflows into negative hours.
        QTest::newRow("absurd size") << qint64(4000000000000000000) << 0 << 1 << QStringLiteral("1085069444444:26:40");
        // The exact result is just under 4503599627370496 seconds and is cut to ...495, which ends
        // in 48:15. Calculating in double would round up to the full value and end in 48:16;
        // multiplying the size by a percentage in 64 bits would overflow.
        QTest::newRow("largest size, half done")
            << std::numeric_limits<qint64>::max() << 50 << 1 << QStringLiteral("1250999896491:48:15");
    }
    void leftTime()
    {
        QFETCH(qint64, size);
        QFETCH(int, progress);
        QFETCH(int, speed);
        QFETCH(QString, text);
        DownloadTask task(packageUrl());
        // A task built from an address shows the dashes at once, while one read from XML has an
        // empty text until its first tick. Below, leftTimeText() works out the text directly from
        // the three values, without waiting for the timer.
        QCOMPARE(task.leftTime(), QStringLiteral("--:--:--"));
        task.setSize(size);
        task.setProgress(progress);
        task.setSpeed(speed);
        QCOMPARE(task.leftTimeText(), text);
    }

    void settersAlwaysSignal()
    {
        DownloadTask task(packageUrl());
        QSignalSpy changed(&task, &DownloadTask::dataChanged);
        // Each value is set to what it already is, so a setter that skipped equal values would
        // bring the count below 3.
        task.setName(task.name());
        task.setStatus(task.status());
        task.setSize(task.size());
        QCOMPARE(changed.size(), 3);
        QCOMPARE(changed.first().first().value<DownloadTask *>(), &task);
        // The address and the install flag are changed for real and still give no signal, so code
        // that shows either of them cannot rely on dataChanged for it.
        task.setUrl(QUrl());
        task.setIsNeedInstall(true);
        QCOMPARE(changed.size(), 3);
    }
};

// Creates a QCoreApplication, whose event loop the spies and polling checks need, without
// requiring a display. The moc file is included below because the class with Q_OBJECT is defined
// in a source file and not in a header.
QTEST_GUILESS_MAIN(TestDownloadTask)
#include "tst_downloadtask.moc"
