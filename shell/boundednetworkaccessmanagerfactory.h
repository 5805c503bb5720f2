#pragma once

#include <QQmlNetworkAccessManagerFactory>

class QQmlEngine;

// Gives a QML engine (and the threads that load its images) bounded network access:
// BoundedNetworkAccessManager with the interface's bounds.
class BoundedNetworkAccessManagerFactory : public QQmlNetworkAccessManagerFactory
{
public:
    // What one reply of a document may bring: the feeds are a few dozen kB, an icon less.
    static constexpr qint64 MaxReplyBytes = 4 * 1024 * 1024;
    static constexpr int ReplyTimeoutMs = 30000;

    BoundedNetworkAccessManagerFactory(qint64 maxBytes, int timeoutMs);

    QNetworkAccessManager *create(QObject *parent) override;

    // Bounds every request of the engine's documents; call before they load. The factory
    // lives as long as the process: the engine keeps using it from its image threads.
    static void install(QQmlEngine *engine);

private:
    const qint64 m_maxBytes;
    const int m_timeoutMs;
};
