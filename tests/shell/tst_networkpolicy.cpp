// One network policy for every request the program makes, request kind by request kind,
// against the local store and a logging proxy of the test's own: the proxy the environment
// names (as curl reads it), the hosts the no-proxy list names, redirects. Qt's lookup of the
// desktop's proxy (libproxy) is stood in for by the test program (systemproxylookups.cpp) and must never be asked.
#include "boundednetworkaccessmanagerfactory.h"
#include "downloader.h"
#include "downloadurlprocesser.h"
#include "downloadworker.h"
#include "getlatestversionthread.h"
#include "linkrequest.h"
#include "localstoreserver.h"
#include "loggingproxy.h"
#include "networkpolicy.h"
#include "recordingpresenter.h"
#include "serviceslot.h"
#include "settings.h"
#include "sizerequest.h"
#include "systemproxylookups.h"
#include "updatesoftware.h"
#include "userinfogatherer.h"

#include <QCryptographicHash>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

enum Kind {
    LinkRequestKind,
    VersionCheckKind,
    ClientVersionKind,
    UpdaterKind,
    StatisticsKind,
    InterfaceKind,
    PackageSizeKind,
    PackageTransferKind
};

struct KindInfo
{
    Kind kind;
    const char *name;
    const char *path; // on the store
};

const KindInfo kKinds[] = {
    {LinkRequestKind, "link request", "/link.aspx"},
    {VersionCheckKind, "store version check", "/api/UpgradeAppList.aspx"},
    {ClientVersionKind, "client version", "/api/pcwebversion.aspx"},
    {UpdaterKind, "updater download", "/ZEZuzUpdate/Upgrade.exe"},
    {StatisticsKind, "statistics post", "/API/UserInfo.ashx"},
    {InterfaceKind, "feed or icon", "/API/ZEZuzRecommend.aspx"},
    {PackageSizeKind, "package size request", "/files/size.ipa"},
    {PackageTransferKind, "package transfer", "/files/package.ipa"},
};

const char *const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

const QByteArray kUpdater(3000, 'u');
const QByteArray kPackage = QByteArray("package bytes ").repeated(100);

// How a request went out.
enum Route {
    ThroughProxy, // the proxy carried it to the store
    Direct, // the store saw it, the proxy did not
    Tunnel, // the proxy was asked for a tunnel (https), and refused it
    NotMade // neither saw it: the policy refused it
};

} // namespace

class TestNetworkPolicy : public QObject
{
    Q_OBJECT

    std::unique_ptr<LocalStoreServer> m_store;
    std::unique_ptr<LocalStoreServer> m_otherStore;
    std::unique_ptr<LoggingProxy> m_proxy;
    std::unique_ptr<RecordingPresenter> m_boxes;
    QTemporaryDir m_files;
    int m_redirects = 0; // hops each request is sent through before its answer
    QByteArray m_redirectTo; // a first hop elsewhere, instead of the chain
    int m_devices = 0;

    // The answer of one of the store's paths, after the hops asked for.
    StoreResponse answer(const StoreRequest &request, const QByteArray &contentType, const QByteArray &body,
                         bool ranges, bool redirects)
    {
        const int hop = request.query.queryItemValue(QStringLiteral("hop")).toInt();
        QByteArray next;
        if (redirects && !m_redirectTo.isEmpty() && hop == 0)
            next = m_redirectTo;
        else if (redirects && hop < m_redirects)
            next = request.path.toUtf8() + "?hop=" + QByteArray::number(hop + 1);
        if (!next.isEmpty()) {
            StoreResponse moved = StoreResponse::text(302, "text/plain", "moved");
            moved.addHeader("Location", next);
            return moved;
        }
        if (!ranges)
            return StoreResponse::text(200, contentType, body);
        return StoreResponse::content(contentType, body.size(), [body](char *to, qint64 offset, qint64 length) {
            std::memcpy(to, body.constData() + offset, size_t(length));
            return true;
        });
    }

    // The kinds' paths on a store; `redirects`: it sends requests through the hops asked for.
    void serve(LocalStoreServer *store, bool redirects = true)
    {
        const auto route = [this, store, redirects](const char *path, const QByteArray &type, const QByteArray &body,
                                                    bool ranges = false) {
            store->addRoute(QString::fromLatin1(path), [=](const StoreRequest &request) {
                return answer(request, type, body, ranges, redirects);
            });
        };
        route("/link.aspx", "text/xml",
              "<root><downUrl>http://store.test/files/app.ipa</downUrl><name>App</name></root>");
        route("/api/UpgradeAppList.aspx", "text/xml", "<Result><AppItems/></Result>");
        route("/api/pcwebversion.aspx", "text/xml",
              "<version><name>9.9.9.9</name><url>http://store.test/</url></version>");
        route("/ZEZuzUpdate/Upgrade.exe", "application/octet-stream", kUpdater);
        route("/API/UserInfo.ashx", "text/plain", "ok");
        route("/API/ZEZuzRecommend.aspx", "text/xml", "<AppItems/>");
        route("/files/size.ipa", "application/octet-stream", kPackage, true);
        route("/files/package.ipa", "application/octet-stream", kPackage, true);
    }

    // The address of a kind's request: on `base` (scheme, host and port).
    static QUrl address(const QUrl &base, const KindInfo &info)
    {
        QUrl url(base);
        url.setPath(QString::fromLatin1(info.path));
        return url;
    }

    // Makes one request of the kind to `base` and waits until the program is done with it.
    void request(const KindInfo &info, const QUrl &base)
    {
        qputenv("TESSALY_API_URL", base.toEncoded());
        qputenv("TESSALY_STORE_URL", base.toEncoded());
        const QUrl url = address(base, info);
        switch (info.kind) {
        case LinkRequestKind: {
            LinkRequest *link = DownloadUrlProcesser::instance()->getDownloadUrl(url.toString());
            QSignalSpy answered(link, &LinkRequest::downloadUrlParsed);
            QVERIFY(answered.wait(20000));
            break;
        }
        case VersionCheckKind: {
            GetLatestVersionThread check;
            check.setTimeout(10000);
            check.setPostData("BundleId=");
            QSignalSpy ended(&check, &QThread::finished);
            check.start();
            QVERIFY(ended.wait(20000));
            break;
        }
        case ClientVersionKind:
            UpdateSoftware::instance()->getLatestVersion();
            break;
        case UpdaterKind:
            UpdateSoftware::instance()->downloadUpdater();
            break;
        case StatisticsKind: {
            UserInfoGatherer *statistics = UserInfoGatherer::instance();
            statistics->handleDeviceFieldsRead(QStringLiteral("Model"), QStringLiteral("Platform"),
                                               QStringLiteral("Name"), QStringLiteral("9.0"),
                                               QStringLiteral("device-%1").arg(++m_devices));
            statistics->handleDeviceInfoDone();
            QVERIFY(statistics->waitForPosts());
            break;
        }
        case InterfaceKind: {
            std::unique_ptr<QNetworkAccessManager> manager(
                BoundedNetworkAccessManagerFactory::instance()->create(nullptr));
            std::unique_ptr<QNetworkReply> reply(manager->get(QNetworkRequest(url)));
            QSignalSpy finished(reply.get(), &QNetworkReply::finished);
            QVERIFY(finished.wait(40000));
            break;
        }
        case PackageSizeKind: {
            SizeRequest size;
            QSignalSpy finished(&size, &SizeRequest::finished);
            size.send(url, 10000);
            QVERIFY(finished.wait(20000));
            break;
        }
        case PackageTransferKind: {
            QFile file(m_files.filePath(QStringLiteral("package.ipa.tmp")));
            QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered));
            Downloader range(url, &file, 0, kPackage.size(), 0, 0);
            QSignalSpy finished(&range, &Downloader::finished);
            range.start();
            QVERIFY(finished.size() == 1 || finished.wait(20000));
            break;
        }
        }
    }

    // The answered request for the kind's path: the last of its hops.
    int answered(const LocalStoreServer *store, const KindInfo &info) const
    {
        int count = 0;
        for (const StoreRequest &request : store->requests()) {
            if (request.path == QLatin1String(info.path)
                && request.query.queryItemValue(QStringLiteral("hop")).toInt() == m_redirects
                && (m_redirectTo.isEmpty() || m_redirects > 0))
                ++count;
        }
        return count;
    }

    static void setEnvironment(const QList<QPair<QByteArray, QByteArray>> &variables)
    {
        for (const char *name : kProxyVariables)
            qunsetenv(name);
        for (const auto &variable : variables)
            qputenv(variable.first.constData(), variable.second);
        NetworkPolicy::readEnvironment();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_files.isValid());
        m_boxes = std::make_unique<RecordingPresenter>();
        ServiceSlot<Settings>::make();
        ServiceSlot<UserInfoGatherer>::make()->setPostTimeout(10000);
        UpdateSoftware *update = ServiceSlot<UpdateSoftware>::make();
        update->setVersionTimeout(10000);
        update->setDownloadTimeout(10000);
        UpdateSoftware::setUpdaterStarter([](const QString &, const QString &) { return true; });
        UpdateSoftware::setPageOpener([](const QUrl &) {});
        qputenv("TESSALY_UPDATER_SHA256", QCryptographicHash::hash(kUpdater, QCryptographicHash::Sha256).toHex());
        ServiceSlot<DownloadUrlProcesser>::make()->setTimeout(10000);
        ServiceSlot<BoundedNetworkAccessManagerFactory>::make(BoundedNetworkAccessManagerFactory::MaxReplyBytes,
                                                              BoundedNetworkAccessManagerFactory::ReplyTimeoutMs);
        Downloader::setTransferTimeout(10000);
        ServiceSlot<DownloadWorker>::make(); // the thread the package transfers run on
    }
    void cleanupTestCase() { DownloadWorker::releaseInstance(); }

    void init()
    {
        m_store = std::make_unique<LocalStoreServer>();
        serve(m_store.get());
        QVERIFY(m_store->listen());
        m_proxy = std::make_unique<LoggingProxy>();
        QVERIFY(m_proxy->listen());
        m_proxy->relayTo(m_store->address(), m_store->port());
        m_redirects = 0;
        m_redirectTo.clear();
        SystemProxyLookups::reset();
    }

    void cleanup()
    {
        setEnvironment({});
        m_proxy.reset();
        m_otherStore.reset();
        m_store.reset();
    }

    // Each request kind under each proxy setting: which way it goes out. The store listens on
    // 127.0.0.1; "store.test" is a name no resolver knows, reached through the proxy only.
    void proxies_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QByteArrayList>("variables"); // name=value, the proxy's address as @
        QTest::addColumn<int>("route");

        struct Setting
        {
            const char *name;
            const char *scheme;
            const char *host;
            QByteArrayList variables;
            Route route;
        };
        const Setting settings[] = {
            {"no proxy", "http", "127.0.0.1", {}, Direct},
            {"http_proxy", "http", "127.0.0.1", {"http_proxy=@"}, ThroughProxy},
            {"http_proxy, a name only the proxy knows", "http", "store.test", {"http_proxy=@"}, ThroughProxy},
            {"http_proxy without a scheme", "http", "store.test", {"http_proxy=127.0.0.1:#"}, ThroughProxy},
            {"HTTP_PROXY is not read", "http", "127.0.0.1", {"HTTP_PROXY=@"}, Direct},
            {"all_proxy", "http", "store.test", {"all_proxy=@"}, ThroughProxy},
            {"ALL_PROXY", "http", "store.test", {"ALL_PROXY=@"}, ThroughProxy},
            {"https_proxy is not for http", "http", "127.0.0.1", {"https_proxy=@"}, Direct},
            {"https_proxy", "https", "127.0.0.1", {"https_proxy=@"}, Tunnel},
            {"HTTPS_PROXY", "https", "store.test", {"HTTPS_PROXY=@"}, Tunnel},
            {"http_proxy is not for https", "https", "store.test", {"http_proxy=@", "ALL_PROXY=@"}, Tunnel},
            {"no_proxy names the host", "http", "127.0.0.1", {"http_proxy=@", "no_proxy=localhost,127.0.0.1"}, Direct},
            {"no_proxy names its range", "http", "127.0.0.1", {"http_proxy=@", "no_proxy=127.0.0.0/8"}, Direct},
            {"NO_PROXY *", "http", "127.0.0.1", {"http_proxy=@", "NO_PROXY=*"}, Direct},
            {"no_proxy names another domain",
             "http",
             "store.test",
             {"http_proxy=@", "no_proxy=.other.test, tessaly.example"},
             ThroughProxy},
            {"no_proxy names a domain above", "http", "127.0.0.1", {"http_proxy=@", "no_proxy=test"}, ThroughProxy},
            {"a SOCKS4 proxy cannot be used", "http", "127.0.0.1", {"http_proxy=socks4://127.0.0.1:#"}, NotMade},
        };
        for (const Setting &setting : settings) {
            for (const KindInfo &info : kKinds)
                QTest::addRow("%s: %s", info.name, setting.name)
                    << int(info.kind) << QString::fromLatin1(setting.scheme) << QString::fromLatin1(setting.host)
                    << setting.variables << int(setting.route);
        }
    }
    void proxies()
    {
        QFETCH(int, kind);
        QFETCH(QString, scheme);
        QFETCH(QString, host);
        QFETCH(QByteArrayList, variables);
        QFETCH(int, route);
        const KindInfo &info = kKinds[kind];
        QList<QPair<QByteArray, QByteArray>> environment;
        for (QByteArray variable : variables) {
            variable.replace('@', m_proxy->address()).replace('#', QByteArray::number(m_proxy->port()));
            const int equals = variable.indexOf('=');
            environment.append({variable.left(equals), variable.mid(equals + 1)});
        }
        setEnvironment(environment);

        QUrl base;
        base.setScheme(scheme);
        base.setHost(host);
        base.setPort(m_store->port());
        request(info, base);
        if (QTest::currentTestFailed())
            return;

        const QByteArray target = address(base, info).toEncoded();
        const QByteArray tunnel = host.toUtf8() + ':' + QByteArray::number(m_store->port());
        switch (Route(route)) {
        case ThroughProxy:
            QCOMPARE(m_proxy->count(target), 1);
            // No login where the variable names none.
            QCOMPARE(m_proxy->requests().last().proxyAuthorization, QByteArray());
            QCOMPARE(answered(m_store.get(), info), 1);
            break;
        case Direct:
            // Done: had it gone through the proxy, the proxy would have written it down first.
            QCOMPARE(answered(m_store.get(), info), 1);
            QCOMPARE(m_proxy->requests().size(), 0);
            break;
        case Tunnel:
            // Qt asks once more after a refusal.
            QVERIFY(!m_proxy->requests().isEmpty());
            for (const LoggingProxy::Request &request : m_proxy->requests()) {
                QCOMPARE(request.method, QByteArray("CONNECT"));
                QCOMPARE(request.target, tunnel);
            }
            QCOMPARE(m_store->requests().size(), 0);
            break;
        case NotMade:
            QCOMPARE(m_proxy->requests().size(), 0);
            QCOMPARE(m_store->requests().size(), 0);
            break;
        }
        QCOMPARE(SystemProxyLookups::count(), 0);
    }

    // A proxy that asks for a login gets the credentials its variable gives (percent-decoded).
    void proxyLogin_data()
    {
        QTest::addColumn<int>("kind");
        for (const KindInfo &info : kKinds)
            QTest::newRow(info.name) << int(info.kind);
    }
    void proxyLogin()
    {
        QFETCH(int, kind);
        m_proxy->requireLogin("user@home:p:ss");
        setEnvironment({{"http_proxy", "http://user%40home:p%3Ass@127.0.0.1:" + QByteArray::number(m_proxy->port())}});
        QUrl base(QStringLiteral("http://store.test"));
        base.setPort(m_store->port());
        request(kKinds[kind], base);
        QCOMPARE(answered(m_store.get(), kKinds[kind]), 1);
        QCOMPARE(m_proxy->requests().last().proxyAuthorization, "Basic " + QByteArray("user@home:p:ss").toBase64());
    }

    // Redirects, as the package transfers have always followed them: at most ten hops, only to
    // http or https, and a request that sends a body only on its own server.
    void redirects_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("hops");
        QTest::addColumn<QString>("elsewhere"); // the first hop's target, instead of the chain
        QTest::addColumn<bool>("followed");

        for (const KindInfo &info : kKinds) {
            const bool sendsBody = info.kind == VersionCheckKind || info.kind == StatisticsKind;
            QTest::addRow("%s: ten hops", info.name) << int(info.kind) << 10 << QString() << true;
            QTest::addRow("%s: eleven hops", info.name) << int(info.kind) << 11 << QString() << false;
            QTest::addRow("%s: to a file", info.name)
                << int(info.kind) << 0 << QStringLiteral("file:///etc/passwd") << false;
            QTest::addRow("%s: to another scheme", info.name)
                << int(info.kind) << 0 << QStringLiteral("ftp://127.0.0.1/x") << false;
            QTest::addRow("%s: to another server", info.name)
                << int(info.kind) << 0 << QStringLiteral("other") << !sendsBody;
        }
    }
    void redirects()
    {
        QFETCH(int, kind);
        QFETCH(int, hops);
        QFETCH(QString, elsewhere);
        QFETCH(bool, followed);
        const KindInfo &info = kKinds[kind];
        m_redirects = hops;
        if (elsewhere == QLatin1String("other")) {
            m_otherStore = std::make_unique<LocalStoreServer>();
            serve(m_otherStore.get(), false);
            QVERIFY(m_otherStore->listen());
            m_redirectTo = address(m_otherStore->baseUrl(), info).toEncoded();
        } else {
            m_redirectTo = elsewhere.toUtf8();
        }
        request(info, m_store->baseUrl());
        if (QTest::currentTestFailed())
            return;
        if (m_otherStore)
            QCOMPARE(m_otherStore->requests().size(), followed ? 1 : 0);
        else
            QCOMPARE(answered(m_store.get(), info), followed ? 1 : 0);
        QCOMPARE(SystemProxyLookups::count(), 0);
    }
};

QTEST_MAIN(TestNetworkPolicy)
#include "tst_networkpolicy.moc"
