// Linked into every test program: run outside tests/isolate.sh, a test would read and write the
// user's own settings and lists and miss the build's paths. It stops before main and says how
// to run it instead.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {
bool isolated()
{
    static const char *const names[] = {"QUILLON_TEST_ROOT", "QUILLON_BUILD_DIR", "QUILLON_SOURCE_DIR",
                                        "QUILLON_PLATFORM_DIR"};
    for (const char *name : names) {
        const char *value = std::getenv(name);
        if (!value || !*value)
            return false;
    }
    return true;
}

[[maybe_unused]] const bool checked = [] {
    if (isolated())
        return true;
    std::fprintf(stderr,
                 "%s: a test program runs in fresh per-user folders with the build's paths: run it through CTest\n"
                 "  ctest --test-dir build -R '^%s$' --output-on-failure\n"
                 "or, to pass it arguments (one test function, -v2, ...), through tests/isolate.sh:\n"
                 "  tests/isolate.sh %s [arguments]\n",
                 program_invocation_short_name, program_invocation_short_name, program_invocation_name);
    std::_Exit(2);
}();
}
