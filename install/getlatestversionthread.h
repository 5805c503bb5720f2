#pragma once

#include <QByteArray>
#include <QThread>

#include <mutex>

class QEventLoop;

// Asks the store's API server which of the listed apps it carries and in which version: one
// POST per run, on a thread of its own with its own network access (the program's network
// policy) and a local event loop. The reply body comes back through dataReady; a failed,
// refused, oversized or timed-out request gives an empty body.
class GetLatestVersionThread : public QThread
{
    Q_OBJECT
public:
    static constexpr int kDefaultTimeoutMs = 20000;
    static constexpr qint64 kMaxReplyBytes = 8 * 1024 * 1024;

    explicit GetLatestVersionThread(QObject *parent = nullptr);
    // Ends a running request without a reply and waits for the thread.
    ~GetLatestVersionThread() override;

    // The body of the next run, set before each start (and only while no run is under way):
    // it asks for a new run, so an abort of an earlier one no longer holds.
    void setPostData(const QByteArray &postData);
    QByteArray postData() const { return m_postData; }
    void setTimeout(int ms) { m_timeoutMs = ms; }

    // Ends the running request at once; no dataReady follows. Asked before the run has begun,
    // the run posts nothing. Any thread.
    void abort();

signals:
    void dataReady(const QByteArray &data);

protected:
    void run() override;

private:
    QByteArray m_postData;
    int m_timeoutMs = kDefaultTimeoutMs;

    std::mutex m_lock; // guards m_loop and m_aborted
    QEventLoop *m_loop = nullptr;
    bool m_aborted = false;
};
