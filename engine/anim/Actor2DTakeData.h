#pragma once
// One take of a 2D motion: a run of key frames, linked to the takes before and after it in the
// same motion. Its arrays lie in the store of the load or build that made it (AnimationStore),
// which its set keeps as long as the take.
#include "engine/anim/AnimationKeyFrame.h"
#include "engine/anim/IAnimationTake.h"

#include <cstdint>

namespace Tarn {

class Actor2DTakeData : public IAnimationTake {
public:
    Actor2DTakeData() = default;
    Actor2DTakeData(const Actor2DTakeData&) = delete;
    Actor2DTakeData& operator=(const Actor2DTakeData&) = delete;

    int GetType() const override { return Actor2D; }

    Actor2DTakeData* next = nullptr;
    Actor2DTakeData* prev = nullptr;
    AnimationKeyFrame* keyFrames = nullptr;
    // Position of the take's first effect layer in the set's layer array.
    std::int32_t effectLayers = 0;
    // Sum of the key frames' durations, in hundredths of a frame.
    std::int32_t length = 0;
    std::int16_t values[2] = {};
    std::int8_t keyFrameCount = 0;
    std::int8_t effectLayerCount = 0;
    std::uint8_t loop = 0;
};

} // namespace Tarn
