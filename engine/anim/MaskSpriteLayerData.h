#pragma once
// A sprite layer whose picture is first composed in one of the System's work targets: the mask
// pass clears the target, lets the mask source bind its texture and draws the layer's own image
// into it through the mask programs; the layer's sprite then shows the work target.
#include "engine/anim/SpriteLayerData.h"
#include "platform/gfx/D3D9RenderTarget.h"

#include <functional>
#include <memory>
#include <vector>

namespace Tarn {

using MaskBinder = std::function<void()>;

class MaskSpriteLayerData : public SpriteLayerData {
public:
    static MaskSpriteLayerData* Create(AnimationStore& store);

    int GetType() const override { return MaskSprite; }
    void Draw(VL4::IGraphicsContext& context, const float* matrix) override;
    // Draw in two steps, for drawing one prepared picture several times: the mask pass, then
    // the sprite showing the work target.
    void PrepareMask(VL4::IGraphicsContext& context);
    void DrawPrepared(VL4::IGraphicsContext& context, const float* matrix);

    // The work target's size in pixels (256 or 512).
    static constexpr float kMaskCoordinateScale = 256.0f;

    std::shared_ptr<VL4::D3D9RenderTarget> workTarget;
    // The work target's picture, which the layer's own sprite borrows.
    LayerTexture shown;
    VL4::Sprite maskSprite;
    // The binder is looked up at each draw by its index in the set's table, which a later load
    // into the same set may replace or shorten: an index past the table binds nothing.
    const std::vector<MaskBinder>* maskBinders = nullptr;
    int maskIndex = -1;

private:
    void MaskPass(VL4::IGraphicsContext& context);
};

} // namespace Tarn
