// The proxy rule read from the environment, judged by Debian's curl: for each setting and
// address, the rule must pick the proxy curl picks (or none where curl goes directly). Each
// variable names a proxy of its own, a logging proxy of the test's, so the one curl used shows
// in its log; a direct request reaches the local store (names are resolved to it by --resolve).
#include "localstoreserver.h"
#include "loggingproxy.h"
#include "proxyrule.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QtTest>

#include <map>
#include <memory>

namespace {
const char *const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
// The variables that name a proxy, each given one of the test's proxies.
const char *const kProxyNaming[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
} // namespace

class TestProxyRule : public QObject
{
    Q_OBJECT

    std::unique_ptr<LocalStoreServer> m_store;
    std::map<QByteArray, std::unique_ptr<LoggingProxy>> m_proxies; // by the variable that names it

    // Which of the test's proxies carried a request, by its variable; empty when none did.
    QByteArray usedProxy() const
    {
        for (const auto &[variable, proxy] : m_proxies) {
            if (!proxy->requests().isEmpty())
                return variable;
        }
        return QByteArray();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty(),
                 "Debian's curl judges the rule (tools/setup.sh installs it)");
    }

    void init()
    {
        m_store = std::make_unique<LocalStoreServer>();
        m_store->addRoute(QStringLiteral("/"),
                          [](const StoreRequest &) { return StoreResponse::text(200, "text/plain", "direct"); });
        QVERIFY(m_store->listen());
        m_proxies.clear();
        for (const char *variable : kProxyNaming) {
            auto proxy = std::make_unique<LoggingProxy>();
            QVERIFY(proxy->listen());
            proxy->relayTo(m_store->address(), m_store->port());
            m_proxies[variable] = std::move(proxy);
        }
    }

    void cleanup()
    {
        m_proxies.clear();
        m_store.reset();
    }

    void agreesWithCurl_data()
    {
        // PORT: the store's; CLOSED: a port nothing listens on (a direct https request ends at once)
        QTest::addColumn<QString>("url");
        QTest::addColumn<QStringList>("variables"); // name=value; a proxy-naming one without a value gets its proxy

        const auto row = [](const char *name, const char *url, const QStringList &variables) {
            QTest::newRow(name) << QString::fromLatin1(url) << variables;
        };
        row("nothing set", "http://www.example.test:PORT/", {});
        row("http_proxy", "http://www.example.test:PORT/", {"http_proxy"});
        row("HTTP_PROXY alone", "http://www.example.test:PORT/", {"HTTP_PROXY"});
        row("all_proxy", "http://www.example.test:PORT/", {"all_proxy"});
        row("ALL_PROXY", "http://www.example.test:PORT/", {"ALL_PROXY"});
        row("http_proxy before all_proxy", "http://www.example.test:PORT/", {"http_proxy", "all_proxy"});
        row("all_proxy before ALL_PROXY", "http://www.example.test:PORT/", {"all_proxy", "ALL_PROXY"});
        row("an empty http_proxy", "http://www.example.test:PORT/", {"http_proxy=", "all_proxy"});
        row("https_proxy for http", "http://www.example.test:PORT/", {"https_proxy"});
        row("https_proxy", "https://www.example.test:CLOSED/", {"https_proxy"});
        row("HTTPS_PROXY", "https://www.example.test:CLOSED/", {"HTTPS_PROXY"});
        row("https_proxy before HTTPS_PROXY", "https://www.example.test:CLOSED/", {"https_proxy", "HTTPS_PROXY"});
        row("http_proxy for https", "https://www.example.test:CLOSED/", {"http_proxy"});
        row("all_proxy for https", "https://www.example.test:CLOSED/", {"http_proxy", "all_proxy"});
        row("loopback", "http://127.0.0.1:PORT/", {"http_proxy"});
        row("localhost", "http://localhost:PORT/", {"http_proxy"});
        row("no_proxy: the host", "http://www.example.test:PORT/", {"http_proxy", "no_proxy=www.example.test"});
        row("no_proxy: its domain", "http://www.example.test:PORT/", {"http_proxy", "no_proxy=example.test"});
        row("no_proxy: its domain, dotted", "http://www.example.test:PORT/", {"http_proxy", "no_proxy=.example.test"});
        row("no_proxy: another case", "http://www.example.test:PORT/", {"http_proxy", "no_proxy=EXAMPLE.Test"});
        row("no_proxy: a name ending alike", "http://www.example.test:PORT/", {"http_proxy", "no_proxy=ample.test"});
        row("no_proxy: a host below", "http://example.test:PORT/", {"http_proxy", "no_proxy=www.example.test"});
        row("no_proxy: a list", "http://www.example.test:PORT/",
            {"http_proxy", "no_proxy=other.test, example.test,,third.test"});
        row("no_proxy: *", "http://www.example.test:PORT/", {"http_proxy", "no_proxy=*"});
        row("no_proxy: * in a list", "http://www.example.test:PORT/", {"http_proxy", "no_proxy=other.test,*"});
        row("no_proxy: a trailing dot", "http://www.example.test:PORT/", {"http_proxy", "no_proxy=example.test."});
        row("no_proxy: the address", "http://127.0.0.1:PORT/", {"http_proxy", "no_proxy=127.0.0.1"});
        row("no_proxy: its range", "http://127.0.0.1:PORT/", {"http_proxy", "no_proxy=127.0.0.0/8"});
        row("no_proxy: another range", "http://127.0.0.1:PORT/", {"http_proxy", "no_proxy=10.0.0.0/8"});
        row("no_proxy: a range of /32", "http://127.0.0.1:PORT/", {"http_proxy", "no_proxy=127.0.0.2/32"});
        row("no_proxy: localhost for the address", "http://127.0.0.1:PORT/", {"http_proxy", "no_proxy=localhost"});
        row("no_proxy: an IPv6 address", "http://[::1]:PORT/", {"http_proxy", "no_proxy=::1"});
        row("no_proxy: an IPv6 range", "http://[::1]:PORT/", {"http_proxy", "no_proxy=::/64"});
        row("NO_PROXY", "http://www.example.test:PORT/", {"http_proxy", "NO_PROXY=example.test"});
        row("no_proxy before NO_PROXY", "http://www.example.test:PORT/",
            {"http_proxy", "no_proxy=other.test", "NO_PROXY=example.test"});
        row("no_proxy for https", "https://www.example.test:CLOSED/", {"https_proxy", "no_proxy=example.test"});
        row("a proxy without a scheme", "http://www.example.test:PORT/", {"http_proxy=127.0.0.1:HTTP"});
        row("a proxy with a path", "http://www.example.test:PORT/", {"http_proxy=http://127.0.0.1:HTTP/"});
    }
    void agreesWithCurl()
    {
        QFETCH(QString, url);
        QFETCH(QStringList, variables);
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QString closedPort = QString::number(closed.serverPort());
        closed.close();
        url.replace(QStringLiteral("PORT"), QString::number(m_store->port()));
        url.replace(QStringLiteral("CLOSED"), closedPort);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : kProxyVariables)
            environment.remove(QString::fromLatin1(name));
        std::map<QByteArray, QString> values;
        for (const QString &variable : variables) {
            const QString name = variable.section(QLatin1Char('='), 0, 0);
            QString value = variable.section(QLatin1Char('='), 1);
            if (!variable.contains(QLatin1Char('=')))
                value = QString::fromLatin1(m_proxies.at(name.toLatin1())->address());
            value.replace(QStringLiteral("HTTP"), QString::number(m_proxies.at("http_proxy")->port()));
            environment.insert(name, value);
            values[name.toLatin1()] = value;
        }

        // The rule's choice.
        const ProxyRule rule = ProxyRule::fromEnvironment([&values](const char *name) {
            const auto found = values.find(QByteArray(name));
            return found == values.end() ? QString() : found->second;
        });
        const ProxyRule::Proxy chosen = rule.proxyFor(QUrl(url));
        QByteArray expected;
        for (const auto &[variable, proxy] : m_proxies) {
            if (!chosen.isDirect() && chosen.port == proxy->port())
                expected = variable;
        }
        QVERIFY(chosen.isDirect() || !expected.isEmpty());

        // curl's.
        QProcess curl;
        curl.setProcessEnvironment(environment);
        const QUrl address(url);
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("-sS"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                    QStringLiteral("--max-time"), QStringLiteral("20"), QStringLiteral("--resolve"),
                    QStringLiteral("%1:%2:127.0.0.1").arg(address.host()).arg(address.port()), url});
        QVERIFY(curl.waitForStarted());
        QSignalSpy finished(&curl, &QProcess::finished);
        QVERIFY(finished.wait(30000));
        QCOMPARE(usedProxy(), expected);
    }

    // Proxy addresses as the variables write them.
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");

        const int http = ProxyRule::Proxy::Http;
        const int unusable = ProxyRule::Proxy::Unusable;
        QTest::newRow("host and port") << "proxy.test:3128" << http << "proxy.test" << 3128 << ""
                                       << "";
        QTest::newRow("no port") << "http://proxy.test" << http << "proxy.test" << 1080 << ""
                                 << "";
        QTest::newRow("a path") << "http://proxy.test:8080/" << http << "proxy.test" << 8080 << ""
                                << "";
        QTest::newRow("login") << "http://a%40b:p%3Aw@proxy.test:1" << http << "proxy.test" << 1 << "a@b"
                               << "p:w";
        QTest::newRow("IPv6") << "http://[::1]:8080" << http << "::1" << 8080 << ""
                              << "";
        QTest::newRow("upper-case scheme") << "HTTP://proxy.test:1" << http << "proxy.test" << 1 << ""
                                           << "";
        QTest::newRow("socks5") << "socks5://proxy.test:1" << int(ProxyRule::Proxy::Socks5) << "proxy.test" << 1 << ""
                                << "";
        QTest::newRow("socks5h") << "socks5h://proxy.test:1" << int(ProxyRule::Proxy::Socks5Hostname) << "proxy.test"
                                 << 1 << ""
                                 << "";
        QTest::newRow("socks4") << "socks4://proxy.test:1" << unusable << "proxy.test" << 1 << ""
                                << "";
        QTest::newRow("https") << "https://proxy.test:1" << unusable << "proxy.test" << 1 << ""
                               << "";
        QTest::newRow("port 0") << "http://proxy.test:0" << unusable << "proxy.test" << 0 << ""
                                << "";
        QTest::newRow("port past 65535") << "http://proxy.test:70000" << unusable << "proxy.test" << 0 << ""
                                         << "";
        QTest::newRow("no host") << "http://:8080" << unusable << "" << 0 << ""
                                 << "";
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(int, type);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, user);
        QFETCH(QString, password);
        const ProxyRule::Proxy proxy = ProxyRule::parse(text, QStringLiteral("http_proxy"));
        QCOMPARE(int(proxy.type), type);
        QCOMPARE(proxy.host, host);
        if (type != ProxyRule::Proxy::Unusable)
            QCOMPARE(int(proxy.port), port);
        QCOMPARE(proxy.user, user);
        QCOMPARE(proxy.password, password);
    }
};

QTEST_GUILESS_MAIN(TestProxyRule)
#include "tst_proxyrule.moc"
