/*
 * Runs the client's self-update against a local HTTP store: comparing versions, reading the
 * version reply, asking the user, downloading the updater, checking its digest and starting it.
 * Before each test row init() builds a new server and catalog, points TESSALY_API_URL at them and
 * removes leftover files; cleanup() drops the update object so that no state passes on. Two hooks
 * set once in initTestCase() record the pages opened and the programs started, and the tests judge
 * the outcome by these lists, the recorded message boxes and the files in the data folder. A test
 * that replaces the server must do so before it makes the update object ask for the version.
 */
#include "localstoreserver.h"
#include "recordingpresenter.h"
#include "serviceslot.h"
#include "settings.h"
#include "storecatalog.h"
#include "testfiles.h"
#include "updatesoftware.h"
#include "userinfogatherer.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QtTest>

#include <memory>

namespace {
// Gives lower-case hex, the form in which expectedDigest() is compared below.
QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

using TestFiles::readAll;
}

class TestUpdateSoftware : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LocalStoreServer> m_server;
    // Belongs to the server that init() or serveReply() built. serveVersionReply() replaces the
    // server without making a new catalog, so a test that calls it must leave this pointer alone.
    StoreCatalog *m_catalog = nullptr;
    // Filled by the page opener hook, so no browser starts during the tests.
    QList<QUrl> m_opened;
    // The file to which each run of the fixture script adds one line. It shows that the updater
    // really ran, and how often.
    QString m_marker;
    // Every updater the program started, in order (each is also really started).
    QStringList m_started;

    QString dataFile(const QString &name) const
    {
        return ServiceSlot<Settings>::make()->dataFolder() + QLatin1Char('/') + name;
    }

    // A stand-in updater: each run appends its argument count and arguments to the marker.
    QByteArray fixtureUpdater() const { return "#!/bin/sh\necho \"$#:$*\" >> '" + m_marker.toUtf8() + "'\n"; }

    // Counts the requests that reached the current server; a replaced server takes its count with
    // it.
    int versionQueries() const { return m_server->requests("GET", QStringLiteral("/api/pcwebversion.aspx")).size(); }
    int updaterDownloads() const
    {
        return m_server->requests("GET", QStringLiteral("/ZEZuzUpdate/Upgrade.exe")).size();
    }

    // A server answering the version query with exactly this reply.
    void serveVersionReply(const QByteArray &body, int status = 200)
    {
        m_server = std::make_unique<LocalStoreServer>();
        m_server->addRoute(QStringLiteral("/api/pcwebversion.aspx"), [body, status](const StoreRequest &) {
            return StoreResponse::text(status, "text/xml; charset=utf-8", body);
        });
        QVERIFY(m_server->listen());
        // The new server listens on its own port, so the address exported by init() no longer
        // leads anywhere.
        qputenv("TESSALY_API_URL", m_server->baseUrl().toEncoded());
    }

    // `size` bytes of a reply: `head`, then `pad` to the end (nothing held whole).
    static StoreResponse padded(const QByteArray &head, char pad, qint64 size)
    {
        // The bytes are worked out from their offset as they are sent, so even a reply of 1 TiB
        // needs no memory to match.
        return StoreResponse::content("application/octet-stream", size,
                                      [head, pad](char *to, qint64 offset, qint64 len) {
                                          // With head "abc", a piece of 3 bytes at offset 2 gets
                                          // 'c' and then two pad characters. Pieces may therefore
                                          // start anywhere and have any length.
                                          for (qint64 i = 0; i < len; ++i)
                                              to[i] = offset + i < head.size() ? head.at(offset + i) : pad;
                                          return true;
                                      });
    }
    static QString paddedDigest(const QByteArray &head, char pad, qint64 size)
    {
        // Unlike padded(), this builds the whole content in memory, so it suits small sizes only;
        // size must not be less than the length of head.
        return sha256(head + QByteArray(size - head.size(), pad));
    }
    // The store, with its version reply or its updater replaced by `response` for `path`.
    void serveReply(const QString &path, const StoreResponse &response, const QString &misbehaviour)
    {
        m_server = std::make_unique<LocalStoreServer>();
        m_server->addRoute(path, [response](const StoreRequest &) { return response; }); // before the store's own
        m_catalog = new StoreCatalog(m_server.get());
        m_catalog->setClientVersion(QStringLiteral("1.0.1.0"));
        m_catalog->setDownloadPageUrl(QStringLiteral("http://www.tessaly.example/download"));
        if (!misbehaviour.isEmpty())
            m_server->misbehave(path, misbehaviour);
        QVERIFY(m_server->listen());
        qputenv("TESSALY_API_URL", m_server->baseUrl().toEncoded());
    }

private slots:
    void initTestCase()
    {
        // Tests write Upgrade.ini and update.exe here before the program has had a reason to
        // create the folder.
        QDir().mkpath(ServiceSlot<Settings>::make()->dataFolder());
        m_marker = dataFile(QStringLiteral("updater-runs.txt"));
        UpdateSoftware::setPageOpener([this](const QUrl &url) { m_opened << url; });
        // Records the program and then starts it with an empty argument list, which is why the
        // marker is expected to read "0:".
        UpdateSoftware::setUpdaterStarter([this](const QString &program, const QString &folder) {
            m_started << program;
            return QProcess::startDetached(program, {}, folder);
        });
    }

    void init()
    {
        // The gatherer is there before a test makes the update object, which hands it the client
        // version; cleanup() releases them in the opposite order.
        ServiceSlot<UserInfoGatherer>::make();
        m_server = std::make_unique<LocalStoreServer>();
        m_catalog = new StoreCatalog(m_server.get());
        m_catalog->setClientVersion(QStringLiteral("1.0.1.0"));
        m_catalog->setUpdaterBytes(fixtureUpdater());
        m_catalog->setDownloadPageUrl(QStringLiteral("http://www.tessaly.example/download"));
        QVERIFY(m_server->listen());
        qputenv("TESSALY_API_URL", m_server->baseUrl().toEncoded());
        // A digest pinned by an earlier test, or by the environment the tests run in, would
        // override the one the catalog publishes.
        qunsetenv("TESSALY_UPDATER_SHA256");
        m_opened.clear();
        m_started.clear();
        // The marker is appended to and compared as a whole, so a line from an earlier test would
        // break the count of runs. The other two files would make "nothing written" checks fail.
        for (const QString &name :
             {QStringLiteral("updater-runs.txt"), QStringLiteral("update.exe"), QStringLiteral("Upgrade.ini")})
            QFile::remove(dataFile(name));
    }

    void cleanup()
    {
        // The update object keeps its last answer, time-outs and size limit, so it must go between
        // tests. It is released before the server it talks to.
        UpdateSoftware::releaseInstance();
        UserInfoGatherer::releaseInstance();
        m_server.reset();
    }

    void compare_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("latest");
        QTest::addColumn<bool>("isLatest");
        QTest::newRow("newer last part") << "1.0.0.0"
                                         << "1.0.0.1" << false;
        QTest::newRow("same") << "1.0.0.0"
                              << "1.0.0.0" << true;
        // The third parts decide: 10 is above 9 as a number, though as text "10" sorts before "9".
        QTest::newRow("numbers, not text") << "1.0.9.0"
                                           << "1.0.10.0" << false;
        QTest::newRow("older") << "1.0.0.0"
                               << "0.9.9.9" << true;
        // The installed apps' order: a longer version with equal common parts is newer.
        QTest::newRow("longer latest, common parts equal") << "1.0.0.0"
                                                           << "1.0.0.0.1" << false;
        QTest::newRow("longer current, extra part zero") << "1.0.0.0.0"
                                                         << "1.0.0.0" << true;
        // These are 2^32 and 2^32 + 1. A 32-bit toInt() fails on both and returns 0, which would
        // make them look equal and hide the update.
        QTest::newRow("beyond 32 bits") << "1.0.0.4294967296"
                                        << "1.0.0.4294967297" << false;
        // An empty latest version is what a failed query leaves, and it must count as up to date
        // so that nothing is offered.
        QTest::newRow("no version known") << "1.0.0.0"
                                          << "" << true;
        // The first differing part decides, 2 against 1, so the missing parts do not matter.
        QTest::newRow("shorter latest, newer major") << "1.0.0.0"
                                                     << "2" << false;
        QTest::newRow("part that is no number counts 0") << "1.0.0.0"
                                                         << "1.x.0.1" << false;
        // The empty second part holds its place as 0, which gives 1.0.0.1.
        QTest::newRow("empty parts kept") << "1.0.0.0"
                                          << "1..0.1" << false;
    }

    void compare()
    {
        QFETCH(QString, current);
        QFETCH(QString, latest);
        QFETCH(bool, isLatest);
        QCOMPARE(UpdateSoftware::isLatest(current, latest), isLatest);
    }

    void versionReply_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("latest");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("digest");
        const QString hash = sha256("x");
        QTest::newRow("versions root") << QByteArray(
            "<versions><version><name>1.0.2.0</name><url>http://a.example/d</url></version></versions>")
                                       << 200 << "1.0.2.0"
                                       << "http://a.example/d"
                                       << "";
        // The version element may itself be the root. The digest is sent in upper case and
        // expected in lower case, so it has to be normalised when read.
        QTest::newRow("version root, unknown children skipped")
            << ("<version><notes><b>x</b></notes><name>1.1.0.0</name><url>https://a.example/</url><sha256>"
                + hash.toUpper().toLatin1() + "</sha256></version>")
            << 200 << "1.1.0.0"
            << "https://a.example/" << hash;
        QTest::newRow("several: the last wins")
            << ("<v><version><name>1.0.3.0</name><url>http://one.example/</url><sha256>" + hash.toLatin1()
                + "</sha256></version><version><name>1.0.4.0</name></version></v>")
            << 200 << "1.0.4.0"
            << "http://one.example/"
            << "";
        QTest::newRow("no version element") << QByteArray("<versions><other>1.0.9.0</other></versions>") << 200 << ""
                                            << ""
                                            << "";
        // The text "1.0.9" was already read when the reply broke off; a reply that does not parse
        // to its end gives no version at all.
        QTest::newRow("malformed") << QByteArray("<versions><version><name>1.0.9") << 200 << ""
                                   << ""
                                   << "";
        QTest::newRow("error page") << QByteArray("<version><name>9.0.0.0</name></version>") << 500 << ""
                                    << ""
                                    << "";
        // Only the address is dropped, not the version. The page is later handed to the system to
        // open, so an address that is not a web one must not get that far.
        QTest::newRow("file address") << QByteArray(
            "<version><name>2.0.0.0</name><url>file:///usr/bin/xterm</url></version>")
                                      << 200 << "2.0.0.0"
                                      << ""
                                      << "";
        QTest::newRow("script address") << QByteArray(
            "<version><name>2.0.0.0</name><url>javascript:alert(1)</url></version>")
                                        << 200 << "2.0.0.0"
                                        << ""
                                        << "";
        // A value that is not hex counts as no digest, so an updater could not be verified by it.
        QTest::newRow("digest not hex") << QByteArray("<version><name>2.0.0.0</name><sha256>zz</sha256></version>")
                                        << 200 << "2.0.0.0"
                                        << ""
                                        << "";
    }

    void versionReply()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, latest);
        QFETCH(QString, page);
        QFETCH(QString, digest);
        serveVersionReply(body, status);
        UpdateSoftware *update = ServiceSlot<UpdateSoftware>::make();
        // This call asks the server; the page and digest getters after it read what that reply
        // left behind.
        QCOMPARE(update->getLatestVersion(), latest);
        QCOMPARE(update->downloadPageUrl(), page);
        QCOMPARE(update->expectedDigest(), digest);
        QCOMPARE(update->isLatestVersion(), UpdateSoftware::isLatest(QStringLiteral("1.0.0.0"), latest));
    }

    // The client version reaches the statistics once the update object exists.
    void clientVersionForStatistics()
    {
        // The order matters: make() in the next line creates the update object, and that alone
        // fills in the version here.
        QCOMPARE(ServiceSlot<UserInfoGatherer>::make()->clientVersion(), QString());
        QCOMPARE(ServiceSlot<UpdateSoftware>::make()->currentVersion(), QStringLiteral("1.0.0.0"));
        QCOMPARE(ServiceSlot<UserInfoGatherer>::make()->clientVersion(), QStringLiteral("1.0.0.0"));
    }

    void offerFollowsSetting_data()
    {
        QTest::addColumn<QString>("newest");
        QTest::addColumn<int>("setting");
        QTest::addColumn<int>("questions");
        // Only this row asks, because it has both a newer version and setting 1; each later row
        // lacks one of the two.
        QTest::newRow("newer, setting 1") << "1.0.1.0" << 1 << 1;
        QTest::newRow("newer, setting 0") << "1.0.1.0" << 0 << 0;
        QTest::newRow("newer, setting 2") << "1.0.1.0" << 2 << 0;
        QTest::newRow("same version, setting 1") << "1.0.0.0" << 1 << 0;
    }

    // The version is asked for in every case; the user only as the setting says.
    void offerFollowsSetting()
    {
        QFETCH(QString, newest);
        QFETCH(int, setting);
        QFETCH(int, questions);
        m_catalog->setClientVersion(newest);
        // The presenter answers the question with no, so offerUpdate() returns false in every row,
        // asked or not.
        RecordingPresenter presenter(false);
        QVERIFY(!ServiceSlot<UpdateSoftware>::make()->offerUpdate(setting));
        QCOMPARE(versionQueries(), 1);
        QCOMPARE(presenter.boxes.size(), questions);
        if (questions) {
            QCOMPARE(presenter.boxes.first().title, QStringLiteral("升级"));
            QCOMPARE(presenter.boxes.first().content, QStringLiteral("发现新版本客户端，是否现在升级？"));
            QCOMPARE(presenter.boxes.first().style, 1);
        }
        // A no downloads nothing.
        QCOMPARE(updaterDownloads(), 0);
    }

    // A verified updater runs once, with no arguments, after the hand-over file is written.
    void verifiedUpdaterRuns()
    {
        {
            QSettings ini(dataFile(QStringLiteral("Upgrade.ini")), QSettings::IniFormat);
            ini.setValue(QStringLiteral("UpgradeInfo/Foreign"), QStringLiteral("kept"));
            ini.setValue(QStringLiteral("Other/Key"), QStringLiteral("kept too"));
        }
        RecordingPresenter presenter(true);
        QVERIFY(ServiceSlot<UpdateSoftware>::make()->offerUpdate(1));
        QCOMPARE(presenter.boxes.size(), 1); // the question only
        // The updater runs detached, so its line may appear after offerUpdate() has returned.
        // "$#:$*" without arguments gives "0:", and a second run would add a second line.
        QTRY_COMPARE(readAll(m_marker), QByteArray("0:\n"));
        QVERIFY(m_opened.isEmpty());
        QCOMPARE(m_started, QStringList{dataFile(QStringLiteral("update.exe"))});

        const QFileInfo updater(dataFile(QStringLiteral("update.exe")));
        QCOMPARE(readAll(updater.filePath()), fixtureUpdater());
        // Masks out the owner's bits and expects none of the six others, so no other account can
        // read, change or run the downloaded program.
        QCOMPARE(updater.permissions()
                     & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
                        | QFile::ExeOther),
                 QFile::Permissions());
        QSettings ini(dataFile(QStringLiteral("Upgrade.ini")), QSettings::IniFormat);
        ini.beginGroup(QStringLiteral("UpgradeInfo"));
        QCOMPARE(ini.value(QStringLiteral("FileName")).toString(),
                 QFileInfo(QCoreApplication::applicationFilePath()).fileName());
        QCOMPARE(ini.value(QStringLiteral("FilePath")).toString(), QCoreApplication::applicationFilePath());
        QCOMPARE(ini.value(QStringLiteral("PID")).toString(), QString::number(QCoreApplication::applicationPid()));
        QCOMPARE(ini.value(QStringLiteral("Url")).toString(), QStringLiteral("http://www.tessaly.example/download"));
        QCOMPARE(ini.value(QStringLiteral("Foreign")).toString(), QStringLiteral("kept"));
        ini.endGroup();
        QCOMPARE(ini.value(QStringLiteral("Other/Key")).toString(), QStringLiteral("kept too"));
    }

    // A failed transfer shows the network-error box and opens no page. A transfer that ends
    // normally but cannot be verified shows no box and sends the user to the download page.
    void unverifiedUpdaterNeverRuns_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("boxes"); // the network-error box
        QTest::addColumn<bool>("pageOpens"); // the download page instead
        QTest::newRow("404") << "status=404" << 1 << false;
        QTest::newRow("server error") << "status=500" << 1 << false;
        QTest::newRow("truncated body") << "drop=10" << 1 << false;
        QTest::newRow("no length, cut short")
            << "nolength=1&drop=10" << 0 << true; // looks whole: the digest catches it
        QTest::newRow("refused connection") << "refused" << 1 << false;
        QTest::newRow("wrong digest") << "digest=wrong" << 0 << true;
        QTest::newRow("no digest published") << "digest=none" << 0 << true;
        // The version reply's file: address is dropped, which leaves no page to open.
        QTest::newRow("wrong digest, file page address") << "digest=wrong&page=file" << 0 << false;
    }

    // Nothing runs after any failure, not even an updater left from an earlier run.
    void unverifiedUpdaterNeverRuns()
    {
        QFETCH(QString, failure);
        QFETCH(int, boxes);
        QFETCH(bool, pageOpens);
        // A complete, executable updater is left in place, so a program that started update.exe
        // without a verified download would succeed in doing so and be recorded.
        QFile stale(dataFile(QStringLiteral("update.exe")));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write(fixtureUpdater());
        stale.close();
        stale.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        // The row's text has the form of a URL query, so "digest=wrong&page=file" yields both
        // settings, while "status=404" yields an empty digest value and changes neither.
        const QUrlQuery query(failure);
        if (query.queryItemValue(QStringLiteral("digest")) == QLatin1String("wrong"))
            m_catalog->setUpdaterDigest(sha256("another program"));
        else if (query.queryItemValue(QStringLiteral("digest")) == QLatin1String("none"))
            m_catalog->setUpdaterDigest(QString());
        if (query.queryItemValue(QStringLiteral("page")) == QLatin1String("file"))
            m_catalog->setDownloadPageUrl(QStringLiteral("file:///usr/bin/xterm"));
        // What is left are failures of the transfer itself, which the server acts out from the
        // same text.
        if (!failure.startsWith(QLatin1String("digest")) && failure != QLatin1String("refused"))
            m_server->misbehave(QStringLiteral("/ZEZuzUpdate/Upgrade.exe"), failure);

        RecordingPresenter presenter(true);
        UpdateSoftware *update = ServiceSlot<UpdateSoftware>::make();
        // Fetches the version, page address and digest that downloadUpdater() relies on, and has
        // to come first, while the server can still be reached.
        QVERIFY(!update->isLatestVersion());
        if (failure == QLatin1String("refused")) {
            // Listening and closing again yields a port number on which nothing listens, so the
            // connection is refused. The address changes only now, so that the version query
            // succeeds and just the download fails.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            const quint16 port = closed.serverPort();
            closed.close();
            qputenv("TESSALY_API_URL", QByteArray("http://127.0.0.1:") + QByteArray::number(port));
        }
        QVERIFY(!update->downloadUpdater());

        QCOMPARE(presenter.boxes.size(), boxes);
        if (boxes) {
            QCOMPARE(presenter.boxes.first().title, QStringLiteral("升级"));
            QCOMPARE(presenter.boxes.first().content, QStringLiteral("发生网络错误，Tessaly升级失败。"));
            QCOMPARE(presenter.boxes.first().style, 0);
            QVERIFY(update->lastError() != 0);
        }
        QCOMPARE(m_opened,
                 pageOpens ? QList<QUrl>{QUrl(QStringLiteral("http://www.tessaly.example/download"))} : QList<QUrl>{});
        QCOMPARE(m_started, QStringList());
        // The hand-over file belongs to an updater that is about to run, so a refused one must not
        // leave it behind.
        QVERIFY(!QFile::exists(dataFile(QStringLiteral("Upgrade.ini"))));
    }

    // A digest pinned in the setting wins over the one the reply publishes.
    void pinnedDigest()
    {
        // The catalog publishes the right digest here, so the refusal can only come from the
        // pinned one.
        qputenv("TESSALY_UPDATER_SHA256", sha256("another program").toLatin1());
        RecordingPresenter presenter(true);
        QVERIFY(!ServiceSlot<UpdateSoftware>::make()->offerUpdate(1));
        QCOMPARE(m_started, QStringList());
        // Now the pin is right and the published digest is gone, so the pin alone verifies the
        // updater. It is given in upper case to show that case does not matter.
        qputenv("TESSALY_UPDATER_SHA256", sha256(fixtureUpdater()).toUpper().toLatin1());
        m_catalog->setUpdaterDigest(QString());
        QVERIFY(ServiceSlot<UpdateSoftware>::make()->downloadUpdater());
        QTRY_COMPARE(readAll(m_marker), QByteArray("0:\n"));
    }

    // A version reply past its bound gives no version, announced or not, and one without end
    // is cut by the bound (the time-out here is only a hang guard).
    void versionReplyIsBounded_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("misbehaviour");
        QTest::newRow("announced") << qint64(2 * 1024 * 1024) << "";
        QTest::newRow("not announced") << qint64(2 * 1024 * 1024) << "nolength=1";
        // 1 TiB, far more than can arrive before the time-out, so only counting the received bytes
        // can end it as too large.
        QTest::newRow("without end") << (qint64(1) << 40) << "nolength=1&rate=65536&interval=10";
    }
    void versionReplyIsBounded()
    {
        QFETCH(qint64, size);
        QFETCH(QString, misbehaviour);
        serveReply(QStringLiteral("/api/pcwebversion.aspx"),
                   padded("<version><name>9.9.9.9</name></version>\n", ' ', size), misbehaviour);
        // Has to precede the query. The test also fails if the message does not appear, which ties
        // the empty version to the size and not to some other error.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("version query failed:.*too large")));
        UpdateSoftware *update = ServiceSlot<UpdateSoftware>::make();
        update->setVersionTimeout(20000); // a hang guard: within it only the bound ends the query
        QCOMPARE(update->getLatestVersion(), QString());
    }

    // An updater past its bound is a failed download: the network-error box, nothing written,
    // nothing run, even when its digest is the one pinned.
    void updaterIsBounded_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("limit"); // 0: the program's own
        QTest::addColumn<QString>("misbehaviour");
        const qint64 mib = 1024 * 1024;
        // Uses the limit built into the program, which must lie below 300 MiB; the other rows
        // lower it to 1 MiB so that 2 MiB is enough to pass it.
        QTest::newRow("announced past the program's bound") << 300 * mib << qint64(0) << "";
        QTest::newRow("announced past a set bound") << 2 * mib << mib << "";
        QTest::newRow("not announced") << 2 * mib << mib << "nolength=1";
        QTest::newRow("without end") << (qint64(1) << 40) << mib << "nolength=1&rate=65536&interval=10";
    }
    void updaterIsBounded()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, limit);
        QFETCH(QString, misbehaviour);
        // The exit keeps the shell from reading into the padding, so the oversized file would run
        // normally if it were accepted.
        const QByteArray script = fixtureUpdater() + "exit 0\n";
        serveReply(QStringLiteral("/ZEZuzUpdate/Upgrade.exe"), padded(script, '#', size), misbehaviour);
        // For the 2 MiB rows the right digest is pinned, so size is the only ground for refusal.
        // The larger rows go without, as paddedDigest() would have to hold all their bytes.
        if (size < 16 * 1024 * 1024)
            qputenv("TESSALY_UPDATER_SHA256", paddedDigest(script, '#', size).toLatin1());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("updater download failed: larger than")));

        RecordingPresenter presenter(true);
        UpdateSoftware *update = ServiceSlot<UpdateSoftware>::make();
        update->setDownloadTimeout(20000); // a hang guard, as above
        if (limit > 0)
            update->setUpdaterSizeLimit(limit);
        QVERIFY(!update->isLatestVersion());
        QVERIFY(!update->downloadUpdater());
        QCOMPARE(presenter.boxes.size(), 1);
        QCOMPARE(presenter.boxes.first().content, QStringLiteral("发生网络错误，Tessaly升级失败。"));
        QVERIFY(m_opened.isEmpty());
        // The pattern covers update.exe, partial files whose names begin with "update", and also
        // the marker updater-runs.txt, so an empty list means neither written nor run.
        QCOMPARE(QDir(ServiceSlot<Settings>::make()->dataFolder())
                     .entryList({QStringLiteral("update*")}, QDir::Files | QDir::Hidden),
                 QStringList());
        QCOMPARE(m_started, QStringList());
    }

    // A server far slower than the time-outs holds neither the query nor the download: each
    // ends at its time-out, not with the late answer: the query with no version, the download
    // with the network error.
    void blackHoleIsBounded()
    {
        constexpr int kTimeoutMs = 200;
        // 50 times 200 ms makes the answers 10 seconds late, so an answer and a time-out cannot be
        // confused.
        const QString late = QStringLiteral("delay=%1").arg(50 * kTimeoutMs);
        m_server->misbehave(QStringLiteral("/api/pcwebversion.aspx"), late);
        UpdateSoftware *update = ServiceSlot<UpdateSoftware>::make();
        update->setVersionTimeout(kTimeoutMs);
        update->setDownloadTimeout(kTimeoutMs);
        QVERIFY(update->isLatestVersion());
        QVERIFY2(update->latestVersion().isEmpty(), "the version query waits past its time-out");

        // The delay is set for the updater separately, as the first one covers only the version
        // address. Without a digest a finished download would open the page or nothing; the box
        // shows that it was cut off.
        m_server->misbehave(QStringLiteral("/ZEZuzUpdate/Upgrade.exe"), late);
        RecordingPresenter presenter(true);
        QVERIFY2(!update->downloadUpdater(), "the download waits past its time-out");
        QCOMPARE(presenter.boxes.size(), 1);
        QCOMPARE(presenter.boxes.first().content, QStringLiteral("发生网络错误，Tessaly升级失败。"));
        QCOMPARE(m_started, QStringList());
    }
};

// No GUI application is needed: the recording presenter takes the message boxes and the hook takes
// the pages.
QTEST_GUILESS_MAIN(TestUpdateSoftware)
#include "tst_updatesoftware.moc"
