#pragma once
// Stand-in for macOS's CLOCK_UPTIME_RAW: CLOCK_MONOTONIC, which on Linux also stops while the
// machine sleeps. Nothing else of the macOS clock interface is emulated.

#include <time.h>

#include <cstdint>

namespace norrow::platform {

inline constexpr clockid_t kClockUptimeRaw = CLOCK_MONOTONIC;

// Nanoseconds on the uptime clock.
inline uint64_t uptime_raw_nanoseconds() {
    timespec ts{};
    clock_gettime(kClockUptimeRaw, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace norrow::platform
