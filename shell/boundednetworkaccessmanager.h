#pragma once

#include <QNetworkAccessManager>

// The network access of the interface's documents: the feeds they read and the icons they
// show come from outside, so every reply is bounded. A reply is dropped (aborted, with a log
// line) once it announces or delivers more than maxBytes, or when it has not ended within
// timeoutMs; redirects are followed only to addresses as safe as the one asked for.
class BoundedNetworkAccessManager : public QNetworkAccessManager
{
    Q_OBJECT
public:
    BoundedNetworkAccessManager(qint64 maxBytes, int timeoutMs, QObject *parent = nullptr);

    qint64 maxBytes() const { return m_maxBytes; }
    int timeoutMs() const { return m_timeoutMs; }

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    qint64 m_maxBytes;
    int m_timeoutMs;
};
