/*
 * Checks the list of downloaded packages with real files on disk: rows are added, removed,
 * installed, saved, reloaded and matched with the apps on a device. Every test gets its own
 * ManagerFixture and a TestInstallTarget that plays the device, both made in init(). Rows mostly
 * come from addRow(), which writes a package before it adds the row. The model is reached through
 * a service slot, so a test can release the instance and read the saved list into the next one.
 * Results are judged by the rows, the list file, the packages left on disk and the boxes that a
 * RecordingPresenter collects.
 */
#include "ipabuilder.h"
#include "managerfixture.h"
#include "recordingpresenter.h"
#include "serviceslot.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class TestDownloadedAppModel : public QObject
{
    Q_OBJECT

    ManagerFixture *fx = nullptr;
    // Starts out with no device connected, so a test that installs or refreshes has to set
    // connected itself.
    TestInstallTarget *target = nullptr;

    // Asked for anew at each use instead of being kept in a field: persistence() releases the
    // instance in mid-test, and a kept pointer would then dangle.
    DownloadedAppModel *model() const { return ServiceSlot<DownloadedAppModel>::make(); }
    // A row with its own package file (a real zip unless damaged).
    IPAInstallInfo *addRow(const QString &identifier, const QString &version, const QString &file = QString(),
                           bool damaged = false)
    {
        // Without a file name the package is named after the identifier. A second row with the
        // same identifier needs a name of its own, like dup.ipa in deleteSelected(), or both rows
        // would share one file.
        const QString path = fx->folderPath(file.isEmpty() ? identifier + QStringLiteral(".ipa") : file);
        if (damaged)
            writeFile(path, "not a zip");
        else
            IpaBuilder().add("Payload/A.app/Info.plist", "x").write(path);
        // Deleting a row removes its package only if the file is noted as the program's own.
        // Without this note the files would stay on disk, as the user's file does in
        // deletesOnlyItsOwnFiles().
        WrittenFiles::noteFound(path, WrittenFiles::Kind::Package); // as its download left it
        auto *info = new IPAInstallInfo(false, model());
        info->setIdentifier(identifier);
        info->setVersion(version);
        info->setIpaName(identifier);
        info->setFilePath(path);
        model()->addApp(info);
        return info;
    }
    // Gives the rows in order as identifier/version, so one comparison covers content, order and
    // count. A row with neither set reads as a lone slash.
    QStringList identifiers() const
    {
        QStringList ids;
        for (int row = 0; row < model()->rowCount(); ++row)
            ids.append(model()->appAt(row)->identifier() + QLatin1Char('/') + model()->appAt(row)->version());
        return ids;
    }

private slots:
    void init()
    {
        fx = new ManagerFixture;
        target = new TestInstallTarget;
    }
    void cleanup()
    {
        delete target;
        delete fx;
    }

    void installedState_data()
    {
        QTest::addColumn<QString>("installedId");
        QTest::addColumn<QString>("installedVersion");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::newRow("not installed") << "com.x"
                                       << "1"
                                       << "com.a" << int(PackageFailed) << int(PackageReady);
        QTest::newRow("same version") << "com.a"
                                      << "1"
                                      << "com.a" << int(PackageReady) << int(PackageInstalled);
        // Version 2 is on the device and the row has version 1: neither the same package nor an
        // absent app, so the status is expected to stay as it was.
        QTest::newRow("other version") << "com.a"
                                       << "2"
                                       << "com.a" << int(PackageFailed) << int(PackageFailed);
        // com.a occurs within com.ab but is not that app. It must not count as installed, and the
        // failed state is kept, not turned to ready as in the first case.
        QTest::newRow("only inside a longer id") << "com.ab"
                                                 << "1"
                                                 << "com.a" << int(PackageFailed) << int(PackageFailed);
        QTest::newRow("in the install queue") << "com.x"
                                              << "1"
                                              << "com.a" << int(PackageUploading) << int(PackageUploading);
        QTest::newRow("queued, installed") << "com.a"
                                           << "1"
                                           << "com.a" << int(PackageWaiting) << int(PackageWaiting);
    }
    void installedState()
    {
        QFETCH(QString, installedId);
        QFETCH(QString, installedVersion);
        QFETCH(QString, identifier);
        QFETCH(int, before);
        QFETCH(int, after);
        IPAInstallInfo *info = addRow(identifier, QStringLiteral("1"));
        info->setStatus(before);
        target->installed = {{installedId, installedVersion}};
        // The spy starts after setStatus(), so the changes it records come from the collection
        // handling and not from the setup above.
        QSignalSpy changed(model(), &QAbstractItemModel::dataChanged);
        model()->handleAppIdentCollectionChanged(target->installedIdentifiers());
        QCOMPARE(info->status(), after);
        QCOMPARE(model()->index(0).data(DownloadedAppModel::StatusRole).toInt(), after);
        // A changed state refreshes its row in the view.
        if (after != before) {
            QVERIFY(!changed.isEmpty());
            QCOMPARE(changed.last().at(0).toModelIndex().row(), 0);
        }
        // refresh with a device does the same; without one it only says so.
        info->setStatus(before);
        target->connected = true;
        model()->refresh();
        QCOMPARE(info->status(), after);
        RecordingPresenter presenter;
        target->connected = false;
        info->setStatus(before);
        model()->refresh();
        QCOMPARE(info->status(), before);
        QCOMPARE(presenter.boxes.size(), 1);
        QCOMPARE(presenter.boxes.first().content, QStringLiteral("设备未连接。请连接设备后选择刷新。"));
        // A detach empties the collection: every row not in the queue is ready.
        model()->handleAppIdentCollectionChanged(QString());
        // Values 0 to 2 are the queue states and survive a detach. A failed row ends as ready,
        // also in the "other version" case, where the same status was kept while the collection
        // was filled.
        QCOMPARE(info->status(), before >= 0 && before <= 2 ? before : int(PackageReady));
    }

    void deleteSelected()
    {
        RecordingPresenter presenter;
        addRow(QStringLiteral("com.a"), QStringLiteral("1"));
        IPAInstallInfo *dup = addRow(QStringLiteral("com.a"), QStringLiteral("1"), QStringLiteral("dup.ipa"));
        IPAInstallInfo *queued = addRow(QStringLiteral("com.q"), QStringLiteral("1"));
        addRow(QStringLiteral("com.z"), QStringLiteral("1"));
        // Rows are now 0 com.a, 1 its duplicate, 2 com.q in the queue and 3 com.z. Selecting 1 to
        // 3 puts one deletable row before the queued one and one after it.
        queued->setStatus(PackageInstalling);
        model()->setSelected(1, true);
        model()->setSelected(2, true);
        model()->setSelected(3, true);
        model()->deleteSelected();
        // The second com.a went with its file; the queued row stopped the rest.
        QCOMPARE(identifiers(), (QStringList{"com.a/1", "com.q/1", "com.z/1"}));
        QVERIFY(!QFileInfo::exists(dup->filePath()));
        // The remaining com.a has the same identifier and version as the deleted row, so this
        // shows that the removal went by row and not by identifier.
        QVERIFY(QFileInfo::exists(fx->folderPath(QStringLiteral("com.a.ipa"))));
        QVERIFY(QFileInfo::exists(queued->filePath()));
        QCOMPARE(presenter.boxes.size(), 1);
        QCOMPARE(presenter.boxes.first().title, QStringLiteral("下载"));
        QCOMPARE(presenter.boxes.first().content, QStringLiteral("无法删除安装队列中的应用。请稍后再试！"));
        // com.q has moved up from row 2 to row 1, since the duplicate above it is gone.
        QVERIFY(!model()->removeAppAt(1)); // the same guard for direct removals
        QVERIFY(!model()->removeAppAt(7));
    }

    void removals()
    {
        addRow(QStringLiteral("com.x"), QStringLiteral("1"));
        addRow(QStringLiteral("com.x"), QStringLiteral("1"), QStringLiteral("x2.ipa"));
        auto *other = new IPAInstallInfo(false, model());
        model()->addApp(other);

        model()->removeApp(QStringLiteral("com.x"), QStringLiteral("1"));
        // Two rows match com.x/1 and one call takes out just the first; the path x2.ipa below
        // shows which one is left. The row with no identifier is not touched.
        QCOMPARE(identifiers(), (QStringList{"com.x/1", "/"}));
        QCOMPARE(model()->appAt(0)->filePath(), fx->folderPath(QStringLiteral("x2.ipa")));
        QVERIFY(model()->contains(QStringLiteral("com.x"), QStringLiteral("1")));
        QVERIFY(!model()->contains(QStringLiteral("com.x"), QStringLiteral("2")));
        QCOMPARE(model()->find(QStringLiteral("com.x"), QStringLiteral("1")), model()->appAt(0));
    }

    void install()
    {
        RecordingPresenter presenter;
        IPAInstallInfo *good = addRow(QStringLiteral("com.g"), QStringLiteral("1"));
        IPAInstallInfo *bad = addRow(QStringLiteral("com.d"), QStringLiteral("1"), QString(), true);
        // No device is connected yet, but an empty selection gives no box: the complaint is made
        // per selected row, as the two boxes below show.
        model()->install(); // nothing selected
        QVERIFY(presenter.boxes.isEmpty());
        model()->selectAll(true);
        QVERIFY(model()->isSelectAll());
        model()->install(); // one box per selected row
        QCOMPARE(presenter.boxes.size(), 2);
        QCOMPARE(presenter.boxes.first().content, QStringLiteral("设备未连接。请连接设备后选择安装应用。"));
        target->connected = true;
        model()->install();
        // Both rows are still selected. Only the readable package reaches the queue; the damaged
        // one is found out at this point and reported with its path.
        QCOMPARE(target->queued, QList<IPAInstallInfo *>{good});
        QVERIFY(good->installNow());
        QCOMPARE(presenter.boxes.last().content,
                 QStringLiteral("安装文件: \n") + bad->filePath() + QStringLiteral("\n已损坏!"));
        model()->install(); // the queued one is passed over
        QCOMPARE(target->queued.size(), 1);
        // A row that does not exist: nothing is queued, nothing is said.
        const int boxes = int(presenter.boxes.size());
        // Two rows exist, so 9 lies past the end and -1 before the start. A check of the upper
        // bound alone would let -1 through.
        model()->Install(9);
        model()->Install(-1);
        QCOMPARE(target->queued.size(), 1);
        QCOMPARE(int(presenter.boxes.size()), boxes);
    }

    // The load writes nothing; the next change writes the whole list; a failed write keeps
    // the old file.
    void persistence()
    {
        // 3 GiB is 3221225472, above the 2147483647 that a signed 32-bit number can hold, so a
        // narrowed size would show after the reload. It is set once the row is in; adding the
        // second row writes the list with it.
        addRow(QStringLiteral("com.a"), QStringLiteral("1"))->setSize(3LL * 1024 * 1024 * 1024);
        addRow(QStringLiteral("com.b <&>"), QStringLiteral("2"));
        const QByteArray written = readAll(DownloadedAppModel::fileName());
        QVERIFY(written.contains("com.b &lt;&amp;"));
        DownloadedAppModel::releaseInstance();

        // Dated well back, so that any write, however soon, shows in the date.
        const QDateTime stamp = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 3 * 86400);
        {
            QFile list(DownloadedAppModel::fileName());
            QVERIFY(list.open(QIODevice::ReadWrite));
            // The date has whole seconds only, so a file system that keeps no fractions still
            // gives back an equal time for the comparison below.
            QVERIFY(list.setFileTime(stamp, QFileDevice::FileModificationTime));
        }
        model()->load();
        QCOMPARE(identifiers(), (QStringList{"com.a/1", "com.b <&>/2"}));
        QCOMPARE(model()->index(0).data(DownloadedAppModel::AppSizeRole).toLongLong(), 3LL * 1024 * 1024 * 1024);
        QCOMPARE(QFileInfo(DownloadedAppModel::fileName()).lastModified(), stamp);
        QCOMPARE(readAll(DownloadedAppModel::fileName()), written);

        {
            // Files may grow to 64 bytes here, less than the list needs, so the write breaks off.
            // The inner block ends the limit before the writes that have to succeed.
            FileSizeLimit limit(64);
            QVERIFY(!model()->save());
        }
        QCOMPARE(readAll(DownloadedAppModel::fileName()), written);
        QVERIFY(model()->removeAppAt(0));
        // The < of the closing tag is part of the search, so only a whole value ending in com.a
        // matches and not a longer name such as com.a.ipa.
        QVERIFY(!readAll(DownloadedAppModel::fileName()).contains("com.a<"));
        // One row is left and its path is expected twice: callers get a list that may hold
        // repeats.
        QCOMPARE(DownloadedAppModel::savedFilePaths(),
                 QStringList{model()->appAt(0)->filePath()} + QStringList{model()->appAt(0)->filePath()});

        // A damaged file keeps the rows before the error, is kept aside as it was and said
        // once; the rows read are the list from then on.
        RecordingPresenter presenter;
        // Cut off inside the second opening tag. The first row is complete but has no version,
        // which is why it reads as com.k/ below.
        const QByteArray damaged =
            "<DownloadedApps><DownloadedApp><Identifier>com.k</Identifier></DownloadedApp><Downl";
        QVERIFY(writeFile(DownloadedAppModel::fileName(), damaged));
        // The released model still holds the com.b row. The copy kept aside has to equal the
        // damaged text, so releasing must not save that row over it.
        DownloadedAppModel::releaseInstance();
        model()->load();
        QCOMPARE(identifiers(), QStringList{"com.k/"});
        const QStringList aside = keptAside(DownloadedAppModel::fileName());
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readAll(aside.first()), damaged);
        QVERIFY(readAll(DownloadedAppModel::fileName()).contains("<Identifier>com.k</Identifier>"));
        QTRY_COMPARE(presenter.boxes.size(), 1);
        QVERIFY(presenter.boxes.first().content.contains(aside.first()));
    }

    // A change whose write fails keeps the old list and is said, once, until a write of the
    // list succeeds again.
    void failedWriteIsSaid()
    {
        RecordingPresenter presenter;
        model()->load();
        for (const QString &id : {QStringLiteral("com.a"), QStringLiteral("com.b"), QStringLiteral("com.c")})
            addRow(id, QStringLiteral("1"));
        const QByteArray written = readAll(DownloadedAppModel::fileName());
        const auto told = [&presenter] {
            int count = 0;
            for (const RecordingPresenter::Box &box : std::as_const(presenter.boxes))
                count += box.content.contains(QStringLiteral("保存已下载列表失败")) ? 1 : 0;
            return count;
        };
        // Runs the event loop until a zero timer fires, so that messages posted before it get
        // their turn. Between two removals this keeps the second failure from merging with the
        // first in one turn of the loop.
        const auto settle = [] {
            bool reached = false;
            QTimer::singleShot(0, [&reached] { reached = true; });
            QTRY_VERIFY(reached);
        };
        {
            FileSizeLimit limit(64);
            QVERIFY(model()->removeAppAt(0));
            settle();
            QVERIFY(model()->removeAppAt(0));
            settle();
        }
        QCOMPARE(readAll(DownloadedAppModel::fileName()), written);
        QCOMPARE(told(), 1);
        // The limit is gone, so this change writes the list, and the earlier removals go into the
        // file with it: com.a and com.b are out, com.c and com.d are in.
        addRow(QStringLiteral("com.d"), QStringLiteral("1"));
        QCOMPARE(identifiers(), (QStringList{"com.c/1", "com.d/1"}));
        QVERIFY(readAll(DownloadedAppModel::fileName()).contains("com.d"));
        {
            FileSizeLimit limit(64);
            QVERIFY(model()->removeAppAt(0));
            settle();
        }
        QCOMPARE(told(), 2);
    }

    // A status the program does not know reads as a package ready to install, also for a row
    // the installed apps cannot decide (no identifier).
    void unknownStatus_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("loaded");
        QTest::newRow("99") << QStringLiteral("99") << int(PackageReady);
        QTest::newRow("-1") << QStringLiteral("-1") << int(PackageReady);
        // Negative values are not refused as such: -100 and -200 are known states and must survive
        // the load, while -1 does not.
        QTest::newRow("damaged stays") << QStringLiteral("-100") << int(PackageDamaged);
        QTest::newRow("failed stays") << QStringLiteral("-200") << int(PackageFailed);
    }
    void unknownStatus()
    {
        QFETCH(QString, status);
        QFETCH(int, loaded);
        const QString path = fx->folderPath(QStringLiteral("odd.ipa"));
        IpaBuilder().add("Payload/A.app/Info.plist", "x").write(path);
        QVERIFY(WrittenFiles::noteFound(path, WrittenFiles::Kind::Package));
        // Both values go in through one arg() call, so a percent sign in the path cannot be taken
        // for a placeholder.
        QVERIFY(writeFile(DownloadedAppModel::fileName(),
                          QStringLiteral("<DownloadedApps><DownloadedApp><Name>odd</Name><Status>%1</Status>"
                                         "<FilePath>%2</FilePath></DownloadedApp></DownloadedApps>")
                              .arg(status, path)
                              .toUtf8()));
        model()->load();
        QCOMPARE(model()->rowCount(), 1);
        QCOMPARE(model()->index(0).data(DownloadedAppModel::StatusRole).toInt(), loaded);
        // Offered to install as any such row is.
        target->connected = true;
        model()->setSelected(0, true);
        model()->install();
        // Holds in all four cases: the package is a real zip, so a saved damaged or failed status
        // does not keep it out of the queue.
        QCOMPARE(target->queued.size(), 1);
    }

    // Deleting a row deletes its package only when it is the program's own file: a row naming
    // a user's file elsewhere, or a link, leaves it as it is, and says so.
    void deletesOnlyItsOwnFiles()
    {
        RecordingPresenter presenter;
        QTemporaryDir outside;
        const QString user = outside.filePath(QStringLiteral("report.ipa"));
        QVERIFY(writeFile(user, "a user's file"));
        // The link lies in the program's own folder but leads out of it, so the place of a path
        // alone does not make the file deletable.
        QVERIFY(QFile::link(user, fx->folderPath(QStringLiteral("linked.ipa"))));
        for (const QString &path : {user, fx->folderPath(QStringLiteral("linked.ipa"))}) {
            // Built by hand because addRow() would write a package to the path and note it as the
            // program's own.
            auto *info = new IPAInstallInfo(false, model());
            info->setIdentifier(QStringLiteral("com.user"));
            info->setFilePath(path);
            model()->addApp(info);
        }
        addRow(QStringLiteral("com.own"), QStringLiteral("1"));
        model()->selectAll(true);
        model()->deleteSelected();
        QCOMPARE(model()->rowCount(), 0);
        QCOMPARE(readAll(user), QByteArray("a user's file"));
        // isSymLink() looks at the link itself, while exists() would follow it to the user's file
        // and miss a deleted link's cause.
        QVERIFY(QFileInfo(fx->folderPath(QStringLiteral("linked.ipa"))).isSymLink());
        QVERIFY(!QFileInfo::exists(fx->folderPath(QStringLiteral("com.own.ipa"))));
        // Two files were kept, but a single box names them both.
        QTRY_COMPARE(presenter.boxes.size(), 1);
        QVERIFY(presenter.boxes.first().content.contains(user));
        QVERIFY(presenter.boxes.first().content.contains(fx->folderPath(QStringLiteral("linked.ipa"))));
    }
};

QTEST_GUILESS_MAIN(TestDownloadedAppModel)
#include "tst_downloadedappmodel.moc"
