#pragma once
// The alpha byte of a layout's colour from its float alpha.
#include <cstdint>

namespace Mise {

// alpha x 255 truncated and held to 0..255; NaN fails both comparisons and counts as 0, like a
// value below the range.
inline std::uint32_t AlphaByte(float alpha) {
    const float scaled = alpha * 255.0f;
    if (!(scaled > 0.0f)) return 0;
    if (scaled >= 255.0f) return 255;
    return std::uint32_t(scaled);
}

} // namespace Mise
