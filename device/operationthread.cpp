#include "operationthread.h"

#include "devicelogging.h"
#include "serviceslot.h"

#include <QDeadlineTimer>

#include <chrono>

namespace {
constexpr std::chrono::milliseconds kCommandPause(100);
}

OperationThread *OperationThread::instance()
{
    return ServiceSlot<OperationThread>::get();
}

bool OperationThread::stopAndWait(int timeoutMs)
{
    OperationThread *thread = instance();
    if (!thread)
        return true;
    QDeadlineTimer deadline(timeoutMs);
    {
        // Under the hand-over lock: a hand-over either was taken before the stop or is refused.
        std::lock_guard<std::mutex> lock(thread->m_handOverLock);
        thread->stopRequested = true;
    }
    thread->requestInterruption(); // lets a long command end early if it looks
    thread->wake();
    if (!thread->wait(deadline)) {
        qCWarning(lcOperation) << "the operation thread did not stop within" << timeoutMs << "ms";
        return false;
    }
    // QThread::wait synchronises through a futex that thread checkers cannot see; this
    // acquire pairs with the release at the end of run().
    thread->m_runReturned.load(std::memory_order_acquire);
    // Hand-overs taken before the stop only append; none may still touch an operation once the
    // owners delete them.
    if (!thread->finishHandOvers(std::chrono::steady_clock::now()
                                 + std::chrono::milliseconds(qMax<qint64>(deadline.remainingTime(), 1000)))) {
        qCWarning(lcOperation) << "hand-overs still pending at stop";
        return false;
    }
    return true;
}

void OperationThread::releaseInstance()
{
    OperationThread *thread = instance();
    if (!thread)
        return;
    if (thread->isRunning()) {
        // Deleting a running thread would end the process; the command it is stuck in keeps
        // its operations and the worker until then.
        qCWarning(lcOperation) << "the operation thread is still in a command; it stays until the process ends";
        return;
    }
    ServiceSlot<OperationThread>::withdraw(thread);
    delete thread;
}

OperationThread::OperationThread()
{
    setObjectName(QStringLiteral("OperationThread"));
}

OperationThread::~OperationThread()
{
    ServiceSlot<OperationThread>::withdraw(this);
    finishHandOvers(std::chrono::steady_clock::now() + std::chrono::hours(1));
}

void OperationThread::addOperation(Operation *op)
{
    if (!op)
        return;
    // The entry's priority is the one of the command added just before this hand-over.
    const int priority = op->newestPriority();
    if (priority < 0) {
        qCWarning(lcOperation) << "operation handed over without a pending command";
        return;
    }
    if (!startHandOver([this, op, priority] { enqueue(op, Operation::OperationPriority(priority)); })) {
        // Nothing will ever run it: the command goes, untold (the program is ending).
        op->dropOldest(Operation::OperationPriority(priority));
        qCDebug(lcOperation) << "hand-over refused: the operation thread has stopped";
    }
}

void OperationThread::clearQueue(Operation::OperationPriority priority)
{
    if (priority < Operation::PriorityLow || priority > Operation::PriorityHigh)
        return;
    startHandOver([this, priority] {
        std::lock_guard<std::mutex> lock(queueMutex);
        dropEntries(priority);
    }); // refused once stopped: no queued command runs then anyway
}

void OperationThread::clearAll()
{
    if (stopRequested)
        return;
    std::unique_lock<std::mutex> lock(queueMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        qCDebug(lcOperation) << "clearing the queues waits for the running command";
        lock.lock();
    }
    dropEntries(Operation::PriorityHigh);
    dropEntries(Operation::PriorityNormal);
    dropEntries(Operation::PriorityLow);
}

void OperationThread::discardAll()
{
    if (stopRequested)
        return;
    std::lock_guard<std::mutex> lock(queueMutex);
    dropEntries(Operation::PriorityHigh, true);
    dropEntries(Operation::PriorityNormal, true);
    dropEntries(Operation::PriorityLow, true);
}

int OperationThread::queuedCount()
{
    std::lock_guard<std::mutex> lock(queueMutex);
    return highQueue.size() + normalQueue.size() + lowQueue.size();
}

void OperationThread::enqueue(Operation *op, Operation::OperationPriority priority)
{
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        queue(priority).append(op);
    }
    wake();
}

QList<Operation *> &OperationThread::queue(Operation::OperationPriority priority)
{
    switch (priority) {
    case Operation::PriorityHigh:
        return highQueue;
    case Operation::PriorityNormal:
        return normalQueue;
    case Operation::PriorityLow:
        break;
    }
    return lowQueue;
}

void OperationThread::dropEntries(Operation::OperationPriority priority, bool report)
{
    QList<Operation *> &entries = queue(priority);
    for (Operation *op : std::as_const(entries)) {
        if (report)
            op->discardOldest(priority);
        else
            op->dropOldest(priority);
    }
    entries.clear();
}

void OperationThread::run()
{
    static constexpr Operation::OperationPriority order[] = {Operation::PriorityHigh, Operation::PriorityNormal,
                                                             Operation::PriorityLow};
    while (!stopRequested) {
        bool ran = false;
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            for (Operation::OperationPriority priority : order) {
                QList<Operation *> &entries = queue(priority);
                // A stop asked for during the pause: nothing more starts.
                if (entries.isEmpty() || stopRequested)
                    continue;
                entries.first()->runOldest(priority);
                // The head is consumed whatever the command did, so no entry can run forever.
                entries.removeFirst();
                ran = true;
                break;
            }
        }
        pause(ran);
    }
    m_runReturned.store(true, std::memory_order_release);
}

void OperationThread::pause(bool afterCommand)
{
    std::unique_lock<std::mutex> lock(m_wakeLock);
    if (afterCommand) {
        const auto until = std::chrono::steady_clock::now() + kCommandPause;
        m_wakeUp.wait_until(lock, until, [this] { return stopRequested.load(); });
    } else {
        m_wakeUp.wait(lock, [this] { return m_workArrived || stopRequested; });
    }
    m_workArrived = false;
}

void OperationThread::wake()
{
    {
        std::lock_guard<std::mutex> lock(m_wakeLock);
        m_workArrived = true;
    }
    m_wakeUp.notify_all();
}

// One hand-over thread is enough: every job waits for the same mutex, and running them one
// after another keeps them in call order while a long command blocks only this thread.
bool OperationThread::startHandOver(std::function<void()> job)
{
    std::lock_guard<std::mutex> lock(m_handOverLock);
    if (stopRequested)
        return false;
    m_handOverJobs.push_back(std::move(job));
    if (!m_handOverThread.joinable())
        m_handOverThread = std::thread([this] { runHandOvers(); });
    m_handOverChanged.notify_all();
    return true;
}

void OperationThread::runHandOvers()
{
    std::unique_lock<std::mutex> lock(m_handOverLock);
    for (;;) {
        m_handOverChanged.wait(lock, [this] { return !m_handOverJobs.empty() || m_handOverQuit; });
        if (m_handOverJobs.empty())
            return;
        std::function<void()> job = std::move(m_handOverJobs.front());
        m_handOverJobs.pop_front();
        m_handOverBusy = true;
        lock.unlock();
        job();
        lock.lock();
        m_handOverBusy = false;
        m_handOverChanged.notify_all();
    }
}

bool OperationThread::finishHandOvers(std::chrono::steady_clock::time_point deadline)
{
    {
        std::unique_lock<std::mutex> lock(m_handOverLock);
        if (!m_handOverChanged.wait_until(lock, deadline, [this] { return m_handOverJobs.empty() && !m_handOverBusy; }))
            return false;
        m_handOverQuit = true;
        m_handOverChanged.notify_all();
    }
    if (m_handOverThread.joinable())
        m_handOverThread.join();
    return true;
}
