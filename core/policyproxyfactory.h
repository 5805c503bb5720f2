#pragma once

#include <QNetworkProxyFactory>

// The proxies of the program's Qt requests: the one NetworkPolicy's rule names for each address,
// asked of nothing else (never the desktop's settings or a proxy auto-configuration).
class PolicyProxyFactory : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override;
};
