/*
 * Builds server addresses from an environment variable or its default, read at each call, and
 * appends a path and query. isWebAddress() stands apart and checks an address given as text.
 */
#include "serverconfig.h"

#include <QByteArray>

namespace {
QUrl fromEnvironment(const char *name, const char *fallback)
{
    const QByteArray value = qgetenv(name);
    QUrl url(QString::fromUtf8(value.isEmpty() ? QByteArray(fallback) : value));
    // Dropping one trailing "/" lets join() append a path that starts with one: "/shop/" and "/a"
    // give "/shop/a", not "/shop//a".
    if (url.path().endsWith(QLatin1Char('/')))
        url.setPath(url.path().chopped(1));
    return url;
}

QUrl join(QUrl base, const QString &pathAndQuery)
{
    const int q = pathAndQuery.indexOf(QLatin1Char('?'));
    // The query is set separately, because a "?" given to setPath() would count as part of the
    // path.
    base.setPath(base.path() + (q < 0 ? pathAndQuery : pathAndQuery.left(q)));
    if (q >= 0)
        base.setQuery(pathAndQuery.mid(q + 1));
    return base;
}
}

QUrl ServerConfig::storeUrl()
{
    return fromEnvironment("TESSALY_STORE_URL", "http://store.tessaly.example:8999");
}

QUrl ServerConfig::apiUrl()
{
    return fromEnvironment("TESSALY_API_URL", "http://api.tessaly.example");
}

QUrl ServerConfig::storeAddress(const QString &pathAndQuery)
{
    return join(storeUrl(), pathAndQuery);
}

QUrl ServerConfig::apiAddress(const QString &pathAndQuery)
{
    return join(apiUrl(), pathAndQuery);
}

bool ServerConfig::isWebAddress(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}
