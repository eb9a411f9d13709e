#pragma once

// Fades and timers of the sound layer read a monotonic clock in microseconds; tests hand the
// device a clock of their own.

#include <chrono>
#include <functional>

namespace VL4 {

using SoundTime = std::chrono::microseconds;
using SoundClock = std::function<SoundTime()>;

inline SoundTime MonotonicSoundTime() {
    return std::chrono::duration_cast<SoundTime>(
        std::chrono::steady_clock::now().time_since_epoch());
}

} // namespace VL4
