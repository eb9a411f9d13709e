/*
 * Supplies steady milliseconds and a sleep that a stop request cuts short.
 */
#include "platform/net/NetClock.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace VL4 {

namespace {
const std::chrono::steady_clock::time_point g_start = std::chrono::steady_clock::now();
}

uint32_t NetClock::Milliseconds() {
    const auto since = std::chrono::steady_clock::now() - g_start;
    // Keeps the low 32 bits, so the count wraps to 0 after about 49.7 days.
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

bool NetClock::SleepFor(uint32_t ms, std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate never holds, so a spurious wakeup does not end the sleep early.
    cv.wait_for(lock, stop, std::chrono::milliseconds(ms), [] { return false; });
    return !stop.stop_requested();
}

std::shared_ptr<INetClock> NetClock::Shared() {
    static const std::shared_ptr<INetClock> clock = std::make_shared<NetClock>();
    return clock;
}

} // namespace VL4
