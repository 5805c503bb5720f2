// The store's update check of the installed apps: the request, the version comparison, the
// reply against the rows, and the check's failures (time-out, destruction, a newer list).
#include "getlatestversionthread.h"
#include "installedappinfo.h"
#include "installedappmodel.h"
#include "localstoreserver.h"
#include "mobiledevicemanager.h"
#include "operationdrain.h"
#include "operationthread.h"
#include "serviceslot.h"
#include "settings.h"

#include <QSignalSpy>
#include <QtTest>

// Runs the installed-app model's update check against a store server made by the test and compares
// what was posted with what ended up in the rows. init starts the server and points the
// environment at it; a case then sets the reply or a server instruction, loads rows and waits for
// the model to be ready. The route's handler reads the reply members when a request arrives, so
// they are set before the check starts. compareVersions and abortBeforeTheRun leave the model out
// and drive a single row and the check's thread directly.
class TestUpdateCheck : public QObject
{
    Q_OBJECT
    LocalStoreServer *m_server = nullptr;
    int m_replyStatus = 200;
    QByteArray m_replyBody;

    // Has to give the same instance until releaseInstance: rows are added through one call and
    // readiness is awaited through another.
    InstalledAppModel *model() { return ServiceSlot<InstalledAppModel>::make(); }

    // The query carries an instruction for the server, such as delay=9000 or hold=first. Cases
    // that need one call this before they first touch the model or make a check, replacing the
    // plain address set by init.
    void useApiBase(const QString &query = QString())
    {
        QString base = m_server->baseUrl().toString();
        if (!query.isEmpty())
            base += QLatin1Char('?') + query;
        qputenv("TESSALY_API_URL", base.toUtf8());
        // A fixed address, so that replies_data can spell out the expected download addresses;
        // they are compared as text.
        qputenv("TESSALY_STORE_URL", "http://store.test:8999");
    }

    // Loads a list as the device manager does and waits until the check has been applied.
    void loadAndCheck(const QList<QStringList> &rows)
    {
        // A row needs at least identifier and version; a missing third entry becomes an empty
        // string through value().
        for (const QStringList &r : rows)
            model()->addAppInfo(r.at(0), r.at(1), r.value(2), QString(), QString());
        QSignalSpy ready(model(), &InstalledAppModel::isDataReadyChanged);
        model()->handleAppListLoaded();
        // The wait keeps the event loop running and ends as soon as the model is ready; 10 seconds
        // is just the upper limit.
        QTRY_VERIFY_WITH_TIMEOUT(model()->isDataReady(), 10000);
    }

private slots:
    void init()
    {
        // The program makes these first (ServiceLifetime); so does each case.
        ServiceSlot<Settings>::make();
        ServiceSlot<OperationThread>::make();
        ServiceSlot<MobileDeviceManager>::make();
        m_server = new LocalStoreServer;
        QVERIFY(m_server->listen());
        // One test object serves all cases and data rows, so the status and body left by the
        // previous one are reset here.
        m_replyStatus = 200;
        m_replyBody.clear();
        // The handler captures this and not the values, so a body assigned after init is still the
        // one sent.
        m_server->addRoute(QStringLiteral("/api/UpgradeAppList.aspx"), [this](const StoreRequest &) {
            return StoreResponse::text(m_replyStatus, "text/xml; charset=utf-8", m_replyBody);
        });
        useApiBase();
    }

    // Runs after each data row, also after a failed one. The server goes last, so that a check
    // still running when the model is released has its server until then. The release must also
    // accept that there is no model: destroyedWhileChecking has already released it.
    void cleanup()
    {
        drainOperationQueue();
        InstalledAppModel::releaseInstance();
        delete m_server;
        m_server = nullptr;
    }

    void compareVersions_data()
    {
        QTest::addColumn<QString>("installed");
        QTest::addColumn<QString>("store");
        QTest::addColumn<int>("status");
        const int current = InstalledAppInfo::VersionCurrent;
        const int outdated = InstalledAppInfo::VersionOutdated;
        // As text "1.10" sorts before "1.2"; as numbers 10 is above 2, so the store is newer.
        QTest::newRow("numbers, not text") << "1.2"
                                           << "1.10" << outdated;
        // The first differing part decides: 2 is above 1, whatever follows.
        QTest::newRow("older store") << "2.0"
                                     << "1.9.9" << current;
        QTest::newRow("equal") << "3.4.5"
                               << "3.4.5" << current;
        QTest::newRow("no installed version") << ""
                                              << "1.0" << outdated;
        // Without a store version there is nothing to update to, so the row must not be marked
        // outdated.
        QTest::newRow("no store version") << "1.0"
                                          << "" << current;
        QTest::newRow("letters count as 0") << "1.0a"
                                            << "1.0b" << current;
        // "1..2" reads as 1, 0, 2 and so equals 1.0.2; dropping the empty part would give 1, 2 and
        // a different result.
        QTest::newRow("empty part counts as 0") << "1..2"
                                                << "1.0.2" << current;
        // A missing part counts as 0: 1.0 is compared as 1.0.0, which is below 1.0.1. The next two
        // rows are the same rule from the other side.
        QTest::newRow("store has one more part") << "1.0"
                                                 << "1.0.1" << outdated;
        QTest::newRow("installed has a zero more") << "1.0.0"
                                                   << "1.0" << current;
        QTest::newRow("installed has one more part") << "1.0.1"
                                                     << "1.0" << current;
        // These numbers exceed 32 bits. A conversion that failed to 0 for both would find them
        // equal and miss the update.
        QTest::newRow("beyond 32 bits, newer") << "20240101123456"
                                               << "20240101123457" << outdated;
        // Too large for a 64-bit integer as well. The store's part has more digits and is the
        // larger one, though its first digit is smaller.
        QTest::newRow("beyond 64 bits, newer") << "1.99999999999999999999"
                                               << "1.100000000000000000000" << outdated;
        // 010 is ten, above 9. Compared as text or read as octal (8) it would come out lower and
        // the row would be outdated.
        QTest::newRow("leading zeros") << "1.010"
                                       << "1.9" << current;
    }

    void compareVersions()
    {
        QFETCH(QString, installed);
        QFETCH(QString, store);
        QFETCH(int, status);
        InstalledAppInfo app;
        app.setVersion(installed);
        // Starts from a status that no row expects, so that a setLatestVer which left the status
        // alone would fail in every row.
        app.setStatus(InstalledAppInfo::VersionUpdateFailed);
        QSignalSpy changed(&app, &InstalledAppInfo::dataChanged);
        app.setLatestVer(store);
        QCOMPARE(app.status(), status);
        QCOMPARE(app.latestVer(), store);
        // At least two signals are required, also in the row with an empty store version; more are
        // accepted.
        QVERIFY(changed.count() >= 2);
    }

    void request_data()
    {
        QTest::addColumn<QStringList>("identifiers");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("two apps") << QStringList{"com.a", "com.b"} << QByteArray("BundleId=com.a;com.b;");
        // An empty list is still posted, with the field name and no value.
        QTest::newRow("no apps") << QStringList{} << QByteArray("BundleId=");
        // A bare & would end the field and a bare + would be read as a space, so both are encoded.
        // The semicolons are separators and stay as they are, as do dot, underscore and hyphen.
        QTest::newRow("form characters encoded")
            << QStringList{"com.a+b&c", "com.x_y-z"} << QByteArray("BundleId=com.a%2Bb%26c;com.x_y-z;");
    }

    void request()
    {
        QFETCH(QStringList, identifiers);
        QFETCH(QByteArray, body);
        QList<QStringList> rows;
        for (const QString &id : identifiers)
            rows.append({id, QStringLiteral("1.0")});
        loadAndCheck(rows);
        const QList<StoreRequest> posts = m_server->requests("POST");
        // Ends the case when nothing was posted, since first() needs a list that is not empty.
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts.first().path, QStringLiteral("/api/UpgradeAppList.aspx"));
        QCOMPARE(posts.first().header("content-type"), QByteArray("application/x-www-form-urlencoded"));
        // The length is that of the encoded body, in bytes.
        QCOMPARE(posts.first().header("content-length"), QByteArray::number(body.size()));
        QCOMPARE(posts.first().body, body);
    }

    // Rows com.a 1.0, com.b 2.0, com.c 1.0; each case gives latestVer/status/downloadUrl per row.
    void replies_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("expected");
        // A row the reply did not touch: no version, status 0 and no download address.
        const QString none = QStringLiteral("|0|");
        // The id is given as it must appear in the address, already encoded. A single arg() call
        // leaves percent signs in the inserted text alone.
        auto url = [](const char *id) {
            return QStringLiteral("http://store.test:8999/DirectDownload.aspx?id=%1&client=pc").arg(QLatin1String(id));
        };
        // com.a goes from 1.0 to 1.1 and is outdated; com.b is equal, so its status stays 0 but it
        // still gets its address. The BundleID inside Extra must not replace the item's own.
        QTest::newRow("normal") << 200
                                << QByteArray(
                                       "<?xml version=\"1.0\"?><Result><AppItems>"
                                       "<AppItem><BundleID>com.a</BundleID><Version>1.1</Version><ID>11</ID></AppItem>"
                                       "<AppItem><ID>12</ID><Extra><BundleID>x</BundleID></Extra><Version>2.0</Version>"
                                       "<BundleID>com.b</BundleID></AppItem>"
                                       "</AppItems></Result>")
                                << QStringList{"1.1|1|" + url("11"), "2.0|0|" + url("12"), none};
        QTest::newRow("other root") << 200
                                    << QByteArray("<Reply><AppItems><AppItem><BundleID>com.a</BundleID>"
                                                  "<Version>9</Version><ID>1</ID></AppItem></AppItems></Reply>")
                                    << QStringList{none, none, none};
        QTest::newRow("empty body") << 200 << QByteArray() << QStringList{none, none, none};
        // The same body with status 200 would give com.a version 9, so an empty row shows that the
        // status is looked at.
        QTest::newRow("server error with a body")
            << 500
            << QByteArray("<Result><AppItems><AppItem><BundleID>com.a</BundleID><Version>9</Version><ID>1</ID>"
                          "</AppItem></AppItems></Result>")
            << QStringList{none, none, none};
        QTest::newRow("item without BundleID, item without ID")
            << 200
            << QByteArray("<Result><AppItems><AppItem><Version>9</Version><ID>1</ID></AppItem>"
                          "<AppItem><BundleID>com.c</BundleID><Version>1.0.1</Version></AppItem></AppItems></Result>")
            << QStringList{none, none, "1.0.1|1|" + url("")};
        // 3.0 would mark com.a outdated, then 0.9 is below the installed 1.0 and sets it back to
        // 0, with the address of the later item.
        QTest::newRow("later item wins, unknown skipped")
            << 200
            << QByteArray("<Result><AppItems><AppItem><BundleID>com.a</BundleID><Version>3.0</Version><ID>1</ID>"
                          "</AppItem><AppItem><BundleID>com.zzz</BundleID><Version>9</Version><ID>2</ID></AppItem>"
                          "<AppItem><BundleID>com.a</BundleID><Version>0.9</Version><ID>3</ID></AppItem>"
                          "</AppItems></Result>")
            << QStringList{"0.9|0|" + url("3"), none, none};
        // XML turns &amp; into &, which must be encoded again for the address: the whole text
        // stays the value of id, and client=pc remains the one client parameter.
        QTest::newRow("id cannot add parameters")
            << 200
            << QByteArray("<Result><AppItems><AppItem><BundleID>com.b</BundleID><Version>2.1</Version>"
                          "<ID>5&amp;client=evil</ID></AppItem></AppItems></Result>")
            << QStringList{none, "2.1|1|" + url("5%26client%3Devil"), none};
        // The item completed before the break is applied; the unfinished com.b is dropped.
        QTest::newRow("broken after the first item")
            << 200
            << QByteArray("<Result><AppItems><AppItem><BundleID>com.a</BundleID><Version>2</Version><ID>1</ID>"
                          "</AppItem><AppItem><BundleID>com.b</Bundle")
            << QStringList{"2|1|" + url("1"), none, none};
    }

    void replies()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, expected);
        m_replyStatus = httpStatus;
        m_replyBody = reply;
        loadAndCheck({{"com.a", "1.0"}, {"com.b", "2.0"}, {"com.c", "1.0"}});
        for (int i = 0; i < expected.size(); ++i) {
            const InstalledAppInfo *app = model()->appAt(i);
            QCOMPARE(QStringList({app->latestVer(), QString::number(app->status()), app->downloadUrl()})
                         .join(QLatin1Char('|')),
                     expected.at(i));
        }
    }

    // The list answered with 307 to another host (which would send it there) ends there: the
    // other host hears nothing and the rows get no versions.
    void postStaysWithItsServer()
    {
        LocalStoreServer other;
        QVERIFY(other.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
        // A newer version, so that an answer taken from the other host would also show in the row.
        m_replyBody = "<Result><AppItems><AppItem><BundleID>com.a</BundleID><Version>2.0</Version><ID>7</ID>"
                      "</AppItem></AppItems></Result>";
        other.addRoute(QStringLiteral("/api/UpgradeAppList.aspx"), [this](const StoreRequest &) {
            return StoreResponse::text(200, "text/xml; charset=utf-8", m_replyBody);
        });
        const QUrl target = other.url(QStringLiteral("/api/UpgradeAppList.aspx"));
        // The target is itself a value within a query, so its own reserved characters are encoded.
        useApiBase(QStringLiteral("movedto=") + QString::fromLatin1(QUrl::toPercentEncoding(target.toString())));
        loadAndCheck({{"com.a", "1.0"}});
        QCOMPARE(m_server->requests("POST").size(), 1);
        QCOMPARE(other.requests().size(), 0);
        QVERIFY(model()->appAt(0)->latestVer().isEmpty());
    }

    // A server slower than the check's time-out: the check ends at the time-out, and the
    // late answer (a newer version) is not applied.
    void silentServerTimesOut()
    {
        constexpr int kTimeoutMs = 300;
        // 30 times 300 ms is 9 seconds, below the 10 seconds loadAndCheck waits. A check that
        // ignored its time-out would thus become ready with version 2.0 and fail on the version
        // below, with its message.
        useApiBase(QStringLiteral("delay=%1").arg(30 * kTimeoutMs));
        m_replyBody = "<Result><AppItems><AppItem><BundleID>com.a</BundleID><Version>2.0</Version><ID>7</ID>"
                      "</AppItem></AppItems></Result>";
        model()->latestVersionCheck()->setTimeout(kTimeoutMs);
        loadAndCheck({{"com.a", "1.0"}});
        QVERIFY2(model()->appAt(0)->latestVer().isEmpty(), "the check waits past its time-out");
        // The time-out does not lead to a second attempt.
        QCOMPARE(m_server->requests("POST").size(), 1);
    }

    // Releases the model while its request is unanswered. There is no comparison at the end: the
    // case passes by getting through the release promptly.
    void destroyedWhileChecking()
    {
        useApiBase(QStringLiteral("hang=1"));
        // A release that waited for the check's time-out would hang here until the suite's
        // time-out stops the test.
        model()->latestVersionCheck()->setTimeout(10 * 60 * 1000);
        // Loads the row by hand, since loadAndCheck would wait for a readiness that cannot come
        // while the server hangs.
        model()->addAppInfo(QStringLiteral("com.a"), QStringLiteral("1.0"), QString(), QString(), QString());
        model()->handleAppListLoaded();
        // Waits for the post to arrive, so that the release meets a request under way and not a
        // thread that has yet to begin.
        QTRY_COMPARE(m_server->requests("POST").size(), 1);
        drainOperationQueue(); // the size command, as the stopped worker would leave it
        InstalledAppModel::releaseInstance();
    }

    // An abort asked before the check's thread runs holds: the run posts nothing and gives no
    // reply, and a check deleted right after its start does not wait for a request.
    void abortBeforeTheRun_data()
    {
        QTest::addColumn<bool>("deleteAfterStart");
        QTest::newRow("aborted, then started") << false;
        QTest::newRow("deleted right after its start") << true;
    }
    void abortBeforeTheRun()
    {
        QFETCH(bool, deleteAfterStart);
        // Were the request made, it would end at this time-out with an empty reply.
        useApiBase(QStringLiteral("hang=1"));
        auto *check = new GetLatestVersionThread;
        check->setTimeout(2000);
        check->setPostData("BundleId=com.a;");
        QSignalSpy ready(check, &GetLatestVersionThread::dataReady);
        if (deleteAfterStart) {
            check->start();
            // Destroying a QThread that still runs ends the program, so the check's destructor has
            // to stop and await its run.
            delete check;
        } else {
            check->abort();
            check->start();
            QVERIFY(check->wait(60000));
            delete check;
        }
        // The spy keeps its record after the check is deleted, so it can be read here for both
        // ways.
        QCOMPARE(ready.size(), 0);
    }

    // A list loaded while the previous check runs gets a check of its own; the old reply is
    // not applied to the new rows.
    void newListWhileChecking()
    {
        useApiBase(QStringLiteral("hold=first"));
        // Both posts get this same body, and it names the new row. The version alone could
        // therefore not tell which reply was applied; the number and the bodies of the posts do.
        m_replyBody = "<Result><AppItems><AppItem><BundleID>com.new</BundleID><Version>2.0</Version><ID>7</ID>"
                      "</AppItem></AppItems></Result>";
        model()->addAppInfo(QStringLiteral("com.old"), QStringLiteral("1.0"), QString(), QString(), QString());
        model()->handleAppListLoaded();
        QTRY_COMPARE(m_server->requests("POST").size(), 1);

        model()->handleClear();
        model()->addAppInfo(QStringLiteral("com.new"), QStringLiteral("1.0"), QString(), QString(), QString());
        model()->handleAppListLoaded();
        // The first reply is still held, so readiness here would mean that the new list had been
        // taken as checked without an answer.
        QVERIFY(!model()->isDataReady());
        m_server->release(QStringLiteral("first"));
        QTRY_VERIFY_WITH_TIMEOUT(model()->isDataReady(), 10000);
        const QList<StoreRequest> posts = m_server->requests("POST");
        QCOMPARE(posts.size(), 2);
        QCOMPARE(posts.at(0).body, QByteArray("BundleId=com.old;"));
        QCOMPARE(posts.at(1).body, QByteArray("BundleId=com.new;"));
        QCOMPARE(model()->appAt(0)->latestVer(), QStringLiteral("2.0"));
        QCOMPARE(model()->appAt(0)->status(), int(InstalledAppInfo::VersionOutdated));
    }
};

QTEST_GUILESS_MAIN(TestUpdateCheck)
#include "tst_updatecheck.moc"
