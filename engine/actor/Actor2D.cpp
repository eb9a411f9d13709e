#include "engine/actor/Actor2D.h"

#include "engine/actor/Actor2DGroup.h"
#include "engine/actor/ActorLink.h"
#include "engine/anim/AnimationControllerBase.h"
#include "engine/render/Camera2D.h"
#include "engine/render/CommandSlot.h"
#include "engine/system/ISystem.h"
#include "platform/gfx/Matrix4.h"

#include <cmath>
#include <unordered_set>

namespace Tarn {

namespace {

// Every live actor, looked up by address and never walked.
std::unordered_set<const void*>& LiveActors() {
    static std::unordered_set<const void*> live;
    return live;
}

std::uint64_t NextSerial() {
    static std::uint64_t serial = 0;
    return ++serial;
}

} // namespace

Actor2D::Actor2D() : serial_(NextSerial()) {
    LiveActors().insert(this);
}

Actor2D::Actor2D(HSQUIRRELVM vm) : Object(vm), vm_(vm), serial_(NextSerial()) {
    // A script thread may end before the actor does: calls go through the main VM.
    if (system && system->GetVM()) vm_ = system->GetVM();
    LiveActors().insert(this);
}

Actor2D* Actor2D::FromOwner(const void* owner) {
    if (!owner) return nullptr;
    auto& live = LiveActors();
    return live.count(owner) ? static_cast<Actor2D*>(const_cast<void*>(owner)) : nullptr;
}

Actor2D::~Actor2D() {
    LiveActors().erase(this);
    RemoveCollision();
    std::shared_ptr<ISystem> releasing = ReleasingSystem();
    updateFunction.Release(releasing.get());
    contactTestFunction.Release(releasing.get());
    Unlink();
    if (controller) {
        // The controller may outlive the actor (another holder shares it): nothing it calls
        // later may reach this actor.
        controller->DisconnectRenderSlot();
        controller->collisionChangedHook = nullptr;
    }
    controller.reset();
    world.reset();
    tasks.clear();
    if (releasing && instanceWeak_._type != OT_NULL) releasing->ReleaseScriptHandle(instanceWeak_);
    sq_resetobject(&instanceWeak_);
}

std::shared_ptr<ISystem> Actor2D::ReleasingSystem() const {
    return SystemRef();
}

void Actor2D::SetInstance(HSQUIRRELVM vm, const HSQOBJECT& handle) {
    std::shared_ptr<ISystem> releasing = ReleasingSystem();
    if (releasing && instanceWeak_._type != OT_NULL) releasing->ReleaseScriptHandle(instanceWeak_);
    sq_resetobject(&instanceWeak_);
    if (!vm_) vm_ = vm;
    instance = handle;
    if (!vm) return;
    const SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, handle);
    sq_weakref(vm, -1);
    sq_getstackobj(vm, -1, &instanceWeak_);
    sq_addref(vm, &instanceWeak_);
    sq_settop(vm, top);
}

bool Actor2D::PushInstance(HSQUIRRELVM vm) const {
    // Any thread of the actor's VM reaches the instance.
    if (!vm_ || instanceWeak_._type != OT_WEAKREF) return false;
    sq_pushobject(vm, instanceWeak_);
    if (SQ_FAILED(sq_getweakrefval(vm, -1)) || sq_gettype(vm, -1) == OT_NULL) {
        sq_reseterror(vm);
        sq_pop(vm, sq_gettype(vm, -1) == OT_WEAKREF ? 1 : 2);
        return false;
    }
    sq_remove(vm, -2);
    return true;
}

void Actor2D::Setup(float px, float py, float facing, const HSQOBJECT& initialiser,
                    const HSQOBJECT& argument) {
    x = left = right = px;
    y = top = bottom = py;
    direction = facing;
    if (initialiser._type == OT_CLOSURE && vm_) {
        HSQUIRRELVM vm = vm_;
        const SQInteger top0 = sq_gettop(vm);
        sq_pushobject(vm, initialiser);
        if (!ScriptFunction::TakesArguments(vm, -1, 1)) {
            sq_settop(vm, top0);
            ScriptFunction::ReportWrongCount(vm);
        } else if (PushInstance(vm)) {
            sq_pushobject(vm, argument);
            if (SQ_FAILED(sq_call(vm, 2, SQFalse, SQTrue))) sq_reseterror(vm);
        }
        sq_settop(vm, top0);
    }
    if (controller) {
        std::weak_ptr<Actor2D> weak = weak_from_this();
        controller->collisionChangedHook = [weak] {
            if (std::shared_ptr<Actor2D> self = weak.lock()) self->UpdateCollision();
        };
    }
    UpdateCollision();
    UpdateWorldMatrix();
}

void Actor2D::Update() {
    // A callback may drop the last owner of this actor.
    const std::shared_ptr<Actor2D> keep = weak_from_this().lock();
    // A task, hook or callback may run this actor's update again, directly or through a group.
    // Only the outermost update runs the tasks: a nested one would run the task that started
    // it and could remove the node the outer pass is standing on.
    const bool outer = !updating_;
    updating_ = true;
    struct EndOfUpdate {
        bool& updating;
        bool outer;
        ~EndOfUpdate() {
            if (outer) updating = false;
        }
    } endOfUpdate{updating_, outer};
    if (updateFunction.IsSet()) {
        bool truth = false;
        updateFunction.Call(&truth);
        updateResult = truth;
        if (!truth) return;
    }
    if (outer) {
        // Tasks are only ever appended, and removed only here, so a node stays put while its
        // task runs; reading the next node after the call reaches tasks appended during it.
        for (auto it = tasks.begin(); it != tasks.end();) {
            if ((*it)())
                it = tasks.erase(it);
            else
                ++it;
        }
    }
    if (controller) controller->Update();
}

void Actor2D::UpdateWorldMatrix() {
    if (!controller) return;
    using namespace VL4::Matrix4;
    float m[16], t[16];
    Scaling(sx * direction, sy, 1.0f, m);
    Translation(-ox, -oy, 0.0f, t);
    Multiply(m, t, m);
    RotationRollPitchYaw(rx, ry, rz * direction, t);
    Multiply(m, t, m);
    Translation(ox + x, oy + y, z, t);
    Multiply(m, t, m);
    if (controller->GetFilter() == 1) {
        if (std::shared_ptr<Actor2DGroup> owner = ownerGroup.lock()) {
            if (const Camera2D* camera = owner->GetCamera()) {
                auto snap = [](float value, float edge) {
                    const double t = double(value);
                    return float(t + 0.5 - std::fmod(t - double(edge), 1.0));
                };
                m[12] = snap(m[12], camera->left);
                m[13] = snap(m[13], camera->top);
            }
        }
    }
    controller->SetWorldTransform(m);
}

bool Actor2D::SetParent(Actor2D* parent, float offsetX, float offsetY) {
    if (parent) {
        // Refuse a cycle: the new parent must not be this actor or lie below it.
        for (const Actor2D* up = parent; up; up = up->link ? up->link->parent : nullptr)
            if (up == this) return false;
    }
    if (!link && !(link = ActorLink::Make(this))) return false;
    link->Detach();
    if (!parent) return true;
    if (!parent->link && !(parent->link = ActorLink::Make(parent))) return false;
    link->AttachTo(*parent->link, parent);
    link->offsetX = offsetX;
    link->offsetY = offsetY;
    return true;
}

void Actor2D::Unlink() {
    if (!link) return;
    link->Detach();
    while (ActorLink* child = link->firstChild) child->Detach();
    ActorLink::Free(link);
    link = nullptr;
}

void Actor2D::Release() {
    released = true;
    isActive = false;
    if (std::shared_ptr<Actor2DGroup> owner = ownerGroup.lock()) owner->MarkChanged();
    RemoveCollision();
}

void Actor2D::SetPriority(std::int32_t value) {
    priority = value;
    if (std::shared_ptr<Actor2DGroup> owner = ownerGroup.lock()) owner->Touch(*this);
    UpdateWorldMatrix();
}

void Actor2D::Warp(float px, float py) {
    x = px;
    y = py;
    UpdateCollision();
    UpdateWorldMatrix();
}

void Actor2D::Warp(float px, float py, float pz) {
    z = pz;
    Warp(px, py);
}

void Actor2D::ConnectRenderSlot(Renderer::CommandSlot* slot, int order) {
    if (!controller) return;
    controller->DisconnectRenderSlot();
    if (!slot) return;
    std::weak_ptr<Actor2D> weak = weak_from_this();
    if (weak.expired()) return;
    controller->renderConnection = slot->Connect(order, [weak] {
        std::shared_ptr<Actor2D> self = weak.lock();
        if (!self || !self->controller) return;
        const std::shared_ptr<AnimationControllerBase> drawn = self->controller;
        drawn->UpdateLayers();
        if (self->isActive && self->isVisible) drawn->Render();
    });
}

} // namespace Tarn
