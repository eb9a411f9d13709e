#pragma once
// A 2D controller that shows a ribbon along its actor's recent positions instead of the key
// frame's layers: it plays takes as the 2D controller does, textures the ribbon with the current
// key frame's first sprite, adds a point whenever the world transform moves, and has no
// collision objects.
#include "engine/anim/AnimationController2D.h"
#include "platform/gfx/Trail.h"

namespace Tarn {

class SpriteLayerData;

class AnimationControllerTrail : public AnimationController2D {
public:
    explicit AnimationControllerTrail(HSQUIRRELVM vm);
    AnimationControllerTrail(HSQUIRRELVM vm, void* ownerObject,
                             std::shared_ptr<AnimationSet2D> played);
    AnimationControllerTrail(ISystem* owningSystem, void* ownerObject,
                             std::shared_ptr<AnimationSet2D> played);
    ~AnimationControllerTrail() override;

    // The key frame is set in any case; false when its first layer is not a sprite, which stops
    // the drawing until a key frame has one.
    bool SetKeyFrame(std::int32_t index) override;
    void BuildCollision() override {}
    void ClearCollision() override {}
    void UpdateCollision() override {}
    void SetWorldTransform(const float* matrix) override;
    void Render() override;

    const VL4::Trail& GetTrail() const { return trail; }

    VL4::Trail trail;
    SpriteLayerData* layer = nullptr;
    // Scripts write both; a value outside 0 to VL4::Trail::kMaxLength is used as the nearest
    // end of that range.
    std::int32_t length = 0;
    std::int32_t width = 0;

private:
    void Dress();
};

} // namespace Tarn
