#include "managerfixture.h"
#include "packagebytes.h"
#include "recordingpresenter.h"
#include "serviceslot.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

class TestDownloadTasksListModel : public QObject
{
    Q_OBJECT

    ManagerFixture *fx = nullptr;

    DownloadManager *manager() const { return ServiceSlot<DownloadManager>::make(); }
    DownloadTasksListModel *list() const { return manager()->tasksModel(); }
    QUuid add(const QString &name, const QString &options = QStringLiteral("hold=never"), qint64 size = 4096)
    {
        return manager()->addTask(fx->url(name, options, size), name, QStringLiteral("http://icon/") + name,
                                  QStringLiteral("Games"), QStringLiteral("1.0"), QStringLiteral("Author"),
                                  QStringLiteral("com.") + name, false);
    }
    // Quit and start again: both lists written, everything released, the task list read back.
    void restart(bool autoContinue)
    {
        manager()->setQuitting(true);
        QVERIFY(ServiceSlot<DownloadedAppModel>::make()->save());
        QVERIFY(list()->save());
        ManagerFixture::release();
        ServiceSlot<Settings>::make()->setIsAutoContinueUnfinishedTask(autoContinue);
        ManagerFixture::make();
        list()->load();
        ServiceSlot<DownloadedAppModel>::make()->load();
    }

private slots:
    void init()
    {
        fx = new ManagerFixture;
        QVERIFY(fx->server.isListening());
    }
    void cleanup()
    {
        delete fx;
        fx = nullptr;
    }

    void emptyAndOutOfRange()
    {
        QCOMPARE(list()->property("taskCount").toInt(), 0);
        QVERIFY(!list()->isSelectAll());
        for (int index : {0, -1, 3}) {
            QCOMPARE(list()->getName(index), QString());
            QCOMPARE(list()->getProgress(index), -1);
            QCOMPARE(list()->getSpeed(index), -1);
            QCOMPARE(list()->getStatus(index), -1);
            QCOMPARE(QUuid(list()->getUuid(index)), QUuid());
            QVERIFY(!list()->isSelected(index));
        }
        QSignalSpy count(list(), &DownloadTasksListModel::taskCountChanged);
        list()->setSelected(0, true);
        list()->removeTask(0);
        QVERIFY(!list()->RemoveTask(QUuid::createUuid()));
        QCOMPARE(count.size(), 0);
    }

    void rolesAndSelection()
    {
        const QUuid a = add(QStringLiteral("a"));
        add(QStringLiteral("b"));
        QCOMPARE(list()->rowCount(), 2);
        const QModelIndex first = list()->index(0);
        QCOMPARE(first.data(DownloadTasksListModel::UuidRole).toString(), a.toString());
        QCOMPARE(list()->roleNames().value(DownloadTasksListModel::UuidRole), QByteArray("uuid"));
        QCOMPARE(list()->roleNames().value(DownloadTasksListModel::NameRole), QByteArray("name"));
        QCOMPARE(int(DownloadTasksListModel::NameRole), 257);
        QCOMPARE(first.data(DownloadTasksListModel::AppCategoryRole).toString(), QStringLiteral("Games"));

        // A 3 GiB package keeps its size through the 64-bit role.
        const qint64 big = 3LL * 1024 * 1024 * 1024;
        QVERIFY(list()->setData(first, big, DownloadTasksListModel::AppSizeRole));
        QCOMPARE(first.data(DownloadTasksListModel::AppSizeRole).toLongLong(), big);
        for (int role : {DownloadTasksListModel::DownloadLeftTimeRole, DownloadTasksListModel::IsSelectedRole,
                         DownloadTasksListModel::UuidRole}) {
            const QVariant before = first.data(role);
            QVERIFY(!list()->setData(first, QStringLiteral("x"), role));
            QCOMPARE(first.data(role), before);
        }

        QSignalSpy changed(list(), &QAbstractItemModel::dataChanged);
        list()->setSelected(1, true);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().first().toModelIndex().row(), 1);
        QVERIFY(!list()->isSelectAll());
        list()->setSelected(0, true);
        QVERIFY(list()->isSelectAll());

        // A task that has left the list changes no row.
        DownloadTask *gone = manager()->task(a);
        list()->removeTask(0);
        changed.clear();
        gone->setName(QStringLiteral("renamed"));
        QVERIFY(changed.isEmpty());
        QVERIFY(list()->isSelected(0)); // the flag moved with its row
    }

    // A list that was never read (no start-up load) never overwrites the saved one.
    void noWriteWhileRunning()
    {
        add(QStringLiteral("a"));
        list()->removeTask(0);
        add(QStringLiteral("b"));
        QVERIFY(!QFileInfo::exists(DownloadTasksListModel::fileName()));
    }

    // Quit and restart: rows, order, statuses and texts come back; a partial download goes on
    // from where it stopped and ends byte-identical.
    void roundTripAndResume()
    {
        const qint64 size = 256 * 1024;
        const QString awkward = QStringLiteral("<a & b ]]> \"c\" 游戏>");
        const QUuid first =
            manager()->addTask(fx->url(QStringLiteral("slow"), QStringLiteral("rate=16384&interval=20"), size), awkward,
                               {}, {}, QStringLiteral("1.0"), {}, QStringLiteral("com.slow"), false);
        const QUuid second = add(QStringLiteral("held"));
        manager()->startTask(first);
        const QString partial = fx->folderPath(QStringLiteral("slow.ipa.tmp"));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(partial).size() > 32 * 1024, 10000);
        manager()->pauseTask(first);
        QTRY_COMPARE(manager()->task(first)->status(), int(DownloadTask::Pause));

        restart(false);
        QCOMPARE(list()->rowCount(), 2);
        QCOMPARE(list()->getName(0), awkward);
        QCOMPARE(list()->getName(1), QStringLiteral("held"));
        QVERIFY(QUuid(list()->getUuid(0)) != first);
        QVERIFY(QUuid(list()->getUuid(1)) != second);
        QCOMPARE(list()->getStatus(0), int(DownloadTask::Pause));
        QCOMPARE(list()->getStatus(1), int(DownloadTask::Pause)); // waiting at quit
        QCOMPARE(list()->taskAt(0)->filePath(), partial);
        QVERIFY(QFileInfo::exists(partial));

        fx->server.clearRequests();
        DownloadTask *task = list()->taskAt(0);
        QSignalSpy finished(task, &DownloadTask::finished);
        manager()->continueTask(0);
        QVERIFY(finished.wait(30000));
        QVERIFY(finished.first().at(1).toBool());
        QVERIFY(fx->server.requests("HEAD").isEmpty());
        QVERIFY(!fx->server.requests("GET").first().header("range").startsWith("Bytes=0-"));
        QCOMPARE(readAll(fx->folderPath(QStringLiteral("slow.ipa"))), PackageBytes::bytes(size, 7));
        QTRY_COMPARE(list()->rowCount(), 1);

        // The package survives the next restart in the downloaded list.
        restart(false);
        QCOMPARE(ServiceSlot<DownloadedAppModel>::make()->rowCount(), 1);
        QCOMPARE(ServiceSlot<DownloadedAppModel>::make()->appAt(0)->ipaName(), awkward);
        QCOMPARE(list()->rowCount(), 1);
    }

    // With auto-continue, the clean-up runs first: it deletes the working files the program made
    // that nothing names any more, and spares every named file and every file the program did
    // not make, whatever its name.
    void cleanupSparesNamedFiles()
    {
        const QUuid running =
            manager()->addTask(fx->url(QStringLiteral("ba"), QStringLiteral("rate=4096&interval=20"), 64 * 1024),
                               QStringLiteral("ba"), {}, {}, QStringLiteral("1"), {}, QStringLiteral("com.ba"), false);
        manager()->startTask(running);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(fx->folderPath(QStringLiteral("ba.ipa.tmp"))).size() > 0, 10000);
        manager()->pauseTask(running);
        QTRY_COMPARE(manager()->task(running)->status(), int(DownloadTask::Pause));

        // The downloaded list's file (a package an earlier version left under its ".tmp" name).
        const QString listed = fx->folderPath(QStringLiteral("listed.ipa.tmp"));
        QVERIFY(writeFile(listed, "a package whose rename failed"));
        QVERIFY(WrittenFiles::noteFound(listed, WrittenFiles::Kind::Package));
        auto *info = new IPAInstallInfo(false, ServiceSlot<DownloadedAppModel>::make());
        info->setFilePath(listed);
        info->setIdentifier(QStringLiteral("com.listed"));
        ServiceSlot<DownloadedAppModel>::make()->addApp(info);
        // Working files of the program's whose tasks were lost (a crash before the list was
        // written), and a user's files named as the program names its own.
        const QStringList orphans = {QStringLiteral("orphan.ipa.tmp"), QStringLiteral("Varnel.tmp"),
                                     QStringLiteral("Varnel (2).tmp")};
        for (const QString &name : orphans) {
            QVERIFY(writeFile(fx->folderPath(name), "x"));
            QVERIFY(WrittenFiles::noteFound(fx->folderPath(name), WrittenFiles::Kind::Working));
        }
        const QStringList users = {QStringLiteral("notes.ipa.tmp"), QStringLiteral("a.ipa.tmp"),
                                   QStringLiteral("notes.tmp"), QStringLiteral("Varnel (3).tmp")};
        for (const QString &name : users)
            QVERIFY(writeFile(fx->folderPath(name), "a user's file"));

        restart(true);
        // Cleaned before anything continues.
        QVERIFY(QFileInfo::exists(fx->folderPath(QStringLiteral("ba.ipa.tmp"))));
        QVERIFY(QFileInfo::exists(listed));
        for (const QString &name : users)
            QCOMPARE(readAll(fx->folderPath(name)), QByteArray("a user's file"));
        for (const QString &name : orphans)
            QVERIFY2(!QFileInfo::exists(fx->folderPath(name)), qPrintable(name));
        QCOMPARE(list()->getStatus(0), int(DownloadTask::Pause));

        // Continued once the event loop runs, from its partial file.
        QTRY_COMPARE(list()->getStatus(0), int(DownloadTask::Downloading));
        QSignalSpy finished(list()->taskAt(0), &DownloadTask::finished);
        QVERIFY(finished.wait(30000));
        QCOMPARE(readAll(fx->folderPath(QStringLiteral("ba.ipa"))), PackageBytes::bytes(64 * 1024, 7));
    }

    // Once read, the list is written as it changes, all-or-nothing and without pausing
    // anything: adding, progress (every few seconds), a pause, a removal.
    void writtenAsItChanges()
    {
        DownloadTasksListModel::setProgressSaveInterval(200);
        auto restore = qScopeGuard([] { DownloadTasksListModel::setProgressSaveInterval(3000); });
        list()->load();
        const QString file = DownloadTasksListModel::fileName();
        const auto saved = [&] { return QString::fromUtf8(readAll(file)); };
        const auto savedDownloaded = [&] {
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("<Downloaded>(\\d+)</Downloaded>")).match(saved());
            return m.hasMatch() ? m.captured(1).toLongLong() : -1;
        };
        const qint64 size = 512 * 1024;
        const QUuid uuid = manager()->addTask(
            fx->url(QStringLiteral("slow"), QStringLiteral("rate=8192&interval=20"), size), QStringLiteral("slow"), {},
            {}, QStringLiteral("1.0"), {}, QStringLiteral("com.slow"), false);
        QTRY_VERIFY(saved().contains(QLatin1String("<Name>slow</Name>")));
        manager()->startTask(uuid);
        DownloadTask *task = manager()->task(uuid);
        QTRY_VERIFY_WITH_TIMEOUT(savedDownloaded() > 0, 10000);
        const qint64 first = savedDownloaded();
        QTRY_VERIFY_WITH_TIMEOUT(savedDownloaded() > first, 10000);
        QCOMPARE(task->status(), int(DownloadTask::Downloading)); // writing paused nothing
        QVERIFY(saved().contains(QLatin1String("<Status>1</Status>")));
        QVERIFY(saved().contains(QLatin1String("slow.ipa.tmp")));
        // Never more than the file holds.
        QVERIFY(savedDownloaded() <= QFileInfo(fx->folderPath(QStringLiteral("slow.ipa.tmp"))).size());

        manager()->pauseTask(uuid);
        QTRY_VERIFY(saved().contains(QLatin1String("<Status>3</Status>")));
        manager()->removeTask(uuid);
        QTRY_VERIFY(!saved().contains(QLatin1String("<Name>slow</Name>")));
        QVERIFY(saved().contains(QLatin1String("<DownloadTasks")));
    }

    // A crash right after a download finished: the list still names the task as finished,
    // and its package may or may not be in the downloaded list yet. It is never downloaded
    // again, never listed twice, and the task leaves the list.
    void finishedBeforeTheKill_data()
    {
        QTest::addColumn<bool>("alreadyListed");
        QTest::addColumn<bool>("fileThere");
        QTest::addColumn<int>("rows");
        QTest::newRow("package already listed") << true << true << 1;
        QTest::newRow("package not listed yet") << false << true << 1;
        QTest::newRow("package file gone") << false << false << 0;
    }
    void finishedBeforeTheKill()
    {
        QFETCH(bool, alreadyListed);
        QFETCH(bool, fileThere);
        QFETCH(int, rows);
        const QString package = fx->folderPath(QStringLiteral("done.ipa"));
        if (fileThere) {
            QVERIFY(writeFile(package, PackageBytes::bytes(4096, 7)));
            QVERIFY(WrittenFiles::noteFound(package, WrittenFiles::Kind::Package)); // its download ended
        }
        if (alreadyListed) {
            ServiceSlot<DownloadedAppModel>::make()->load();
            auto *info = new IPAInstallInfo(false, ServiceSlot<DownloadedAppModel>::make());
            info->setFilePath(package);
            info->setIdentifier(QStringLiteral("com.done"));
            info->setVersion(QStringLiteral("1.0"));
            ServiceSlot<DownloadedAppModel>::make()->addApp(info);
            QVERIFY(ServiceSlot<DownloadedAppModel>::make()->save());
            ManagerFixture::release();
        }
        ManagerFixture::make();
        const QString xml =
            QStringLiteral(
                "<?xml "
                "version=\"1.0\"?><DownloadTasks><DownloadTask><Uuid>{6a1f0d4e-8d2c-4a51-9a36-0c1d2e3f4a5b}</Uuid>"
                "<Url>%1</Url><Name>done</Name><Identifier>com.done</Identifier><Size>4096</Size><Icon/><Category/>"
                "<Version>1.0</Version><Progress>100</Progress><Status>4</Status><FilePath>%2</FilePath>"
                "<Downloader><Index>0</Index><Start>0</Start><End>4096</End><Downloaded>4096</Downloaded></Downloader>"
                "</DownloadTask></DownloadTasks>")
                .arg(fx->url(QStringLiteral("done")).toString().toHtmlEscaped(), package);
        QVERIFY(writeFile(DownloadTasksListModel::fileName(), xml.toUtf8()));

        ServiceSlot<Settings>::make()->setIsAutoContinueUnfinishedTask(true);
        list()->load();
        ServiceSlot<DownloadedAppModel>::make()->load();
        // The list written without the row: what the load made of it is final.
        QTRY_VERIFY(!readAll(DownloadTasksListModel::fileName()).contains("<Name>done</Name>"));
        QCOMPARE(list()->rowCount(), 0);
        QCOMPARE(ServiceSlot<DownloadedAppModel>::make()->rowCount(), rows);
        if (rows)
            QCOMPARE(ServiceSlot<DownloadedAppModel>::make()->appAt(0)->filePath(), package);
        QVERIFY(fx->server.requests().isEmpty());
        // Both lists as the next start reads them.
        ManagerFixture::release();
        ServiceSlot<DownloadedAppModel>::make()->load();
        QCOMPARE(ServiceSlot<DownloadedAppModel>::make()->rowCount(), rows);
    }

    void damagedFiles_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QStringList>("names");
        const QByteArray task = "<DownloadTask><Url>http://127.0.0.1:1/file/%1.ipa</Url><Name>%1</Name>"
                                "<Status>1</Status></DownloadTask>";
        QByteArray two = "<?xml version=\"1.0\"?><DownloadTasks>" + QByteArray(task).replace("%1", "one")
            + QByteArray(task).replace("%1", "two");
        QTest::newRow("truncated") << QByteArray(two + "<DownloadTask><Na") << QStringList{"one", "two"};
        QTest::newRow("other root") << QByteArray("<Other>" + QByteArray(task).replace("%1", "x") + "</Other>")
                                    << QStringList{};
        QTest::newRow("not XML") << QByteArray("\x01\x02 garbage") << QStringList{};
    }
    // The tasks read before the damage load; the file is kept aside as it was and the user
    // told once; no ".tmp" file is taken for an orphan, since the lost tasks may name it.
    void damagedFiles()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QStringList, names);
        RecordingPresenter presenter;
        QVERIFY(writeFile(DownloadTasksListModel::fileName(), xml));
        QVERIFY(writeFile(fx->folderPath(QStringLiteral("orphan.ipa.tmp")), "x"));
        list()->load();
        QStringList loaded;
        for (int row = 0; row < list()->rowCount(); ++row) {
            loaded.append(list()->getName(row));
            QCOMPARE(list()->getStatus(row), int(DownloadTask::Pause)); // nothing runs before a continue
        }
        QCOMPARE(loaded, names);
        QVERIFY(QFileInfo::exists(fx->folderPath(QStringLiteral("orphan.ipa.tmp"))));
        QCOMPARE(manager()->downloadingTaskCount(), 0);
        const QStringList aside = keptAside(DownloadTasksListModel::fileName());
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readAll(aside.first()), xml);
        QTRY_COMPARE(presenter.boxes.size(), 1);
        QCOMPARE(presenter.boxes.first().title, QStringLiteral("下载"));
        QVERIFY(presenter.boxes.first().content.contains(aside.first()));
        // The tasks read are the list from now on.
        QTRY_VERIFY(QFileInfo::exists(DownloadTasksListModel::fileName()));
        for (const QString &name : names)
            QVERIFY(readAll(DownloadTasksListModel::fileName()).contains("<Name>" + name.toUtf8() + "</Name>"));
    }

    // A status the program does not know loads as a failed download, which the list can
    // download again, and is written back as such.
    void unknownStatus_data()
    {
        QTest::addColumn<QString>("status");
        QTest::newRow("99") << QStringLiteral("99");
        QTest::newRow("-1") << QStringLiteral("-1");
    }
    void unknownStatus()
    {
        QFETCH(QString, status);
        const QString xml = QStringLiteral("<DownloadTasks><DownloadTask><Url>%1</Url><Name>odd</Name>"
                                           "<Identifier>com.odd</Identifier><Version>1</Version><Size>4096</Size>"
                                           "<Status>%2</Status><FilePath/></DownloadTask></DownloadTasks>")
                                .arg(fx->url(QStringLiteral("odd")).toString().toHtmlEscaped(), status);
        QVERIFY(writeFile(DownloadTasksListModel::fileName(), xml.toUtf8()));
        list()->load();
        QCOMPARE(list()->rowCount(), 1);
        QCOMPARE(list()->getStatus(0), int(DownloadTask::Abort));
        QTRY_VERIFY(readAll(DownloadTasksListModel::fileName()).contains("<Status>2</Status>"));
        QSignalSpy finished(list()->taskAt(0), &DownloadTask::finished);
        manager()->continueTask(0);
        QVERIFY(finished.wait(10000));
        QCOMPARE(readAll(fx->folderPath(QStringLiteral("odd.ipa"))), PackageBytes::bytes(4096, 7));
    }

    // A save that fails part-way leaves the previous file as it was.
    void failedSaveKeepsOldFile()
    {
        const QByteArray old = "<?xml version=\"1.0\"?><DownloadTasks/>";
        QVERIFY(writeFile(DownloadTasksListModel::fileName(), old));
        for (int i = 0; i < 20; ++i)
            add(QStringLiteral("task%1").arg(i));
        {
            FileSizeLimit limit(512);
            QVERIFY(!list()->save());
        }
        QCOMPARE(readAll(DownloadTasksListModel::fileName()), old);
        QVERIFY(list()->save());
        QVERIFY(readAll(DownloadTasksListModel::fileName()).contains("task19"));
    }
};

QTEST_GUILESS_MAIN(TestDownloadTasksListModel)
#include "tst_downloadtaskslistmodel.moc"
