/*
 * Answers each pure virtual slot of the base with a constant, so code that holds a controller can
 * call it like any other kind, with no special case for an actor without a picture.
 */
#pragma once
// The controller of an actor that shows and collides with nothing: every playback call succeeds
// and changes nothing, every query answers 0, drawing draws nothing.
#include "engine/anim/AnimationControllerBase.h"

namespace Tarn {

class AnimationControllerNull : public AnimationControllerBase {
public:
    explicit AnimationControllerNull(HSQUIRRELVM vm, void* ownerObject = nullptr)
        : AnimationControllerBase(vm, ownerObject) {}
    explicit AnimationControllerNull(ISystem* owningSystem, void* ownerObject = nullptr)
        : AnimationControllerBase(owningSystem, ownerObject) {}

    // Success is reported without storing the arguments: motion, keyTake and keyFrame keep what
    // they had, so they do not show what was asked for.
    bool SetMotion(std::int32_t, std::int32_t) override { return true; }
    bool SetTake(std::int32_t) override { return true; }
    bool SetKeyFrame(std::int32_t) override { return true; }
    void BuildCollision() override {}
    std::int32_t GetTakeValue(std::int32_t) override { return 0; }
    std::uint32_t GetFrameFlag(std::int32_t) override { return 0; }
    std::int32_t GetFrameValue(std::int32_t) override { return 0; }
    std::int32_t GetPointX(std::int32_t) override { return 0; }
    std::int32_t GetPointY(std::int32_t) override { return 0; }
    // Both outputs are written, so a caller may pass uninitialised variables.
    void GetPoint(std::int32_t, float& x, float& y) override { x = y = 0.0f; }
    void SetWorldTransform(const float*) override {}
    // Calls no hook, so an owner waiting for the end of a take hears nothing from here.
    void Update() override {}
    void UpdateLayers() override {}
    void DrawAt(float, float) override {}
    void DrawWithMatrix(const float*) override {}
    void Render() override {}
};

} // namespace Tarn
