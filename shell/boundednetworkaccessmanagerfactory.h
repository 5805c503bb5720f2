#pragma once

#include <QQmlNetworkAccessManagerFactory>

class QQmlEngine;

template <typename Service>
class ServiceSlot;

// The network access of the interface's documents (and of the threads that load their images):
// the program's network policy, with the interface's bounds. The feeds the documents read and
// the icons they show come from outside: a reply is dropped once it announces or delivers more
// than maxBytes, or when it has not ended within timeoutMs.
class BoundedNetworkAccessManagerFactory : public QQmlNetworkAccessManagerFactory
{
public:
    // What one reply of a document may bring: the feeds are a few dozen kB, an icon less.
    static constexpr qint64 MaxReplyBytes = 4 * 1024 * 1024;
    static constexpr int ReplyTimeoutMs = 30000;

    // The one made with the services (null before); it lives as long as the process, since an
    // engine keeps using it from its image threads until the engine is gone.
    static BoundedNetworkAccessManagerFactory *instance();

    QNetworkAccessManager *create(QObject *parent) override;

    // Bounds every request of the engine's documents; call before they load.
    static void install(QQmlEngine *engine);

private:
    friend class ServiceSlot<BoundedNetworkAccessManagerFactory>;
    BoundedNetworkAccessManagerFactory(qint64 maxBytes, int timeoutMs);

    const qint64 m_maxBytes;
    const int m_timeoutMs;
};
