/*
 * Sets the blend mode first, so that it is in force on the context when the drawable renders.
 */
#include "engine/anim/IAnimationLayer.h"

#include "platform/gfx/IRender.h"

namespace Tarn {

void IAnimationLayer::DrawBlended(VL4::IGraphicsContext& context, int blend,
                                  VL4::IRender& drawable, const float* matrix) {
    context.SetBlendMode(blend);
    drawable.RenderTransformed(context, matrix);
}

} // namespace Tarn
