#pragma once

#include <QtGlobal>

// The process's peak resident memory (VmHWM), for tests that bound what hostile input may make
// the program hold. Linux only: /proc/self.
namespace PeakMemory {
// The peak so far, in kB; -1 when it cannot be read.
qint64 peakKilobytes();
// Lowers the peak to what is resident now, so that a later peak measures what came after.
bool reset();
// What a sanitizer build keeps resident of memory already freed (its quarantine), in kB: add
// it to a bound on the growth of the peak. 0 in other builds.
qint64 sanitizerAllowanceKilobytes();
}
