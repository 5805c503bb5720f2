#pragma once

#include "operation.h"
#include "operationthread.h"
#include "serviceslot.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>

// Waits until every hand-over made so far has reached the (unstarted) operation thread's
// queues, then empties them, so that no queued entry outlives the object it points to. As at a
// detach, the operations are told that their commands were dropped unrun.
inline void drainOperationQueue(bool asAtDetach = false)
{
    struct Sentinel : Operation
    {
    protected:
        void execute(OperationKind) override { }
    } sentinel;
    OperationThread *thread = ServiceSlot<OperationThread>::make();
    sentinel.addCommand(KindGetSize, Operation::PriorityLow);
    thread->addOperation(&sentinel);
    // Hand-overs run in call order: once this one has dropped the sentinel, all earlier ones ran.
    thread->clearQueue(Operation::PriorityLow);
    if (!QTest::qWaitFor([&] { return !sentinel.hasPendingCommand(); }, 10000))
        qFatal("the operation thread's hand-overs did not finish");
    if (asAtDetach)
        thread->discardAll(); // as the device manager does when the device leaves
    else
        thread->clearAll();
}

// Waits until the running operation thread has run (or dropped) every command handed over
// before the call, and the GUI thread has had every result those commands sent back: a
// low-priority command of the test's own runs after all of them, and its report is queued
// behind theirs. What a wrongly handed command would do has then been done.
inline void waitForOperationsBefore()
{
    struct Sentinel : Operation
    {
        std::shared_ptr<bool> reached = std::make_shared<bool>(false);
        void report()
        {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [reached = reached] { *reached = true; }, Qt::QueuedConnection);
        }

    protected:
        void execute(OperationKind) override { report(); }
        void dropped(OperationKind) override { report(); }
    } sentinel;
    // The test's own thread: instance() makes none, and an unstarted one would never run the sentinel.
    OperationThread *thread = OperationThread::instance();
    if (!thread || !thread->isRunning())
        qFatal("waitForOperationsBefore needs the test's running operation thread");
    sentinel.addCommand(KindGetSize, Operation::PriorityLow);
    thread->addOperation(&sentinel);
    const std::shared_ptr<bool> reached = sentinel.reached;
    if (!QTest::qWaitFor([&] { return *reached; }, 30000))
        qFatal("the operation thread did not reach the test's command");
}
