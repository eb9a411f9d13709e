#pragma once
// The controllers whose playback is a float time moved by the speed each update (3D meshes and
// particle effects): time, speed, a colour and a filter kept for scripts, and no key-frame data,
// so every frame query answers 0 and key frames and collision have nothing to build.
#include "engine/anim/AnimationControllerBase.h"
#include "engine/anim/AnimationTime.h"

#include <array>

namespace Tarn {

class AnimationControllerTimed : public AnimationControllerBase {
public:
    void SetFilter(int value) override { filter = value; }
    int GetFilter() override { return filter; }
    void SetColor(float alpha, float red, float green, float blue) override {
        color = {red, green, blue, alpha};
    }
    void SetRed(float value) override { color[0] = value; }
    void SetGreen(float value) override { color[1] = value; }
    void SetBlue(float value) override { color[2] = value; }
    void SetAlpha(float value) override { color[3] = value; }
    float GetRed() override { return color[0]; }
    float GetGreen() override { return color[1]; }
    float GetBlue() override { return color[2]; }
    float GetAlpha() override { return color[3]; }
    bool SetKeyFrame(std::int32_t) override { return true; }
    void SetFrame(std::int32_t frame) override { time = TimeFromFrame(frame); }
    std::int32_t GetFrame() override { return FrameFromTime(time); }
    void SetSpeed(std::int32_t value) override { speed = value; }
    std::int32_t GetSpeed() override { return speed; }
    void BuildCollision() override {}
    std::int32_t GetTakeValue(std::int32_t) override { return 0; }
    std::uint32_t GetFrameFlag(std::int32_t) override { return 0; }
    std::int32_t GetFrameValue(std::int32_t) override { return 0; }
    std::int32_t GetPointX(std::int32_t) override { return 0; }
    std::int32_t GetPointY(std::int32_t) override { return 0; }
    void GetPoint(std::int32_t, float& x, float& y) override { x = y = 0.0f; }

    std::int32_t speed = 100;
    // Hundredths of a frame; `frame` reads time x 0.01.
    float time = 0.0f;
    // Red, green, blue, alpha.
    std::array<float, 4> color{1, 1, 1, 1};
    // Kept for scripts; drawing does not use it.
    std::int32_t filter = 2;

protected:
    using AnimationControllerBase::AnimationControllerBase;
};

} // namespace Tarn
