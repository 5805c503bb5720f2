// Idle cost of the device operation queue: wake-ups per second of the idle worker and the delay
// from addOperation to the start of the command, next to a 100 ms polling loop and to Qt's
// global thread pool doing the same hand-over.
#include "operationthread.h"
#include "serviceslot.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

// Sums both context-switch counters that the kernel keeps for one thread of this process. The
// total runs since the thread began, so callers take two readings and use the difference; -1 means
// the status file could not be opened.
long long switchesOf(long tid)
{
    QFile status(QStringLiteral("/proc/self/task/%1/status").arg(tid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    long long total = 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // Both prefixes are needed, as startsWith does not find the shorter name inside the longer
        // one. The number is what follows the colon, with its whitespace trimmed.
        if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
            total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return total;
}

// The fields are atomic because execute writes them on the thread that runs the command while main
// reads them.
struct ProbeOperation : Operation
{
    QElapsedTimer clock;
    std::atomic<long> tid{0};
    std::atomic<qint64> startedNs{0};
    QSemaphore ran;

protected:
    void execute(OperationKind) override
    {
        // The time is taken first, so the system call below is not counted in the delay.
        startedNs = clock.nsecsElapsed();
        tid = long(syscall(SYS_gettid));
        // Released last, so startedNs and tid are already set when acquire returns in main.
        ran.release();
    }
};

// Needs at least one value. For an even count it takes the upper of the two middle values: with 30
// runs, index 15, the 16th smallest.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int idleSeconds = argc > 1 ? atoi(argv[1]) : 5;
    const int runs = argc > 2 ? atoi(argv[2]) : 30;

    OperationThread *thread = ServiceSlot<OperationThread>::make();
    thread->start();
    ProbeOperation probe;
    // Started once and never restarted, so t0 and startedNs are offsets from the same origin.
    probe.clock.start();

    // Latency: idle worker, one hand-over, time until the command starts.
    std::vector<double> ours;
    for (int i = 0; i < runs; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150)); // past the pause: idle again
        probe.addCommand(KindDeviceInfo, Operation::PriorityHigh);
        // Read after addCommand, so only the hand-over itself is timed.
        const qint64 t0 = probe.clock.nsecsElapsed();
        thread->addOperation(&probe);
        probe.ran.acquire();
        ours.push_back((probe.startedNs - t0) / 1e6);
    }
    std::vector<double> pool;
    for (int i = 0; i < runs; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        QSemaphore done;
        std::atomic<qint64> started{0};
        const qint64 t0 = probe.clock.nsecsElapsed();
        QThreadPool::globalInstance()->start([&] {
            started = probe.clock.nsecsElapsed();
            done.release();
        });
        done.acquire();
        pool.push_back((started - t0) / 1e6);
    }

    // Wake-ups: context switches of the idle worker thread over the idle period.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long workerTid = probe.tid;
    const long long before = switchesOf(workerTid);
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    // For example, 10 more switches over 5 seconds give 2.0 per second.
    const double oursPerSecond = double(switchesOf(workerTid) - before) / idleSeconds;

    std::atomic<bool> stop{false};
    std::atomic<long> pollTid{0};
    std::thread poller([&] {
        pollTid = long(syscall(SYS_gettid));
        while (!stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    // Until the poller has stored its id, pollTid is 0 and names no thread to read.
    while (!pollTid)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const long long pollBefore = switchesOf(pollTid);
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double pollPerSecond = double(switchesOf(pollTid) - pollBefore) / idleSeconds;
    // Set only after the second reading, so the poller's exit is not counted. The join may wait
    // for the rest of a 100 ms sleep.
    stop = true;
    poller.join();

    OperationThread::stopAndWait();
    OperationThread::releaseInstance();
    std::printf("idle wake-ups/s      operation thread %.1f   100 ms polling loop %.1f\n", oursPerSecond,
                pollPerSecond);
    std::printf(
        "hand-over to start   operation thread %.3f ms   QThreadPool::globalInstance %.3f ms  (medians of %d)\n",
        median(ours), median(pool), runs);
    return 0;
}
