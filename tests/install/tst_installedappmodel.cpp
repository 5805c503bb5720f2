// The installed-app list driven through the device manager's signals (which reach it on its own
// thread), with the operation thread left unstarted so that queued commands stay pending where
// the test can see them.
#include "cgbifixture.h"
#include "installedappinfo.h"
#include "installedappmodel.h"
#include "mobiledevicemanager.h"
#include "operationdrain.h"
#include "operationthread.h"
#include "recordingpresenter.h"
#include "serviceslot.h"
#include "settings.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest>

class TestInstalledAppModel : public QObject
{
    Q_OBJECT

    InstalledAppModel *model() { return ServiceSlot<InstalledAppModel>::make(); }
    MobileDeviceManager *manager() { return ServiceSlot<MobileDeviceManager>::make(); }

    void addRows(const QStringList &identifiers)
    {
        for (const QString &id : identifiers)
            emit manager()->addAppInfo(id, QStringLiteral("1.0"), id + QStringLiteral(".name"), QString(), QString());
    }

    QString roleText(int row, int role) { return model()->data(model()->index(row), role).toString(); }

private slots:
    void init()
    {
        // The program makes these first (ServiceLifetime); so does each case.
        ServiceSlot<Settings>::make();
        ServiceSlot<OperationThread>::make();
        manager();
        model();
    }

    void cleanup()
    {
        drainOperationQueue();
        InstalledAppModel::releaseInstance();
    }

    void rowsAndIdentifierText()
    {
        QSignalSpy counts(model(), &InstalledAppModel::appCountChanged);
        QSignalSpy texts(model(), &InstalledAppModel::appIndentCollectionChanged);
        emit manager()->addAppInfo(QStringLiteral("com.a"), QStringLiteral("1.0"), QStringLiteral("A"),
                                   QStringLiteral("Alpha"), QStringLiteral("/A.app"));
        emit manager()->addAppInfo(QStringLiteral("com.ab"), QStringLiteral("2.0"), QStringLiteral("AB"), QString(),
                                   QString());
        emit manager()->addAppInfo(QStringLiteral("com.x"), QString(), QString(), QString(), QString());
        QCOMPARE(roleText(0, InstalledAppModel::NameRole), QStringLiteral("Alpha"));
        QCOMPARE(roleText(1, InstalledAppModel::NameRole), QStringLiteral("AB"));
        QCOMPARE(roleText(2, InstalledAppModel::NameRole), QStringLiteral("未知应用"));
        QCOMPARE(model()->data(model()->index(0), InstalledAppModel::AppSizeRole).toLongLong(), -1);
        QVERIFY(!model()->data(model()->index(3), InstalledAppModel::NameRole).isValid());
        QVERIFY(!model()->data(model()->index(0), Qt::DisplayRole).isValid());
        QCOMPARE(model()->appIndentCollection(), QStringLiteral("com.a;com.ab;com.x;"));
        QCOMPARE(model()->findByIdentifier(QStringLiteral("com.ab")), model()->appAt(1));

        model()->removeApp(0);
        QCOMPARE(model()->appIndentCollection(), QStringLiteral("com.ab;com.x;"));
        QCOMPARE(model()->findByIdentifier(QStringLiteral("com.a")), nullptr);
        model()->removeApp(1);
        QCOMPARE(model()->appIndentCollection(), QStringLiteral("com.ab;"));
        QCOMPARE(counts.count(), 5);
        QCOMPARE(counts.last().at(0).toInt(), 1);

        emit manager()->clearInstalledAppModel();
        QCOMPARE(model()->appCount(), 0);
        QCOMPARE(model()->appIndentCollection(), QString());
        QCOMPARE(texts.last().at(0).toString(), QString());
        QCOMPARE(texts.count(), 6);
    }

    void duplicateIdentifiers()
    {
        addRows({"com.d", "com.e", "com.d"});
        InstalledAppInfo *second = model()->appAt(2);
        QCOMPARE(model()->findByIdentifier(QStringLiteral("com.d")), model()->appAt(0));
        model()->removeApp(0);
        QCOMPARE(model()->findByIdentifier(QStringLiteral("com.d")), second);
        QCOMPARE(model()->appIndentCollection(), QStringLiteral("com.e;com.d;"));
    }

    void icons()
    {
        addRows({"com.one", "com.two"});
        // Two apps with one bundle name, and a name that would climb out of the folder.
        model()->appAt(0)->setName(QStringLiteral("../../x"));
        model()->appAt(1)->setName(QStringLiteral("../../x"));
        const QByteArray png1 = QByteArray("\x89PNG one") + QByteArray(5000, 'a');
        const QByteArray png2 = QByteArray("\x89PNG two") + QByteArray(3000, 'b');
        emit manager()->updateAppIcon(0, png1);
        emit manager()->updateAppIcon(1, png2);
        emit manager()->updateAppIcon(7, png2); // no such row

        const QDir dir(model()->iconFolder());
        QVERIFY(dir.absolutePath().endsWith(QStringLiteral("/Varnel/Quillon/InstalledAppImages")));
        // Written off this thread, then set on the rows.
        QTRY_VERIFY(!model()->appAt(0)->icon().isEmpty() && !model()->appAt(1)->icon().isEmpty());
        const QUrl url1(model()->appAt(0)->icon());
        const QUrl url2(model()->appAt(1)->icon());
        QVERIFY(url1.isLocalFile());
        QCOMPARE(QFileInfo(url1.toLocalFile()).absolutePath(), dir.absolutePath());
        QVERIFY(url1 != url2);
        QFile f1(url1.toLocalFile());
        QVERIFY(f1.open(QIODevice::ReadOnly));
        QCOMPARE(f1.readAll(), png1);
        QFile f2(url2.toLocalFile());
        QVERIFY(f2.open(QIODevice::ReadOnly));
        QCOMPARE(f2.readAll(), png2);
        QCOMPARE(dir.entryList(QDir::Files).size(), 2);
        QVERIFY(!QFile::exists(dir.absoluteFilePath(QStringLiteral("../../x.png"))));
        QCOMPARE(roleText(0, InstalledAppModel::AppIconRole), url1.toString());

        emit manager()->updateAppIcon(0, QByteArray());
        QCOMPARE(model()->appAt(0)->icon(), QStringLiteral("file:///"));

        // A reload drops the old files; the model's end removes the folder.
        emit manager()->clearInstalledAppModel();
        QCOMPARE(dir.entryList(QDir::Files).size(), 0);
        addRows({"com.one"});
        emit manager()->updateAppIcon(0, png1);
        QTRY_VERIFY(!model()->appAt(0)->icon().isEmpty());
        QVERIFY(QUrl(model()->appAt(0)->icon()) != url1); // no stale image in a view's cache
        InstalledAppModel::releaseInstance();
        QVERIFY(!dir.exists());
    }

    // An icon names its row by the app's place in the listing: rows that left the list meanwhile
    // (an uninstall that ended) shift no icon onto another app, and the icon of a row that left
    // is dropped with its file.
    void iconsKeepTheirRowsWhenRowsLeave()
    {
        addRows({"com.one", "com.two", "com.three"});
        InstalledAppInfo *three = model()->appAt(2);
        model()->removeApp(1);
        const QByteArray twoPng = QByteArray("\x89PNG two") + QByteArray(2000, 'w');
        const QByteArray threePng = QByteArray("\x89PNG three") + QByteArray(2000, 't');
        emit manager()->updateAppIcon(1, twoPng); // com.two's, which has left
        emit manager()->updateAppIcon(2, threePng);
        QTRY_VERIFY(!three->icon().isEmpty());
        QFile file(QUrl(three->icon()).toLocalFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), threePng);
        QCOMPARE(model()->appAt(0)->icon(), QString());
        QCOMPARE(QDir(model()->iconFolder()).entryList(QDir::Files).size(), 1);
    }

    // The device may hand over an icon in the iOS form of PNG: it is stored as a standard PNG
    // that the views can read.
    void iosFormIconStoredReadable()
    {
        addRows({"com.ios"});
        const QImage image = makeTestImage(24, 24);
        const QByteArray ios = makeCgbiPng(image);
        QVERIFY(QImage::fromData(ios).isNull());
        emit manager()->updateAppIcon(0, ios);
        QTRY_VERIFY(!model()->appAt(0)->icon().isEmpty());
        const QImage stored(QUrl(model()->appAt(0)->icon()).toLocalFile());
        QCOMPARE(stored.size(), image.size());
        QCOMPARE(stored.pixelColor(5, 7).rgb(), image.pixelColor(5, 7).rgb());
    }

    void sizes_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<QList<qint64>>("expected");
        QTest::newRow("exact identifiers only") << 0 << QList<qint64>{4096, -1, 5000000000LL};
        QTest::newRow("device refused") << 7 << QList<qint64>{-1, -1, -1};
    }

    void sizes()
    {
        QFETCH(int, result);
        QFETCH(QList<qint64>, expected);
        addRows({"com.a", "com.a.b", "com.big"});
        const AppDiskUsageList records{{"com.a", 4096}, {"", 88}, {"com.big", 5000000000LL}};
        emit manager()->getAppSizeFinished(records, result);
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(model()->appAt(i)->appSize(), expected.at(i));
        // A busy device sends no list: every size stays as it was.
        emit manager()->getAppSizeFinished({}, 0);
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(model()->appAt(i)->appSize(), expected.at(i));
        QCOMPARE(model()->appCount(), 3);
    }

    void uninstall()
    {
        RecordingPresenter boxes;
        addRows({"com.a", "com.b", "com.c"});
        QSignalSpy enabled(model(), &InstalledAppModel::refreshEnabledChanged);
        InstalledAppInfo *a = model()->appAt(0);
        model()->uninstall(0);
        model()->uninstall(0); // already on its way: not queued again
        QVERIFY(!model()->refreshEnabled());
        QCOMPARE(a->uninstallStatus(), int(InstalledAppInfo::Uninstalling));
        QCOMPARE(a->pendingCount(), 1);
        QTRY_COMPARE(ServiceSlot<OperationThread>::make()->queuedCount(), 1);

        // The device refuses (the row's own report of the device's result): the row stays, idle
        // again, and the user is told.
        emit a->uninstallFinished(a->indentifier(), 1);
        QCOMPARE(model()->appCount(), 3);
        QCOMPARE(a->uninstallStatus(), int(InstalledAppInfo::UninstallIdle));
        QVERIFY(model()->refreshEnabled());
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes.first().title, QStringLiteral("卸载"));

        drainOperationQueue();
        model()->uninstall(0);
        // Only the row's own report ends it: one that names its identifier but no row sent
        // changes nothing.
        QVERIFY(QMetaObject::invokeMethod(model(), "handleUninstallFinished", Q_ARG(QString, QStringLiteral("com.a")),
                                          Q_ARG(int, 0)));
        QCOMPARE(model()->appCount(), 3);
        QVERIFY(!model()->refreshEnabled());
        emit a->uninstallFinished(a->indentifier(), 0);
        QCOMPARE(model()->appCount(), 2);
        QCOMPARE(model()->appIndentCollection(), QStringLiteral("com.b;com.c;"));
        QVERIFY(model()->refreshEnabled());
        QCOMPARE(boxes.boxes.size(), 1);

        // A late report for a row that is gone never drives the count below zero.
        emit a->uninstallFinished(a->indentifier(), 0);
        QVERIFY(model()->refreshEnabled());
        model()->uninstall(0);
        QVERIFY(!model()->refreshEnabled());
        QVERIFY(enabled.count() > 0);
    }

    // A new listing while an uninstall is under way: the row that left the list lives until its
    // own end arrives, which touches no row of the new listing, gives back its count and lets it go.
    void uninstallEndsOnItsRowAfterReload()
    {
        RecordingPresenter boxes;
        addRows({"com.a", "com.b"});
        QPointer<InstalledAppInfo> a = model()->appAt(0);
        model()->uninstall(0);
        emit manager()->clearInstalledAppModel(); // the rows of a new listing follow
        QVERIFY(a);
        addRows({"com.a", "com.b"});
        drainOperationQueue(); // the command has left the queue, as once it has run
        emit a->uninstallFinished(a->indentifier(), 0);
        QCOMPARE(model()->appCount(), 2);
        QCOMPARE(model()->appIndentCollection(), QStringLiteral("com.a;com.b;"));
        QVERIFY(model()->refreshEnabled());
        QVERIFY(boxes.boxes.isEmpty());
        QTRY_VERIFY(!a);
    }

    void uninstallSelected()
    {
        addRows({"com.a", "com.b", "com.c"});
        QVERIFY(!model()->uninstall());
        model()->setSelected(0, true);
        model()->setSelected(2, true);
        QVERIFY(model()->uninstall());
        QCOMPARE(model()->appAt(0)->uninstallStatus(), int(InstalledAppInfo::Uninstalling));
        QCOMPARE(model()->appAt(1)->uninstallStatus(), int(InstalledAppInfo::UninstallIdle));
        QCOMPARE(model()->appAt(2)->uninstallStatus(), int(InstalledAppInfo::Uninstalling));
        QVERIFY(!model()->data(model()->index(0), InstalledAppModel::IsSelectedRole).toBool());
        QVERIFY(!model()->data(model()->index(2), InstalledAppModel::IsSelectedRole).toBool());
    }

    void detachEndsWorkUnderWay()
    {
        addRows({"com.a", "com.b"});
        model()->uninstall(0);
        model()->uninstall(1);
        model()->handleDataReady(QByteArray());
        QVERIFY(model()->isDataReady());
        QVERIFY(!model()->refreshEnabled());
        QSignalSpy enabled(model(), &InstalledAppModel::refreshEnabledChanged);
        drainOperationQueue(); // as the detach does, before the list is emptied
        emit manager()->clearInstalledAppModel();
        QVERIFY(model()->refreshEnabled());
        QCOMPARE(enabled.count(), 1);
        QVERIFY(!model()->isDataReady());
    }

    void updateGate()
    {
        addRows({"com.cur", "com.old", "com.failed"});
        model()->appAt(1)->setLatestVer(QStringLiteral("2.0"));
        model()->appAt(2)->setStatus(InstalledAppInfo::VersionUpdateFailed);
        QSignalSpy enabled(model(), &InstalledAppModel::refreshEnabledChanged);
        model()->update(0);
        QCOMPARE(enabled.count(), 0);
        model()->update(1); // counted, then given back when the update cannot start
        QCOMPARE(enabled.count(), 2);
        QVERIFY(model()->refreshEnabled());

        model()->setSelected(0, true);
        QVERIFY(model()->update());
        QCOMPARE(enabled.count(), 2);
        QVERIFY(model()->data(model()->index(0), InstalledAppModel::IsSelectedRole).toBool());

        // The end of an update as its row reports it; a report no row sent changes no row, even
        // one that names a row's identifier.
        QVERIFY(QMetaObject::invokeMethod(model(), "handleUpdateFinished", Q_ARG(QString, QStringLiteral("com.old")),
                                          Q_ARG(int, 5)));
        QCOMPARE(model()->appAt(1)->status(), int(InstalledAppInfo::VersionOutdated));
        emit model()->appAt(1)->updateFinished(QStringLiteral("com.old"), 0);
        QCOMPARE(model()->appAt(1)->status(), int(InstalledAppInfo::VersionCurrent));
        QCOMPARE(model()->appAt(1)->version(), QStringLiteral("2.0"));
        emit model()->appAt(0)->updateError(QStringLiteral("com.cur"), 1);
        QCOMPARE(model()->appAt(0)->status(), int(InstalledAppInfo::VersionUpdateFailed));
        model()->appAt(2)->reportUpdateError();
        QCOMPARE(model()->appAt(2)->status(), int(InstalledAppInfo::VersionUpdateFailed));
        QVERIFY(model()->refreshEnabled());
    }

    // Without a device no listing is queued: the list stays as it is.
    void refreshWithoutDevice()
    {
        addRows({"com.a", "com.b"});
        model()->handleDataReady(QByteArray());
        QVERIFY(model()->isDataReady());
        model()->refresh();
        QVERIFY(model()->isDataReady());
        QCOMPARE(model()->appCount(), 2);
        drainOperationQueue();
        QCOMPARE(ServiceSlot<OperationThread>::make()->queuedCount(), 0);
    }

    void selection()
    {
        QVERIFY(!model()->isSelectAll());
        addRows({"com.a", "com.b"});
        QSignalSpy changed(model(), &QAbstractItemModel::dataChanged);
        model()->setSelected(1, true);
        QVERIFY(!model()->isSelectAll());
        model()->selectAll(true);
        QVERIFY(model()->isSelectAll());
        model()->setSelected(5, true);
        QCOMPARE(changed.count(), 3);
    }
};

QTEST_GUILESS_MAIN(TestInstalledAppModel)
#include "tst_installedappmodel.moc"
