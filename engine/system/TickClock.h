// The clock the System's tick thread paces itself by. Tests inject their own to see each
// deadline without waiting for real time.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>

namespace Tarn {

class TickClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~TickClock() = default;
    virtual TimePoint Now() = 0;
    // Returns at the deadline (at once when it has passed) or as soon as stop is requested.
    virtual void SleepUntil(TimePoint deadline, std::stop_token stop) = 0;

    // The monotonic clock of the machine.
    static std::shared_ptr<TickClock> Steady();
};

} // namespace Tarn
