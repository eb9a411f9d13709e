#pragma once
// A container of 2D animation data: motions (chains of takes) by id, the takes and layer objects
// it owns, and the mask-source table with the binders that bind each source for drawing. Loads
// and builds only add to it; everything goes when the set goes.
#include "engine/anim/Actor2DTakeData.h"
#include "engine/anim/AnimationStaging2D.h"
#include "engine/anim/MaskSpriteLayerData.h"
#include "engine/system/Object.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Tarn {

class IAnimationLayer;
struct Animation2DProperty;

class AnimationSet2D : public Object, public std::enable_shared_from_this<AnimationSet2D> {
public:
    using Motion = AnimationStaging2D::Motion;

    // Made from a script: the System is the VM's.
    explicit AnimationSet2D(HSQUIRRELVM vm);
    // Made by native code for a System (which may be null: nothing is then drawn or loaded
    // from the devices).
    explicit AnimationSet2D(ISystem* system = nullptr);
    ~AnimationSet2D() override;
    AnimationSet2D(const AnimationSet2D&) = delete;
    AnimationSet2D& operator=(const AnimationSet2D&) = delete;

    // Reads an animation data file (palette may be null) and adds what it holds. False, with
    // the set unchanged, when the file cannot be opened, is of a version below 10, or is
    // damaged.
    bool LoadFromFile(const char* path, const char* palette);
    // The read alone, into a staging part, touching nothing of the set (any thread).
    bool ReadFile(const char* path, const char* palette, AnimationStaging2D& part) const;
    // Moves a staging part into the set (game thread). Nothing changes when it throws.
    void Commit(AnimationStaging2D& part);

    // Adds one motion of key frames that each show one sprite: cells of a texture, or the
    // images of a folder. False, with the set unchanged, when the property cannot be built.
    bool Create(const Animation2DProperty& property);

    // The first take of a motion, or null.
    Actor2DTakeData* FindMotion(std::int32_t id) const;

    // Sorted by ascending id.
    std::vector<Motion> motions;
    // Every take of the set, in the order read; each is made in the store of its load or build,
    // which owns it.
    std::vector<Actor2DTakeData*> takes;
    std::vector<std::int32_t> maskIds;
    std::vector<MaskBinder> maskBinders;
    // Owns every layer of the set; takes refer to their effect layers by position here.
    std::vector<IAnimationLayer*> layers;
    // The store of each load or build: its takes and layers, what its layers borrow and the
    // takes' arrays.
    std::vector<std::unique_ptr<AnimationStore>> stores;

private:
    // Binders for a mask-source table, against the motions as they stand; binders is as long as
    // ids.
    void FillMaskBinders(const std::vector<std::int32_t>& ids,
                         std::vector<MaskBinder>& binders) const;
    // Inserts or replaces; the vector must have room.
    void SetMotion(std::int32_t id, Actor2DTakeData* take);
};

} // namespace Tarn
