#pragma once
// What one load or build adds to a 2D animation set, gathered apart from the set so that a
// damaged file or a failed build leaves the set exactly as it was, and so that a background load
// never touches a set scripts may be playing. AnimationSet2D::Commit moves it in whole; whatever
// is not committed is given back when the staging part goes.
#include "engine/anim/Actor2DTakeData.h"
#include "engine/anim/AnimationStore.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace Tarn {

class IAnimationLayer;

// The layers of a staging part in order, added one at a time without moving those already in
// (a load adds thousands).
class StagedLayers {
public:
    void push_back(IAnimationLayer* layer) {
        if (next_ == end_) Grow();
        *next_++ = layer;
        ++size_;
    }
    std::size_t size() const { return size_; }
    // Appends them all to out, in order.
    void AppendTo(std::vector<IAnimationLayer*>& out) const {
        std::size_t left = size_;
        for (const Block& block : blocks_) {
            const std::size_t n = std::min(left, block.size);
            out.insert(out.end(), block.layers.get(), block.layers.get() + n);
            left -= n;
        }
    }
    void clear() {
        blocks_.clear();
        next_ = end_ = nullptr;
        size_ = 0;
    }

private:
    struct Block {
        std::unique_ptr<IAnimationLayer*[]> layers;
        std::size_t size;
    };
    void Grow() {
        const std::size_t size =
            blocks_.empty() ? 64 : std::min<std::size_t>(blocks_.back().size * 2, 8192);
        blocks_.reserve(blocks_.size() + 1);
        blocks_.push_back({std::make_unique_for_overwrite<IAnimationLayer*[]>(size), size});
        next_ = blocks_.back().layers.get();
        end_ = next_ + size;
    }

    std::vector<Block> blocks_;
    IAnimationLayer** next_ = nullptr;
    IAnimationLayer** end_ = nullptr;
    std::size_t size_ = 0;
};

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
    // Takes in the order read, made in the store.
    std::vector<Actor2DTakeData*> takes;
    StagedLayers layers;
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
