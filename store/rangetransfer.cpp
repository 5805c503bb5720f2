#include "rangetransfer.h"

#include "downloader.h"
#include "downloadworker.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

// An error body is read and thrown away up to this much before the reply is cut.
constexpr qint64 DiscardLimit = 1024 * 1024;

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
}

RangeTransfer::~RangeTransfer()
{
    if (m_state->transfer == this)
        m_state->transfer = nullptr;
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
        m_reply->abort();
        m_reply->deleteLater();
    }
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
    QNetworkRequest request(QUrl::fromEncoded(QByteArray::fromStdString(m_setup.url)));
    request.setRawHeader("Range", QByteArray("Bytes=") + QByteArray::number(m_setup.start + downloaded()) + '-'
                                      + QByteArray::number(m_setup.end));
    // Counts and offsets are of the bytes on the wire: no transparent decompression.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(10);
    request.setTransferTimeout(m_setup.timeoutMs);

    QNetworkReply *reply = DownloadWorker::manager()->get(request);
    // Bounded, so that a package never sits in memory; large, so that a read takes a lot at once.
    reply->setReadBufferSize(ReadBufferBytes);
    m_reply = reply;
    connect(reply, &QNetworkReply::finished, this, &RangeTransfer::onFinished);
    connect(reply, &QNetworkReply::readyRead, this, &RangeTransfer::onReadyRead);
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        m_state->received.store(received);
        m_state->total.store(total);
        postProgress();
    });
}

void RangeTransfer::abandon()
{
    m_running = false;
    m_lateReport.stop();
    if (QNetworkReply *reply = m_reply) {
        m_reply = nullptr;
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
    deleteLater();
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

bool RangeTransfer::acceptResponse()
{
    m_responseChecked = true;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray encoding = m_reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity") {
        m_failure = text("The server sent encoded content (%1).").arg(QString::fromLatin1(encoding));
        return false;
    }
    if (status == 206) {
        qint64 first = -1;
        qint64 last = -1;
        qint64 total = -1;
        if (!parseContentRange(m_reply->rawHeader("Content-Range"), &first, &last, &total)
            || first != m_setup.start + downloaded()) {
            m_failure = text("The server sent another range than the one asked for.");
            return false;
        }
        if (total >= 0 && m_setup.expectedTotal > 0 && total != m_setup.expectedTotal) {
            m_failure = text("The package size changed on the server.");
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
        std::unique_lock<std::mutex> locker(m_state->lock);
        m_state->downloaded = 0;
        return true;
    }
    m_failure = text("The server answered with status %1.").arg(status);
    return false;
}

void RangeTransfer::failTransfer(const QString &failure)
{
    if (m_failure.isEmpty())
        m_failure = failure;
    m_running = false;
    // An HTTP error status is already the reply's error; its body is read and thrown away
    // (aborting such a reply a second time only makes Qt complain).
    const bool errorStatus = m_reply && m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 400;
    if (m_reply && (!errorStatus || m_discarded > DiscardLimit)) {
        m_ownAbort = true;
        m_reply->abort(); // ends the reply now
    }
}

void RangeTransfer::onReadyRead()
{
    if (!m_reply)
        return;
    if (m_running) {
        writeAvailable();
    } else if (!m_failure.isEmpty()) {
        m_discarded += m_reply->skip(m_reply->bytesAvailable());
        if (m_discarded > DiscardLimit)
            failTransfer(m_failure);
    }
}

void RangeTransfer::writeAvailable()
{
    if (!m_responseChecked && !acceptResponse()) {
        failTransfer(m_failure);
        if (m_reply)
            m_discarded += m_reply->skip(m_reply->bytesAvailable());
        return;
    }
    // One buffer for every transfer of the worker thread (they take turns on it): no fresh
    // allocation per read.
    static thread_local std::vector<char> buffer(CopyBufferBytes);
    while (m_reply && m_reply->bytesAvailable() > 0) {
        const qint64 got = m_reply->read(buffer.data(), qMin<qint64>(CopyBufferBytes, m_reply->bytesAvailable()));
        if (got <= 0)
            break;
        std::unique_lock<std::mutex> locker(m_state->lock);
        if (m_state->cancelled) {
            locker.unlock();
            abandon();
            return;
        }
        qint64 keep = got;
        if (m_state->downloaded + got > m_setup.length) {
            const qint64 excess = m_state->downloaded + got - m_setup.length;
            if (excess > m_surplus) {
                locker.unlock();
                failTransfer(text("The server sent more data than the range holds."));
                return;
            }
            m_surplus -= excess;
            keep = got - excess;
        }
        qint64 written = 0;
        int failure = 0;
        while (written < keep) {
            const ssize_t n = ::pwrite(m_setup.fd, buffer.data() + written, size_t(keep - written),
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
        if (written != keep) {
            postProgress();
            failTransfer(QString::fromLocal8Bit(std::strerror(failure)));
            return;
        }
    }
    postProgress();
}

void RangeTransfer::onFinished()
{
    QNetworkReply *reply = m_reply;
    if (!reply)
        return;
    if (m_running && reply->bytesAvailable() > 0)
        writeAvailable();
    if (m_reply != reply)
        return; // abandoned meanwhile
    m_reply = nullptr;
    reply->deleteLater();
    m_running = false;
    m_lateReport.stop(); // the end carries the last counts

    if (m_failure.isEmpty() && !m_responseChecked && reply->error() == QNetworkReply::NoError)
        acceptResponse(); // a reply without a body never reached the data handler
    const bool completed =
        m_failure.isEmpty() && reply->error() == QNetworkReply::NoError && downloaded() == m_setup.length;
    QString failure;
    if (!completed) {
        failure = m_failure;
        if (failure.isEmpty() && reply->error() == QNetworkReply::OperationCanceledError && !m_ownAbort)
            failure = text("The transfer timed out.");
        if (failure.isEmpty() && reply->error() != QNetworkReply::NoError)
            failure = reply->errorString();
        if (failure.isEmpty())
            failure = text("The transfer ended after %1 of %2 bytes.").arg(downloaded()).arg(m_setup.length);
    }
    std::shared_ptr<TransferState> state = m_state;
    DownloadWorker::report([state, completed, text = failure.toStdString()] {
        if (Downloader *range = state->owner)
            range->transferEnded(completed, QString::fromStdString(text));
    });
    deleteLater();
}
