#include "localstoreserver.h"
#include "registry.h"
#include "serviceslot.h"
#include "settings.h"
#include "silentserver.h"
#include "storecatalog.h"
#include "userinfogatherer.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {
const QString kEnvironmentKey =
    QStringLiteral("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment");

QByteArray enc(const QString &value)
{
    return QUrl::toPercentEncoding(value);
}
}

class TestUserInfoGatherer : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LocalStoreServer> m_server;
    QTemporaryDir m_dir;
    QString m_program;

    QList<StoreRequest> posts(const QString &path) const { return m_server->requests("POST", path); }

    UserInfoGatherer *gatherer()
    {
        UserInfoGatherer *g = ServiceSlot<UserInfoGatherer>::make();
        g->setProgramPath(m_program);
        g->setPostTimeout(2000);
        return g;
    }

    QString clientInfoPath() const
    {
        return ServiceSlot<Settings>::make()->dataFolder() + QStringLiteral("/ClientInfo.ini");
    }

    void attach(const QString &id, const QString &name = QStringLiteral("My iPhone"))
    {
        UserInfoGatherer *g = gatherer();
        g->handleDeviceFieldsRead(QStringLiteral("iPhone"), QStringLiteral("iPhone3,1"), name, QStringLiteral("6.1.3"),
                                  id);
        g->handleDeviceInfoDone();
        g->waitForPosts();
    }

private slots:
    void initTestCase()
    {
        Registry::writeString(kEnvironmentKey, QStringLiteral("PROCESSOR_ARCHITECTURE"), QStringLiteral("AMD64"));
        QDir().mkpath(ServiceSlot<Settings>::make()->dataFolder());
        m_program = m_dir.filePath(QStringLiteral("quillon"));
        QFile program(m_program);
        QVERIFY(program.open(QIODevice::WriteOnly));
        program.write("build 1");
    }

    void init()
    {
        m_server = std::make_unique<LocalStoreServer>();
        new StoreCatalog(m_server.get());
        QVERIFY(m_server->listen());
        qputenv("TESSALY_API_URL", m_server->baseUrl().toEncoded());
        QFile::remove(clientInfoPath());
    }

    void cleanup()
    {
        UserInfoGatherer::releaseInstance();
        m_server.reset();
    }

    // The hardware address is a real, non-loopback one (or none), in Qt's upper-case form.
    void macAddressSkipsLoopback()
    {
        const QString mac = UserInfoGatherer::readMacAddress();
        QVERIFY(mac != QLatin1String("00:00:00:00:00:00"));
        if (!mac.isEmpty())
            QVERIFY2(QRegularExpression(QStringLiteral("^[0-9A-F]{2}(:[0-9A-F]{2})+$")).match(mac).hasMatch(),
                     qPrintable(mac));
        QCOMPARE(gatherer()->property("macAddress").toString(), mac);
        QCOMPARE(gatherer()->property("partners").toString(), QString());
    }

    void bodies_data()
    {
        QTest::addColumn<QStringList>("device"); // model, platform, name, version, id
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("plain device")
            << QStringList{"iPhone", "iPhone3,1", "Phone", "6.1.3", "0123456789abcdef0123456789abcdef01234567"}
            << QByteArray(
                   "client=pc&p_Platform=iPhone3%2C1&p_SystemVersion=6.1.3&p_Model=iPhone"
                   "&p_UniqueIdentifier=0123456789abcdef0123456789abcdef01234567&p_Name=Phone&p_PlatformName=iPhone"
                   "&p_Client=&p_Partners=");
        QTest::newRow("chinese name with a blank")
            << QStringList{"iPad", "iPad2,1", "张 三", "5.0", "id1"}
            << QByteArray("client=pc&p_Platform=iPad2%2C1&p_SystemVersion=5.0&p_Model=iPad&p_UniqueIdentifier=id1"
                          "&p_Name=%E5%BC%A0%20%E4%B8%89&p_PlatformName=iPad&p_Client=&p_Partners=");
        QTest::newRow("device texts that look like fields")
            << QStringList{"iPod&p_Name=evil", "x=y", "a&b", "7.0&p_Client=1", "id&2"}
            << QByteArray(
                   "client=pc&p_Platform=x%3Dy&p_SystemVersion=7.0%26p_Client%3D1&p_Model=iPod%26p_Name%3Devil"
                   "&p_UniqueIdentifier=id%262&p_Name=a%26b&p_PlatformName=iPod%26p_Name%3Devil&p_Client=&p_Partners=");
    }

    // Field order as the store reads it; every value percent-encoded UTF-8.
    void bodies()
    {
        QFETCH(QStringList, device);
        QFETCH(QByteArray, expected);
        UserInfoGatherer *g = gatherer();
        g->handleDeviceFieldsRead(device.at(0), device.at(1), device.at(2), device.at(3), device.at(4));
        QCOMPARE(g->deviceInfoBody(), expected);

        // Before any version check the client version is empty; afterwards it is sent.
        const QByteArray mac = enc(g->macAddress());
        QCOMPARE(g->pcInfoBody(),
                 "PC_Mac=" + mac + "&PC_OSVersion=%E5%85%B6%E4%BB%96&PC_Bit=AMD64&PC_ClientVersion=&p_Partners=");
        g->setClientVersion(QStringLiteral("1.0.0.0"));
        QCOMPARE(g->pcInfoBody(),
                 "PC_Mac=" + mac
                     + "&PC_OSVersion=%E5%85%B6%E4%BB%96&PC_Bit=AMD64&PC_ClientVersion=1.0.0.0&p_Partners=");

        const QDateTime end(QDate(2013, 5, 6), QTime(7, 8, 9));
        QCOMPARE(g->timeLogBody(end),
                 "client=pc&p_UniqueIdentifier=" + mac + "&startTime=" + enc(g->startTime().toString(Qt::TextDate))
                     + "&endTime=" + enc(end.toString(Qt::TextDate)) + "&p_Partners=");
        QVERIFY(g->timeLogBody(end).contains("&endTime=" + enc(QStringLiteral("Mon May 6 07:08:09 2013")) + "&"));
    }

    // One PC report per build: a second quit posts nothing, a new build at the same path again.
    void pcReportOncePerBuild()
    {
        gatherer()->reportClientInfo();
        gatherer()->waitForPosts();
        QCOMPARE(posts(QStringLiteral("/API/UserInfo.ashx")).size(), 1);
        QCOMPARE(posts(QStringLiteral("/API/UserInfo.ashx")).first().body, gatherer()->pcInfoBody());
        QCOMPARE(posts(QStringLiteral("/API/UserInfo.ashx")).first().header("content-type"),
                 QByteArray("application/x-www-form-urlencoded"));
        {
            QSettings record(clientInfoPath(), QSettings::IniFormat);
            QCOMPARE(record.value(QStringLiteral("FilePath")).toString(), QFileInfo(m_program).absoluteFilePath());
            QVERIFY(record.value(QStringLiteral("Created")).toDateTime().isValid());
            QCOMPARE(record.value(QStringLiteral("LastModified")).toDateTime(), QFileInfo(m_program).lastModified());
        }

        UserInfoGatherer::releaseInstance(); // the next run
        gatherer()->reportClientInfo();
        gatherer()->waitForPosts();
        QCOMPARE(posts(QStringLiteral("/API/UserInfo.ashx")).size(), 1);

        QFile program(m_program);
        QVERIFY(program.open(QIODevice::Append));
        QVERIFY(
            program.setFileTime(QFileInfo(m_program).lastModified().addSecs(60), QFileDevice::FileModificationTime));
        program.close();
        UserInfoGatherer::releaseInstance();
        gatherer()->reportClientInfo();
        gatherer()->waitForPosts();
        QCOMPARE(posts(QStringLiteral("/API/UserInfo.ashx")).size(), 2);
    }

    // One device report per device, whole identifiers compared; the record outlives the run.
    void deviceReportOncePerDevice()
    {
        attach(QStringLiteral("abcdef"), QStringLiteral("张 三"));
        attach(QStringLiteral("abcdef"));
        QCOMPARE(posts(QStringLiteral("/API/UserInfo.ashx")).size(), 1);
        QVERIFY(posts(QStringLiteral("/API/UserInfo.ashx")).first().body.contains("&p_Name=%E5%BC%A0%20%E4%B8%89&"));

        UserInfoGatherer::releaseInstance();
        attach(QStringLiteral("abcdef"));
        // A device whose id is part of one already reported is a device of its own.
        attach(QStringLiteral("bcd"));
        attach(QString()); // no id: never reported
        QCOMPARE(posts(QStringLiteral("/API/UserInfo.ashx")).size(), 2);
        QSettings record(clientInfoPath(), QSettings::IniFormat);
        QCOMPARE(record.value(QStringLiteral("Devices")).toString(), QStringLiteral("abcdef;bcd;"));
    }

    // Identifiers holding the record's separator, or the signs of its encoding, are each one
    // device: reported once, in this run and the next, and none hides another.
    void identifiersWithSeparators_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<int>("reports");
        QTest::newRow("separator inside") << QStringList{"a;b"} << 1;
        QTest::newRow("separator at the end") << QStringList{"abc;"} << 1;
        QTest::newRow("separator only") << QStringList{";"} << 1;
        QTest::newRow("parts are devices of their own") << QStringList{"a;b", "a", "b"} << 3;
        QTest::newRow("percent signs") << QStringList{"a;b", "a%3Bb", "100%"} << 3;
    }
    void identifiersWithSeparators()
    {
        QFETCH(QStringList, ids);
        QFETCH(int, reports);
        for (int run = 0; run < 2; ++run) {
            for (const QString &id : ids)
                attach(id);
            UserInfoGatherer::releaseInstance();
        }
        const QList<StoreRequest> sent = posts(QStringLiteral("/API/UserInfo.ashx"));
        QCOMPARE(sent.size(), reports);
        for (int i = 0; i < reports; ++i)
            QVERIFY(sent.at(i).body.contains("&p_UniqueIdentifier=" + enc(ids.at(i)) + '&'));
    }

    // An answer to a report that does not end: only a few KiB of it are read, and the post
    // ends by that bound, not by its time-out.
    void endlessAnswerIsCut()
    {
        m_server = std::make_unique<LocalStoreServer>();
        m_server->addRoute(QStringLiteral("/API/UserInfo.ashx"), [](const StoreRequest &) {
            return StoreResponse::content("text/html", qint64(1) << 40, [](char *to, qint64, qint64 len) {
                std::fill(to, to + len, 'x');
                return true;
            });
        });
        m_server->misbehave(QStringLiteral("/API/UserInfo.ashx"), QStringLiteral("rate=65536&interval=10"));
        QVERIFY(m_server->listen());
        qputenv("TESSALY_API_URL", m_server->baseUrl().toEncoded());

        UserInfoGatherer *g = gatherer();
        g->setPostTimeout(20000); // a hang guard: within it only the bound ends the post
        g->handleDeviceFieldsRead(QStringLiteral("iPhone"), QStringLiteral("iPhone3,1"), QStringLiteral("n"),
                                  QStringLiteral("6.0"), QStringLiteral("endless-answer"));
        g->handleDeviceInfoDone();
        QVERIFY(g->waitForPosts());
        QCOMPARE(posts(QStringLiteral("/API/UserInfo.ashx")).size(), 1);
    }

    // A report answered with 307 to another host (which would send the body there) ends
    // there: the other host hears nothing.
    void postsStayWithTheirServer()
    {
        LocalStoreServer other;
        new StoreCatalog(&other);
        QVERIFY(other.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
        const QUrl target = other.url(QStringLiteral("/API/UserInfo.ashx"));
        m_server->misbehave(QStringLiteral("/API/UserInfo.ashx"),
                            QStringLiteral("movedto=") + QString::fromLatin1(enc(target.toString())));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^statistics post to /API/UserInfo.ashx given up")));
        attach(QStringLiteral("moved-device"));
        QCOMPARE(posts(QStringLiteral("/API/UserInfo.ashx")).size(), 1);
        QCOMPARE(other.requests().size(), 0);
    }

    // The time log goes out when the instance is released, and only then.
    void timeLogAtRelease()
    {
        gatherer();
        QCOMPARE(posts(QStringLiteral("/API/TimeLog.ashx")).size(), 0);
        UserInfoGatherer::releaseInstance();
        const QList<StoreRequest> logs = posts(QStringLiteral("/API/TimeLog.ashx"));
        QCOMPARE(logs.size(), 1);
        QVERIFY(logs.first().body.startsWith("client=pc&p_UniqueIdentifier="));
        QVERIFY(logs.first().body.endsWith("&p_Partners="));
    }

    // A server that accepts and never answers holds neither a report nor the release: the
    // reports return while their posts wait, and the release gives the time log up after the
    // post time-out.
    void blackHoleIsBounded()
    {
        constexpr int kPostTimeoutMs = 200;
        SilentServer hole;
        QVERIFY(hole.listen());
        qputenv("TESSALY_API_URL", QByteArray("http://127.0.0.1:") + QByteArray::number(hole.serverPort()));

        UserInfoGatherer *g = gatherer();
        g->setPostTimeout(kPostTimeoutMs);
        // A report that waited for its post would run the event loop, and this timer with it.
        bool eventLoopRan = false;
        QTimer::singleShot(0, this, [&eventLoopRan] { eventLoopRan = true; });
        g->handleDeviceFieldsRead(QStringLiteral("iPhone"), QStringLiteral("iPhone3,1"), QStringLiteral("n"),
                                  QStringLiteral("6.0"), QStringLiteral("hole-device"));
        g->handleDeviceInfoDone();
        g->reportClientInfo();
        QVERIFY2(!eventLoopRan, "a report waited for its post");

        // The release ends by giving the post up (a release that waited for an answer would
        // never return): the warning says so.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^statistics post to /API/TimeLog.ashx given up")));
        UserInfoGatherer::releaseInstance();
        // Every connection the posts opened is closed from the program's side.
        QTRY_VERIFY(std::all_of(hole.held().cbegin(), hole.held().cend(), [](QTcpSocket *socket) {
            return socket->state() == QAbstractSocket::UnconnectedState;
        }));
    }
};

QTEST_GUILESS_MAIN(TestUserInfoGatherer)
#include "tst_userinfogatherer.moc"
