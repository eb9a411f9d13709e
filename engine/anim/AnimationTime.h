#pragma once
// Conversions between a controller's float time in hundredths of a frame and the whole frames
// scripts read and write. Script values reach any size, so the conversions saturate instead of
// leaving the int range.
#include <cstdint>
#include <limits>

namespace Tarn {

// time x 0.01 truncated toward zero, held to the int range (NaN reads as 0).
inline std::int32_t FrameFromTime(float time) {
    const double frame = double(time) * 0.01;
    if (!(frame == frame)) return 0;
    if (frame >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (frame <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(frame);
}

inline float TimeFromFrame(std::int32_t frame) {
    return float(double(frame) * 100.0);
}

// What one update adds to the time at a speed.
inline float TimeStep(std::int32_t speed) {
    return float(speed) * 0.01f;
}

} // namespace Tarn
