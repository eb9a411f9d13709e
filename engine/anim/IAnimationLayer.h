#pragma once
// Everything a key frame shows. Layers are made only by the loaders, in the store of their load
// (which their animation set keeps as long as itself), and drawn by the controllers in the key
// frame's order.
#include "platform/gfx/IGraphicsContext.h"

namespace VL4 {
class IRender;
}

namespace Tarn {

class IAnimationLayer {
public:
    enum Kind : int { Sprite = 0, MaskSprite = 1, BM = 2, Ring = 3, Cylinder = 4 };

    virtual ~IAnimationLayer() = default;
    virtual int GetType() const = 0;
    // Draws under the world matrix (16 floats, row-major).
    virtual void Draw(VL4::IGraphicsContext& context, const float* matrix) = 0;

protected:
    // The drawables' common draw: the layer's blend mode, then the drawable's own matrix under
    // the given one.
    static void DrawBlended(VL4::IGraphicsContext& context, int blend, VL4::IRender& drawable,
                            const float* matrix);
};

} // namespace Tarn
