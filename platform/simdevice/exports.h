#pragma once

#include <cstdint>

#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace simdev {

// Results of the library calls. None of them is in 1..9 (the program's own result
// codes), except kNoSpace, which the program shows as "not enough free space".
enum Result : int32_t {
    kOk = 0,
    kNoSpace = 9,
    kUndefined = int32_t(0xe8000001u),
    kReadError = int32_t(0xe8000004u),
    kWriteError = int32_t(0xe8000005u),
    kInvalidArgument = int32_t(0xe8000007u),
    kNotFound = int32_t(0xe8000008u),
    kNotConnected = int32_t(0xe800000bu),
    kTimedOut = int32_t(0xe800000cu),
    kUnsupported = int32_t(0xe800000fu),
    kBusy = int32_t(0xe8000011u),
    kInvalidResponse = int32_t(0xe8000013u),
    kInvalidHostId = int32_t(0xe800001cu),
    kSessionInactive = int32_t(0xe800001eu),
    kServiceNotStarted = int32_t(0xe8000022u),
    kUninstallFailed = int32_t(0xe8000062u),
};

constexpr const char *kLockdown = "lockdown";
constexpr const char *kAfc = "afc";

} // namespace simdev
