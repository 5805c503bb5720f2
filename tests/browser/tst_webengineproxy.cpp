// The web engine's proxy switches for the program's proxy rule: the same proxy per scheme, the
// no-proxy list in the engine's form (a name covers its domain, as curl reads it), loopback
// addresses through the proxy unless listed, and nothing asked of the desktop.
#include "proxyrule.h"
#include "webengineproxy.h"

#include <QtTest>

#include <map>

class TestWebEngineProxy : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives variables as name=value and the complete list of switches in the expected
    // order.
    void switches_data()
    {
        QTest::addColumn<QStringList>("variables");
        QTest::addColumn<QStringList>("switches");

        QTest::newRow("none") << QStringList() << QStringList{"--no-proxy-server"};
        // A value without a scheme is read as an HTTP proxy. The scheme with no variable of its
        // own is written out as direct.
        QTest::newRow("http_proxy") << QStringList{"http_proxy=proxy.test:3128"}
                                    << QStringList{"--proxy-server=http=http://proxy.test:3128;https=direct://",
                                                   "--proxy-bypass-list=<-loopback>"};
        // One variable serves both schemes, and socks5h is written as socks5 for the engine.
        QTest::newRow("all_proxy, socks5h")
            << QStringList{"all_proxy=socks5h://127.0.0.1:1080"}
            << QStringList{"--proxy-server=http=socks5://127.0.0.1:1080;https=socks5://127.0.0.1:1080",
                           "--proxy-bypass-list=<-loopback>"};
        // The unusable proxy makes only its own scheme direct; the http entry stays.
        QTest::newRow("a proxy the program cannot use")
            << QStringList{"http_proxy=http://a.test:1", "https_proxy=socks4://b.test:1"}
            << QStringList{"--proxy-server=http=http://a.test:1;https=direct://", "--proxy-bypass-list=<-loopback>"};
        // The name becomes two entries, itself and a wildcard for its subdomains. A single IPv6
        // address gets brackets, while an IPv6 range does not.
        QTest::newRow("no_proxy")
            << QStringList{"https_proxy=http://a.test:1", "no_proxy=.example.test,127.0.0.1,10.0.0.0/8,::1,fe80::/10"}
            << QStringList{"--proxy-server=http=direct://;https=http://a.test:1",
                           "--proxy-bypass-list=<-loopback>;example.test;*.example.test;127.0.0.1;10.0.0.0/8;[::1];"
                           "fe80::/10"};
        // The star cancels the proxy altogether, which gives the same switch as having none.
        QTest::newRow("no_proxy *") << QStringList{"http_proxy=http://a.test:1", "no_proxy=*"}
                                    << QStringList{"--no-proxy-server"};
    }
    void switches()
    {
        QFETCH(QStringList, variables);
        QFETCH(QStringList, switches);
        // The value is everything after the first equals sign, so later ones stay part of it.
        std::map<QByteArray, QString> values;
        for (const QString &variable : variables)
            values[variable.section(QLatin1Char('='), 0, 0).toLatin1()] = variable.section(QLatin1Char('='), 1);
        // The rule reads its variables through this function, so the proxy settings of the machine
        // running the test cannot affect a row. An unknown name gives a null string, as an unset
        // variable.
        const ProxyRule rule = ProxyRule::fromEnvironment([&values](const char *name) {
            const auto found = values.find(QByteArray(name));
            return found == values.end() ? QString() : found->second;
        });
        QCOMPARE(WebEngineProxy::switches(rule), switches);
    }
};

QTEST_GUILESS_MAIN(TestWebEngineProxy)
#include "tst_webengineproxy.moc"
