#include "policyproxyfactory.h"

#include "networkpolicy.h"

QList<QNetworkProxy> PolicyProxyFactory::queryProxy(const QNetworkProxyQuery &query)
{
    const ProxyRule::Proxy proxy = NetworkPolicy::proxyRule()->proxyFor(query.url());
    switch (proxy.type) {
    case ProxyRule::Proxy::Direct:
        break;
    case ProxyRule::Proxy::Http:
        return {QNetworkProxy(QNetworkProxy::HttpProxy, proxy.host, proxy.port, proxy.user, proxy.password)};
    case ProxyRule::Proxy::Socks5:
    case ProxyRule::Proxy::Socks5Hostname: {
        QNetworkProxy socks(QNetworkProxy::Socks5Proxy, proxy.host, proxy.port, proxy.user, proxy.password);
        // socks5:// resolves names here, socks5h:// leaves them to the proxy.
        if (proxy.type == ProxyRule::Proxy::Socks5)
            socks.setCapabilities(socks.capabilities() & ~QNetworkProxy::HostNameLookupCapability);
        return {socks};
    }
    case ProxyRule::Proxy::Unusable:
        // Refused before the request is made; should one get here, it reaches nothing.
        return {QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("0.0.0.0"), 1)};
    }
    return {QNetworkProxy(QNetworkProxy::NoProxy)};
}
