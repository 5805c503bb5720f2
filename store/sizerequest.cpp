/*
 * Asks a server for a file's size with a bodiless request and reports it through finished().
 * send() drops the request before it, sets up a curl handle and gives it to the multi.
 * headerCallback() gathers the headers as they come, and transferDone() either follows a redirect
 * on the same handle or queues the answer. m_sends ties a queued answer to its send, so one
 * overtaken by abort() or a new send() is discarded.
 */
#include "sizerequest.h"

#include "storelogging.h"

#include <QMetaObject>

SizeRequest::SizeRequest(QObject *parent)
    : QObject(parent)
    , m_multi(new CurlMulti(this))
{
}

SizeRequest::~SizeRequest()
{
    // The multi is a child object, deleted later by ~QObject, so it is still there to give the
    // handle back.
    release();
}

void SizeRequest::release()
{
    // The handle leaves the multi before it is cleaned up, as libcurl requires, and the header
    // list is freed after the handle that points to it.
    if (m_easy) {
        m_multi->remove(m_easy);
        curl_easy_cleanup(m_easy);
        m_easy = nullptr;
    }
    curl_slist_free_all(m_headers);
    m_headers = nullptr;
}

void SizeRequest::abort()
{
    ++m_sends; // an answer already on its way is dropped
    m_running = false;
    release();
}

void SizeRequest::send(const QUrl &url, int timeoutMs)
{
    abort();
    m_running = true;
    m_headerBytes = 0;
    m_contentLength.clear();
    m_entityTag.clear();
    m_lastModified.clear();
    m_easy = curl_easy_init();
    // The size of the bytes on the wire, as the ranges fetch them.
    m_headers = curl_slist_append(nullptr, "Accept-Encoding: identity");
    m_url = url.toEncoded();
    m_hops = 0;
    m_timeoutMs = timeoutMs;
    m_elapsed.start();
    QString refusal;
    if (m_easy && m_headers) {
        if (!CurlMulti::setTransferOptions(m_easy, m_url, timeoutMs, &refusal)) {
            qCInfo(lcStore).noquote() << "size request not made:" << refusal;
            // Failures here go through transferDone() too, so they arrive as a queued finished()
            // with size 0.
            transferDone(CURLE_UNSUPPORTED_PROTOCOL);
            return;
        }
        curl_easy_setopt(m_easy, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_headers);
        curl_easy_setopt(m_easy, CURLOPT_TIMEOUT_MS, long(timeoutMs));
        curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &SizeRequest::headerCallback);
        curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this);
    }
    if (!m_easy || !m_headers || !m_multi->add(m_easy, this))
        transferDone(CURLE_FAILED_INIT);
}

// The next hop of a redirect, within what is left of the request's time; false when there is none.
bool SizeRequest::followRedirect()
{
    QString refusal;
    switch (CurlMulti::followRedirect(m_easy, &m_url, &m_hops, &refusal)) {
    case CurlMulti::Redirect::None:
        return false;
    case CurlMulti::Redirect::Refused:
        qCInfo(lcStore).noquote() << "size request not followed:" << refusal;
        return false;
    case CurlMulti::Redirect::Follow:
        break;
    }
    // The hops share one time budget: with 10000 ms given and 7000 ms used, the next hop gets 3000
    // ms. Zero must not be passed on, since libcurl reads a time-out of 0 as no limit.
    const qint64 left = m_timeoutMs - m_elapsed.elapsed();
    if (left <= 0)
        return false;
    curl_easy_setopt(m_easy, CURLOPT_TIMEOUT_MS, long(left));
    return m_multi->add(m_easy, this);
}

size_t SizeRequest::headerCallback(char *data, size_t size, size_t count, void *self)
{
    auto *request = static_cast<SizeRequest *>(self);
    const size_t length = size * count;
    request->m_headerBytes += qint64(length);
    if (request->m_headerBytes > MaxHeaderBytes)
        return 0; // ends the transfer with an error
    // Wraps curl's buffer without a copy, so it is valid for this call alone; mid() below gives
    // the kept values their own bytes.
    const QByteArray line = QByteArray::fromRawData(data, qsizetype(length));
    if (line.startsWith("HTTP/")) {
        // A new response (after a redirect): its own headers count.
        request->m_contentLength.clear();
        request->m_entityTag.clear();
        request->m_lastModified.clear();
        return length;
    }
    const int colon = line.indexOf(':');
    if (colon <= 0)
        return length;
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "content-length")
        request->m_contentLength = value;
    else if (name == "etag")
        request->m_entityTag = value;
    else if (name == "last-modified")
        request->m_lastModified = value;
    return length;
}

void SizeRequest::transferDone(CURLcode result)
{
    // True means the next hop is under way and there is no answer yet. A redirect not followed
    // goes on to the status check, where a 3xx gives size 0.
    if (result == CURLE_OK && m_easy && followRedirect())
        return;
    long status = 0;
    if (m_easy)
        curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
    qint64 size = 0;
    // An error page's length is no package size: only a 2xx answer counts.
    if (result == CURLE_OK && status >= 200 && status < 300) {
        bool ok = false;
        // A missing header is an empty text, which does not parse and gives 0, as "abc" and "-5"
        // do.
        size = m_contentLength.toLongLong(&ok);
        if (!ok || size < 0)
            size = 0;
    } else if (result != CURLE_OK) {
        qCInfo(lcStore) << "size request failed:" << curl_easy_strerror(result);
    }
    const QByteArray entityTag = size > 0 ? m_entityTag : QByteArray();
    const QByteArray lastModified = size > 0 ? m_lastModified : QByteArray();
    // Out of the multi already; the handle goes once the multi's own call has returned.
    const quint64 send = m_sends;
    QMetaObject::invokeMethod(
        this,
        [this, send, size, entityTag, lastModified] {
            if (send != m_sends)
                return;
            // Released and marked idle before the signal, so a slot may call send() again at once.
            release();
            m_running = false;
            emit finished(size, entityTag, lastModified);
        },
        Qt::QueuedConnection);
}
