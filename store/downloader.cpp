/*
 * Controls the download of one byte range: start() checks the range and posts a RangeTransfer to
 * the download worker, which reports back through transferProgressed() and transferEnded(). Both
 * sides share a TransferState, which carries the written count, the cancelled flag and the way
 * back to this object. The count kept here is taken from that state when the transfer reports,
 * ends or is let go, so a later start() continues from it. Range and count can also be saved as
 * XML and read back.
 */
#include "downloader.h"

#include "downloadworker.h"
#include "rangetransfer.h"
#include "serviceslot.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {
// No package comes near this (8 PiB); below it, count × 100 stays far inside 64 bits.
constexpr qint64 MaxOffset = qint64(1) << 53;
// In milliseconds. start() copies the value into its setup, so a change applies to transfers
// started afterwards.
int g_transferTimeout = 60 * 1000;

qint64 monotonicMs()
{
    // The timer starts at the first call, so the values mean something only as differences.
    static const QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}
}

Downloader::Downloader(const QUrl &url, QFile *file, qint64 start, qint64 end, qint64 downloaded, int index,
                       QObject *parent)
    : QObject(parent)
    , m_index(index)
    , m_url(url)
    , m_file(file)
    , m_start(start)
    , m_end(end)
    , m_downloaded(downloaded)
    , m_length(end - start)
    , m_clock(monotonicMs)
{
    // Its transfers run on the download worker.
    ServiceSlot<DownloadWorker>::required("Downloader");
}

Downloader::~Downloader()
{
    // Without this the worker could go on writing for an object that no longer exists.
    cancelTransfer();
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
    // An empty function would throw when called, so it stands for the default clock.
    m_clock = clock ? std::move(clock) : Clock(monotonicMs);
}

void Downloader::limitDownloaded(qint64 available)
{
    // The count is only ever lowered: with 5000 counted and 3000 available it becomes 3000, while
    // 8000 available leaves it at 5000.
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
    // Started again while a transfer runs: the old one must not write any more.
    cancelTransfer();
    m_state = Downloading;
    m_running = true;
    m_failure.clear();
    m_packageChanged = false;

    // The state is final before the signals go out, so a slot that reads it sees Abort.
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
    // For a length of 100, a stored count of 101 is accepted and treated as complete below, while
    // 102 or a negative count starts the range from 0.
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
    // The pointer is a QPointer and turns null when the file object is deleted.
    if (!m_file || !m_file->isOpen()) {
        failNow(tr("The download file is not open."));
        return;
    }

    // Shared ownership lets the state outlive whichever side lets go first.
    auto state = std::make_shared<TransferState>();
    state->downloaded = m_downloaded;
    state->owner = this;
    m_transfer = state;
    // The worker gets copies of the values and the bare file descriptor, so it needs neither the
    // QUrl nor the QFile of this thread.
    const RangeTransfer::Setup setup{
        m_url.toEncoded().toStdString(), m_file->handle(), m_start, m_end, m_length, m_expectedTotal, g_transferTimeout,
        m_ifRange.toStdString()};
    DownloadWorker::post([setup, state] { (new RangeTransfer(setup, state, DownloadWorker::home()))->begin(); });
    // A new transfer counts its received bytes from 0, so the base for the speed starts anew too.
    m_lastReceived = 0;
    m_lastTime = m_clock();
}

void Downloader::stop()
{
    m_running = false;
    if (m_state == Downloading && m_transfer) {
        // Ends as an aborted reply does: an error, then finished, before the return.
        cancelTransfer();
        m_state = Abort;
        emit error(QCoreApplication::translate("QNetworkReply", "Operation canceled"));
        emit finished(m_index);
    }
    m_state = Abort;
}

void Downloader::pause()
{
    m_running = false;
    // Unlike stop(), a pause leaves a range that is Done or aborted in its state, and it emits no
    // error.
    if (m_state != Downloading)
        return;
    m_state = Pause;
    if (m_transfer) {
        cancelTransfer();
        emit finished(m_index);
    }
}

void Downloader::cancelTransfer()
{
    if (!m_transfer)
        return;
    // The move leaves m_transfer empty, so a second call returns at once.
    const std::shared_ptr<TransferState> state = std::move(m_transfer);
    state->owner = nullptr;
    {
        // Waits for a write in progress; the count is then what the file holds.
        std::lock_guard<std::mutex> locker(state->lock);
        state->cancelled = true;
        m_downloaded = state->downloaded;
    }
    updatePercentage();
    // The posted call holds its own reference to the state. The transfer pointer is looked at on
    // the worker thread, where it may be null.
    DownloadWorker::post([state] {
        if (state->transfer)
            state->transfer->abandon();
    });
}

void Downloader::onError(QNetworkReply::NetworkError code)
{
    Q_UNUSED(code);
}

void Downloader::onReadyRead() { }

void Downloader::onFinished() { }

void Downloader::transferProgressed()
{
    m_downloaded = m_transfer->downloaded.load();
    updatePercentage();
    onUpdateProgress(m_transfer->received.load(), m_transfer->total.load());
}

void Downloader::transferEnded(bool completed, const QString &failure, bool changed)
{
    m_packageChanged = changed;
    // m_transfer is emptied before any signal goes out, so a slot may call start() again without
    // cancelling the transfer that has just ended.
    const std::shared_ptr<TransferState> state = std::move(m_transfer);
    state->owner = nullptr;
    {
        std::lock_guard<std::mutex> locker(state->lock);
        m_downloaded = state->downloaded;
    }
    updatePercentage();
    switch (m_state) {
    case Downloading:
        m_running = false;
        if (completed) {
            m_state = Done;
            m_percentage = 100;
            emit finished(m_index);
            return;
        }
        m_state = Abort;
        emit error(failure);
        emit finished(m_index);
        return;
    case Abort:
    case Pause:
        emit finished(m_index);
        return;
    default:
        return;
    }
}

void Downloader::onUpdateProgress(qint64 received, qint64 total)
{
    Q_UNUSED(total);
    if (m_state != Downloading)
        return;
    const qint64 now = m_clock();
    const qint64 seconds = (now - m_lastTime) / 1000;
    // Whole seconds are compared, so the speed is renewed after at least two of them; until then
    // the base stays. For example, 4096000 bytes in 2500 ms count as 2 seconds and give 2000 KiB
    // per second.
    if (seconds > 1) {
        m_speed = int((received - m_lastReceived) / seconds / 1024);
        m_lastReceived = received;
        m_lastTime = now;
    }
}

void Downloader::saveToXml(QXmlStreamWriter &writer) const
{
    // The address, the expected total and the If-Range value are not saved; they have to be set
    // again after loading.
    writer.writeStartElement(QStringLiteral("Downloader"));
    writer.writeTextElement(QStringLiteral("Index"), QString::number(m_index));
    writer.writeTextElement(QStringLiteral("Start"), QString::number(m_start));
    writer.writeTextElement(QStringLiteral("End"), QString::number(m_end));
    writer.writeTextElement(QStringLiteral("Downloaded"), QString::number(m_downloaded));
    writer.writeEndElement();
}

void Downloader::loadFromXml(QXmlStreamReader &reader)
{
    // The elements may come in any order and unknown ones are skipped. Text that is not a number
    // reads as 0.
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
    // The count is checked here against the largest offset, not against the length; start() does
    // that before it uses the count.
    if (m_downloaded < 0 || m_downloaded > MaxOffset)
        m_downloaded = 0;
    updatePercentage();
}
