#include "downloadworker.h"

#include "curlmulti.h"

#include <QCoreApplication>
#include <QThread>

#include <condition_variable>
#include <mutex>
#include <signal.h>

namespace {

class WorkerThread : public QThread
{
public:
    WorkerThread() { setObjectName(QStringLiteral("DownloadWorker")); }

    void run() override
    {
        // A peer that closes while curl sends must give an error here, not end the program.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        // The transfers (children of home) let go of the engine before it goes.
        CurlMulti multi;
        QObject home;
        {
            std::lock_guard<std::mutex> locker(m_lock);
            m_home = &home;
            m_multi = &multi;
        }
        m_ready.notify_all();
        exec();
        // Transfers whose deletion is still posted go with home, before the engine.
        std::lock_guard<std::mutex> locker(m_lock);
        m_home = nullptr;
    }

    QObject *waitForHome()
    {
        std::unique_lock<std::mutex> locker(m_lock);
        m_ready.wait(locker, [this] { return m_home != nullptr; });
        return m_home;
    }

    // Standard primitives, which the thread checker sees (Debian's Qt is not built for it).
    std::mutex m_lock;
    std::condition_variable m_ready;
    QObject *m_home = nullptr; // written under m_lock, used on the worker thread
    CurlMulti *m_multi = nullptr; // likewise
};

WorkerThread *g_thread = nullptr;
bool g_ended = false; // the application object has gone: no worker is started again
QObject *g_home = nullptr; // the worker thread's object, to post jobs to
QObject *g_relay = nullptr; // a GUI-thread object, to post reports to

void shutDown()
{
    g_ended = true;
    if (!g_thread)
        return;
    g_thread->quit();
    g_thread->wait();
    delete g_thread;
    g_thread = nullptr;
    g_home = nullptr;
    delete g_relay;
    g_relay = nullptr;
}

void ensureStarted()
{
    if (g_thread)
        return;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    g_thread = new WorkerThread;
    g_thread->start();
    g_home = g_thread->waitForHome();
    g_relay = new QObject;
    qAddPostRoutine(shutDown);
}

} // namespace

void DownloadWorker::post(std::function<void()> job)
{
    // A range destroyed after the application object has nothing left to let go.
    if (g_ended)
        return;
    ensureStarted();
    QMetaObject::invokeMethod(g_home, std::move(job), Qt::QueuedConnection);
}

void DownloadWorker::report(std::function<void()> job)
{
    // g_relay is made before any job runs and lives until the worker has stopped.
    QMetaObject::invokeMethod(g_relay, std::move(job), Qt::QueuedConnection);
}

CurlMulti *DownloadWorker::multi()
{
    return g_thread ? g_thread->m_multi : nullptr;
}

QObject *DownloadWorker::home()
{
    return g_thread ? g_thread->m_home : nullptr;
}
