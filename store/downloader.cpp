#include "downloader.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {
// The reply holds at most this much unread data, so a package never sits in memory.
constexpr qint64 ReadBufferBytes = 1024 * 1024;
// No package comes near this (8 PiB); below it, count × 100 stays far inside 64 bits.
constexpr qint64 MaxOffset = qint64(1) << 53;
int g_transferTimeout = 60 * 1000;

qint64 monotonicMs()
{
    static const QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

// "bytes FIRST-LAST/TOTAL" (TOTAL may be "*"); false when it is not of that form.
bool parseContentRange(const QByteArray &header, qint64 *first, qint64 *last, qint64 *total)
{
    const QByteArray value = header.trimmed();
    const int space = value.indexOf(' ');
    if (space < 0 || value.left(space).toLower() != "bytes")
        return false;
    const QByteArray spec = value.mid(space + 1).trimmed();
    const int dash = spec.indexOf('-');
    const int slash = spec.indexOf('/');
    if (dash <= 0 || slash < dash)
        return false;
    bool ok = false;
    *first = spec.left(dash).toLongLong(&ok);
    if (!ok)
        return false;
    *last = spec.mid(dash + 1, slash - dash - 1).toLongLong(&ok);
    if (!ok)
        return false;
    const QByteArray totalText = spec.mid(slash + 1);
    *total = totalText == "*" ? -1 : totalText.toLongLong(&ok);
    return ok || totalText == "*";
}
}

Downloader::Downloader(const QUrl &url, QNetworkAccessManager *manager, QFile *file, qint64 start, qint64 end,
                       qint64 downloaded, int index, QObject *parent)
    : QObject(parent)
    , m_index(index)
    , m_url(url)
    , m_file(file)
    , m_manager(manager)
    , m_start(start)
    , m_end(end)
    , m_downloaded(downloaded)
    , m_length(end - start)
    , m_clock(monotonicMs)
{
}

Downloader::~Downloader()
{
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

void Downloader::setTransferTimeout(int ms)
{
    g_transferTimeout = ms;
}

int Downloader::transferTimeout()
{
    return g_transferTimeout;
}

void Downloader::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock(monotonicMs);
}

void Downloader::limitDownloaded(qint64 available)
{
    if (m_downloaded > available)
        m_downloaded = qMax<qint64>(0, available);
    updatePercentage();
}

void Downloader::updatePercentage()
{
    // A range read from a damaged list may have no length; it has no meaningful percentage.
    m_percentage = m_length > 0 ? int(m_downloaded * 100 / m_length) : 0;
}

void Downloader::start()
{
    QMutexLocker locker(&m_mutex);
    m_state = Downloading;
    m_running = true;
    m_failure.clear();

    auto failNow = [this](const QString &text) {
        m_state = Abort;
        m_running = false;
        emit error(text);
        emit finished(m_index);
    };
    if (m_length <= 0) {
        failNow(tr("The download range is invalid."));
        return;
    }
    if (m_downloaded < 0 || m_downloaded > m_length + 1)
        m_downloaded = 0;
    // Every byte of the range is written (a list may also store one past the end).
    if (m_downloaded >= m_length) {
        m_downloaded = m_length;
        m_state = Done;
        m_percentage = 100;
        m_running = false;
        emit finished(m_index);
        return;
    }
    updatePercentage();
    if (!m_file || !m_file->isOpen() || !m_manager) {
        failNow(tr("The download file is not open."));
        return;
    }

    QNetworkRequest request(m_url);
    request.setRawHeader("Range", QByteArray("Bytes=") + QByteArray::number(m_start + m_downloaded) + '-'
                                      + QByteArray::number(m_end));
    // Counts and offsets are of the bytes on the wire: no transparent decompression.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(10);
    request.setTransferTimeout(g_transferTimeout);

    if (QNetworkReply *old = m_reply) {
        // Started again while a transfer runs: the old reply must not write any more.
        m_reply = nullptr;
        disconnect(old, nullptr, this, nullptr);
        old->abort();
        old->deleteLater();
    }
    m_responseChecked = false;
    m_ownAbort = false;
    m_surplus = 0;
    m_discarded = 0;
    QNetworkReply *reply = m_manager->get(request);
    reply->setReadBufferSize(ReadBufferBytes);
    m_reply = reply;
    connect(reply, &QNetworkReply::errorOccurred, this, &Downloader::onError);
    connect(reply, &QNetworkReply::finished, this, &Downloader::onFinished);
    connect(reply, &QNetworkReply::readyRead, this, &Downloader::onReadyRead);
    connect(reply, &QNetworkReply::downloadProgress, this, &Downloader::onUpdateProgress);
    m_lastReceived = 0;
    m_lastTime = m_clock();
}

void Downloader::stop()
{
    QMutexLocker locker(&m_mutex);
    m_running = false;
    if (m_state == Downloading && m_reply) {
        m_ownAbort = true;
        m_reply->abort(); // reports Abort, error and finished before it returns
    }
    m_state = Abort;
}

void Downloader::pause()
{
    QMutexLocker locker(&m_mutex);
    m_running = false;
    if (m_state != Downloading)
        return;
    m_state = Pause;
    if (m_reply) {
        m_ownAbort = true;
        m_reply->abort();
    }
}

void Downloader::onError(QNetworkReply::NetworkError code)
{
    // The failure is reported once, when the reply ends (a pause or a stop is no error).
    Q_UNUSED(code);
}

bool Downloader::acceptResponse()
{
    m_responseChecked = true;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray encoding = m_reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity") {
        m_failure = tr("The server sent encoded content (%1).").arg(QString::fromLatin1(encoding));
        return false;
    }
    if (status == 206) {
        qint64 first = -1;
        qint64 last = -1;
        qint64 total = -1;
        if (!parseContentRange(m_reply->rawHeader("Content-Range"), &first, &last, &total)
            || first != m_start + m_downloaded) {
            m_failure = tr("The server sent another range than the one asked for.");
            return false;
        }
        if (total >= 0 && m_expectedTotal > 0 && total != m_expectedTotal) {
            m_failure = tr("The package size changed on the server.");
            return false;
        }
        // The header's end is inclusive: a range that ends inside the package also receives
        // the first byte of the next one, which is not ours to write.
        m_surplus = last == m_end ? 1 : 0;
        return true;
    }
    if (status == 200) {
        // The whole package instead of a range: usable only from the first byte on.
        if (m_start != 0) {
            m_failure = tr("The server does not send ranges.");
            return false;
        }
        m_downloaded = 0;
        updatePercentage();
        return true;
    }
    m_failure = tr("The server answered with status %1.").arg(status);
    return false;
}

void Downloader::failTransfer(const QString &text)
{
    if (m_failure.isEmpty())
        m_failure = text;
    m_running = false;
    // An HTTP error status is already the reply's error; its body is read and thrown away
    // (aborting such a reply a second time only makes Qt complain).
    const bool errorStatus = m_reply && m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 400;
    if (m_reply && (!errorStatus || m_discarded > ReadBufferBytes)) {
        m_ownAbort = true;
        m_reply->abort(); // ends the reply now: still in state 1, so it ends as Abort
    }
}

void Downloader::onReadyRead()
{
    QMutexLocker locker(&m_mutex);
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply || reply != m_reply)
        return;
    if (m_running) {
        writeAvailable(reply);
    } else if (!m_failure.isEmpty()) {
        m_discarded += reply->skip(reply->bytesAvailable());
        if (m_discarded > ReadBufferBytes)
            failTransfer(m_failure);
    }
}

void Downloader::writeAvailable(QNetworkReply *reply)
{
    if (!m_responseChecked && !acceptResponse()) {
        failTransfer(m_failure);
        if (m_reply)
            m_discarded += m_reply->skip(m_reply->bytesAvailable());
        return;
    }
    if (!m_file || !m_file->isOpen()) {
        failTransfer(tr("The download file is not open."));
        return;
    }
    bool wrote = false;
    while (reply->bytesAvailable() > 0) {
        // At most the bounded read buffer; usually handed over without a copy.
        const QByteArray chunk = reply->read(ReadBufferBytes);
        const qint64 got = chunk.size();
        if (got <= 0)
            break;
        qint64 keep = got;
        if (m_downloaded + got > m_length) {
            const qint64 excess = m_downloaded + got - m_length;
            if (excess > m_surplus) {
                failTransfer(tr("The server sent more data than the range holds."));
                return;
            }
            m_surplus -= excess;
            keep = got - excess;
        }
        if (!m_file->seek(m_start + m_downloaded)) {
            failTransfer(m_file->errorString());
            return;
        }
        const qint64 written = keep > 0 ? m_file->write(chunk.constData(), keep) : 0;
        if (written > 0)
            m_downloaded += written;
        wrote = true;
        if (written != keep) {
            updatePercentage();
            failTransfer(m_file->errorString());
            return;
        }
    }
    if (wrote && !m_file->flush()) {
        failTransfer(m_file->errorString());
        return;
    }
    updatePercentage();
}

void Downloader::onUpdateProgress(qint64 received, qint64 total)
{
    Q_UNUSED(total);
    if (m_state != Downloading)
        return;
    const qint64 now = m_clock();
    const qint64 seconds = (now - m_lastTime) / 1000;
    if (seconds > 1) {
        m_speed = int((received - m_lastReceived) / seconds / 1024);
        m_lastReceived = received;
        m_lastTime = now;
    }
}

void Downloader::onFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    reply->deleteLater();
    if (reply != m_reply)
        return;
    if (m_state == Downloading && m_running && reply->bytesAvailable() > 0) {
        QMutexLocker locker(&m_mutex);
        writeAvailable(reply);
    }
    m_reply = nullptr;

    switch (m_state) {
    case Downloading: {
        if (m_failure.isEmpty() && !m_responseChecked && reply->error() == QNetworkReply::NoError)
            acceptResponse(); // a reply without a body never reached the data handler
        m_running = false;
        if (m_failure.isEmpty() && reply->error() == QNetworkReply::NoError && m_downloaded == m_length) {
            m_state = Done;
            m_percentage = 100;
            emit finished(m_index);
            return;
        }
        QString text = m_failure;
        if (text.isEmpty() && reply->error() == QNetworkReply::OperationCanceledError && !m_ownAbort)
            text = tr("The transfer timed out.");
        if (text.isEmpty() && reply->error() != QNetworkReply::NoError)
            text = reply->errorString();
        if (text.isEmpty())
            text = tr("The transfer ended after %1 of %2 bytes.").arg(m_downloaded).arg(m_length);
        m_state = Abort;
        emit error(text);
        emit finished(m_index);
        return;
    }
    case Abort:
    case Pause:
        emit finished(m_index);
        return;
    default:
        return;
    }
}

void Downloader::saveToXml(QXmlStreamWriter &writer) const
{
    writer.writeStartElement(QStringLiteral("Downloader"));
    writer.writeTextElement(QStringLiteral("Index"), QString::number(m_index));
    writer.writeTextElement(QStringLiteral("Start"), QString::number(m_start));
    writer.writeTextElement(QStringLiteral("End"), QString::number(m_end));
    writer.writeTextElement(QStringLiteral("Downloaded"), QString::number(m_downloaded));
    writer.writeEndElement();
}

void Downloader::loadFromXml(QXmlStreamReader &reader)
{
    while (reader.readNextStartElement()) {
        const QStringView name = reader.name();
        if (name == QLatin1String("Index"))
            m_index = reader.readElementText(QXmlStreamReader::SkipChildElements).toInt();
        else if (name == QLatin1String("Start"))
            m_start = reader.readElementText(QXmlStreamReader::SkipChildElements).toLongLong();
        else if (name == QLatin1String("End"))
            m_end = reader.readElementText(QXmlStreamReader::SkipChildElements).toLongLong();
        else if (name == QLatin1String("Downloaded"))
            m_downloaded = reader.readElementText(QXmlStreamReader::SkipChildElements).toLongLong();
        else
            reader.skipCurrentElement();
    }
    // A saved file is outside input too: offsets beyond any package make the range invalid (it
    // starts over), and nothing read can overflow the arithmetic on them.
    const bool valid = m_start >= 0 && m_end >= m_start && m_end <= MaxOffset;
    if (!valid) {
        m_start = 0;
        m_end = 0;
    }
    m_length = m_end - m_start;
    if (m_downloaded < 0 || m_downloaded > MaxOffset)
        m_downloaded = 0;
    updatePercentage();
}
