#include "boundednetworkaccessmanagerfactory.h"

#include "boundednetworkaccessmanager.h"

#include <QQmlEngine>

BoundedNetworkAccessManagerFactory::BoundedNetworkAccessManagerFactory(qint64 maxBytes, int timeoutMs)
    : m_maxBytes(maxBytes)
    , m_timeoutMs(timeoutMs)
{
}

QNetworkAccessManager *BoundedNetworkAccessManagerFactory::create(QObject *parent)
{
    return new BoundedNetworkAccessManager(m_maxBytes, m_timeoutMs, parent);
}

void BoundedNetworkAccessManagerFactory::install(QQmlEngine *engine)
{
    static BoundedNetworkAccessManagerFactory factory(MaxReplyBytes, ReplyTimeoutMs);
    engine->setNetworkAccessManagerFactory(&factory);
}
