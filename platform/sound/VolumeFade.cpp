/*
 * Computes a volume between two values along a power curve and steps it on the device's update
 * signal. Run copies the fade into its slot, so the VolumeFade itself may be gone while the slot
 * still calls At.
 */
#include "platform/sound/VolumeFade.h"

#include <chrono>
#include <cmath>

namespace VL4 {

VolumeFade::VolumeFade(float startVolume, float targetVolume, std::uint32_t milliseconds,
                       float curve, SoundTime now)
    : target_(targetVolume), duration_(milliseconds), curve_(curve), start_(startVolume),
      startTime_(now), endTime_(now + std::chrono::milliseconds(milliseconds)) {}

float VolumeFade::At(SoundTime now, bool* finished) const {
    // From the start time on, a duration of 0 ends here, before the division by it.
    if (now >= endTime_) {
        *finished = true;
        return target_;
    }
    *finished = false;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - startTime_);
    const float e = static_cast<float>(elapsed.count() > 0 ? elapsed.count() : 0);
    const float h = powf(e / static_cast<float>(duration_), curve_);
    // From 1 to 0 over 1000 ms with exponent 2, 500 ms gives h = 0.25 and a volume of 0.75.
    return (1.0f - h) * start_ + h * target_;
}

boost::signals2::connection
VolumeFade::Run(const std::shared_ptr<ISound>& device,
                std::function<void(float volume, bool finished)> step) const {
    std::weak_ptr<ISound> weakDevice = device;
    return device->GetUpdateSignal().connect_extended(
        [fade = *this, weakDevice,
         step = std::move(step)](const boost::signals2::connection& self) {
            auto sound = weakDevice.lock();
            if (!sound) return;
            bool finished = false;
            const float volume = fade.At(sound->Now(), &finished);
            step(volume, finished);
            // Disconnecting comes after the step, so the target volume is still delivered.
            if (finished) self.disconnect();
        });
}

} // namespace VL4
