// The installed-app record's side of an update: which rows may start one, and how the update
// package's install moves the row. The store side is an update source that records its calls.
#include "appupdatesource.h"
#include "installedappinfo.h"
#include "installedappmodel.h"
#include "ipainstallinfo.h"
#include "mobiledevicemanager.h"
#include "operationdrain.h"
#include "operationthread.h"
#include "serviceslot.h"
#include "settings.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Stands in for the store side: it starts no download or install and leaves the row untouched, so
// a case can move the row on by itself and compare what was asked for.
struct RecordingSource : AppUpdateSource
{
    void beginUpdate(InstalledAppInfo *app) override
    {
        // The row is resolving before the road begins.
        statesAtBegin << QPair<int, int>(app->status(), app->updateStatus());
        begun << app;
    }
    QList<InstalledAppInfo *> begun;
    QList<QPair<int, int>> statesAtBegin;
};

} // namespace

// Qt Test runs each private slot as a case, and a slot ending in _data supplies the rows for the
// case of the same name. init() runs before every row, but there is no cleanup(), so a case that
// makes the list model also releases it at its end.
class TestInstalledAppInfo : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // The program makes these first (ServiceLifetime); so does each case.
        ServiceSlot<Settings>::make();
        ServiceSlot<OperationThread>::make();
        ServiceSlot<MobileDeviceManager>::make();
    }

    // For an outdated row, both other statuses must be idle: resolving, downloading, installing or
    // uninstalling refuses the start. A failed row may start whatever update status its last
    // attempt left, such as UpdateDownloading. A current row is refused even when an earlier
    // update is done.
    void startUpdateRefusals_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("updateStatus");
        QTest::addColumn<int>("uninstallStatus");
        QTest::addColumn<bool>("starts");
        using I = InstalledAppInfo;
        QTest::newRow("current") << int(I::VersionCurrent) << int(I::UpdateNone) << int(I::UninstallIdle) << false;
        QTest::newRow("current, done before")
            << int(I::VersionCurrent) << int(I::UpdateDone) << int(I::UninstallIdle) << false;
        QTest::newRow("outdated, idle") << int(I::VersionOutdated) << int(I::UpdateNone) << int(I::UninstallIdle)
                                        << true;
        QTest::newRow("outdated, resolving")
            << int(I::VersionOutdated) << int(I::UpdateResolving) << int(I::UninstallIdle) << false;
        QTest::newRow("outdated, downloading")
            << int(I::VersionOutdated) << int(I::UpdateDownloading) << int(I::UninstallIdle) << false;
        QTest::newRow("outdated, installing")
            << int(I::VersionOutdated) << int(I::UpdateInstalling) << int(I::UninstallIdle) << false;
        QTest::newRow("outdated, uninstalling")
            << int(I::VersionOutdated) << int(I::UpdateNone) << int(I::Uninstalling) << false;
        QTest::newRow("failed, idle") << int(I::VersionUpdateFailed) << int(I::UpdateNone) << int(I::UninstallIdle)
                                      << true;
        QTest::newRow("failed, after download")
            << int(I::VersionUpdateFailed) << int(I::UpdateDownloading) << int(I::UninstallIdle) << true;
        QTest::newRow("failed, uninstalling")
            << int(I::VersionUpdateFailed) << int(I::UpdateWaiting) << int(I::Uninstalling) << true;
    }
    void startUpdateRefusals()
    {
        QFETCH(int, status);
        QFETCH(int, updateStatus);
        QFETCH(int, uninstallStatus);
        QFETCH(bool, starts);
        // Declared before the row that keeps a pointer to it, so it is destroyed after that row.
        RecordingSource source;
        InstalledAppInfo app;
        app.setUpdateSource(&source);
        app.setIndentifier(QStringLiteral("com.r.app"));
        app.setStatus(status);
        app.setUpdateStatus(updateStatus);
        app.setUninstallStatus(uninstallStatus);
        // The spy is made after the setters, so it counts just the changes startUpdate() makes.
        QSignalSpy changed(&app, &InstalledAppInfo::dataChanged);

        QCOMPARE(app.startUpdate(), starts);
        if (starts) {
            QCOMPARE(source.begun, QList<InstalledAppInfo *>{&app});
            // A failed row is put back to VersionOutdated before the source hears of it, so the
            // same pair is expected from both kinds of start.
            QCOMPARE(source.statesAtBegin.first(),
                     (QPair<int, int>(InstalledAppInfo::VersionOutdated, InstalledAppInfo::UpdateResolving)));
            // Two notifications are expected even for a row that was already outdated, where the
            // status value itself does not change.
            QCOMPARE(changed.count(), 2);
        } else {
            QVERIFY(source.begun.isEmpty());
            QCOMPARE(changed.count(), 0);
            // A refusal must leave no trace: no call to the source, no notification, and both
            // statuses as they were set.
            QCOMPARE(app.status(), status);
            QCOMPARE(app.updateStatus(), updateStatus);
        }
    }

    // Without a store side nothing can start, and the list gives back what it counted.
    void noSourceNoUpdate()
    {
        InstalledAppInfo app;
        // An outdated, idle row passes the status checks, so the refusal here comes from the
        // missing source alone.
        app.setStatus(InstalledAppInfo::VersionOutdated);
        QVERIFY(!app.startUpdate());
        QCOMPARE(app.updateStatus(), int(InstalledAppInfo::UpdateNone));

        InstalledAppModel *model = ServiceSlot<InstalledAppModel>::make();
        model->addAppInfo(QStringLiteral("com.r.one"), QStringLiteral("1.0"), QString(), QString(), QString());
        // A latest version of 2.0 against the installed 1.0 makes the row outdated, so update(0)
        // gets as far as trying to start it.
        model->appAt(0)->setLatestVer(QStringLiteral("2.0"));
        model->update(0);
        // Refresh is disabled while an update is counted, so being enabled here shows that the
        // failed start left no count behind.
        QVERIFY(model->refreshEnabled());
        drainOperationQueue();
        InstalledAppModel::releaseInstance();
    }

    // A row restarted while its first update is still counted is counted once.
    void restartCountsOnce()
    {
        RecordingSource source;
        InstalledAppModel *model = ServiceSlot<InstalledAppModel>::make();
        model->setUpdateSource(&source);
        model->addAppInfo(QStringLiteral("com.r.one"), QStringLiteral("1.0"), QString(), QString(), QString());
        // Both rows carry the same identifier on purpose: an end matched by identifier instead of
        // by row would be credited to the wrong one.
        model->addAppInfo(QStringLiteral("com.r.one"), QStringLiteral("1.0"), QString(), QString(), QString());
        InstalledAppInfo *second = model->appAt(1);
        second->setLatestVer(QStringLiteral("2.0"));
        model->update(1);
        QVERIFY(!model->refreshEnabled());
        // The second row fails and is restarted before its first update reports its end.
        second->setStatus(InstalledAppInfo::VersionUpdateFailed);
        model->update(1);
        QCOMPARE(source.begun.size(), 2);
        // The first row's end, of the same identifier, leaves the second row counted.
        model->appAt(0)->reportUpdateError();
        QVERIFY(!model->refreshEnabled());
        // The restart moved this row from failed back to outdated, and the other row's error must
        // not mark it failed again.
        QCOMPARE(second->status(), int(InstalledAppInfo::VersionOutdated));
        second->reportUpdateInstalled();
        // One end is enough to enable refresh. Had the restart been counted again, the count would
        // have gone from 2 to 1 here and refresh would still be disabled.
        QVERIFY(model->refreshEnabled());
        QCOMPARE(second->status(), int(InstalledAppInfo::VersionCurrent));
        // On success the row takes over its latest version as the installed one.
        QCOMPARE(second->version(), QStringLiteral("2.0"));
        QCOMPARE(model->appAt(0)->status(), int(InstalledAppInfo::VersionUpdateFailed));
        drainOperationQueue();
        InstalledAppModel::releaseInstance();
    }

    // The update package's statuses move the row; a failed or damaged package reports the
    // update's end once per event, however often the package was followed.
    void packageStatuses_data()
    {
        QTest::addColumn<QList<int>>("packageStatuses");
        QTest::addColumn<QList<int>>("updateStatuses");
        QTest::addColumn<int>("errors");
        QTest::addColumn<int>("landed"); // the row's own updateFinished
        // Package statuses 0, 1, 2 and 3 become update statuses 2, 3, 4 and 5, and reaching 5 also
        // emits updateFinished.
        QTest::newRow("installed") << QList<int>{0, 1, 2, 3} << QList<int>{2, 3, 4, 5} << 0 << 1;
        // The failing status adds no update status of its own: the row stops at 3 and just
        // updateError is emitted.
        QTest::newRow("install failed") << QList<int>{0, 1, -200} << QList<int>{2, 3} << 1 << 0;
        QTest::newRow("damaged") << QList<int>{-100} << QList<int>{} << 1 << 0;
        QTest::newRow("ready again, unread") << QList<int>{100, -1} << QList<int>{} << 0 << 0;
        // Each arrival at 3 is an end of its own, so two are reported; the 100 between them moves
        // nothing.
        QTest::newRow("installed again later") << QList<int>{3, 100, 3} << QList<int>{5, 5} << 0 << 2;
    }
    void packageStatuses()
    {
        QFETCH(QList<int>, packageStatuses);
        QFETCH(QList<int>, updateStatuses);
        QFETCH(int, errors);
        QFETCH(int, landed);
        InstalledAppInfo app;
        app.setIndentifier(QStringLiteral("com.r.pkg"));
        IPAInstallInfo package(true);
        app.followUpdatePackage(&package);
        // If this connected a second time, every status would arrive twice, and the first data row
        // would give 2, 2, 3, 3 and so on.
        app.followUpdatePackage(&package); // a retry with the same package
        QSignalSpy moved(&app, &InstalledAppInfo::updateStatusChanged);
        QSignalSpy failed(&app, &InstalledAppInfo::updateError);
        QSignalSpy finished(&app, &InstalledAppInfo::updateFinished);
        for (int s : packageStatuses)
            package.setStatus(s);
        // The whole sequence is compared, so a repeated, missing or reordered status fails, not
        // just a wrong last one.
        QList<int> seen;
        for (const QList<QVariant> &args : std::as_const(moved))
            seen << args.at(0).toInt();
        QCOMPARE(seen, updateStatuses);
        QCOMPARE(failed.count(), errors);
        // This loop checks nothing when the list is empty, which is why the count is compared
        // first. An error carries the row's identifier and 1, a finished update the identifier and
        // 0.
        for (const QList<QVariant> &args : std::as_const(failed))
            QCOMPARE(args, (QList<QVariant>{QStringLiteral("com.r.pkg"), 1}));
        QCOMPARE(finished.count(), landed);
        for (const QList<QVariant> &args : std::as_const(finished))
            QCOMPARE(args, (QList<QVariant>{QStringLiteral("com.r.pkg"), 0}));
    }
};

// Runs the cases under a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestInstalledAppInfo)
#include "tst_installedappinfo.moc"
