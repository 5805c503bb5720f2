// The install list and its one-at-a-time queue. The operation thread is not started: a
// handed-over record's install job keeps its pending command, which is how the tests see what
// was handed to the device; the tests then report for the device through that job, as its run
// on the operation thread does.
#include "devicetestsupport.h"
#include "installjob.h"
#include "ipainstallinfo.h"
#include "ipainstalllistmodel.h"
#include "mobiledevicemanager.h"
#include "operationdrain.h"
#include "operationthread.h"
#include "recordingpresenter.h"
#include "serviceslot.h"
#include "settings.h"

#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <functional>

namespace {

// Answers boxes like the recording presenter, running a callback while the box is "open".
class ReentrantPresenter : public RecordingPresenter
{
public:
    std::function<void()> whileOpen;
    bool showMessageBox(const QString &title, const QString &content, int style) override
    {
        if (whileOpen)
            whileOpen();
        return RecordingPresenter::showMessageBox(title, content, style);
    }
};

} // namespace

class TestIpaInstallListModel : public QObject
{
    Q_OBJECT
    int m_device = 0;

    IPAInstallListModel *model() { return ServiceSlot<IPAInstallListModel>::make(); }
    MobileDeviceManager *manager() { return ServiceSlot<MobileDeviceManager>::make(); }

    IPAInstallInfo *record(const QString &name, bool installNow = false, const QString &identifier = QString())
    {
        auto *info = new IPAInstallInfo(false, this);
        info->setIpaName(name);
        info->setFilePath(QStringLiteral("/packages/") + name + QStringLiteral(".ipa"));
        info->setIdentifier(identifier);
        info->setVersion(QStringLiteral("1.0"));
        info->setInstallNow(installNow);
        return info;
    }

    // Rows a, b, c of the installer window.
    QList<IPAInstallInfo *> addRows()
    {
        QList<IPAInstallInfo *> rows{record(QStringLiteral("a")), record(QStringLiteral("b")),
                                     record(QStringLiteral("c"))};
        for (IPAInstallInfo *info : rows)
            model()->AddElement(info);
        return rows;
    }

    // The package's install job waits on the operation thread.
    static bool handedOver(IPAInstallInfo *info) { return pending(info) > 0; }
    static int pending(IPAInstallInfo *info) { return info->installJob() ? info->installJob()->pendingCount() : 0; }

    // The job of the install that is with the device.
    InstallJob *headJob()
    {
        IPAInstallInfo *head = model()->installingRecord();
        return head ? head->installJob() : nullptr;
    }

    // What the device reports while the head's job runs.
    void reportStage(int stage)
    {
        InstallJob *job = headJob();
        QVERIFY(job);
        job->reportStage(stage);
    }
    void reportProgress(int percent)
    {
        InstallJob *job = headJob();
        QVERIFY(job);
        job->reportProgress(percent);
    }

    // What the operation thread does with the head: runs it (consumed) and reports its end.
    void finishHead(int result)
    {
        InstallJob *job = headJob();
        QVERIFY(job);
        drainOperationQueue();
        job->reportEnd(result);
    }

private slots:
    // A simulated device stays attached (the worker is not started, so nothing runs on it);
    // the tests tell the list of detaches and attaches through the manager's signal.
    void initTestCase()
    {
        // The program makes these first (ServiceLifetime); so does each case.
        ServiceSlot<Settings>::make();
        ServiceSlot<OperationThread>::make();
        DeviceTest::setInstallDirs(DeviceTest::coreFoundationFolder(), DeviceTest::simDeviceFolder());
        QVERIFY(manager()->init());
        m_device = DeviceTest::Sim::attach(R"({"name": "iPhone", "apps": []})");
        QVERIFY(m_device);
        QTRY_VERIFY(manager()->isDevConnected());
        // The attach's own list load.
        QTRY_COMPARE(ServiceSlot<OperationThread>::make()->queuedCount(), 1);
        drainOperationQueue();
    }

    void cleanupTestCase()
    {
        MobileDeviceManager::stopDeviceEvents();
        drainOperationQueue();
        MobileDeviceManager::releaseInstance();
        DeviceTest::Sim::detach(m_device);
    }

    void init()
    {
        // The program makes these first (ServiceLifetime); so does each case.
        ServiceSlot<Settings>::make();
        ServiceSlot<OperationThread>::make();
        model();
        emit manager()->isDevConnectedChanged(true);
    }

    void cleanup()
    {
        drainOperationQueue();
        IPAInstallListModel::releaseInstance();
        ServiceSlot<Settings>::make()->setIsDeleteIPAAfterInstalled(false);
        qDeleteAll(findChildren<IPAInstallInfo *>());
    }

    void queueStartRules()
    {
        // A download to install now starts an empty queue.
        IPAInstallInfo *download = record(QStringLiteral("dl"), true);
        download->setStatus(PackageReady);
        model()->enqueueInstall(download);
        QCOMPARE(download->status(), int(PackageWaiting));
        QCOMPARE(pending(download), 1);
        QCOMPARE(model()->installingRecord(), download);
        QTRY_COMPARE(ServiceSlot<OperationThread>::make()->queuedCount(), 1);

        // The batch waits behind it, and starts nothing.
        QList<IPAInstallInfo *> rows = addRows();
        model()->startInstall();
        for (IPAInstallInfo *row : rows) {
            QCOMPARE(row->status(), int(PackageWaiting));
            QVERIFY(!handedOver(row));
        }
        // A second download waits too.
        IPAInstallInfo *second = record(QStringLiteral("dl2"), true);
        model()->enqueueInstall(second);
        QVERIFY(!handedOver(second));

        // The head's end starts the next one, in queue order.
        finishHead(0);
        QCOMPARE(download->status(), int(PackageInstalled));
        QVERIFY(handedOver(rows.at(0)));
        finishHead(0);
        QVERIFY(handedOver(rows.at(1)));
        QCOMPARE(rows.at(0)->status(), int(PackageInstalled));

        // startInstall again while b runs: every row is queued a second time; b keeps its stage.
        reportStage(1);
        model()->startInstall();
        QCOMPARE(rows.at(1)->status(), int(PackageUploading));
        QCOMPARE(rows.at(0)->status(), int(PackageWaiting));
        QStringList order;
        for (int i = 0; i < 6; ++i) {
            IPAInstallInfo *head = model()->installingRecord();
            QVERIFY(head);
            order << head->ipaName();
            finishHead(0);
        }
        QCOMPARE(order, QStringList({"b", "c", "dl2", "a", "b", "c"}));
        QVERIFY(!model()->hasAppInstalling());
        QCOMPARE(model()->installingRecord(), nullptr);
    }

    void startInstallOnEmptyQueue()
    {
        QList<IPAInstallInfo *> rows = addRows();
        rows.at(2)->setStatus(PackageDamaged);
        model()->startInstall();
        QVERIFY(handedOver(rows.at(0)));
        QVERIFY(!handedOver(rows.at(1)));
        QCOMPARE(rows.at(2)->status(), int(PackageWaiting));
        QCOMPARE(model()->curInstallIndex(), 0);
        QVERIFY(model()->hasAppInstalling());
    }

    void deviceResults_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("boxes");
        QTest::newRow("installed") << 0 << int(PackageInstalled) << 0;
        QTest::newRow("failed") << 7 << int(PackageFailed) << 0;
        QTest::newRow("no space") << 9 << int(PackageFailed) << 1;
    }

    void deviceResults()
    {
        QFETCH(int, result);
        QFETCH(int, status);
        QFETCH(int, boxes);
        RecordingPresenter presenter;
        QList<IPAInstallInfo *> rows = addRows();
        model()->startInstall();
        QSignalSpy stage(model(), &IPAInstallListModel::curInstallStatusChanged);
        QSignalSpy progress(model(), &IPAInstallListModel::curInstallProgressChanged);
        QSignalSpy rowChanged(model(), &QAbstractItemModel::dataChanged);
        reportStage(1);
        reportProgress(40);
        QCOMPARE(model()->curInstallStatus(), 1);
        QCOMPARE(model()->curInstallProgress(), 40);
        QCOMPARE(stage.count(), 1);
        QCOMPARE(progress.count(), 1);
        QVERIFY(rowChanged.count() >= 2);
        QCOMPARE(rowChanged.last().at(0).value<QModelIndex>().row(), 0);

        finishHead(result);
        QCOMPARE(rows.at(0)->status(), status);
        QCOMPARE(rows.at(0)->progress(), 0);
        QCOMPARE(presenter.boxes.size(), boxes);
        if (boxes) {
            QCOMPARE(presenter.boxes.first().title, QStringLiteral("磁盘空间"));
            QCOMPARE(presenter.boxes.first().content, QStringLiteral("磁盘空间不足，请清理后重新安装."));
        }
        QVERIFY(handedOver(rows.at(1)));
        QCOMPARE(model()->curInstallIndex(), 1);
    }

    // A device busy with another call: the package stays at the head and is handed over again,
    // up to 20 times; then it fails and the next one goes.
    void busyDeviceRetries()
    {
        IPAInstallListModel::setBusyRetryDelay(5);
        auto restore = qScopeGuard([] { IPAInstallListModel::setBusyRetryDelay(500); });
        QList<IPAInstallInfo *> rows = addRows();
        model()->startInstall();
        finishHead(8);
        QCOMPARE(rows.at(0)->status(), int(PackageWaiting));
        QVERIFY(model()->isQueued(rows.at(0)));
        QTRY_VERIFY(handedOver(rows.at(0)));
        QCOMPARE(model()->installingRecord(), rows.at(0));
        finishHead(0);
        QCOMPARE(rows.at(0)->status(), int(PackageInstalled));
        QVERIFY(handedOver(rows.at(1)));

        // A success starts the count again: 20 busy answers are retried, the 21st fails.
        for (int retry = 0; retry < 20; ++retry) {
            finishHead(8);
            QCOMPARE(rows.at(1)->status(), int(PackageWaiting));
            QTRY_VERIFY(handedOver(rows.at(1)));
        }
        finishHead(8);
        QCOMPARE(rows.at(1)->status(), int(PackageFailed));
        QVERIFY(!model()->isQueued(rows.at(1)));
        QVERIFY(handedOver(rows.at(2)));
        QCOMPARE(model()->installingRecord(), rows.at(2));
    }

    void removalOfDownloadedPackage_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("removed");
        QTest::newRow("downloaded, installed") << "com.dl" << 0 << true;
        QTest::newRow("downloaded, failed") << "com.dl" << 7 << false;
        QTest::newRow("added by path") << "" << 0 << false;
    }

    void removalOfDownloadedPackage()
    {
        QFETCH(QString, identifier);
        QFETCH(int, result);
        QFETCH(bool, removed);
        ServiceSlot<Settings>::make()->setIsDeleteIPAAfterInstalled(true);
        QSignalSpy removal(model(), &IPAInstallListModel::removeDownloadedPackage);
        model()->enqueueInstall(record(QStringLiteral("p"), true, identifier));
        finishHead(result);
        QCOMPARE(removal.count(), removed ? 1 : 0);
        if (removed)
            QCOMPARE(removal.first(), QVariantList({identifier, QStringLiteral("1.0")}));
    }

    void currentIndex()
    {
        QCOMPARE(model()->curInstallIndex(), 0);
        QCOMPARE(model()->curInstallStatus(), -1);
        QList<IPAInstallInfo *> rows = addRows();
        QCOMPARE(model()->curInstallIndex(), -1);
        model()->enqueueInstall(record(QStringLiteral("dl"), true));
        QCOMPARE(model()->curInstallIndex(), -1); // head not in the list
        QCOMPARE(model()->curIpaName(), QStringLiteral("dl"));
        finishHead(0);
        QSignalSpy index(model(), &IPAInstallListModel::curInstallIndexChanged);
        model()->startInstall();
        QCOMPARE(model()->curInstallIndex(), 0);
        finishHead(0);
        finishHead(0);
        QCOMPARE(model()->curInstallIndex(), 2);
        finishHead(0);
        QCOMPARE(model()->curInstallIndex(), -1);
        QCOMPARE(index.count(), 4);
    }

    void clearWhileUploading()
    {
        QList<IPAInstallInfo *> rows = addRows();
        IPAInstallInfo *download = record(QStringLiteral("dl"));
        model()->startInstall();
        model()->enqueueInstall(download);
        reportStage(1);
        QSignalSpy count(model(), &IPAInstallListModel::installIPACountChanged);
        model()->clear();
        QCOMPARE(model()->installingIPACount(), 0);
        QCOMPARE(count.count(), 1);
        QVERIFY(!model()->containsPath(rows.at(0)->filePath()));
        QVERIFY(model()->isQueued(rows.at(0)));
        QVERIFY(!model()->isQueued(rows.at(1)));
        QVERIFY(model()->isQueued(download));
        finishHead(0);
        QCOMPARE(rows.at(0)->status(), int(PackageInstalled));
        QVERIFY(handedOver(download));
    }

    // Handed over but not yet uploading: clear() keeps it, and its results stay its own.
    void clearBeforeFirstStage()
    {
        QList<IPAInstallInfo *> rows = addRows();
        IPAInstallInfo *download = record(QStringLiteral("dl"));
        model()->startInstall();
        model()->enqueueInstall(download);
        model()->clear();
        QVERIFY(model()->isQueued(rows.at(0)));
        reportStage(2);
        finishHead(0);
        QCOMPARE(rows.at(0)->status(), int(PackageInstalled));
        QCOMPARE(download->status(), int(PackageWaiting));
        QVERIFY(handedOver(download));
    }

    // The box for a full device is open while the installer clears its list and a second start
    // adds a package: the finished record was taken out first, nothing else is lost.
    void boxOpenWhileListChanges()
    {
        ReentrantPresenter presenter;
        QList<IPAInstallInfo *> rows = addRows();
        IPAInstallInfo *download = record(QStringLiteral("dl"));
        IPAInstallInfo *late = record(QStringLiteral("late"));
        model()->startInstall();
        model()->enqueueInstall(download);
        presenter.whileOpen = [&] {
            model()->clear();
            model()->AddElement(late);
            model()->enqueueInstall(late);
        };
        finishHead(9);
        QCOMPARE(presenter.boxes.size(), 1);
        QCOMPARE(rows.at(0)->status(), int(PackageFailed));
        QVERIFY(!model()->isQueued(rows.at(0)));
        QVERIFY(!model()->isQueued(rows.at(1)));
        QVERIFY(handedOver(download));
        QVERIFY(model()->isQueued(late));
        finishHead(0);
        QVERIFY(handedOver(late));
        QCOMPARE(download->status(), int(PackageInstalled));
    }

    // A package added (second start, "打开", drop) after "安装" joins the running batch behind its
    // rows, so the queue leaves the list only once every row is through: the window counts
    // down and clears the list then. Before "安装" and after the list is cleared it only waits.
    void lateRowJoinsTheBatch_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<QStringList>("heads"); // head@curInstallIndex, from the late row's arrival
        QTest::addColumn<bool>("joined");
        QTest::newRow("first row uploading") << "uploading" << QStringList{"a@0", "b@1", "c@2", "late@3"} << true;
        QTest::newRow("download queued behind the rows")
            << "download behind" << QStringList{"a@0", "b@1", "c@2", "late@3", "dl@-1"} << true;
        QTest::newRow("rows through, a download installing")
            << "download head" << QStringList{"dl@-1", "late@3", "dl2@-1"} << true;
        QTest::newRow("rows through, queue empty") << "empty" << QStringList{"late@3"} << true;
        QTest::newRow("before the install button") << "not started" << QStringList{} << false;
        QTest::newRow("after the list was cleared") << "cleared" << QStringList{"a@-1"} << false;
    }

    void lateRowJoinsTheBatch()
    {
        QFETCH(QString, when);
        QFETCH(QStringList, heads);
        QFETCH(bool, joined);
        QList<IPAInstallInfo *> rows = addRows();
        if (when != QLatin1String("not started"))
            model()->startInstall();
        if (when == QLatin1String("uploading")) {
            reportStage(1);
        } else if (when == QLatin1String("download behind")) {
            model()->enqueueInstall(record(QStringLiteral("dl"), true));
        } else if (when == QLatin1String("download head")) {
            model()->enqueueInstall(record(QStringLiteral("dl"), true));
            model()->enqueueInstall(record(QStringLiteral("dl2"), true));
            for (int i = 0; i < 3; ++i)
                finishHead(0);
        } else if (when == QLatin1String("empty")) {
            for (int i = 0; i < 3; ++i)
                finishHead(0);
            QCOMPARE(model()->curInstallIndex(), -1);
        } else if (when == QLatin1String("cleared")) {
            model()->clear();
        }

        IPAInstallInfo *late = record(QStringLiteral("late"));
        late->setStatus(PackageReady);
        model()->AddElement(late);
        QCOMPARE(late->status(), int(PackageWaiting));
        QCOMPARE(model()->isQueued(late), joined);
        QSignalSpy lateStatus(late, &IPAInstallInfo::statusChanged);

        QStringList seen;
        while (IPAInstallInfo *head = model()->installingRecord()) {
            QVERIFY2(seen.size() < 10, qPrintable(seen.join(' ')));
            seen << head->ipaName() + QLatin1Char('@') + QString::number(model()->curInstallIndex());
            reportStage(1);
            reportStage(2);
            finishHead(0);
        }
        QCOMPARE(seen, heads);
        QVERIFY(!model()->hasAppInstalling());
        if (joined) {
            QCOMPARE(late->status(), int(PackageInstalled));
            QCOMPARE(lateStatus.count(), 3);
            QCOMPARE(lateStatus.at(0).at(0).toInt(), int(PackageUploading));
            QCOMPARE(lateStatus.at(1).at(0).toInt(), int(PackageInstalling));
        } else {
            QCOMPARE(late->status(), int(PackageWaiting));
            QVERIFY(!handedOver(late));
        }
        for (IPAInstallInfo *row : rows)
            QVERIFY(!model()->isQueued(row));
    }

    // A detach drops the queued command without a result; the device's return restarts the
    // head once, and a pending head is never handed twice.
    void detachWhileHeadQueued()
    {
        QList<IPAInstallInfo *> rows = addRows();
        model()->startInstall();
        QVERIFY(handedOver(rows.at(0)));
        emit manager()->isDevConnectedChanged(true);
        QCOMPARE(pending(rows.at(0)), 1);

        emit manager()->isDevConnectedChanged(false);
        drainOperationQueue(true);
        QVERIFY(!handedOver(rows.at(0)));
        // The job hears of the drop as its own end, on this thread.
        QTRY_COMPARE(model()->installingRecord(), nullptr);
        QVERIFY(model()->isQueued(rows.at(0)));
        QCOMPARE(rows.at(0)->status(), int(PackageWaiting));
        emit manager()->isDevConnectedChanged(true);
        QCOMPARE(pending(rows.at(0)), 1);
        emit manager()->isDevConnectedChanged(true);
        QCOMPARE(pending(rows.at(0)), 1);
        QTRY_COMPARE(ServiceSlot<OperationThread>::make()->queuedCount(), 1);
        finishHead(0);
        QCOMPARE(rows.at(0)->status(), int(PackageInstalled));
        QVERIFY(handedOver(rows.at(1)));
    }

    // Results belong to the install that sent them: a report that no install job sent and the
    // late report of an install that has ended leave the queue's head as it is.
    void foreignResultsLeaveTheHead()
    {
        QList<IPAInstallInfo *> rows = addRows();
        IPAInstallInfo *download = record(QStringLiteral("dl"), true);
        model()->enqueueInstall(download);
        QPointer<InstallJob> ended = headJob();
        finishHead(0);
        QCOMPARE(download->status(), int(PackageInstalled));
        QSignalSpy stage(model(), &IPAInstallListModel::curInstallStatusChanged);
        QSignalSpy progress(model(), &IPAInstallListModel::curInstallProgressChanged);
        auto reportWithoutJob = [this] {
            QVERIFY(QMetaObject::invokeMethod(model(), "handleInstallStatusChanged", Q_ARG(int, 1)));
            QVERIFY(QMetaObject::invokeMethod(model(), "handleInstallProgressChanged", Q_ARG(int, 30)));
            QVERIFY(QMetaObject::invokeMethod(model(), "handleInstallFinished", Q_ARG(int, 0)));
            QVERIFY(QMetaObject::invokeMethod(model(), "handleInstallDropped"));
        };
        // Nothing queued.
        reportWithoutJob();
        QCOMPARE(stage.count(), 0);
        QCOMPARE(progress.count(), 0);
        QVERIFY(!model()->hasAppInstalling());

        model()->startInstall();
        QVERIFY(handedOver(rows.at(0)));
        reportWithoutJob();
        if (ended) {
            ended->reportStage(2);
            ended->reportEnd(7);
        }
        QCOMPARE(stage.count(), 0);
        QCOMPARE(progress.count(), 0);
        QCOMPARE(download->status(), int(PackageInstalled));
        QCOMPARE(rows.at(0)->status(), int(PackageWaiting));
        QCOMPARE(rows.at(0)->progress(), 0);
        QCOMPARE(model()->installingRecord(), rows.at(0));
        QVERIFY(handedOver(rows.at(0)));
        QVERIFY(!handedOver(rows.at(1)));
        finishHead(0);
        QCOMPARE(rows.at(0)->status(), int(PackageInstalled));
        QVERIFY(handedOver(rows.at(1)));
    }

    // Without a device nothing is handed over; the package waits for the device.
    void noDeviceHolds()
    {
        emit manager()->isDevConnectedChanged(false);
        IPAInstallInfo *download = record(QStringLiteral("dl"), true);
        model()->enqueueInstall(download);
        QVERIFY(!handedOver(download));
        QCOMPARE(download->status(), int(PackageWaiting));
        emit manager()->isDevConnectedChanged(true);
        QCOMPARE(pending(download), 1);
        // A device present when the list is made counts from the start.
        IPAInstallListModel::releaseInstance();
        drainOperationQueue();
        model()->enqueueInstall(download);
        QVERIFY(handedOver(download));
    }

    void containsPath()
    {
        RecordingPresenter presenter; // the packages do not exist: each is reported damaged
        model()->AddElement(QStringLiteral("/x/a/b.ipa"));
        model()->AddElement(QStringLiteral("/tmp/semi;colon.ipa"));
        QVERIFY(!model()->containsPath(QStringLiteral("/a/b.ipa")));
        QVERIFY(model()->containsPath(QStringLiteral("/x/a/b.ipa")));
        QVERIFY(model()->containsPath(QStringLiteral("/tmp/semi;colon.ipa")));
        QVERIFY(!model()->containsPath(QStringLiteral("/tmp/semi")));
        QVERIFY(!model()->containsPath(QString()));
        QCOMPARE(model()->installingIPACount(), 2);
        // Damaged packages are rows like any other.
        QCOMPARE(model()->data(model()->index(0), IPAInstallListModel::IpaStatusRole).toInt(), int(PackageWaiting));
        model()->clear();
        QVERIFY(!model()->containsPath(QStringLiteral("/x/a/b.ipa")));
    }

    void outOfRange()
    {
        addRows();
        QCOMPARE(model()->getIpaName(3), QString());
        QCOMPARE(model()->getIpaIcon(-1), QString());
        QCOMPARE(model()->getIpaSize(9), qint64(0));
        QCOMPARE(model()->getIpaName(1), QStringLiteral("b"));
        // Icons go to Image.source: a local file as a file URL, a web address as it is.
        model()->clear();
        const QList<IPAInstallInfo *> icons = addRows();
        icons.at(0)->setIcon(QStringLiteral("/tmp/Temp/icon 1.png"));
        icons.at(1)->setIcon(QStringLiteral("http://store.example/i.png"));
        QCOMPARE(model()->getIpaIcon(0), QStringLiteral("file:///tmp/Temp/icon 1.png"));
        QCOMPARE(model()->getIpaIcon(1), QStringLiteral("http://store.example/i.png"));
        QCOMPARE(model()->getIpaIcon(2), QString());
        QVERIFY(!model()->data(model()->index(3), IPAInstallListModel::IpaNameRole).isValid());
        QVERIFY(!model()->data(model()->index(0), Qt::DisplayRole).isValid());
        QCOMPARE(model()->data(model()->index(0), IPAInstallListModel::IpaNameRole).toString(), QStringLiteral("a"));
    }
};

QTEST_GUILESS_MAIN(TestIpaInstallListModel)
#include "tst_ipainstalllistmodel.moc"
