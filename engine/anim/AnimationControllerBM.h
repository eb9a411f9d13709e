#pragma once
// Plays one particle effect of an effect set: every motion makes a fresh instance from the
// entry's binary, each update moves the instance's target time by the speed, and the base's
// end-of-motion hook is called at every update once the effect has finished. The effect worker
// steps the instance; this controller only places, colours, times and draws it. Its `time` is
// the effect's target time in effect frames.
#include "engine/anim/AnimationControllerTimed.h"

#include <memory>

namespace Tarn {

class AnimationSetBM;
class IBMEffect;

class AnimationControllerBM : public AnimationControllerTimed {
public:
    // Made from a script: no owner, no set until Init.
    explicit AnimationControllerBM(HSQUIRRELVM vm);
    AnimationControllerBM(HSQUIRRELVM vm, void* ownerObject, std::shared_ptr<AnimationSetBM> played);
    AnimationControllerBM(ISystem* owningSystem, void* ownerObject,
                          std::shared_ptr<AnimationSetBM> played);
    ~AnimationControllerBM() override;

    void Init(std::shared_ptr<AnimationSetBM> played);

    // A fresh instance of the entry's binary from `start` (effect frames). False, with the
    // playing effect kept, when the set has no such id or its binary has not arrived.
    bool SetMotion(std::int32_t id, std::int32_t start) override;
    bool SetTake(std::int32_t) override { return true; }
    void SetWorldTransform(const float* matrix) override;
    void Update() override;
    void UpdateLayers() override;
    // Both draw like Render: the effect stands where SetWorldTransform put it.
    void DrawAt(float x, float y) override;
    void DrawWithMatrix(const float* matrix) override;
    void Render() override;

    std::shared_ptr<AnimationSetBM> set;
    std::shared_ptr<IBMEffect> effect;
};

} // namespace Tarn
