#pragma once

#include "curlmulti.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class Downloader;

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
// keeps everything else on the GUI thread. libcurl carries the GET: it reads the socket into
// one buffer it keeps for the whole transfer, and that buffer goes to the file as it is.
class RangeTransfer : public QObject, private CurlMulti::Client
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
        std::string ifRange; // the version written so far (ETag or date); empty: unknown
    };

    RangeTransfer(const Setup &setup, std::shared_ptr<TransferState> state, QObject *parent);
    ~RangeTransfer() override;

    void begin();
    // The range has let go: end without a report.
    void abandon();

    // Bytes curl reads from the socket at a time, and so the most one write takes.
    static constexpr long ReceiveBufferBytes = 512 * 1024;
    // Progress goes to the GUI thread at most this often: every report wakes it, and the
    // speed and the bar need no more.
    static constexpr int ProgressGapMs = 50;
    // The most of a redirect's own page read (and passed over) before the next hop.
    static constexpr qint64 MaxRedirectBodyBytes = 64 * 1024;

private:
    static size_t receiveCallback(char *data, size_t size, size_t count, void *self);
    static size_t headerCallback(char *data, size_t size, size_t count, void *self);
    size_t receive(const char *data, size_t length);
    void transferDone(CURLcode result) override;
    void checkIdle();
    bool acceptResponse();
    bool isRedirect() const;
    bool followRedirect();
    // The response is of the version asked for in If-Range, as far as it tells.
    bool isSameVersion() const;
    void refuseChangedPackage();
    qint64 downloaded();
    void postProgress();
    void release();

    Setup m_setup;
    std::shared_ptr<TransferState> m_state;
    CURL *m_easy = nullptr;
    struct curl_slist *m_headers = nullptr;
    char m_errorText[CURL_ERROR_SIZE] = {};
    bool m_running = true;
    bool m_responseChecked = false;
    QString m_failure;
    QByteArray m_url; // of the hop under way
    int m_hops = 0;
    qint64 m_redirectBytes = 0;
    QByteArray m_contentRange; // of the latest response (a redirect's are replaced)
    QByteArray m_contentEncoding;
    QByteArray m_entityTag;
    QByteArray m_lastModified;
    bool m_changed = false;
    qint64 m_surplus = 0;
    qint64 m_received = 0;
    QElapsedTimer m_lastReport;
    QTimer m_lateReport; // reports what arrived since the last report once the gap is over
    QElapsedTimer m_lastActivity;
    QTimer m_idleCheck; // ends a transfer that has heard nothing for the time-out
};
