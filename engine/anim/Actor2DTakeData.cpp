/*
 * Returns a take's key frames, and the arrays each of them owns, to their typed pools.
 */
#include "engine/anim/Actor2DTakeData.h"

#include "engine/anim/AnimationPool.h"

namespace Tarn {

void Actor2DTakeData::FreeArrays() {
    if (!keyFrames) return;
    const int count = keyFrameCount > 0 ? keyFrameCount : 0;
    for (int i = 0; i < count; ++i) {
        AnimationKeyFrame& frame = keyFrames[i];
        // The last entry of boxEnd serves as the total number of boxes; negative counts are passed
        // as 0.
        AnimationPool<CollisionBox>::DestroyArray(frame.boxes,
                                                  std::size_t(frame.boxEnd[2] > 0 ? frame.boxEnd[2] : 0));
        AnimationPool<AnimationPoint>::DestroyArray(
            frame.points, std::size_t(frame.pointCount > 0 ? frame.pointCount : 0));
        AnimationPool<IAnimationLayer*>::DestroyArray(
            frame.layers, std::size_t(frame.layerCount > 0 ? frame.layerCount : 0));
        frame.boxes = nullptr;
        frame.points = nullptr;
        frame.layers = nullptr;
    }
    // The frames go last, since their pointers and counts are needed to free the inner arrays.
    AnimationPool<AnimationKeyFrame>::DestroyArray(keyFrames, std::size_t(count));
    keyFrames = nullptr;
    keyFrameCount = 0;
}

} // namespace Tarn
