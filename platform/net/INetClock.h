#pragma once

#include <cstdint>
#include <stop_token>

namespace VL4 {

// The transport's time: a monotonic millisecond count, and the waits of its keep-alive,
// connect and pace threads. Tests replace it to step those threads without real waiting.
class INetClock {
public:
    virtual ~INetClock() = default;
    // Milliseconds since a fixed start; wraps at 2^32.
    virtual uint32_t Milliseconds() = 0;
    // Waits `ms` milliseconds of this clock; returns at once, false, when `stop` is requested.
    virtual bool SleepFor(uint32_t ms, std::stop_token stop) = 0;
};

} // namespace VL4
