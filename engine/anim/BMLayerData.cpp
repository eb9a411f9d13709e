#include "engine/anim/BMLayerData.h"

#include "engine/anim/AnimationStore.h"
#include "engine/effect/IBMBinary.h"
#include "engine/effect/IBMEffect.h"

namespace Tarn {

BMLayerData* BMLayerData::Create(AnimationStore& store) {
    return store.Make<BMLayerData>();
}

void BMLayerData::Draw(VL4::IGraphicsContext& context, const float*) {
    if (!instance) return;
    instance->Draw();
    context.ResetStateCache();
    instance = nullptr;
}

} // namespace Tarn
