#pragma once
// Bloom over a render target's picture: the bright parts are drawn into up to three
// down-sampled levels, blurred across and down with Gaussian weights, and added to the picture
// where the filter's slot executes.
#include "platform/gfx/D3D9RenderTarget.h"

#include "engine/render/RenderTarget.h"
#include "engine/render/ScriptShared.h"
#include "engine/render/SlotDrawer.h"
#include "sqrat/Object.h"

#include <array>
#include <memory>

namespace Tarn::Renderer {

class Filter : public ScriptShared<Filter>, public SlotDrawer {
public:
    static constexpr int kMaxLevels = 3;

    explicit Filter(HSQUIRRELVM vm) : SlotDrawer(vm) {}
    explicit Filter(VL4::IGraphics* graphics) : SlotDrawer(graphics) {}
    // Registers the script class in the VM and answers the class object.
    static Sqrat::Object Bind(HSQUIRRELVM vm);
    ~Filter() override;

    // `width` is the first level's width (its height keeps the target's aspect); each further
    // level halves both. A null target, one never created, a size or level count that leaves
    // no level, or a first level larger than the device's largest texture is ignored: the
    // filter stays as it was.
    void InitBloom(RenderTarget* target, int width, int levels, float dispersion, float weight,
                   float alpha, float luminance);
    void Draw() override;

    // Weights of the taps at +-1, +-3, ..., +-15 texels for that dispersion; the sixteen taps
    // sum to one.
    static std::array<float, 8> GaussianWeights(float dispersion);

    bool IsPrepared() const { return prepared_; }
    int GetLevelCount() const { return levelCount_; }
    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }
    const std::shared_ptr<VL4::D3D9RenderTarget>& GetLevel(int level, bool second) const {
        return second ? levels_[level].second : levels_[level].first;
    }

private:
    struct Level {
        std::shared_ptr<VL4::D3D9RenderTarget> first, second;
    };

    std::shared_ptr<VL4::D3D9RenderTarget> source_;
    std::array<Level, kMaxLevels> levels_;
    // The pictures sampled while drawing, held only for the length of a draw.
    TargetTexture sourceTexture_;
    std::array<TargetTexture, kMaxLevels> firstTextures_, secondTextures_;
    bool prepared_ = false;
    int width_ = 0, height_ = 0, levelCount_ = 0;
    std::array<float, 8> weights_{};
    float weight_ = 0, alpha_ = 0, luminance_ = 0;
};

} // namespace Tarn::Renderer
