#pragma once
// One loaded particle effect of an effect set: the binary its motions make instances from.
#include "engine/anim/IAnimationTake.h"

#include <memory>

namespace Tarn {

class IBMBinary;

class AnimationBMTakeData : public IAnimationTake {
public:
    int GetType() const override { return BM; }

    // Empty until its load has finished (and for good when the load failed).
    std::shared_ptr<IBMBinary> binary;
};

} // namespace Tarn
