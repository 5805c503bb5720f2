#include "downloadworker.h"

#include "curlmulti.h"
#include "serviceslot.h"

#include <QThread>

#include <condition_variable>
#include <mutex>
#include <signal.h>

class DownloadWorker::Thread : public QThread
{
public:
    Thread() { setObjectName(QStringLiteral("DownloadWorker")); }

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

DownloadWorker *DownloadWorker::instance()
{
    return ServiceSlot<DownloadWorker>::get();
}

void DownloadWorker::releaseInstance()
{
    delete instance();
}

DownloadWorker::DownloadWorker()
    : m_thread(std::make_unique<Thread>())
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    m_thread->start();
    m_home = m_thread->waitForHome();
}

DownloadWorker::~DownloadWorker()
{
    // The transfers still on the worker end with it; what they report meanwhile is dropped
    // with the relay. Withdrawn last: they reach the engine until the thread has ended.
    m_thread->quit();
    m_thread->wait();
    ServiceSlot<DownloadWorker>::withdraw(this);
}

void DownloadWorker::post(std::function<void()> job)
{
    if (DownloadWorker *worker = instance())
        QMetaObject::invokeMethod(worker->m_home, std::move(job), Qt::QueuedConnection);
}

void DownloadWorker::report(std::function<void()> job)
{
    if (DownloadWorker *worker = instance())
        QMetaObject::invokeMethod(&worker->m_relay, std::move(job), Qt::QueuedConnection);
}

CurlMulti *DownloadWorker::multi()
{
    DownloadWorker *worker = instance();
    return worker ? worker->m_thread->m_multi : nullptr;
}

QObject *DownloadWorker::home()
{
    DownloadWorker *worker = instance();
    return worker ? worker->m_thread->m_home : nullptr;
}
