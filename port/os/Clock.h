#pragma once

#include <cstdint>

namespace port::os {

// Monotonic time since an unspecified start; never goes back when the wall clock is set.
std::int64_t MonotonicNanoseconds();

// The same clock in whole milliseconds, wrapping at 2^32 as a tick counter does.
std::uint32_t MonotonicMilliseconds();

} // namespace port::os
