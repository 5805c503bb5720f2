// How long the library waits for a device, in one place.
#include "serviceclient.h"

#include <cstdlib>

namespace md {

int waitMs(Wait wait)
{
    static const int overridden = [] {
        const char *value = std::getenv("QUILLON_TEST_DEVICE_TIMEOUT_MS");
        return value ? std::atoi(value) : 0;
    }();
    if (overridden > 0)
        return overridden;
    switch (wait) {
    case Wait::Usbmux:
        return 10 * 1000;
    case Wait::Reply:
        return 30 * 1000;
    case Wait::Uninstall:
        return 120 * 1000;
    }
    return 30 * 1000;
}

} // namespace md
