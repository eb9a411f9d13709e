/*
 * Limits volumes to 0..1 and converts them to attenuation.
 */
#include "platform/sound/IVolume.h"

#include <cmath>

namespace VL4 {

float ClampVolume(float volume) {
    if (std::isnan(volume)) return 1.0f;
    if (!(volume > 0.0f)) return 0.0f;
    return volume < 1.0f ? volume : 1.0f;
}

std::int32_t VolumeToAttenuation(float volume) {
    if (!(volume > 0.002f)) return -10000;
    if (volume >= 1.0f) return 0;
    // 0.5 gives -0.30103 × 3322, about -1000; just above 0.002 gives about -8966.
    const float mB = std::log10(volume) * 3322.0f;
    if (mB <= -10000.0f) return -10000;
    return static_cast<std::int32_t>(mB);
}

} // namespace VL4
