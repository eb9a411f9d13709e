#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/net/INetClock.h"

namespace kst_test {

// A transport clock that moves only when the test says so. Threads that sleep on it wait
// until the time reaches their deadline; the test can wait until a given number of sleeps
// have begun, which tells it that a thread has finished the work before that sleep.
class ManualNetClock final : public VL4::INetClock {
public:
    explicit ManualNetClock(uint32_t start = 1000) : now_(start) {}

    uint32_t Milliseconds() override;
    bool SleepFor(uint32_t ms, std::stop_token stop) override;

    void Advance(uint32_t ms);
    // Real-time bounded wait until at least `count` sleeps have begun and are still waiting.
    bool WaitForSleeps(uint64_t count, std::chrono::milliseconds timeout);
    uint64_t SleepsBegun();

private:
    std::mutex lock_;
    std::condition_variable_any changed_;
    uint32_t now_;
    uint64_t sleeps_ = 0;
    int sleeping_ = 0;
};

} // namespace kst_test
