#pragma once

#include "operation.h"
#include "operationthread.h"

#include <QTest>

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
    OperationThread *thread = OperationThread::instance();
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
