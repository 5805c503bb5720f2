// The device operation queue with operations of its own: order of execution, clearing, stopping.
#include "loglinecounter.h"
#include "operationthread.h"
#include "serviceslot.h"

#include <QHash>
#include <QSemaphore>
#include <QTest>

#include <memory>
#include <thread>

namespace {

// Drives the device operation queue with scripted operations and checks the order in which they
// log. Text tokens become commands on TestOperation objects, which are handed to the
// OperationThread; its worker executes them, and they write to one mutex-guarded log that the test
// thread polls. The ordering test fills the queue before start(), so priority and arrival decide
// the order, not timing. Where a test needs a command caught midway, a semaphore gate or a wait
// for interruption holds it there. After each test the worker is stopped and released before the
// operations it points to are destroyed.
class Log
{
public:
    void add(const QString &entry)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_entries.append(entry);
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_entries.clear();
    }
    // A fresh list, not a shared copy, so the worker's next append never detaches under a reader.
    QStringList entries() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        QStringList copy;
        // Building the string from characters and a size copies the text, whereas appending entry
        // itself would share its buffer with m_entries.
        for (const QString &entry : m_entries)
            copy.append(QString(entry.constData(), entry.size()));
        return copy;
    }

private:
    mutable std::mutex m_lock;
    QStringList m_entries;
};

// Logs "name:kind" for kinds 0..5; any other kind is one it does not handle. With a gate set,
// its first command waits for the gate after telling that it started.
class TestOperation : public Operation
{
public:
    TestOperation(const QString &name, Log *log)
        : m_name(name)
        , m_log(log)
    {
    }

    // Not owned: it points at a semaphore local to the test. Tests set it before start(), and the
    // worker resets it after the first wait, so later commands of the same operation run straight
    // through.
    QSemaphore *gate = nullptr;
    // Released once per handled command, after its "name:kind" entry and before any wait. Whoever
    // acquires it knows that the entry is logged and the command has begun.
    QSemaphore started;
    // Keeps a command running until the worker is asked to stop, so that the stop is certain to
    // meet a running command.
    bool untilStopped = false;

protected:
    void execute(OperationKind kind) override
    {
        // Leaves before logging or releasing started, so a kind such as 9 gives no entry and
        // nobody may wait on started for it.
        if (kind < KindGetSize || kind > KindInstalledApps)
            return;
        m_log->add(QStringLiteral("%1:%2").arg(m_name).arg(int(kind)));
        started.release();
        if (gate) {
            gate->acquire();
            gate = nullptr;
            m_log->add(m_name + QStringLiteral(":end"));
        }
        if (untilStopped) {
            // Only an interruption request ends this loop, so a test that sets the flag has to
            // stop the worker.
            while (!QThread::currentThread()->isInterruptionRequested())
                QThread::msleep(5);
            m_log->add(m_name + QStringLiteral(":end"));
        }
    }

private:
    QString m_name;
    Log *m_log;
};

Operation::OperationPriority priorityOf(const QString &code)
{
    if (code == QLatin1String("l"))
        return Operation::PriorityLow;
    if (code == QLatin1String("n"))
        return Operation::PriorityNormal;
    if (code == QLatin1String("h"))
        return Operation::PriorityHigh;
    // Numbers pass through unchecked, which lets a row offer priorities such as 3 or -1 that the
    // operation is expected to refuse.
    return Operation::OperationPriority(code.toInt());
}

} // namespace

class tst_OperationThread : public QObject
{
    Q_OBJECT

private:
    // Declared before owned: members are destroyed in reverse order, and the operations hold a
    // pointer to this log.
    Log log;
    std::vector<std::unique_ptr<TestOperation>> owned;
    // Lookup by name without ownership. The pointers stay valid while owned grows, since the
    // vector moves the unique_ptr objects and not the operations.
    QHash<QString, TestOperation *> ops;

    // Creates the operation on first use and returns the same one afterwards, so "A:n:1 B:n:1
    // A:n:3" makes two operations, A with two commands.
    TestOperation *op(const QString &name)
    {
        if (!ops.contains(name)) {
            owned.push_back(std::make_unique<TestOperation>(name, &log));
            ops.insert(name, owned.back().get());
        }
        return ops.value(name);
    }

    // Tokens "name:priority:kind", priority l/n/h or a number. Returns the commands accepted.
    int handOver(const QString &tokens)
    {
        int accepted = 0;
        for (const QString &token : tokens.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QStringList parts = token.split(QLatin1Char(':'));
            TestOperation *o = op(parts.at(0));
            // The command is added before the hand-over, so a worker already running finds it
            // there. The hand-over happens even after a refusal: "Y:3:1 Z:-1:1 B:l:0" hands over
            // three operations but returns 1, the queue length the caller then expects.
            if (o->addCommand(OperationKind(parts.at(2).toInt()), priorityOf(parts.at(1))))
                ++accepted;
            ServiceSlot<OperationThread>::make()->addOperation(o);
        }
        return accepted;
    }

private slots:
    void cleanup()
    {
        // The worker must have ended before the operations and the log are cleared. If the stop
        // fails, QVERIFY returns here and leaves them alive for the command still using them.
        QVERIFY(OperationThread::stopAndWait());
        OperationThread::releaseInstance();
        ops.clear();
        owned.clear();
        log.clear();
    }

    void executionOrder_data()
    {
        QTest::addColumn<QString>("before"); // queued before the worker starts
        QTest::addColumn<QString>("during"); // handed over while the first command runs
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("high, then normal, then low; each in arrival order")
            << "L1:l:0 N1:n:1 H1:h:5 N2:n:3 H2:h:4 L2:l:0"
            << "" << QStringList{"H1:5", "H2:4", "N1:1", "N2:3", "L1:0", "L2:0"};
        QTest::newRow("first in first out within a queue") << "A:n:1 B:n:1 C:n:1 D:n:1"
                                                           << "" << QStringList{"A:1", "B:1", "C:1", "D:1"};
        // The three entries are A, B, A. A's first entry takes kind 1 and its second takes kind 3,
        // after B has had its turn.
        QTest::newRow("handed over twice runs twice, oldest command first") << "A:n:1 B:n:1 A:n:3"
                                                                            << "" << QStringList{"A:1", "B:1", "A:3"};
        QTest::newRow("each entry runs the command of its own priority") << "A:l:0 A:h:4"
                                                                         << "" << QStringList{"A:4", "A:0"};
        QTest::newRow("unknown kind is consumed and runs nothing") << "X:h:9 B:h:2"
                                                                   << "" << QStringList{"B:2"};
        QTest::newRow("priority out of range is refused") << "Y:3:1 Z:-1:1 B:l:0"
                                                          << "" << QStringList{"B:0"};
        // H arrives while Long is held at its gate, behind N1 and N2. It still has to wait for
        // Long:end, then overtakes both.
        QTest::newRow("high pre-empts waiting normal between commands, never during one")
            << "Long:n:1 N1:n:1 N2:n:3"
            << "H:h:5" << QStringList{"Long:1", "Long:end", "H:5", "N1:1", "N2:3"};
        QTest::newRow("hand-overs during a command keep their order")
            << "Long:h:5"
            << "A:l:0 B:n:1 C:l:0 D:n:3" << QStringList{"Long:5", "Long:end", "B:1", "D:3", "A:0", "C:0"};
    }

    void executionOrder()
    {
        QFETCH(QString, before);
        QFETCH(QString, during);
        QFETCH(QStringList, expected);

        OperationThread *thread = ServiceSlot<OperationThread>::make();
        QSemaphore gate;
        const int accepted = handOver(before);
        // Everything must be queued before start(), or the worker could run a low command before a
        // higher one had arrived.
        QTRY_COMPARE(thread->queuedCount(), accepted);
        // Gates the operation of the first token: "Long:n:1 N1:n:1" gives "Long". A row with
        // hand-overs must therefore begin with the command that runs first.
        if (!during.isEmpty())
            op(before.section(QLatin1Char(':'), 0, 0))->gate = &gate;
        thread->start();

        if (!during.isEmpty()) {
            const QString gated = before.section(QLatin1Char(':'), 0, 0);
            QVERIFY(ops.value(gated)->started.tryAcquire(1, 5000));
            // The command holds the queue mutex: handing over must still return while it runs.
            // A hand-over that waited for it would wait for ever; the gate then opens after a
            // long while, and the log shows the command ended first.
            QSemaphore handedOver;
            // Normally handedOver arrives in time and this thread leaves the gate shut; it opens
            // the gate only after 30 seconds.
            std::thread opener([&] {
                if (!handedOver.tryAcquire(1, 30000))
                    gate.release();
            });
            handOver(during);
            const QStringList whileHeld = log.entries();
            handedOver.release();
            // Joined before the check, because a failing QVERIFY2 returns and destroying a
            // joinable std::thread ends the program.
            opener.join();
            QVERIFY2(!whileHeld.contains(gated + QStringLiteral(":end")),
                     "addOperation blocked behind a running command");
            gate.release();
        }

        QTRY_COMPARE_WITH_TIMEOUT(log.entries(), expected, 10000);
        // An unhandled kind never shows in the log, so the empty queue and the zero pending counts
        // are what prove it was consumed.
        QTRY_COMPARE(thread->queuedCount(), 0);
        for (TestOperation *o : std::as_const(ops))
            QCOMPARE(o->pendingCount(), 0);
    }

    void clearAllWaitsForCommandAndDropsEveryCommand()
    {
        OperationThread *thread = ServiceSlot<OperationThread>::make();
        QSemaphore gate;
        const int accepted = handOver(QStringLiteral("Long:h:5 A:n:1 B:l:0 A:n:3 R:h:5"));
        QTRY_COMPARE(thread->queuedCount(), accepted);
        op(QStringLiteral("Long"))->gate = &gate;
        thread->start();
        QVERIFY(ops.value(QStringLiteral("Long"))->started.tryAcquire(1, 5000));

        // Set up before the clearing thread starts, so that its message cannot come too early to
        // be counted.
        const LogLineCounter clearWaits(QStringLiteral("clearing the queues waits for the running command"),
                                        QStringLiteral("quillon.device.queue.debug=true"));
        std::thread clearer([&] {
            log.add(QStringLiteral("clear:call"));
            thread->clearAll();
            log.add(QStringLiteral("clear:done"));
        });
        // clearAll found the running command holding the queues and waits for it.
        const bool waits = QTest::qWaitFor([&] { return clearWaits.count() == 1; }, 10000);
        // The gate opens whether or not the wait was seen, since clearAll could not return
        // otherwise and join would hang. The result is checked only after the join.
        gate.release();
        clearer.join();
        QVERIFY2(waits, "clearAll did not wait for the running command");

        // clear:done after Long:end shows that clearAll waited, and the absence of A, B and R
        // shows that their commands were dropped.
        QCOMPARE(log.entries(), (QStringList{"Long:5", "clear:call", "Long:end", "clear:done"}));
        QCOMPARE(thread->queuedCount(), 0);
        for (const char *name : {"Long", "A", "B", "R"})
            QVERIFY2(!ops.value(QLatin1String(name))->hasPendingCommand(), name);

        // Nothing pending any more, so a refresh guarded by hasPendingCommand is queued again.
        handOver(QStringLiteral("R:h:5"));
        QTRY_COMPARE(log.entries().last(), QStringLiteral("R:5"));
    }

    void clearQueueDropsOnePriority()
    {
        OperationThread *thread = ServiceSlot<OperationThread>::make();
        const int accepted = handOver(QStringLiteral("A:l:0 B:l:0 C:n:1 A:l:0"));
        QTRY_COMPARE(thread->queuedCount(), accepted);
        thread->clearQueue(Operation::PriorityLow);
        // Three of the four entries are low, two of them A's, so one remains: C's.
        QTRY_COMPARE(thread->queuedCount(), 1);
        QVERIFY(!op(QStringLiteral("A"))->hasPendingCommand());
        QVERIFY(!op(QStringLiteral("B"))->hasPendingCommand());
        thread->start();
        QTRY_COMPARE(log.entries(), QStringList{"C:1"});
    }

    void stopAndWaitFinishesCommandAndRunsNothingAfter()
    {
        OperationThread *thread = ServiceSlot<OperationThread>::make();
        const int accepted = handOver(QStringLiteral("Long:h:5 A:h:4 B:l:0"));
        QTRY_COMPARE(thread->queuedCount(), accepted);
        op(QStringLiteral("Long"))->untilStopped = true;
        thread->start();
        QVERIFY(ops.value(QStringLiteral("Long"))->started.tryAcquire(1, 5000));
        handOver(QStringLiteral("C:h:4"));

        QVERIFY(OperationThread::stopAndWait());
        QCOMPARE(log.entries(), (QStringList{"Long:5", "Long:end"}));
        QVERIFY(!op(QStringLiteral("Long"))->hasPendingCommand());
        // A was queued before the start and C during the command. Stopping leaves both commands
        // pending, unlike clearAll, which drops them.
        QVERIFY(op(QStringLiteral("A"))->hasPendingCommand());
        QVERIFY(op(QStringLiteral("C"))->hasPendingCommand());
    }

    void stopAndWaitIsBounded()
    {
        OperationThread *thread = ServiceSlot<OperationThread>::make();
        QSemaphore gate;
        handOver(QStringLiteral("Long:n:1"));
        QTRY_COMPARE(thread->queuedCount(), 1);
        op(QStringLiteral("Long"))->gate = &gate;
        thread->start();
        QVERIFY(ops.value(QStringLiteral("Long"))->started.tryAcquire(1, 5000));

        // The command holds the gate until released below: a wait without its bound would hang
        // here until the suite's time-out.
        QVERIFY(!OperationThread::stopAndWait(200));
        QCOMPARE(ServiceSlot<OperationThread>::make(), thread); // still alive while its command runs
        gate.release();
        // A stop that ran out of time can be repeated: with the gate open the command ends, and
        // this call reports success.
        QVERIFY(OperationThread::stopAndWait());
        QCOMPARE(log.entries(), (QStringList{"Long:1", "Long:end"}));
    }

    // Once stopped, the worker stays reachable and turns every hand-over away, also while the
    // command the stop gave up on still runs; nothing handed over after the stop ever runs.
    void stoppedWorkerTurnsHandOversAway_data()
    {
        QTest::addColumn<bool>("givenUp");
        QTest::newRow("ended") << false;
        QTest::newRow("given up in a command") << true;
    }
    void stoppedWorkerTurnsHandOversAway()
    {
        QFETCH(bool, givenUp);
        OperationThread *thread = ServiceSlot<OperationThread>::make();
        QSemaphore gate;
        if (givenUp) {
            handOver(QStringLiteral("Long:n:1"));
            op(QStringLiteral("Long"))->gate = &gate;
        }
        thread->start();
        if (givenUp)
            QVERIFY(ops.value(QStringLiteral("Long"))->started.tryAcquire(1, 5000));

        // With the gate shut the stop cannot succeed, so 50 ms is enough to see it give up; the
        // idle worker gets ten seconds to end.
        QCOMPARE(OperationThread::stopAndWait(givenUp ? 50 : 10000), !givenUp);
        QCOMPARE(ServiceSlot<OperationThread>::get(), thread);
        // The 2 counts commands the operations accepted through addCommand, not entries the worker
        // queued.
        QCOMPARE(handOver(QStringLiteral("A:h:4 B:l:0")), 2);
        thread->clearQueue(Operation::PriorityLow);
        thread->clearAll(); // returns at once, though a command may hold the queues
        QVERIFY(!op(QStringLiteral("A"))->hasPendingCommand());
        QVERIFY(!op(QStringLiteral("B"))->hasPendingCommand());
        if (givenUp) {
            OperationThread::releaseInstance(); // cannot go while in its command
            QCOMPARE(ServiceSlot<OperationThread>::get(), thread);
            gate.release();
            QVERIFY(OperationThread::stopAndWait());
        }
        QCOMPARE(thread->queuedCount(), 0);
        QCOMPARE(log.entries(), givenUp ? (QStringList{"Long:1", "Long:end"}) : QStringList());
        // Comes last because thread is still used above. cleanup() then calls stopAndWait() with
        // no instance left and expects true.
        OperationThread::releaseInstance();
        QCOMPARE(ServiceSlot<OperationThread>::get(), nullptr);
    }

    void idleWorkerPicksUpHandOverPromptly()
    {
        OperationThread *thread = ServiceSlot<OperationThread>::make();
        thread->start();
        handOver(QStringLiteral("A:h:4"));
        // Waiting for this entry lets the worker run out of work, so the next hand-over has to
        // wake it again.
        QTRY_COMPARE(log.entries(), QStringList{"A:4"});
        handOver(QStringLiteral("A:l:0"));
        QTRY_COMPARE(log.entries(), (QStringList{"A:4", "A:0"}));
    }
};

QTEST_GUILESS_MAIN(tst_OperationThread)
#include "tst_operationthread.moc"
