/*
 * Runs one particle effect instance at a time. SetMotion makes it through the system's IBM
 * adapter, Update advances only this controller's clock, UpdateLayers passes that clock and the
 * colour to the instance, and Render draws it. UpdateLayers therefore has to follow Update, or the
 * effect keeps its previous target time.
 */
#include "engine/anim/AnimationControllerBM.h"

#include "engine/anim/AnimationSetBM.h"
#include "engine/anim/AnimationTime.h"
#include "engine/effect/IBM.h"
#include "engine/effect/IBMEffect.h"
#include "engine/system/ISystem.h"
#include "platform/gfx/IGraphicsContext.h"

namespace Tarn {

AnimationControllerBM::AnimationControllerBM(HSQUIRRELVM vm) : AnimationControllerTimed(vm) {}

AnimationControllerBM::AnimationControllerBM(HSQUIRRELVM vm, void* ownerObject,
                                             std::shared_ptr<AnimationSetBM> played)
    : AnimationControllerTimed(vm, ownerObject), set(std::move(played)) {}

AnimationControllerBM::AnimationControllerBM(ISystem* owningSystem, void* ownerObject,
                                             std::shared_ptr<AnimationSetBM> played)
    : AnimationControllerTimed(owningSystem, ownerObject), set(std::move(played)) {}

AnimationControllerBM::~AnimationControllerBM() {
    effect.reset();
    set.reset();
}

void AnimationControllerBM::Init(std::shared_ptr<AnimationSetBM> played) {
    set = std::move(played);
}

bool AnimationControllerBM::SetMotion(std::int32_t id, std::int32_t start) {
    const AnimationBMTakeData* take = set ? set->Find(id) : nullptr;
    // A binary still loading (or whose load failed) has nothing to make an instance from.
    if (!take || !take->binary) return false;
    ISystem* services = Services();
    IBM* adapter = services ? services->GetBM().get() : nullptr;
    if (!adapter) return false;
    // From here the old effect is given up: if CreateEffect returns null the result is false, yet
    // motion holds the new id and nothing is drawn. The earlier exits change no state.
    motion = id;
    effect = adapter->CreateEffect(take->binary);
    time = float(start);
    return effect != nullptr;
}

// The matrix goes to the present instance and is not kept here, so it must be given again after
// each successful SetMotion.
void AnimationControllerBM::SetWorldTransform(const float* matrix) {
    if (effect) effect->SetMatrix(matrix);
}

void AnimationControllerBM::Update() {
    // The hook may start another motion or drop this controller's last owner.
    std::shared_ptr<AnimationControllerBase> keep;
    if (effect && endMotionHook && effect->IsFinished()) {
        // CallHook drops its own reference on return, but time is still written below; this one
        // lasts to the end of the function.
        keep = weak_from_this().lock();
        CallHook(endMotionHook);
    }
    // A motion the hook started at 0 is already one step on when this update ends.
    time += TimeStep(speed);
}

void AnimationControllerBM::UpdateLayers() {
    if (!effect) return;
    effect->SetColor(color[0], color[1], color[2], color[3]);
    effect->SetTargetTime(time);
}

void AnimationControllerBM::DrawAt(float, float) {
    Render();
}

void AnimationControllerBM::DrawWithMatrix(const float*) {
    Render();
}

void AnimationControllerBM::Render() {
    if (!effect || effect->IsFinished()) return;
    ISystem* services = Services();
    VL4::IGraphicsContext* context = services ? services->GetGraphicsContext() : nullptr;
    if (!context) return;
    effect->Draw();
    // The particle runtime sets device states behind the context's back.
    context->ResetStateCache();
}

} // namespace Tarn
