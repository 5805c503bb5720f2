#include "peakmemory.h"

#include <QFile>

namespace PeakMemory {

qint64 peakKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

bool reset()
{
    // "5" resets the high-water mark to the current resident size (Linux 4.0 and later).
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

qint64 sanitizerAllowanceKilobytes()
{
#if defined(__SANITIZE_ADDRESS__)
    return 320 * 1024; // the quarantine's 256 MB and its bookkeeping
#else
    return 0;
#endif
}

} // namespace PeakMemory
