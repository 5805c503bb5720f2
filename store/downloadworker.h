#pragma once

#include <QObject>

#include <functional>
#include <memory>

class CurlMulti;

template <typename Service>
class ServiceSlot;

// The download engine's worker thread: it owns the transfer engine through which every range
// is fetched and the transfers that write what arrives, so that a busy GUI thread never
// holds a download back. A long-lived service, made before the download manager and released
// after it; the transfers still on it end with it.
class DownloadWorker
{
public:
    static DownloadWorker *instance();
    static void releaseInstance();

    // GUI thread. Runs job on the worker thread, which then owns what the job creates under
    // home(); the job runs after every job posted before it. Once the worker is gone there is
    // nothing left to run it: it is dropped.
    static void post(std::function<void()> job);
    // Worker thread. Runs job on the GUI thread, in order with the worker's other reports;
    // dropped once the worker is gone.
    static void report(std::function<void()> job);

    // Worker thread only.
    static CurlMulti *multi();
    static QObject *home();

private:
    friend class ServiceSlot<DownloadWorker>;
    DownloadWorker();
    ~DownloadWorker();
    DownloadWorker(const DownloadWorker &) = delete;
    DownloadWorker &operator=(const DownloadWorker &) = delete;

    class Thread;
    std::unique_ptr<Thread> m_thread;
    QObject *m_home; // the worker thread's object, to post jobs to
    QObject m_relay; // a GUI-thread object, to post reports to
};
