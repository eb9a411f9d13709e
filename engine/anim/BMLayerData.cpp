#include "engine/anim/BMLayerData.h"

#include "engine/anim/AnimationStore.h"
#include "engine/effect/IBMBinary.h"
#include "engine/effect/IBMEffect.h"

namespace Tarn {

constinit const std::shared_ptr<IBMBinary> BMLayerData::kNoBinary;

// Nothing to give back (the binary is borrowed), so the store forgets it.
BMLayerData* BMLayerData::Create(AnimationStore& store) {
    return store.MakeForgotten<BMLayerData>();
}

void BMLayerData::Draw(VL4::IGraphicsContext& context, const float*) {
    if (!instance) return;
    instance->Draw();
    context.ResetStateCache();
    instance = nullptr;
}

} // namespace Tarn
