#pragma once

#include "operation.h"

#include <QList>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

template <typename Service>
class ServiceSlot;

// The one worker that talks to the device: runs queued commands one at a time, highest
// priority first, first in first out within a priority, with a 100 ms pause after every
// command to pace the device. Process-wide singleton; the main window starts it and stops it.
class OperationThread : public QThread
{
    Q_OBJECT
public:
    static OperationThread *instance();
    // Stops the worker for good: from now on no hand-over is taken and no queued command runs;
    // the command running now ends first. Waits up to timeoutMs for it and for the hand-overs
    // already on their way, and answers whether the worker has ended. The object stays (stopped,
    // refusing work) until releaseInstance, so whatever still reaches it finds it and is turned
    // away. On false a command still runs: its operations and the device library stay as they
    // are. Calling it again waits again.
    static bool stopAndWait(int timeoutMs = 10000);
    // Deletes and forgets a stopped worker whose thread has ended; one still inside a command
    // stays until the process ends.
    static void releaseInstance();

    // Hands the operation over for its newest command and returns at once: a job of the
    // operation thread's own hand-over pool waits for the queue mutex, which a command holds
    // while it runs. Jobs run one after another, so hand-overs reach the queues in call order.
    // Once stopped, the hand-over is refused and its command dropped unrun, unreported.
    void addOperation(Operation *op);
    // Like addOperation, but the job empties one queue, dropping one command per entry removed.
    void clearQueue(Operation::OperationPriority priority);
    // Empties the three queues, dropping one command per entry removed. Waits for a running
    // command to end. Never call it from inside a command. Once stopped, returns at once: no
    // queued command will run.
    void clearAll();
    // The same, telling each operation of its dropped commands (a device that left: nothing
    // queued for it will run).
    void discardAll();

    // Entries waiting in the three queues. Waits for a running command to end.
    int queuedCount();

signals:
    void isQuitDoneChanged();

protected:
    void run() override;

private:
    friend class ServiceSlot<OperationThread>;
    OperationThread();
    ~OperationThread() override;

    void enqueue(Operation *op, Operation::OperationPriority priority);
    QList<Operation *> &queue(Operation::OperationPriority priority);
    // report: each dropped command is told to its operation (Operation::dropped).
    void dropEntries(Operation::OperationPriority priority, bool report = false);
    // Pauses after a command (full pause, only a stop cuts it short) or, when idle, until a
    // hand-over arrives.
    void pause(bool afterCommand);
    void wake();
    // False once stopped: the job is not taken.
    bool startHandOver(std::function<void()> job);
    void runHandOvers();
    bool finishHandOvers(std::chrono::steady_clock::time_point deadline);

    std::mutex queueMutex; // held for the whole of a command
    QList<Operation *> highQueue;
    QList<Operation *> normalQueue;
    QList<Operation *> lowQueue;
    std::atomic<bool> stopRequested{false};

    std::mutex m_wakeLock;
    std::condition_variable m_wakeUp;
    bool m_workArrived = false;

    std::atomic<bool> m_runReturned{false};

    // The hand-over pool: one thread, started on the first hand-over, ended by stopAndWait.
    std::mutex m_handOverLock;
    std::condition_variable m_handOverChanged;
    std::deque<std::function<void()>> m_handOverJobs;
    bool m_handOverBusy = false;
    bool m_handOverQuit = false;
    std::thread m_handOverThread;
};
