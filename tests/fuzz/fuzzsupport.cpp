/*
 * Sends what a fuzz run writes to a new temporary folder by pointing HOME and the XDG variables
 * there before any QCoreApplication is made here. The folder's path is kept in one global, which
 * scratchFolder() hands out. A failed check ends in abort(), which a fuzzer records as a crash.
 */
#include "fuzztarget.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
std::string g_scratch;
}

namespace fuzz {

void setUpProcess(int *argc, char ***argv)
{
    // QCoreApplication refers to argc and argv for its whole life, so these stand-bys are static.
    static int fallbackArgc = 1;
    static char name[] = "fuzz";
    static char *fallbackArgv[] = {name, nullptr};
    char pattern[] = "/tmp/quillon-fuzz.XXXXXX";
    if (const char *dir = mkdtemp(pattern))
        g_scratch = dir;
    for (const char *sub : {"home", "data", "config", "cache", "runtime"})
        QDir().mkpath(QString::fromStdString(g_scratch + "/" + sub));
    setenv("HOME", (g_scratch + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (g_scratch + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (g_scratch + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (g_scratch + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (g_scratch + "/runtime").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!QCoreApplication::instance()) {
        int *useArgc = argc ? argc : &fallbackArgc;
        char **useArgv = argv && *argv ? *argv : fallbackArgv;
        new QCoreApplication(*useArgc, useArgv);
    }
}

const char *scratchFolder()
{
    return g_scratch.c_str();
}

void fail(const char *what)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

} // namespace fuzz
