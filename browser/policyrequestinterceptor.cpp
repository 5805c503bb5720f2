#include "policyrequestinterceptor.h"

#include "networkpolicy.h"

void PolicyRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    const QUrl url = info.requestUrl();
    // Pages also load data:, blob: and the like, which reach no server.
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        return;
    if (!NetworkPolicy::mayRequest(url))
        info.block(true);
}
