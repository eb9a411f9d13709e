#pragma once
// Key-frame layers that show one drawable: a sprite, a ring or the side of a cylinder.
#include "engine/anim/DrawableLayerData.h"
#include "platform/gfx/Cylinder.h"
#include "platform/gfx/Ring.h"
#include "platform/gfx/Sprite.h"

namespace Tarn {

class SpriteLayerData
    : public DrawableLayerData<SpriteLayerData, VL4::Sprite, IAnimationLayer::Sprite> {};

class RingLayerData : public DrawableLayerData<RingLayerData, VL4::Ring, IAnimationLayer::Ring> {};

class CylinderLayerData
    : public DrawableLayerData<CylinderLayerData, VL4::Cylinder, IAnimationLayer::Cylinder> {};

} // namespace Tarn
