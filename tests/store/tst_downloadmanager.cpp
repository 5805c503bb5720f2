/*
 * Runs DownloadManager against a local store server and checks its scheduling, resuming, file
 * naming and the record of finished packages. Each test row gets a new fixture from init().
 * Scheduler scripts and random sequences act on tasks through runStep(), which names them by
 * creation order, and invariantsHold() then compares the manager's count and queue with the tasks'
 * own statuses. The server keeps a transfer waiting under a hold name until the test releases it,
 * which decides when a download ends. Manager calls may finish their work in queued jobs, so the
 * event loop has to turn before results are read.
 */
#include "downloadcentresink.h"
#include "downloadlinkhandler.h"
#include "managerfixture.h"
#include "messagepresenter.h"
#include "packagebytes.h"
#include "recordingpresenter.h"
#include "serviceslot.h"
#include "storecatalog.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

namespace {
// Indexed by task->status(), so the letters must keep the order of the status values in
// DownloadTask. A status added there needs a letter here, or statuses() reads the terminating zero
// or past the end.
const char StatusLetters[] = "WDAPF";

// Answers OK to every box. Inside the first one it runs `inFirstBox`, then lets the event loop
// turn, as a box on screen does, until the jobs handed over by then have run.
class JobsInBox : public MessagePresenter
{
public:
    // Becomes the current presenter for its own lifetime; the destructor puts the previous one
    // back, so nested presenters have to be destroyed in reverse order.
    JobsInBox()
        : m_previous(MessagePresenter::current())
    {
        MessagePresenter::setCurrent(this);
    }
    ~JobsInBox() override { MessagePresenter::setCurrent(m_previous); }

    bool showMessageBox(const QString &, const QString &content, int) override
    {
        contents << content;
        // The callback is taken out before it runs. A box opened from inside run() or during the
        // wait below then finds it empty and just answers OK, so the action happens once.
        if (const auto run = std::exchange(inFirstBox, nullptr)) {
            run();
            bool jobsRan = false;
            // Qt delivers events posted to one object in the order they were posted. This marker
            // is queued on the manager after run(), so once it has run, the jobs queued there
            // before it have run too.
            QMetaObject::invokeMethod(
                ServiceSlot<DownloadManager>::make(), [&jobsRan] { jobsRan = true; }, Qt::QueuedConnection);
            if (!QTest::qWaitFor([&jobsRan] { return jobsRan; }, 10000))
                qWarning("the jobs handed over in the box did not run");
        }
        return true;
    }

    std::function<void()> inFirstBox;
    QStringList contents;

private:
    MessagePresenter *m_previous;
};
}

class TestDownloadManager : public QObject
{
    Q_OBJECT

    ManagerFixture *fx = nullptr;
    // The position in this list is the task id the scripts use. Entries stay after a task is
    // removed, so later ids do not shift.
    QList<QUuid> uuids;
    // Goes into hold names and file names. randomSequences() changes it for each sequence, so
    // releasing a task there cannot match a hold from an earlier sequence.
    QString holdPrefix = QStringLiteral("h");
    // Filled only when finished reports true: a failed download does not have to appear in the
    // downloaded list.
    QSet<const DownloadTask *> completed;

    DownloadManager *manager() const { return ServiceSlot<DownloadManager>::make(); }
    // An id outside the list becomes a null QUuid instead of an index error.
    DownloadTask *taskOf(int id) const { return manager()->task(uuids.value(id)); }

    // Adds and starts the next task. Its id is worked into every name: with prefix "h", the second
    // task waits on hold=h1, is asked for as "th_1" and has the identifier com.t.1. Unique
    // identifiers matter because invariantsHold() counts downloaded rows by them. Extra server
    // options such as "status=500" are joined on with "&".
    void addTask(const QString &options = QString())
    {
        const int id = int(uuids.size());
        const QString hold = QStringLiteral("hold=%1%2").arg(holdPrefix).arg(id);
        const QUrl url = fx->url(QStringLiteral("t%1_%2").arg(holdPrefix).arg(id),
                                 options.isEmpty() ? hold : hold + QLatin1Char('&') + options);
        const QUuid uuid =
            manager()->addTask(url, QStringLiteral("App %1").arg(id), QString(), QString(), QStringLiteral("1.0"),
                               QString(), QStringLiteral("com.t.%1").arg(id), false);
        uuids.append(uuid);
        DownloadTask *task = manager()->task(uuid);
        // Connected before startTask(), so that an early end is not missed.
        connect(task, &DownloadTask::finished, this, [this](DownloadTask *t, bool done) {
            if (done)
                completed.insert(t);
        });
        manager()->startTask(uuid);
    }

    // Each task's status by creation order, "-" once it has left the manager.
    QString statuses() const
    {
        QString text;
        for (const QUuid &uuid : uuids) {
            const DownloadTask *task = manager()->task(uuid);
            text += task ? QLatin1Char(StatusLetters[task->status()]) : QLatin1Char('-');
        }
        return text;
    }
    // Ids in queue order, run together: "20" means task 2 is next and task 0 after it. This reads
    // clearly only while ids have one digit, which holds for the scheduler scripts.
    QString queue() const
    {
        QString text;
        for (const DownloadTask *task : manager()->waitingQueue())
            text += QString::number(uuids.indexOf(task->uuid()));
        return text;
    }

    // The scheduler's promises, true after every event-loop turn.
    bool invariantsHold(QString *why) const
    {
        // Counted from the tasks themselves, so that a slot the manager failed to give back, or
        // gave back twice, shows up as a difference from its own counter.
        int downloading = 0;
        for (const QUuid &uuid : uuids) {
            const DownloadTask *task = manager()->task(uuid);
            // A task that has left the manager is null and adds nothing; otherwise the comparison
            // adds 0 or 1.
            downloading += task && task->status() == DownloadTask::Downloading;
        }
        const int count = manager()->downloadingTaskCount();
        if (count != downloading || count > ServiceSlot<Settings>::make()->maxDownloadingTaskCount()) {
            *why = QStringLiteral("count %1, downloading %2, maximum %3")
                       .arg(count)
                       .arg(downloading)
                       .arg(ServiceSlot<Settings>::make()->maxDownloadingTaskCount());
            return false;
        }
        const QList<DownloadTask *> waiting = manager()->waitingQueue();
        for (const DownloadTask *task : waiting) {
            // Catches a task that was paused, stopped or started but left in the queue, and one
            // that was queued twice.
            if (task->status() != DownloadTask::Waiting || waiting.count(task) != 1) {
                *why = QStringLiteral("queue %1 with statuses %2").arg(queue(), statuses());
                return false;
            }
        }
        DownloadedAppModel *downloaded = ServiceSlot<DownloadedAppModel>::make();
        // A completed package must be listed exactly once: zero rows means the record was lost,
        // two that completion was handled twice.
        for (const DownloadTask *task : completed) {
            int rows = 0;
            for (int row = 0; row < downloaded->rowCount(); ++row)
                rows += downloaded->appAt(row)->identifier() == task->identifier();
            if (rows != 1) {
                *why = QStringLiteral("%1 listed %2 times").arg(task->identifier()).arg(rows);
                return false;
            }
        }
        return true;
    }

    // One step of a script: a (add), mN (maximum), and pI cI rI xI sI fI for task I (pause,
    // continue, restart, remove, stop, let it finish).
    bool runStep(const QString &step)
    {
        // The first character chooses the action and the rest is its number, so "m4" sets the
        // maximum to 4 and "f0" finishes task 0; a missing number counts as 0. Only an unknown
        // letter returns false. A step the manager ignores, such as continuing a running task,
        // still counts as done.
        const QChar op = step.at(0);
        const int arg = step.size() > 1 ? step.mid(1).toInt() : 0;
        const QString uuid = uuids.value(arg).toString();
        switch (op.toLatin1()) {
        case 'a':
            addTask();
            break;
        case 'm':
            ServiceSlot<Settings>::make()->setMaxDownloadingTaskCount(arg);
            break;
        case 'p':
            manager()->pauseTask(uuid);
            break;
        case 'c':
            manager()->continueTask(uuid);
            break;
        case 'r':
            // The restart goes by row in the list, not by uuid, and rows move up when earlier
            // tasks leave, so the id is looked up afresh each time.
            manager()->restartTask(rowOf(arg));
            break;
        case 'x':
            manager()->removeTask(uuid);
            break;
        case 's':
            manager()->stopTask(uuid);
            break;
        case 'f': {
            // The hold is released whatever state the task is in, but only a downloading task is
            // waited for. A waiting or paused one makes no progress that this step could watch.
            fx->server.release(holdPrefix + QString::number(arg));
            DownloadTask *task = taskOf(arg);
            if (task && task->status() == DownloadTask::Downloading) {
                QPointer<DownloadTask> watched = task;
                QElapsedTimer timer;
                timer.start();
                // The manager is asked first, so the watched task is read only while it is still
                // known there. The loop also ends when the status changes without the task
                // leaving, as on a failed transfer. Running out of time is not reported here; the
                // status checks that follow have to show it.
                while (manager()->task(uuids.value(arg)) && watched->status() == DownloadTask::Downloading
                       && timer.elapsed() < 10000)
                    QTest::qWait(2);
            }
            break;
        }
        default:
            return false;
        }
        // The first turn runs the jobs this step handed over; the second gives work queued by
        // those jobs a chance to run before anything is checked.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return true;
    }
    // Returns -1 for a task no longer in the list, which randomSequences() uses to tell whether a
    // restart is possible.
    int rowOf(int id) const
    {
        DownloadTasksListModel *list = manager()->tasksModel();
        for (int row = 0; row < list->rowCount(); ++row) {
            if (list->getUuid(row) == uuids.value(id).toString())
                return row;
        }
        return -1;
    }

private slots:
    // Qt Test calls this before every data row, not once per function. The test object outlives
    // the fixture, so ids and task pointers from the previous row have to be dropped here.
    void init()
    {
        fx = new ManagerFixture;
        QVERIFY(fx->server.isListening());
        uuids.clear();
        completed.clear();
        holdPrefix = QStringLiteral("h");
    }
    void cleanup()
    {
        delete fx;
        fx = nullptr;
    }

    // The expected statuses are in creation order, with "-" for a task that has left; the expected
    // queue lists ids in the order they will be admitted.
    void scheduler_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("statuses");
        QTest::addColumn<QString>("queue");
        QTest::newRow("third task waits") << "m2 a a a"
                                          << "DDW"
                                          << "2";
        // Finishing task 0 takes it out of the manager, and its slot goes to task 2, the only one
        // waiting.
        QTest::newRow("completion admits the head") << "m2 a a a f0"
                                                    << "-DD"
                                                    << "";
        QTest::newRow("raising the maximum starts queued tasks") << "m2 a a a a a m4"
                                                                 << "DDDDW"
                                                                 << "4";
        // Four tasks run and only two may stay, so tasks 2 and 3 go back. The queue has to read
        // "23", not "32", even though the rows are given up from the end.
        QTest::newRow("lowering it sets the last rows back in row order") << "m4 a a a a m2"
                                                                          << "DDWW"
                                                                          << "23";
        QTest::newRow("lowering never sets row 0 back") << "m2 a a m1"
                                                        << "DW"
                                                        << "1";
        QTest::newRow("continue of waiting or running does nothing") << "m1 a a c0 c1"
                                                                     << "DW"
                                                                     << "1";
        // Pausing task 0 hands the only slot to task 1, and the new task 2 queues. Continuing task
        // 0 finds no slot and puts it behind task 2, hence "20".
        QTest::newRow("continue without a slot waits at the end") << "m1 a a p0 a c0"
                                                                  << "WDW"
                                                                  << "20";
        QTest::newRow("continue with a slot runs") << "m1 a p0 c0"
                                                   << "D"
                                                   << "";
        // Task 1 is taken out of the queue first, so the slot freed by p0 must go to task 2 and
        // not to the paused task 1.
        QTest::newRow("pausing waiting before running keeps the order") << "m1 a a a p1 p0"
                                                                        << "PPD"
                                                                        << "";
        QTest::newRow("pausing running frees the slot for the head") << "m1 a a a p0"
                                                                     << "PDW"
                                                                     << "2";
        // The final letters alone would not show a slot counted twice; the invariants checked
        // after r0 do.
        QTest::newRow("restart of a running task keeps one slot") << "m2 a a r0"
                                                                  << "DD"
                                                                  << "";
        QTest::newRow("restart of a waiting task queues it again") << "m1 a a r1"
                                                                   << "DW"
                                                                   << "1";
        QTest::newRow("remove of a waiting task") << "m1 a a x1"
                                                  << "D-"
                                                  << "";
        QTest::newRow("remove of a running task admits the head") << "m1 a a x0"
                                                                  << "-D"
                                                                  << "";
        // Stopping, unlike removing, leaves the task in the manager, so it keeps a letter instead
        // of "-".
        QTest::newRow("stop of a running task admits the head") << "m1 a a s0"
                                                                << "AD"
                                                                << "";
        QTest::newRow("continue of a stopped task restarts it") << "m1 a s0 c0"
                                                                << "D"
                                                                << "";
    }
    void scheduler()
    {
        QFETCH(QString, script);
        QFETCH(QString, statuses);
        QFETCH(QString, queue);
        // The invariants are checked after each step, while the two expected columns describe only
        // the end of the script.
        for (const QString &step : script.split(QLatin1Char(' '))) {
            QVERIFY2(runStep(step), qPrintable(step));
            QString why;
            QVERIFY2(invariantsHold(&why), qPrintable(step + QStringLiteral(": ") + why));
        }
        // The fetched columns have the same names as the member functions and hide them, so this->
        // is needed to call them.
        QCOMPARE(this->statuses(), statuses);
        QCOMPARE(this->queue(), queue);
    }

    // Seeded random sequences; the invariants are checked after every step.
    void randomSequences()
    {
        // The fixed seed draws the same numbers on each run, and a failure prints the steps so
        // far, so a failing sequence can be followed again.
        QRandomGenerator random(20261217);
        for (int sequence = 0; sequence < 300; ++sequence) {
            // The old services go first, then the saved lists, and only then are new services
            // made. In another order, tasks of the previous sequence could turn up in the next
            // one.
            ManagerFixture::release();
            ManagerFixture::removeSavedLists();
            uuids.clear();
            completed.clear();
            // The "t" keeps sequence and id apart: sequence 1, task 12 is "s1t12" and sequence 11,
            // task 2 is "s11t2". Without it both would be "s112".
            holdPrefix = QStringLiteral("s%1t").arg(sequence);
            ServiceSlot<Settings>::make()->setMaxDownloadingTaskCount(1 + random.bounded(6));
            ManagerFixture::make();
            QStringList done;
            for (int step = 0; step < 20; ++step) {
                // With no tasks yet, the step has to be an add. Otherwise there are eight kinds
                // and both 6 and 7 reach the default case, so finishing a task is drawn twice as
                // often as any other action.
                const int kind = uuids.isEmpty() ? 0 : random.bounded(8);
                // Ids of tasks already gone remain in the draw, so calls with uuids the manager no
                // longer knows are exercised as well.
                const int id = uuids.isEmpty() ? 0 : random.bounded(int(uuids.size()));
                QString op;
                switch (kind) {
                case 0:
                    op = QStringLiteral("a");
                    break;
                case 1:
                    op = QStringLiteral("m%1").arg(1 + random.bounded(6));
                    break;
                case 2:
                    op = QStringLiteral("p%1").arg(id);
                    break;
                case 3:
                    op = QStringLiteral("c%1").arg(id);
                    break;
                case 4:
                    // A task that has left has no row to restart by, so the step becomes a
                    // continue by uuid.
                    op = rowOf(id) >= 0 ? QStringLiteral("r%1").arg(id) : QStringLiteral("c%1").arg(id);
                    break;
                case 5:
                    op = QStringLiteral("x%1").arg(id);
                    break;
                default:
                    op = QStringLiteral("f%1").arg(id);
                    break;
                }
                // Added directly because runStep() cannot pass server options. The step is still
                // logged as "a", so the printed list does not show which packages were meant to
                // fail.
                if (op == QLatin1String("a") && random.bounded(4) == 0) {
                    // One in four packages fails on its transfer.
                    addTask(QStringLiteral("status=500"));
                    QCoreApplication::processEvents();
                } else {
                    QVERIFY(runStep(op));
                }
                done.append(op);
                QString why;
                QVERIFY2(invariantsHold(&why),
                         qPrintable(QStringLiteral("sequence %1: %2: %3").arg(sequence).arg(done.join(' '), why)));
            }
        }
    }

    // A task set back by a lower maximum goes on from its partial file when admitted again.
    void setBackTaskResumes()
    {
        const qint64 size = 256 * 1024;
        ServiceSlot<Settings>::make()->setMaxDownloadingTaskCount(2);
        for (int i = 0; i < 2; ++i) {
            const QUuid uuid = manager()->addTask(
                fx->url(QStringLiteral("slow%1").arg(i), QStringLiteral("rate=8192&interval=20"), size));
            uuids.append(uuid);
            manager()->startTask(uuid);
        }
        const QString partial = fx->folderPath(QStringLiteral("slow1.ipa.tmp"));
        // Waits for more than 16 KiB on disk, so that resuming can be told from starting over when
        // the range is checked below.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(partial).size() > 16 * 1024, 10000);
        ServiceSlot<Settings>::make()->setMaxDownloadingTaskCount(1);
        DownloadTask *task = taskOf(1);
        // Read with no event-loop turn in between: the lower maximum has to take effect within the
        // setter call. Task 1 is in the last row and is therefore the one set back.
        QCOMPARE(task->status(), int(DownloadTask::Waiting));
        const qint64 kept = QFileInfo(partial).size();

        // Forgets the requests of the first start, so whatever is found for slow1 later belongs to
        // the resumed transfer.
        fx->server.clearRequests();
        manager()->removeTask(uuids.at(0)); // frees the slot
        // Created before the event loop turns again, so the end of the resumed task cannot slip
        // past it.
        QSignalSpy finished(task, &DownloadTask::finished);
        QVERIFY(finished.wait(30000));
        QVERIFY(finished.first().at(1).toBool());
        const QList<StoreRequest> gets = fx->server.requests("GET", QStringLiteral("/file/slow1"));
        QVERIFY(!gets.isEmpty());
        QVERIFY(fx->server.requests("HEAD", QStringLiteral("/file/slow1")).isEmpty()); // no fresh start
        const QByteArray range = gets.first().header("range");
        // The header reads "bytes=N-"; dropping six characters and cutting at the dash leaves the
        // offset N. With 20000 bytes kept, N must be at least 11808. As kept was above 16 KiB, a
        // request from byte 0 fails. The 8192 bytes of slack allow for a restart slightly before
        // the end of the partial file.
        QVERIFY2(range.mid(6).split('-').first().toLongLong() >= kept - 8192, range.constData());
        QFile file(fx->folderPath(QStringLiteral("slow1.ipa")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Comparing the whole content would show a gap or an overlap where the two transfers meet.
        QCOMPARE(file.readAll(), PackageBytes::bytes(size, 7));
    }

    void completionListsPackageAndInstalls_data()
    {
        QTest::addColumn<bool>("store"); // a real package from the catalog, else plain bytes
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("message"); // %1: the file path
        QTest::addColumn<int>("queued");
        QTest::newRow("no device") << false << false
                                   << "无法自动安装应用：\n设备未连接！\n请连接设备后，在已下载页面手动安装." << 0;
        // The plain bytes from the server are no package, so even with a device connected the file
        // is reported as damaged and nothing is queued.
        QTest::newRow("damaged package") << false << true << "安装文件: \n%1\n已损坏!" << 0;
        QTest::newRow("installed") << true << true << QString() << 1;
    }
    void completionListsPackageAndInstalls()
    {
        QFETCH(bool, store);
        QFETCH(bool, connected);
        QFETCH(QString, message);
        QFETCH(int, queued);
        RecordingPresenter presenter;
        TestInstallTarget target;
        target.connected = connected;
        ServiceSlot<Settings>::make()->setIsInstallAfterDownload(true);
        QUrl url = fx->url(QStringLiteral("plain"));
        if (store) {
            auto *catalog = new StoreCatalog(&fx->server);
            const StoreApp *app = catalog->app(QStringLiteral("1004"));
            QVERIFY(app);
            // The catalog's file name may hold spaces or non-ASCII letters, so it is escaped
            // before it goes into the path.
            url = fx->server.url(QStringLiteral("/packages/")
                                 + QString::fromLatin1(QUrl::toPercentEncoding(app->fileName)));
        }
        const QUuid uuid =
            manager()->addTask(url, QStringLiteral("Plain"), QStringLiteral("icon"), QStringLiteral("Games"),
                               QStringLiteral("2.0"), QStringLiteral("Varnel"), QStringLiteral("com.p"), false);
        QSignalSpy rowsLeft(manager()->tasksModel(), &DownloadTasksListModel::taskCountChanged);
        manager()->startTask(uuid);
        // An empty task list marks the end of the job. The record, the box and the install queue
        // are read right after it, so they have to be complete by then.
        QTRY_COMPARE_WITH_TIMEOUT(manager()->tasksModel()->rowCount(), 0, 15000);
        QCOMPARE(manager()->downloadingTaskCount(), 0);

        DownloadedAppModel *downloaded = ServiceSlot<DownloadedAppModel>::make();
        QCOMPARE(downloaded->rowCount(), 1);
        IPAInstallInfo *info = downloaded->appAt(0);
        QCOMPARE(info->ipaName(), QStringLiteral("Plain"));
        QCOMPARE(info->icon(), QStringLiteral("icon"));
        QCOMPARE(info->category(), QStringLiteral("Games"));
        QCOMPARE(info->version(), QStringLiteral("2.0"));
        QCOMPARE(info->author(), QStringLiteral("Varnel"));
        QCOMPARE(info->identifier(), QStringLiteral("com.p"));
        QVERIFY(QFileInfo(info->filePath()).isFile());
        QCOMPARE(info->size(), QFileInfo(info->filePath()).size());
        QVERIFY(info->installNow());
        QCOMPARE(target.queued.size(), queued);
        if (message.isEmpty()) {
            QVERIFY(presenter.boxes.isEmpty());
        } else {
            QCOMPARE(presenter.boxes.size(), 1);
            QCOMPARE(presenter.boxes.first().title, QStringLiteral("安装"));
            // The path is known only after the download, so it is filled in here. The "no device"
            // text has no %1, and calling arg() on it would only give a warning.
            QCOMPARE(presenter.boxes.first().content,
                     message.contains(QLatin1String("%1")) ? message.arg(info->filePath()) : message);
        }
        // Written with the package at once.
        QVERIFY(DownloadedAppModel::savedFilePaths().contains(info->filePath()));
    }

    // Another package's file of the same name is kept; the new one gets a numbered name.
    void otherPackageFileIsKept()
    {
        const QString path = fx->folderPath(QStringLiteral("same.ipa"));
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("older package of another app");
        old.close();
        // Gives the file already on disk a record under another identifier, which makes it a
        // different app's package and not an earlier copy of the new one.
        auto *info = new IPAInstallInfo(false, ServiceSlot<DownloadedAppModel>::make());
        info->setIdentifier(QStringLiteral("com.other"));
        info->setVersion(QStringLiteral("1"));
        info->setFilePath(path);
        ServiceSlot<DownloadedAppModel>::make()->addApp(info);

        const QUuid uuid = manager()->addTask(fx->url(QStringLiteral("same")), QStringLiteral("Same"), {}, {},
                                              QStringLiteral("1"), {}, QStringLiteral("com.same"), false);
        manager()->startTask(uuid);
        QTRY_COMPARE_WITH_TIMEOUT(ServiceSlot<DownloadedAppModel>::make()->rowCount(), 2, 15000);
        // Row 0 is the record added above, so the new download is expected in row 1. Its number
        // goes before the suffix: "same.ipa" becomes "same (1).ipa".
        QCOMPARE(QFileInfo(ServiceSlot<DownloadedAppModel>::make()->appAt(1)->filePath()).fileName(),
                 QStringLiteral("same (1).ipa"));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("older package of another app"));
    }

    // A download whose name is another one's working name (its ".tmp"): the one that ends
    // first takes neither the other's working file nor its name, and each record names its own
    // whole package. The slow download's transfer waits until the fast one is listed.
    void workingNamesAreNotTaken_data()
    {
        QTest::addColumn<QString>("slowName");
        QTest::addColumn<QString>("fastName");
        QTest::addColumn<QString>("fastFinal");
        // While the slow download runs, its working file has exactly the name the fast one wants
        // to end with. The fast one must step aside, and its number goes before the last suffix
        // only.
        QTest::newRow("game.ipa beside game.ipa.tmp") << "game.ipa"
                                                      << "game.ipa.tmp"
                                                      << "game.ipa (1).tmp";
        // With an empty name the address ends at "/file/", and the expected file name is then
        // "Varnel", with "Varnel.tmp" as its working file.
        QTest::newRow("no name beside Varnel.tmp") << ""
                                                   << "Varnel.tmp"
                                                   << "Varnel (1).tmp";
    }
    void workingNamesAreNotTaken()
    {
        QFETCH(QString, slowName);
        QFETCH(QString, fastName);
        QFETCH(QString, fastFinal);
        const QString slowFinal = slowName.isEmpty() ? QStringLiteral("Varnel") : slowName;
        // The two addresses use different seeds, so if one download took the other's file, the
        // contents compared at the end would not match.
        const QUrl slowUrl = fx->server.url(QStringLiteral("/file/%1?size=4096&seed=7&gethold=slow").arg(slowName));
        const QUrl fastUrl = fx->server.url(QStringLiteral("/file/%1?size=4096&seed=9").arg(fastName));
        DownloadedAppModel *downloaded = ServiceSlot<DownloadedAppModel>::make();
        QSignalSpy held(&fx->server, &LocalStoreServer::requestHeld);

        const QUuid slow = manager()->addTask(slowUrl, QStringLiteral("Slow"), {}, {}, QStringLiteral("1"), {},
                                              QStringLiteral("com.slow"), false);
        QList<bool> slowEnds;
        connect(manager()->task(slow), &DownloadTask::finished, this, [&](DownloadTask *, bool ok) { slowEnds << ok; });
        manager()->startTask(slow);
        // The fast download must not start until the slow one has its transfer held and its
        // working name taken; otherwise there would be no clash to test.
        QTRY_VERIFY_WITH_TIMEOUT(!held.isEmpty(), 15000);
        QCOMPARE(manager()->task(slow)->filePath(), fx->folderPath(slowFinal + QStringLiteral(".tmp")));

        const QUuid fast = manager()->addTask(fastUrl, QStringLiteral("Fast"), {}, {}, QStringLiteral("1"), {},
                                              QStringLiteral("com.fast"), false);
        manager()->startTask(fast);
        QTRY_COMPARE_WITH_TIMEOUT(downloaded->rowCount(), 1, 15000);
        // Released only now, with the fast package already listed, which fixes the order in which
        // the two end.
        fx->server.release(QStringLiteral("slow"));
        QTRY_COMPARE_WITH_TIMEOUT(downloaded->rowCount(), 2, 15000);

        // Exactly one entry: the slow task must finish once and with success, not fail first and
        // try again.
        QCOMPARE(slowEnds, QList<bool>{true});
        const IPAInstallInfo *fastPackage = downloaded->find(QStringLiteral("com.fast"), QStringLiteral("1"));
        const IPAInstallInfo *slowPackage = downloaded->find(QStringLiteral("com.slow"), QStringLiteral("1"));
        QVERIFY(fastPackage && slowPackage);
        QCOMPARE(fastPackage->filePath(), fx->folderPath(fastFinal));
        QCOMPARE(slowPackage->filePath(), fx->folderPath(slowFinal));
        QCOMPARE(readAll(fastPackage->filePath()), PackageBytes::bytes(4096, 9));
        QCOMPARE(readAll(slowPackage->filePath()), PackageBytes::bytes(4096, 7));
        // Nothing else may be left in the folder, so a forgotten working file fails the test.
        // Sorting by name puts slowFinal first because fastFinal begins with the same text and is
        // longer.
        QCOMPARE(QDir(fx->folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 (QStringList{slowFinal, fastFinal}));
    }

    // The download folder cannot be made: the task gives its slot back before its box waits,
    // so a pause, a removal or the same link clicked again (and answered) while the box is up
    // leaves the count of running downloads at the number really running.
    void folderFailureWithJobsInItsBox_data()
    {
        QTest::addColumn<QString>("inBox");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QString>("statuses"); // the first task, then the second when there is one
        const QString folderBox = QStringLiteral("创建文件保存目录失败。\n请确认文件保存目录为有效路径。");
        QTest::newRow("paused") << "pause" << QStringList{folderBox} << "A";
        QTest::newRow("removed") << "remove" << QStringList{folderBox} << "-";
        // The second click finds the first task still listed and asks. OK removes it and starts a
        // new one, which meets the same folder failure and opens its own box. That makes three
        // boxes and the statuses "-A".
        QTest::newRow("link clicked again, answered OK")
            << "link again"
            << QStringList{folderBox, QStringLiteral("下载列表中已存在该应用。需要重新下载该应用么？"), folderBox}
            << "-A";
    }
    void folderFailureWithJobsInItsBox()
    {
        QFETCH(QString, inBox);
        QFETCH(QStringList, boxes);
        QFETCH(QString, statuses);
        // A plain file where the download folder should be.
        const QString blocked = fx->dir.filePath(QStringLiteral("blocked"));
        QVERIFY(writeFile(blocked, "x"));
        // A folder cannot be made below a plain file, so creating the path fails.
        ServiceSlot<Settings>::make()->setIpaSavingPath(blocked + QStringLiteral("/VUrodereza"));
        DownloadCentreSink sink;
        DownloadLinkHandler links;
        links.setSink(&sink);
        DownloadLinkInfo link;
        link.downUrl = fx->url(QStringLiteral("app")).toString();
        link.name = QStringLiteral("App");
        link.version = QStringLiteral("1.0");
        link.indent = QStringLiteral("com.t.app");
        // The callback below reads uuids.first() while the first box is open, so the task has to
        // be reported here before its folder failure is shown.
        connect(&links, &DownloadLinkHandler::taskStarted, this, [this](const QString &uuid) { uuids << QUuid(uuid); });

        JobsInBox presenter;
        presenter.inFirstBox = [&] {
            if (inBox == QLatin1String("pause"))
                manager()->pauseTask(uuids.first());
            else if (inBox == QLatin1String("remove"))
                manager()->removeTask(uuids.first());
            else
                links.handle(link, false);
        };
        links.handle(link, false);
        // Boxes can open from later turns of the event loop, so their number is waited for before
        // the texts are compared.
        QTRY_COMPARE_WITH_TIMEOUT(presenter.contents.size(), boxes.size(), 20000);
        QCOMPARE(presenter.contents, boxes);
        QTRY_COMPARE(this->statuses(), statuses);
        // A slot that was never given back would leave 1 here; one given back both by the failure
        // and by the action in the box would take the count below 0.
        QCOMPARE(manager()->downloadingTaskCount(), 0);
    }

    void queriesAndRemoval()
    {
        QCOMPARE(manager()->addTask(QUrl()), QUuid()); // a link without a package address
        QCOMPARE(manager()->tasksModel()->rowCount(), 0);
        QCOMPARE(manager()->getDownloadPath(), QUrl::fromLocalFile(fx->folder).toString());
        QVERIFY(manager()->getDownloadPath().startsWith(QLatin1String("file:///")));
        QVERIFY(!manager()->getDownloadPath().startsWith(QLatin1String("file:////")));

        ServiceSlot<Settings>::make()->setMaxDownloadingTaskCount(1);
        // The slow rate keeps task 0 running long enough for its partial file to be seen, and with
        // a maximum of 1 the second task has to wait behind it.
        addTask(QStringLiteral("rate=256&interval=50"));
        addTask();
        QVERIFY(manager()->hasTask(QStringLiteral("com.t.0"), QStringLiteral("1.0")));
        QVERIFY(!manager()->hasTask(QStringLiteral("com.t.0"), QStringLiteral("1.1")));
        QCOMPARE(manager()->findTask(QStringLiteral("com.t.1"), QStringLiteral("1.0")), taskOf(1));

        // The page takes the row out at once; the job stops the task and deletes its file later.
        fx->server.release(QStringLiteral("h0"));
        // The name comes from addTask(): prefix "h" and id 0 give "th_0", and the running transfer
        // writes to the ".tmp" file.
        const QString partial = fx->folderPath(QStringLiteral("th_0.ipa.tmp"));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(partial).size() > 0, 10000);
        // The row goes first, so the removal that follows has to find the task by its uuid and
        // cannot rely on a row.
        manager()->tasksModel()->removeTask(0);
        manager()->removeTask(uuids.at(0).toString());
        QVERIFY(taskOf(0)); // not yet: the job runs after this call
        QCoreApplication::processEvents();
        QVERIFY(!taskOf(0));
        QVERIFY(!QFileInfo::exists(partial));
        QCOMPARE(statuses(), QStringLiteral("-D"));
        QCOMPARE(manager()->tasksModel()->rowCount(), 1);

        // Unknown uuids and rows do nothing.
        manager()->removeTask(QUuid::createUuid());
        // The numbers are rows. Only one row is left, so 7, -1 and 5 are all out of range, and
        // task 1 must keep running.
        manager()->pauseTask(7);
        manager()->continueTask(-1);
        manager()->restartTask(5);
        QCoreApplication::processEvents();
        QCOMPARE(statuses(), QStringLiteral("-D"));
    }
};

// Runs on QCoreApplication without a GUI, which is enough because the tests that expect boxes
// install a presenter of their own.
QTEST_GUILESS_MAIN(TestDownloadManager)
#include "tst_downloadmanager.moc"
