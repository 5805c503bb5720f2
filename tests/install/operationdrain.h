#pragma once

#include "operation.h"
#include "operationthread.h"

#include <QTest>

// Waits until every hand-over made so far has reached the (unstarted) operation thread's
// queues, then empties them, so that no queued entry outlives the object it points to.
inline void drainOperationQueue()
{
    struct Sentinel : Operation
    {
    protected:
        void execute(OperationKind) override {}
    } sentinel;
    OperationThread *thread = OperationThread::instance();
    sentinel.addCommand(KindGetSize, Operation::PriorityLow);
    thread->addOperation(&sentinel);
    // Hand-overs run in call order: once this one has dropped the sentinel, all earlier ones ran.
    thread->clearQueue(Operation::PriorityLow);
    if (!QTest::qWaitFor([&] { return !sentinel.hasPendingCommand(); }, 10000))
        qFatal("the operation thread's hand-overs did not finish");
    thread->clearAll();
}
