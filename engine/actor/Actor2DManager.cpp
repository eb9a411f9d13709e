/*
 * Builds actors and gives them animation controllers that draw on three shared animation sets,
 * created once in the constructor. CreateActor makes the actor, puts it into the target group,
 * attaches a controller and only then runs its setup. Loading 2D data also makes controllers that
 * belong to no actor, one per usable mask id; Update advances these, and binders stored in the 2D
 * set read their current frame whenever a mask pass calls them. The manager has to be owned by a
 * shared_ptr, because each actor gets a weak reference to it.
 */
#include "engine/actor/Actor2DManager.h"

#include "engine/actor/Actor2D.h"
#include "engine/actor/Actor2DGroup.h"
#include "engine/actor/Actor2DScript.h"
#include "engine/actor/ActorAnimeControllers.h"
#include "engine/anim/AnimationController2D.h"
#include "engine/anim/AnimationController3D.h"
#include "engine/anim/AnimationControllerBM.h"
#include "engine/anim/AnimationControllerNull.h"
#include "engine/anim/AnimationKeyFrame.h"
#include "engine/anim/AnimationSet2D.h"
#include "engine/anim/AnimationSet3D.h"
#include "engine/anim/AnimationSetBM.h"
#include "engine/anim/SpriteLayerData.h"
#include "engine/system/ISystem.h"
#include "platform/gfx/IGraphicsContext.h"
#include "sqrat/SharedPoolAllocator.h"

namespace Tarn {

namespace {

// The source of the controller's current key frame's first layer when that is a sprite layer.
const LayerSource* CurrentSource(AnimationController2D& c) {
    const AnimationKeyFrame* frame = c.GetKeyFrame();
    if (!frame || frame->layerCount <= 0 || !frame->layers || !frame->layers[0]) return nullptr;
    // The type is tested first because the cast below is unchecked.
    if (frame->layers[0]->GetType() != IAnimationLayer::Sprite) return nullptr;
    return static_cast<const SpriteLayerData*>(frame->layers[0])->source;
}

// Binds the current frame of a (and b's second texture) for a mask pass. The controllers are
// held weakly: they hold the set whose binder this is, and one that has gone binds nothing.
MaskBinder MaskSourceBinder(std::weak_ptr<AnimationController2D> weakA,
                            std::weak_ptr<AnimationController2D> weakB, bool pair) {
    return [weakA, weakB, pair] {
        std::shared_ptr<AnimationController2D> a = weakA.lock();
        std::shared_ptr<AnimationController2D> b = weakB.lock();
        // Each condition is tested before the first call that sets anything, so a binder that
        // cannot finish leaves the context as it was, and never binds one texture of a pair alone.
        if (!a || (pair && !b)) return;
        const LayerSource* sa = CurrentSource(*a);
        const LayerSource* sb = pair ? CurrentSource(*b) : nullptr;
        if (!sa || (pair && !sb)) return;
        ISystem* sys = a->LiveSystem();
        VL4::IGraphicsContext* context = sys ? sys->GetGraphicsContext() : nullptr;
        if (!context) return;
        float world[16];
        a->GetWorldTransform(world);
        context->SetTexture(sa->texture, 1);
        if (pair) context->SetTexture(sb->texture, 2);
        // A controller without a colour is drawn with white.
        const float* color = a->GetColor();
        const float white[4] = {1, 1, 1, 1};
        context->SetPixelColor(2, color ? color : white);
        // The first source's anchor is shifted by the controller's translation, held in elements
        // 12 and 13 of the matrix: an anchorX of 32 at x 100 gives 132. The second source's anchor
        // is passed as it is.
        const float coords[4] = {sa->anchorX + world[12], sa->anchorY + world[13],
                                 pair ? sb->anchorX : 256.0f, pair ? sb->anchorY : 256.0f};
        context->SetTexCoordParam(0, coords);
        const float size[4] = {float(sa->width), float(sa->height), 0, 0};
        context->SetTextureSize(size);
    };
}

} // namespace

Actor2DManager::Actor2DManager(HSQUIRRELVM vm) : Object(vm), vm_(vm) {
    setBM = Sqrat::SharedPoolAllocator<AnimationSetBM>::Make(vm);
    set2D = Sqrat::SharedPoolAllocator<AnimationSet2D>::Make(vm);
    set3D = Sqrat::SharedPoolAllocator<AnimationSet3D>::Make(vm);
}

Actor2DManager::~Actor2DManager() = default;

void Actor2DManager::Update() {
    // Slots may be null, for instance when a controller refused its motion.
    for (const auto& c : globalAnimations)
        if (c) c->Update();
}

bool Actor2DManager::LoadAnimationData(const char* path, const char* option) {
    if (!set2D->LoadFromFile(path, option)) return false;
    // Slots correspond to maskIds by position, so a skipped id does not shift the ones after it.
    globalAnimations.resize(set2D->maskIds.size());
    for (std::size_t i = 0; i < globalAnimations.size(); ++i) {
        const std::int32_t id = set2D->maskIds[i];
        if (id < 0) continue;
        // Null stands where the controllers made in CreateController get their actor, since these
        // belong to none.
        auto c = Sqrat::SharedPoolAllocator<AnimationController2D>::Make(vm_, nullptr, set2D);
        // The motion is set before the controller is stored; if that fails the slot becomes null
        // and the new controller is dropped.
        globalAnimations[i] = c->SetMotion(id, 0) ? std::move(c) : nullptr;
    }
    // Comes after the loop because the binders capture the controllers found in the slots at this
    // moment.
    BindMaskSources();
    return true;
}

void Actor2DManager::BindMaskSources() {
    auto& binders = set2D->maskBinders;
    const auto entry = [&](std::size_t i) {
        return i < globalAnimations.size() ? globalAnimations[i] : nullptr;
    };
    // Binder 0 needs only the first controller, binder 1 both. Each is written only if the 2D set
    // has a place for it. As the binders hold weak references, one made for a controller that has
    // since been replaced does not keep it alive.
    if (entry(0) && !binders.empty()) binders[0] = MaskSourceBinder(entry(0), {}, false);
    if (entry(0) && entry(1) && binders.size() > 1)
        binders[1] = MaskSourceBinder(entry(0), entry(1), true);
}

bool Actor2DManager::CreateAnimationData(const Animation2DProperty& property) {
    return set2D->Create(property);
}

bool Actor2DManager::LoadMesh(std::int32_t id, const std::string& name) {
    return set3D->LoadEntry(id, name, std::nullopt);
}

bool Actor2DManager::LoadBMBinary(std::int32_t id, const std::string& name) {
    return setBM->Load(id, name);
}

std::shared_ptr<Actor2D> Actor2DManager::CreateActor(HSQUIRRELVM vm, std::int32_t kind, float x,
                                                     float y, float direction,
                                                     const HSQOBJECT& initialiser,
                                                     const HSQOBJECT& argument) {
    std::shared_ptr<Actor2D> actor = MakeActor2D(vm);
    if (!actor) return nullptr;
    actor->manager = weak_from_this();
    // Joining the group before Setup means the actor already has its group and collision world
    // when the initialiser runs. An actor created during one of the group's passes is not in the
    // array being walked and gets its first update in a later one.
    if (targetGroup) targetGroup->Add(actor);
    // Also before Setup, so that the controller exists by the time the initialiser runs.
    CreateController(*actor, kind);
    actor->Setup(x, y, direction, initialiser, argument);
    return actor;
}

// Trail, stencil and dynamic controllers share the 2D set with the plain 2D kind and differ only
// in the function that makes them. The sets are handed out as shared pointers, so controllers of
// many actors refer to the same loaded data.
void Actor2DManager::CreateController(Actor2D& actor, std::int32_t kind) {
    switch (kind) {
    case Kind2D:
        actor.controller = MakeActorController(actor, set2D);
        break;
    case Kind3D:
        actor.controller = Sqrat::SharedPoolAllocator<AnimationController3D>::Make(
            actor.GetVM(), static_cast<void*>(&actor), set3D);
        break;
    case KindBM:
        actor.controller = Sqrat::SharedPoolAllocator<AnimationControllerBM>::Make(
            actor.GetVM(), static_cast<void*>(&actor), setBM);
        break;
    case KindTrail:
    case KindStencil:
    case KindDynamic:
        actor.controller = MakeAnimeController(actor, kind, set2D);
        break;
    default:
        // Gives the actor a controller object even for an unlisted kind such as 9, instead of
        // leaving the pointer as it was.
        actor.controller = std::make_shared<AnimationControllerNull>(actor.GetVM(),
                                                                     static_cast<void*>(&actor));
        break;
    }
}

std::shared_ptr<AnimationController2D> Actor2DManager::GetGlobalAnimation(std::int32_t index) const {
    // The sign is tested before the cast to an unsigned type: with two slots, 0 and 1 are looked
    // up while -1 and 2 give null.
    if (index < 0 || std::size_t(index) >= globalAnimations.size()) return nullptr;
    return globalAnimations[std::size_t(index)];
}

} // namespace Tarn
