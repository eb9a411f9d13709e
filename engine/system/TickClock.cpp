/*
 * Supplies the real-time clock for the tick thread, with a sleep that a stop request can cut
 * short.
 */
#include "engine/system/TickClock.h"

#include <condition_variable>
#include <mutex>

namespace Tarn {

namespace {

class SteadyTickClock final : public TickClock {
public:
    TimePoint Now() override { return std::chrono::steady_clock::now(); }
    void SleepUntil(TimePoint deadline, std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        // The predicate stays false, so a spurious wake-up goes back to waiting; only the deadline
        // or the stop token ends it.
        wake_.wait_until(lock, stop, deadline, [] { return false; });
    }

private:
    std::mutex mutex_;
    std::condition_variable_any wake_;
};

} // namespace

std::shared_ptr<TickClock> TickClock::Steady() {
    return std::make_shared<SteadyTickClock>();
}

} // namespace Tarn
