/*
 * Gives QML engines network managers that carry this factory's reply bounds; install() must find
 * the shared instance already made.
 */
#include "boundednetworkaccessmanagerfactory.h"

#include "policynetworkaccessmanager.h"
#include "serviceslot.h"

#include <QQmlEngine>

BoundedNetworkAccessManagerFactory::BoundedNetworkAccessManagerFactory(qint64 maxBytes, int timeoutMs)
    : m_maxBytes(maxBytes)
    , m_timeoutMs(timeoutMs)
{
}

BoundedNetworkAccessManagerFactory *BoundedNetworkAccessManagerFactory::instance()
{
    return ServiceSlot<BoundedNetworkAccessManagerFactory>::get();
}

// Called on the engine's threads too.
QNetworkAccessManager *BoundedNetworkAccessManagerFactory::create(QObject *parent)
{
    // A new manager per call, since each belongs to the thread that made it; the const bounds need
    // no lock.
    return new PolicyNetworkAccessManager({m_maxBytes, 0, m_timeoutMs}, parent);
}

void BoundedNetworkAccessManagerFactory::install(QQmlEngine *engine)
{
    // With no instance yet, the engine keeps Qt's default access.
    if (BoundedNetworkAccessManagerFactory *factory = instance())
        engine->setNetworkAccessManagerFactory(factory);
}
