#pragma once

// One fade of a volume along a curve: the volume at any moment between its start and end.

#include "platform/sound/SoundClock.h"

#include <cstdint>

namespace VL4 {

class VolumeFade {
public:
    VolumeFade(float startVolume, float targetVolume, std::uint32_t milliseconds, float curve,
               SoundTime now);

    // The volume at `now`; `finished` once the end time is reached, with the target volume.
    // Exponent 1 is linear, above 1 the change starts slowly, below 1 quickly. Not clamped.
    float At(SoundTime now, bool* finished) const;

private:
    float target_;
    std::uint32_t duration_;
    float curve_;
    float start_;
    SoundTime startTime_;
    SoundTime endTime_;
};

} // namespace VL4
