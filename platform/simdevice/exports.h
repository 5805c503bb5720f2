/*
 * Exports marked functions under unmangled C names and holds shared service names.
 */
#pragma once

#include "MobileDevice.h"

#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace simdev {

constexpr const char *kLockdown = "lockdown";
constexpr const char *kAfc = "afc";

} // namespace simdev
