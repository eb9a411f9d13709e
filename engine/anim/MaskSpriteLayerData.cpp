/*
 * Composes a masked picture off screen and then draws it as an ordinary sprite. MaskPass borrows
 * the context's target 0 and puts the caller's back, so DrawPrepared lands where the caller was
 * drawing.
 */
#include "engine/anim/MaskSpriteLayerData.h"

namespace Tarn {

MaskSpriteLayerData* MaskSpriteLayerData::Create(AnimationStore& store) {
    return store.Make<MaskSpriteLayerData>();
}

void MaskSpriteLayerData::MaskPass(VL4::IGraphicsContext& context) {
    std::shared_ptr<VL4::D3D9RenderTarget> previous = context.GetRenderTarget(0);
    context.SetRenderTarget(workTarget, 0);
    context.Clear(0);
    if (maskBinders && maskIndex >= 0 && std::size_t(maskIndex) < maskBinders->size()) {
        const MaskBinder& bind = (*maskBinders)[std::size_t(maskIndex)];
        if (bind) bind();
    }
    const float ax = source ? source->anchorX : 0.0f;
    const float ay = source ? source->anchorY : 0.0f;
    // An anchor of (12, 30) gives {-12, -30, 256, 256}; without a source record both offsets are
    // zero.
    const float param[4] = {-ax, -ay, kMaskCoordinateScale, kMaskCoordinateScale};
    context.SetTexCoordParam(1, param);
    context.SetBlendMode(VL4::BlendMode_Copy);
    maskSprite.Render(context);
    context.ResetStateCache();
    context.SetRenderTarget(previous, 0);
}

void MaskSpriteLayerData::PrepareMask(VL4::IGraphicsContext& context) {
    // Without a work target the pass is skipped, and Draw still goes on to the sprite.
    if (workTarget) MaskPass(context);
}

void MaskSpriteLayerData::DrawPrepared(VL4::IGraphicsContext& context, const float* matrix) {
    SpriteLayerData::Draw(context, matrix);
}

void MaskSpriteLayerData::Draw(VL4::IGraphicsContext& context, const float* matrix) {
    PrepareMask(context);
    DrawPrepared(context, matrix);
}

} // namespace Tarn
