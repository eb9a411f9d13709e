#pragma once
// A key-frame layer that shows a particle effect. The layer borrows the effect binary from its
// load's table (see AnimationStore) and keeps the matrix read from the file; the playing
// controller lends it an effect instance for one draw.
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

    // The binary, or an empty one.
    const std::shared_ptr<IBMBinary>& EffectBinary() const { return *effectBinary_; }
    // Borrows binary, which must outlive the layer.
    void UseEffectBinary(const std::shared_ptr<IBMBinary>& binary) { effectBinary_ = &binary; }

    IBMEffect* instance = nullptr;
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

private:
    static const std::shared_ptr<IBMBinary> kNoBinary;
    const std::shared_ptr<IBMBinary>* effectBinary_ = &kNoBinary;
};

} // namespace Tarn
