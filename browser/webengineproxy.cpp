#include "webengineproxy.h"

#include "networkpolicy.h"
#include "policyrequestinterceptor.h"
#include "proxyrule.h"

#include <QAuthenticator>
#include <QHostAddress>
#include <QWebEnginePage>
#include <QWebEngineProfile>

namespace {

// The engine's form of one scheme's proxy.
QString engineProxy(const ProxyRule::Proxy &proxy)
{
    switch (proxy.type) {
    case ProxyRule::Proxy::Http:
        return proxy.address();
    case ProxyRule::Proxy::Socks5:
    case ProxyRule::Proxy::Socks5Hostname:
        // The engine's SOCKS5 leaves names to the proxy either way.
        return QStringLiteral("socks5://") + proxy.address().section(QStringLiteral("://"), 1);
    case ProxyRule::Proxy::Direct:
    case ProxyRule::Proxy::Unusable: // its requests are refused (PolicyRequestInterceptor)
        break;
    }
    return QStringLiteral("direct://");
}

// One no-proxy entry in the engine's bypass form: a name covers its domain too, as for curl.
QStringList bypassRules(QString entry)
{
    const int slash = entry.indexOf(QLatin1Char('/'));
    QHostAddress address;
    if (address.setAddress(slash < 0 ? entry : entry.left(slash))) {
        if (address.protocol() == QAbstractSocket::IPv6Protocol && slash < 0)
            return {QLatin1Char('[') + entry + QLatin1Char(']')};
        return {entry};
    }
    if (entry.endsWith(QLatin1Char('.')))
        entry.chop(1);
    if (entry.startsWith(QLatin1Char('.')))
        entry.remove(0, 1);
    if (entry.isEmpty())
        return {};
    return {entry, QStringLiteral("*.") + entry};
}

} // namespace

QStringList WebEngineProxy::switches(const ProxyRule &rule)
{
    if (rule.isEmpty() || rule.bypassesAll())
        return {QStringLiteral("--no-proxy-server")};
    const QString server = QStringLiteral("--proxy-server=http=%1;https=%2")
                               .arg(engineProxy(rule.proxyForScheme(QStringLiteral("http"))),
                                    engineProxy(rule.proxyForScheme(QStringLiteral("https"))));
    // <-loopback>: the engine would otherwise reach loopback addresses directly whatever the rule.
    QStringList bypass{QStringLiteral("<-loopback>")};
    for (const QString &entry : rule.noProxy())
        bypass += bypassRules(entry);
    return {server, QStringLiteral("--proxy-bypass-list=") + bypass.join(QLatin1Char(';'))};
}

void WebEngineProxy::follow(const ProxyRule &rule)
{
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // The engine splits the flags at blanks; the switches hold none. Later switches win.
    for (const QString &item : switches(rule))
        flags += ' ' + item.toUtf8();
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
}

void WebEngineProxy::guard(QWebEngineProfile *profile)
{
    // One for the process: profiles keep using it until they go.
    static PolicyRequestInterceptor interceptor;
    profile->setUrlRequestInterceptor(&interceptor);
}

void WebEngineProxy::answerLogins(QWebEnginePage *page)
{
    QObject::connect(page, &QWebEnginePage::proxyAuthenticationRequired, page,
                     [](const QUrl &url, QAuthenticator *authenticator, const QString &proxyHost) {
                         const ProxyRule::Proxy proxy = NetworkPolicy::proxyRule()->proxyFor(url);
                         if (proxy.host.compare(proxyHost, Qt::CaseInsensitive) != 0 || proxy.user.isEmpty())
                             return; // unanswered: the engine gives up on the request
                         authenticator->setUser(proxy.user);
                         authenticator->setPassword(proxy.password);
                     });
}
