/*
 * Keeps what controllers have in common: hook calls, three lists of collision objects and one
 * render connection. Each list has a count beside it and the loops run to that count, so it must
 * not exceed the list's size. Hooks and render callbacks hold a shared reference to the controller
 * while they run, when one can be had.
 */
#include "engine/anim/AnimationControllerBase.h"

#include "engine/anim/ActorCollisionData.h"
#include "engine/render/CommandSlot.h"
#include "engine/world/World2D.h"

namespace Tarn {

AnimationControllerBase::AnimationControllerBase(HSQUIRRELVM vm, void* ownerObject)
    : Object(vm), owner(ownerObject), scriptMade_(true) {}

AnimationControllerBase::AnimationControllerBase(ISystem* owningSystem, void* ownerObject)
    : owner(ownerObject) {
    system = owningSystem;
}

AnimationControllerBase::~AnimationControllerBase() {
    renderConnection.disconnect();
    collisionChangedHook = nullptr;
    bodyObjects.clear();
    probeObjects.clear();
    worldObjects.clear();
    endMotionHook = nullptr;
    endTakeHook = nullptr;
}

bool AnimationControllerBase::CallHook(const Hook& hook) {
    if (!hook) return false;
    // The argument may refer to a member such as endMotionHook; if the callee reassigns that
    // member, the copy keeps the running callable alive.
    const Hook call = hook;
    const std::shared_ptr<AnimationControllerBase> keep = weak_from_this().lock();
    call();
    return true;
}

void AnimationControllerBase::ClearCollision() {
    bodyObjects.clear();
    probeObjects.clear();
    worldObjects.clear();
    bodyCount = probeCount = worldCount = 0;
}

void AnimationControllerBase::UpdateCollision() {
    for (std::int32_t i = 0; i < bodyCount; ++i)
        bodyObjects[std::size_t(i)]->Place();
    for (std::int32_t i = 0; i < probeCount; ++i)
        probeObjects[std::size_t(i)]->Place();
    for (std::int32_t i = 0; i < worldCount; ++i)
        worldObjects[std::size_t(i)]->Place();
}

void AnimationControllerBase::AddCollisionToWorld(const std::shared_ptr<World2D>& world, int group,
                                                  int mask) {
    for (std::int32_t i = 0; i < worldCount; ++i)
        worldObjects[std::size_t(i)]->EnterWorld(world, group, mask);
}

void AnimationControllerBase::RemoveCollisionFromWorld(const std::shared_ptr<World2D>& world) {
    if (!world) return;
    for (std::int32_t i = 0; i < worldCount; ++i) {
        ActorCollisionData& data = *worldObjects[std::size_t(i)];
        world->RemoveCollisionObject(&data.object);
        // An object recorded as being in a different world keeps that record.
        if (data.world.lock() == world) data.world.reset();
    }
}

void AnimationControllerBase::ConnectRenderSlot(Renderer::CommandSlot* slot, int group) {
    DisconnectRenderSlot();
    if (!slot) return;
    // A strong capture would let the slot keep the controller alive. weak_from_this is empty until
    // a shared_ptr owns the controller, so connecting earlier gives a callback that never draws.
    std::weak_ptr<AnimationControllerBase> weak = weak_from_this();
    renderConnection = slot->Connect(group, [weak] {
        if (std::shared_ptr<AnimationControllerBase> self = weak.lock()) {
            self->UpdateLayers();
            self->Render();
        }
    });
}

void AnimationControllerBase::DisconnectRenderSlot() {
    if (renderConnection.connected()) renderConnection.disconnect();
}

} // namespace Tarn
