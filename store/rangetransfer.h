#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class Downloader;
class QNetworkReply;

// What a running range and its transfer on the download worker share.
struct TransferState
{
    // Held by the transfer around every write to the file and its count; taken by the range to
    // cancel, which so waits for a write under way. A standard mutex, which the thread checker
    // sees (Debian's Qt is not built for it).
    std::mutex lock;
    bool cancelled = false; // set by the range: from then on nothing is written
    // Bytes of the range in the file: changed under the lock, read by the progress reports
    // without it, so that a slow write never holds the GUI thread.
    std::atomic<qint64> downloaded{0};

    std::atomic<qint64> received{0};
    std::atomic<qint64> total{-1};
    std::atomic<bool> progressPending{false};

    // Only the GUI thread reads or writes these.
    Downloader *owner = nullptr;
    // Only the worker thread reads or writes this.
    class RangeTransfer *transfer = nullptr;
};

// One ranged GET on the download worker thread: checks the response, writes each arriving
// piece at its own offset of the file and reports byte counts and the end to the range, which
// keeps everything else on the GUI thread.
class RangeTransfer : public QObject
{
    Q_OBJECT
public:
    // Plain values only: Qt's shared values count their references in a way the thread
    // checker cannot follow, so nothing of that kind crosses between the threads.
    struct Setup
    {
        std::string url; // encoded
        int fd = -1;
        qint64 start = 0;
        qint64 end = 0;
        qint64 length = 0;
        qint64 expectedTotal = 0;
        int timeoutMs = 0;
    };

    RangeTransfer(const Setup &setup, std::shared_ptr<TransferState> state, QObject *parent);
    ~RangeTransfer() override;

    void begin();
    // The range has let go: end without a report.
    void abandon();

    static constexpr qint64 ReadBufferBytes = 4 * 1024 * 1024;
    static constexpr qint64 CopyBufferBytes = 1024 * 1024;
    // Progress goes to the GUI thread at most this often: every report wakes it, and the
    // speed and the bar need no more.
    static constexpr int ProgressGapMs = 50;

private:
    void onReadyRead();
    void onFinished();
    void writeAvailable();
    bool acceptResponse();
    void failTransfer(const QString &text);
    qint64 downloaded();
    void postProgress();

    Setup m_setup;
    std::shared_ptr<TransferState> m_state;
    QPointer<QNetworkReply> m_reply;
    bool m_running = true;
    bool m_responseChecked = false;
    bool m_ownAbort = false;
    QString m_failure;
    qint64 m_surplus = 0;
    qint64 m_discarded = 0;
    QElapsedTimer m_lastReport;
    QTimer m_lateReport; // reports what arrived since the last report once the gap is over
};
