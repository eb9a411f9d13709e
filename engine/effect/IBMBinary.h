#pragma once
// A loaded effect binary: the pool of runtime instances made from it.
#include <memory>

namespace port::bm3 {
class Effect;
}

namespace Tarn {

class IBM;

class IBMBinary {
public:
    virtual ~IBMBinary() = default;
    virtual const std::shared_ptr<IBM>& GetBM() = 0;
    // A restarted pooled instance, or a new one; null when memory runs out.
    virtual port::bm3::Effect* AcquireInstance() = 0;
    virtual void ReleaseInstance(port::bm3::Effect* instance) = 0;
    // Tears down every pooled instance (device loss).
    virtual void DestroyInstances() = 0;
    virtual void Reserved() = 0;
};

} // namespace Tarn
