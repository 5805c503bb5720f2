#pragma once

// One fuzz target: libFuzzer's entry points. Built either with libFuzzer (the QUILLON_FUZZ
// build, clang) or with replaymain.cpp, which runs the target over files.
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fuzz {
// A QCoreApplication for the targets that need one, and fresh HOME and XDG folders in a
// temporary folder, so nothing a target writes reaches the user's files.
void setUpProcess(int *argc, char ***argv);
// The temporary folder of setUpProcess.
const char *scratchFolder();
// Stops the process with a message when a property the target checks does not hold.
[[noreturn]] void fail(const char *what);
} // namespace fuzz
