/*
 * Logs named start steps with the milliseconds since a file-level clock started; that clock is
 * constructed before main, so callers need no setup.
 */
#include "startuptrace.h"

#include "corelogging.h"

#include <QElapsedTimer>

namespace {
// Started during static initialisation, before main runs.
struct ProcessClock
{
    ProcessClock() { timer.start(); }
    QElapsedTimer timer;
};
ProcessClock g_clock;
}

qint64 StartupTrace::elapsed()
{
    return g_clock.timer.elapsed();
}

void StartupTrace::mark(const char *step)
{
    qCInfo(lcStartup, "%lld ms %s", static_cast<long long>(StartupTrace::elapsed()), step);
}
