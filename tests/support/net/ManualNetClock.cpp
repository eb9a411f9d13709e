/*
 * One mutex and one condition variable serve both sides: sleepers wait for Advance to move the
 * time, and WaitForSleeps waits for sleepers to announce themselves.
 */
#include "tests/support/net/ManualNetClock.h"

namespace kst_test {

uint32_t ManualNetClock::Milliseconds() {
    std::lock_guard guard(lock_);
    return now_;
}

bool ManualNetClock::SleepFor(uint32_t ms, std::stop_token stop) {
    std::unique_lock guard(lock_);
    const uint32_t deadline = now_ + ms;
    ++sleeps_;
    ++sleeping_;
    changed_.notify_all();
    // The signed difference survives wraparound: from 0xFFFFFFF0, 32 ms gives deadline 0x10, and
    // the difference starts at -32.
    changed_.wait(guard, stop, [&] { return int32_t(now_ - deadline) >= 0; });
    --sleeping_;
    changed_.notify_all();
    // A requested stop gives false even if the deadline was reached.
    return !stop.stop_requested();
}

void ManualNetClock::Advance(uint32_t ms) {
    std::lock_guard guard(lock_);
    now_ += ms;
    changed_.notify_all();
}

bool ManualNetClock::WaitForSleeps(uint64_t count, std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, timeout, [&] { return sleeps_ >= count && sleeping_ > 0; });
}

uint64_t ManualNetClock::SleepsBegun() {
    std::lock_guard guard(lock_);
    return sleeps_;
}

} // namespace kst_test
