#pragma once
// A key-frame layer that shows a particle effect. The layer keeps the effect binary and the
// matrix read from the file; the playing controller lends it an effect instance for one draw.
#include "engine/anim/IAnimationLayer.h"

#include <memory>

namespace Tarn {

class AnimationStore;
class IBMBinary;
class IBMEffect;

class BMLayerData : public IAnimationLayer {
public:
    static BMLayerData* Create(AnimationStore& store);

    int GetType() const override { return BM; }
    // Draws the lent instance once, then forgets it; the matrix argument is not used (the
    // controller has placed the instance).
    void Draw(VL4::IGraphicsContext& context, const float* matrix) override;

    std::shared_ptr<IBMBinary> effectBinary;
    IBMEffect* instance = nullptr;
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

} // namespace Tarn
