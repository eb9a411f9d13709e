#pragma once
// Key-frame layers that show one drawable: a sprite (whose texture and programs are borrowed
// from its set), a ring or the side of a cylinder.
#include "engine/anim/DrawableLayerData.h"
#include "engine/anim/LayerSprite.h"
#include "platform/gfx/Cylinder.h"
#include "platform/gfx/Ring.h"

namespace Tarn {

class SpriteLayerData
    : public DrawableLayerData<SpriteLayerData, LayerSprite, IAnimationLayer::Sprite> {
public:
    // Written out so that making one does not zero it first: every member has its own
    // initialiser, and a load makes thousands.
    SpriteLayerData() {}

    // Its destructor has nothing to do (texture and programs are borrowed, the source is the
    // store's), so the store forgets it instead of destroying it.
    static SpriteLayerData* Create(AnimationStore& store) {
        return store.MakeForgotten<SpriteLayerData>();
    }
    // A layer of `store` that draws as `like` does (`like` must borrow only what `store` holds
    // or outlives), without a source record.
    static SpriteLayerData* CreateLike(AnimationStore& store, const SpriteLayerData& like) {
        SpriteLayerData* layer = Create(store);
        layer->drawable.ShowLike(like.drawable);
        layer->blend = like.blend;
        return layer;
    }
};

class RingLayerData : public DrawableLayerData<RingLayerData, VL4::Ring, IAnimationLayer::Ring> {};

class CylinderLayerData
    : public DrawableLayerData<CylinderLayerData, VL4::Cylinder, IAnimationLayer::Cylinder> {};

} // namespace Tarn
