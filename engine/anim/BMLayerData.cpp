#include "engine/anim/BMLayerData.h"

#include "engine/anim/AnimationPool.h"
#include "engine/effect/IBMBinary.h"
#include "engine/effect/IBMEffect.h"

namespace Tarn {

BMLayerData* BMLayerData::Create() {
    return AnimationPool<BMLayerData>::Make();
}

void BMLayerData::ReleaseResource() {
    AnimationPool<BMLayerData>::Destroy(this);
}

void BMLayerData::Draw(VL4::IGraphicsContext& context, const float*) {
    if (!instance) return;
    instance->Draw();
    context.ResetStateCache();
    instance = nullptr;
}

} // namespace Tarn
