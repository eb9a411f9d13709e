#pragma once
// One key frame of a 2D take: its layers (owned by the set), collision boxes in three ranges,
// points, values, flags, and the take time at which it ends.
#include "engine/anim/CollisionBox.h"

#include <cstdint>

namespace Tarn {

class IAnimationLayer;

struct AnimationPoint {
    std::int16_t x = 0;
    std::int16_t y = 0;
};

struct AnimationKeyFrame {
    // Box ranges in `boxes`: body boxes up to boxEnd[Body], world boxes up to boxEnd[World],
    // probe boxes up to boxEnd[Probe] (which is the array's length).
    enum BoxRange { Body = 0, World = 1, Probe = 2 };

    IAnimationLayer** layers = nullptr;
    CollisionBox* boxes = nullptr;
    AnimationPoint* points = nullptr;
    // Take time in hundredths of a frame at which the key frame ends (exclusive).
    std::int32_t end = 0;
    std::uint32_t flags[2] = {};
    std::int16_t values[24] = {};
    std::int8_t boxEnd[3] = {};
    std::int8_t layerCount = 0;
    std::int8_t pointCount = 0;
};

} // namespace Tarn
