#pragma once

// One fade of a volume along a curve: the volume at any moment between its start and end.

#include "platform/sound/ISound.h"
#include "platform/sound/SoundClock.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace VL4 {

class VolumeFade {
public:
    VolumeFade(float startVolume, float targetVolume, std::uint32_t milliseconds, float curve,
               SoundTime now);

    // The volume at `now`; `finished` once the end time is reached, with the target volume.
    // Exponent 1 is linear, above 1 the change starts slowly, below 1 quickly. Not clamped.
    float At(SoundTime now, bool* finished) const;

    // Steps the fade on the device's update signal: at every firing `step` gets the volume for
    // that moment and whether the fade has ended, and after the last step the slot leaves the
    // signal. The slot holds the device weakly, so a running fade never keeps it alive.
    boost::signals2::connection Run(const std::shared_ptr<ISound>& device,
                                    std::function<void(float volume, bool finished)> step) const;

private:
    float target_;
    std::uint32_t duration_;
    float curve_;
    float start_;
    SoundTime startTime_;
    SoundTime endTime_;
};

} // namespace VL4
