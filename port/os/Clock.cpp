/*
 * Reads the system's monotonic clock in nanoseconds and derives a millisecond count from it.
 */
#include "port/os/Clock.h"

#include <ctime>

namespace port::os {

std::int64_t MonotonicNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::uint32_t MonotonicMilliseconds() {
    // The cast keeps the low 32 bits, so the count restarts after about 49.7 days.
    return static_cast<std::uint32_t>(MonotonicNanoseconds() / 1000000);
}

} // namespace port::os
