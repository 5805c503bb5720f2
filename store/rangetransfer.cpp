#include "rangetransfer.h"

#include "downloader.h"
#include "downloadworker.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

QString text(const char *source)
{
    return QCoreApplication::translate("Downloader", source);
}

// "bytes FIRST-LAST/TOTAL" (TOTAL may be "*"); false when it is not of that form.
bool parseContentRange(const QByteArray &header, qint64 *first, qint64 *last, qint64 *total)
{
    const QByteArray value = header.trimmed();
    const int space = value.indexOf(' ');
    if (space < 0 || value.left(space).toLower() != "bytes")
        return false;
    const QByteArray rangeText = value.mid(space + 1).trimmed();
    const int dash = rangeText.indexOf('-');
    const int slash = rangeText.indexOf('/');
    if (dash <= 0 || slash < dash)
        return false;
    bool ok = false;
    *first = rangeText.left(dash).toLongLong(&ok);
    if (!ok)
        return false;
    *last = rangeText.mid(dash + 1, slash - dash - 1).toLongLong(&ok);
    if (!ok)
        return false;
    const QByteArray totalText = rangeText.mid(slash + 1);
    *total = totalText == "*" ? -1 : totalText.toLongLong(&ok);
    return ok || totalText == "*";
}

} // namespace

RangeTransfer::RangeTransfer(const Setup &setup, std::shared_ptr<TransferState> state, QObject *parent)
    : QObject(parent)
    , m_setup(setup)
    , m_state(std::move(state))
{
    m_state->transfer = this;
    m_lateReport.setSingleShot(true);
    connect(&m_lateReport, &QTimer::timeout, this, &RangeTransfer::postProgress);
    m_idleCheck.setSingleShot(true);
    connect(&m_idleCheck, &QTimer::timeout, this, &RangeTransfer::checkIdle);
}

RangeTransfer::~RangeTransfer()
{
    if (m_state->transfer == this)
        m_state->transfer = nullptr;
    release();
}

void RangeTransfer::release()
{
    if (m_easy) {
        if (CurlMulti *multi = DownloadWorker::multi())
            multi->remove(m_easy);
        curl_easy_cleanup(m_easy);
        m_easy = nullptr;
    }
    curl_slist_free_all(m_headers);
    m_headers = nullptr;
}

qint64 RangeTransfer::downloaded()
{
    return m_state->downloaded.load();
}

void RangeTransfer::begin()
{
    {
        std::unique_lock<std::mutex> locker(m_state->lock);
        if (m_state->cancelled) {
            locker.unlock();
            abandon();
            return;
        }
    }
    const QByteArray range =
        "Range: Bytes=" + QByteArray::number(m_setup.start + downloaded()) + '-' + QByteArray::number(m_setup.end);
    m_headers = curl_slist_append(m_headers, range.constData());
    // Counts and offsets are of the bytes on the wire: no transparent decompression.
    m_headers = curl_slist_append(m_headers, "Accept-Encoding: identity");
    if (!m_setup.ifRange.empty())
        m_headers = curl_slist_append(m_headers, ("If-Range: " + m_setup.ifRange).c_str());
    m_easy = curl_easy_init();
    CurlMulti *multi = DownloadWorker::multi();
    if (!m_easy || !m_headers || !multi) {
        m_failure = text("The transfer could not be started.");
        transferDone(CURLE_FAILED_INIT);
        return;
    }
    m_url = QByteArray::fromStdString(m_setup.url);
    QString refusal;
    if (!CurlMulti::setTransferOptions(m_easy, m_url, m_setup.timeoutMs, &refusal)) {
        m_failure = refusal;
        transferDone(CURLE_UNSUPPORTED_PROTOCOL);
        return;
    }
    curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_headers);
    curl_easy_setopt(m_easy, CURLOPT_BUFFERSIZE, ReceiveBufferBytes);
    curl_easy_setopt(m_easy, CURLOPT_ERRORBUFFER, m_errorText);
    curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &RangeTransfer::receiveCallback);
    curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &RangeTransfer::headerCallback);
    curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this);
    if (!multi->add(m_easy, this)) {
        m_failure = text("The transfer could not be started.");
        transferDone(CURLE_FAILED_INIT);
        return;
    }
    m_lastActivity.start();
    if (m_setup.timeoutMs > 0)
        m_idleCheck.start(m_setup.timeoutMs);
}

void RangeTransfer::abandon()
{
    m_running = false;
    m_lateReport.stop();
    m_idleCheck.stop();
    release();
    deleteLater();
}

void RangeTransfer::checkIdle()
{
    if (!m_easy)
        return;
    const qint64 quiet = m_lastActivity.elapsed();
    if (quiet < m_setup.timeoutMs) {
        m_idleCheck.start(int(m_setup.timeoutMs - quiet));
        return;
    }
    if (m_failure.isEmpty())
        m_failure = text("The transfer timed out.");
    DownloadWorker::multi()->remove(m_easy);
    transferDone(CURLE_OPERATION_TIMEDOUT);
}

void RangeTransfer::postProgress()
{
    if (m_lastReport.isValid() && m_lastReport.elapsed() < ProgressGapMs) {
        if (!m_lateReport.isActive())
            m_lateReport.start(int(ProgressGapMs - m_lastReport.elapsed()));
        return;
    }
    m_lateReport.stop();
    m_lastReport.start();
    // One report in flight at a time: a late GUI thread gets one report with the newest counts.
    if (m_state->progressPending.exchange(true))
        return;
    std::shared_ptr<TransferState> state = m_state;
    DownloadWorker::report([state] {
        state->progressPending.store(false);
        if (Downloader *range = state->owner)
            range->transferProgressed();
    });
}

size_t RangeTransfer::headerCallback(char *data, size_t size, size_t count, void *self)
{
    auto *transfer = static_cast<RangeTransfer *>(self);
    const size_t length = size * count;
    transfer->m_lastActivity.restart();
    const QByteArray line = QByteArray::fromRawData(data, qsizetype(length));
    if (line.startsWith("HTTP/")) {
        // A new response (after a redirect): its own headers count.
        transfer->m_contentRange.clear();
        transfer->m_contentEncoding.clear();
        transfer->m_entityTag.clear();
        transfer->m_lastModified.clear();
        return length;
    }
    const int colon = line.indexOf(':');
    if (colon <= 0)
        return length;
    const QByteArray name = line.left(colon).trimmed().toLower();
    if (name == "content-range")
        transfer->m_contentRange = line.mid(colon + 1).trimmed();
    else if (name == "content-encoding")
        transfer->m_contentEncoding = line.mid(colon + 1).trimmed().toLower();
    else if (name == "etag")
        transfer->m_entityTag = line.mid(colon + 1).trimmed();
    else if (name == "last-modified")
        transfer->m_lastModified = line.mid(colon + 1).trimmed();
    return length;
}

bool RangeTransfer::isSameVersion() const
{
    if (m_setup.ifRange.empty())
        return true;
    const QByteArray asked = QByteArray::fromStdString(m_setup.ifRange);
    // A server that sends no validator cannot be caught; one that sends another has changed.
    const QByteArray &answered = asked.startsWith('"') ? m_entityTag : m_lastModified;
    return answered.isEmpty() || answered == asked;
}

void RangeTransfer::refuseChangedPackage()
{
    m_changed = true;
    m_failure = text("The package changed on the server.");
}

bool RangeTransfer::acceptResponse()
{
    m_responseChecked = true;
    long status = 0;
    curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t total = -1;
    if (curl_easy_getinfo(m_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total) == CURLE_OK)
        m_state->total.store(total);
    if (!m_contentEncoding.isEmpty() && m_contentEncoding != "identity") {
        m_failure = text("The server sent encoded content (%1).").arg(QString::fromLatin1(m_contentEncoding));
        return false;
    }
    if (status == 206) {
        qint64 first = -1;
        qint64 last = -1;
        qint64 total = -1;
        if (!parseContentRange(m_contentRange, &first, &last, &total) || first != m_setup.start + downloaded()) {
            m_failure = text("The server sent another range than the one asked for.");
            return false;
        }
        if (total >= 0 && m_setup.expectedTotal > 0 && total != m_setup.expectedTotal) {
            refuseChangedPackage();
            return false;
        }
        // The rest of another version would finish a package from two (a server that does
        // not honour If-Range). From the first byte on, the response is the whole package.
        if (first > 0 && !isSameVersion()) {
            refuseChangedPackage();
            return false;
        }
        // The header's end is inclusive: a range that ends inside the package also receives
        // the first byte of the next one, which is not ours to write.
        m_surplus = last == m_setup.end ? 1 : 0;
        return true;
    }
    if (status == 200) {
        // The whole package instead of a range: usable only from the first byte on.
        if (m_setup.start != 0) {
            m_failure = text("The server does not send ranges.");
            return false;
        }
        // All of another version (the If-Range answer when the package changed): written
        // from the first byte on, unless its size is not the one the download was made for.
        if (total >= 0 && total != m_setup.length) {
            refuseChangedPackage();
            return false;
        }
        std::unique_lock<std::mutex> locker(m_state->lock);
        m_state->downloaded = 0;
        return true;
    }
    m_failure = text("The server answered with status %1.").arg(status);
    return false;
}

size_t RangeTransfer::receiveCallback(char *data, size_t size, size_t count, void *self)
{
    return static_cast<RangeTransfer *>(self)->receive(data, size * count);
}

// Writes what curl has just read, straight from its buffer. Returning anything but length ends
// the transfer (curl then reports a write error, and m_failure says why).
size_t RangeTransfer::receive(const char *data, size_t length)
{
    constexpr size_t Refuse = CURL_WRITEFUNC_ERROR;
    m_lastActivity.restart();
    if (!m_running)
        return Refuse;
    if (!m_responseChecked && isRedirect()) {
        // The page of a redirect, passed over: the next hop brings the package.
        m_redirectBytes += qint64(length);
        if (m_redirectBytes <= MaxRedirectBodyBytes)
            return length;
        m_failure = text("The server sent a redirect without end.");
        m_running = false;
        return Refuse;
    }
    if (!m_responseChecked && !acceptResponse()) {
        m_running = false;
        return Refuse;
    }
    m_received += qint64(length);
    m_state->received.store(m_received);

    std::unique_lock<std::mutex> locker(m_state->lock);
    if (m_state->cancelled) {
        m_running = false;
        return Refuse;
    }
    const qint64 got = qint64(length);
    qint64 keep = got;
    if (m_state->downloaded + got > m_setup.length) {
        const qint64 excess = m_state->downloaded + got - m_setup.length;
        if (excess > m_surplus) {
            locker.unlock();
            m_failure = text("The server sent more data than the range holds.");
            m_running = false;
            return Refuse;
        }
        m_surplus -= excess;
        keep = got - excess;
    }
    qint64 written = 0;
    int failure = 0;
    while (written < keep) {
        const ssize_t n = ::pwrite(m_setup.fd, data + written, size_t(keep - written),
                                   off_t(m_setup.start + m_state->downloaded + written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failure = n < 0 ? errno : ENOSPC;
            break;
        }
        written += n;
    }
    m_state->downloaded += written;
    locker.unlock();
    postProgress();
    if (written != keep) {
        m_failure = QString::fromLocal8Bit(std::strerror(failure));
        m_running = false;
        return Refuse;
    }
    return length;
}

bool RangeTransfer::isRedirect() const
{
    long status = 0;
    curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
    return CurlMulti::isRedirectStatus(status);
}

// A redirect's next hop, as the network policy allows it; false when the answer is no redirect,
// or one not followed (m_failure then says why).
bool RangeTransfer::followRedirect()
{
    {
        std::lock_guard<std::mutex> locker(m_state->lock);
        if (m_state->cancelled)
            return false;
    }
    QString refusal;
    switch (CurlMulti::followRedirect(m_easy, &m_url, &m_hops, &refusal)) {
    case CurlMulti::Redirect::None:
        return false;
    case CurlMulti::Redirect::Refused:
        m_failure = refusal;
        return false;
    case CurlMulti::Redirect::Follow:
        break;
    }
    CurlMulti *multi = DownloadWorker::multi();
    if (!multi || !multi->add(m_easy, this)) {
        m_failure = text("The transfer could not be started.");
        return false;
    }
    m_redirectBytes = 0;
    m_lastActivity.restart();
    return true;
}

// Ends the transfer once curl has let go of it (or the idle check has taken it out).
void RangeTransfer::transferDone(CURLcode result)
{
    if (result == CURLE_OK && m_easy && m_failure.isEmpty() && !m_responseChecked && followRedirect())
        return;
    m_running = false;
    m_lateReport.stop(); // the end carries the last counts
    m_idleCheck.stop();
    bool cancelled = false;
    {
        std::lock_guard<std::mutex> locker(m_state->lock);
        cancelled = m_state->cancelled;
    }
    if (cancelled) {
        abandon();
        return;
    }
    if (m_failure.isEmpty() && !m_responseChecked && result == CURLE_OK)
        acceptResponse(); // a reply without a body never reached the data handler
    const bool completed = m_failure.isEmpty() && result == CURLE_OK && downloaded() == m_setup.length;
    QString failure;
    if (!completed) {
        failure = m_failure;
        if (failure.isEmpty() && result != CURLE_OK)
            failure = QString::fromLocal8Bit(m_errorText[0] ? m_errorText : curl_easy_strerror(result));
        if (failure.isEmpty())
            failure = text("The transfer ended after %1 of %2 bytes.").arg(downloaded()).arg(m_setup.length);
    }
    release();
    std::shared_ptr<TransferState> state = m_state;
    DownloadWorker::report([state, completed, text = failure.toStdString(), changed = m_changed] {
        if (Downloader *range = state->owner)
            range->transferEnded(completed, QString::fromStdString(text), changed);
    });
    deleteLater();
}
