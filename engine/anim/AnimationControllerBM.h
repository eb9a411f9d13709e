#pragma once
// Plays one particle effect of an effect set: every motion makes a fresh instance from the
// entry's binary, each update moves the instance's target time by the speed, and the base's
// end-of-motion hook is called at every update once the effect has finished. The effect worker
// steps the instance; this controller only places, colours, times and draws it.
#include "engine/anim/AnimationControllerBase.h"

#include <array>
#include <memory>

namespace Tarn {

class AnimationSetBM;
class IBMEffect;

class AnimationControllerBM : public AnimationControllerBase {
public:
    // Made from a script: no owner, no set until Init.
    explicit AnimationControllerBM(HSQUIRRELVM vm);
    AnimationControllerBM(HSQUIRRELVM vm, void* ownerObject, std::shared_ptr<AnimationSetBM> played);
    AnimationControllerBM(ISystem* owningSystem, void* ownerObject,
                          std::shared_ptr<AnimationSetBM> played);
    ~AnimationControllerBM() override;

    void Init(std::shared_ptr<AnimationSetBM> played);

    void SetFilter(int value) override { filter = value; }
    int GetFilter() override { return filter; }
    void SetColor(float alpha, float red, float green, float blue) override;
    void SetRed(float value) override { color[0] = value; }
    void SetGreen(float value) override { color[1] = value; }
    void SetBlue(float value) override { color[2] = value; }
    void SetAlpha(float value) override { color[3] = value; }
    float GetRed() override { return color[0]; }
    float GetGreen() override { return color[1]; }
    float GetBlue() override { return color[2]; }
    float GetAlpha() override { return color[3]; }
    // A fresh instance of the entry's binary from `start` (effect frames). False, with the
    // playing effect kept, when the set has no such id or its binary has not arrived.
    bool SetMotion(std::int32_t id, std::int32_t start) override;
    bool SetTake(std::int32_t) override { return true; }
    bool SetKeyFrame(std::int32_t) override { return true; }
    void SetFrame(std::int32_t frame) override;
    std::int32_t GetFrame() override;
    void SetSpeed(std::int32_t value) override { speed = value; }
    std::int32_t GetSpeed() override { return speed; }
    void BuildCollision() override {}
    std::int32_t GetTakeValue(std::int32_t) override { return 0; }
    std::uint32_t GetFrameFlag(std::int32_t) override { return 0; }
    std::int32_t GetFrameValue(std::int32_t) override { return 0; }
    std::int32_t GetPointX(std::int32_t) override { return 0; }
    std::int32_t GetPointY(std::int32_t) override { return 0; }
    void GetPoint(std::int32_t, float& x, float& y) override { x = y = 0.0f; }
    void SetWorldTransform(const float* matrix) override;
    void Update() override;
    void UpdateLayers() override;
    // Both draw like Render: the effect stands where SetWorldTransform put it.
    void DrawAt(float x, float y) override;
    void DrawWithMatrix(const float* matrix) override;
    void Render() override;

    std::shared_ptr<AnimationSetBM> set;
    std::shared_ptr<IBMEffect> effect;
    std::int32_t speed = 100;
    // The effect's target time in effect frames.
    float time = 0.0f;
    // Red, green, blue, alpha.
    std::array<float, 4> color{1, 1, 1, 1};
    // Kept for scripts; drawing does not use it.
    std::int32_t filter = 2;
};

} // namespace Tarn
