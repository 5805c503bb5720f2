#pragma once

#include "curlmulti.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QUrl>

// The size request of a download: a HEAD on libcurl with the ranged transfers' own options
// (the network policy's protocols, redirects and proxy), a time-out for the whole request,
// redirects included, and a bound on the headers it reads. Runs in the event loop of its thread (its own multi handle).
// Answers once per send, never from inside the call that sent it.
class SizeRequest : public QObject, private CurlMulti::Client
{
    Q_OBJECT
public:
    explicit SizeRequest(QObject *parent = nullptr);
    ~SizeRequest() override;

    // Sends the HEAD; one still running is dropped without an answer.
    void send(const QUrl &url, int timeoutMs);
    // Drops the running request without an answer.
    void abort();
    bool isRunning() const { return m_running; }

    // The most header bytes read over all the responses of one request (redirects too).
    static constexpr qint64 MaxHeaderBytes = 64 * 1024;

signals:
    // The size from a 2xx answer's Content-Length; 0 when there is none (an error, another
    // status, no or a bad length, a time-out). The validators identify that version.
    void finished(qint64 size, const QByteArray &entityTag, const QByteArray &lastModified);

private:
    static size_t headerCallback(char *data, size_t size, size_t count, void *self);
    void transferDone(CURLcode result) override;
    bool followRedirect();
    void release();

    CurlMulti *m_multi;
    CURL *m_easy = nullptr;
    struct curl_slist *m_headers = nullptr;
    bool m_running = false;
    quint64 m_sends = 0;
    qint64 m_headerBytes = 0;
    QByteArray m_url; // of the hop under way
    int m_hops = 0;
    int m_timeoutMs = 0;
    QElapsedTimer m_elapsed;
    QByteArray m_contentLength; // of the latest response (a redirect's are replaced)
    QByteArray m_entityTag;
    QByteArray m_lastModified;
};
