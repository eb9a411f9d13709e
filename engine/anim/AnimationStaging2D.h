#pragma once
// What one load or build adds to a 2D animation set, gathered apart from the set so that a
// damaged file or a failed build leaves the set exactly as it was, and so that a background load
// never touches a set scripts may be playing. AnimationSet2D::Commit moves it in whole; whatever
// is not committed is given back when the staging part goes.
#include "engine/anim/Actor2DTakeData.h"
#include "engine/anim/AnimationStore.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace Tarn {

class IAnimationLayer;

struct AnimationStaging2D {
    struct Motion {
        std::int32_t id;
        Actor2DTakeData* take;
    };

    AnimationStaging2D() = default;
    ~AnimationStaging2D();
    AnimationStaging2D(const AnimationStaging2D&) = delete;
    AnimationStaging2D& operator=(const AnimationStaging2D&) = delete;

    // Takes in the order read; their effectLayers positions count from the first of `layers`.
    std::vector<std::unique_ptr<Actor2DTakeData>> takes;
    std::vector<IAnimationLayer*> layers;
    // What the sprite layers borrow, and the takes' arrays; given back after the layers.
    std::unique_ptr<AnimationStore> store;
    // Motion ids in the order they were read (a later one replaces an earlier one).
    std::vector<Motion> motions;
    // (new id, existing id) pairs, resolved after the motions, in order.
    std::vector<std::pair<std::int32_t, std::int32_t>> aliases;
    // A file load replaces the set's mask-source table; a build leaves it.
    bool replacesMasks = false;
    std::vector<std::int32_t> maskIds;
};

} // namespace Tarn
