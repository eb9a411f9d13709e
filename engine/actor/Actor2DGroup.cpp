/*
 * Keeps a list that owns the actors and a sorted array of plain pointers that the update passes
 * walk. Add and Touch only change the list and set a flag; Refresh rebuilds the array from the
 * list, drops released actors and renumbers the rest. Update picks one of three routines, each of
 * which refreshes, raises passes_ while actor and script code runs, lowers it and refreshes again.
 * An actor added since the last applied Refresh is therefore owned by the group but not yet
 * updated, moved or cleared by it.
 */
#include "engine/actor/Actor2DGroup.h"

#include "engine/actor/Actor2D.h"
#include "engine/render/Camera2D.h"
#include "engine/system/ISystem.h"
#include "engine/world/World2D.h"

#include <algorithm>

namespace Tarn {

Actor2DGroup::Actor2DGroup(HSQUIRRELVM vm) : Object(vm), vm_(vm) {
    // A script thread may end before the group does: handles are kept through the main VM.
    if (system && system->GetVM()) vm_ = system->GetVM();
}

Actor2DGroup::~Actor2DGroup() {
    std::shared_ptr<ISystem> releasing = ReleasingSystem();
    for (const std::shared_ptr<Actor2D>& actor : members_) {
        ReleaseMember(*actor);
        actor->ownerGroup.reset();
        actor->inGroup_ = false;
    }
    // Dropping the members may destroy them; none refers back here any more.
    std::list<std::shared_ptr<Actor2D>> dropped;
    dropped.swap(members_);
    dropped.clear();
    order_.clear();
    index_.clear();
    size_ = 0;
    onHitCollision_.Release(releasing.get());
    onHitActor_.Release(releasing.get());
    onMove_.Release(releasing.get());
    camera_.reset();
}

std::shared_ptr<ISystem> Actor2DGroup::ReleasingSystem() const {
    return SystemRef();
}

void Actor2DGroup::ReleaseMember(Actor2D& actor) {
    if (!actor.countedByGroup_) return;
    // Cleared before the handle is given back, so a second call for the same actor releases
    // nothing.
    actor.countedByGroup_ = false;
    HSQOBJECT handle = actor.instance;
    if (std::shared_ptr<ISystem> releasing = ReleasingSystem())
        releasing->ReleaseScriptHandle(handle);
}

bool Actor2DGroup::Add(const std::shared_ptr<Actor2D>& actor) {
    if (!actor || actor->inGroup_) return false;
    if (vm_ && actor->instance._type == OT_INSTANCE) {
        sq_addref(vm_, &actor->instance);
        // Records that there is a reference for ReleaseMember to give back; an actor without a
        // script instance is a member without one.
        actor->countedByGroup_ = true;
    }
    actor->ownerGroup = weak_from_this();
    actor->world = world_;
    // The iterator lets Touch relink the node without a search, and it stays valid until Refresh
    // erases the node.
    actor->groupNode_ = members_.insert(members_.end(), actor);
    actor->inGroup_ = true;
    changed_ = true;
    return true;
}

void Actor2DGroup::Touch(Actor2D& actor) {
    if (!actor.inGroup_ || actor.ownerGroup.lock().get() != this) return;
    // Splicing keeps groupNode_ valid, and the stable sort in Refresh turns the new place into an
    // order among equals: with A, B, C at one priority, touching A gives B, C, A.
    members_.splice(members_.end(), members_, actor.groupNode_);
    changed_ = true;
}

bool Actor2DGroup::Passes(const Actor2D& actor) const {
    // The initial mask of -1 lets through an active actor with any group bit set; an actor whose
    // group is 0 fails under every mask.
    return actor.isActive && (actor.group & updateMask_) != 0;
}

void Actor2DGroup::Refresh() {
    // Inside a pass the entries must stay where they are; the routine's closing Refresh applies
    // what changed.
    if (!changed_ || passes_ > 0) return;
    const std::shared_ptr<Actor2DGroup> keep = weak_from_this().lock();
    if (members_.empty()) {
        size_ = 0;
        return;
    }
    // Grows past the need, to 7 slots for 3 members, and never shrinks, so only the first size_
    // entries count.
    if (order_.size() < members_.size()) order_.resize(2 * members_.size() + 1);
    std::uint32_t n = 0;
    for (auto it = members_.begin(); it != members_.end();) {
        Actor2D& actor = **it;
        if (actor.released) {
            // The reference and the back links go first, because the erase below may destroy the
            // actor.
            ReleaseMember(actor);
            actor.ownerGroup.reset();
            actor.inGroup_ = false;
            it = members_.erase(it);
        } else {
            order_[n++] = &actor;
            ++it;
        }
    }
    std::stable_sort(order_.begin(), order_.begin() + n,
                     [](const Actor2D* a, const Actor2D* b) { return a->priority < b->priority; });
    size_ = n;
    index_.clear();
    for (std::uint32_t i = 0; i < n; ++i) {
        order_[i]->groupIndex = i;
        index_.emplace(order_[i], i);
    }
    changed_ = false;
}

bool Actor2DGroup::IsMember(const Actor2D* actor) const {
    return actor && index_.count(actor) != 0;
}

void Actor2DGroup::Update() {
    // Started from inside one of its own passes: the pass in progress owns the entries.
    if (passes_ > 0) return;
    // Script code run by the routine may drop the last outside reference to the group; this one
    // keeps it alive until the routine returns.
    const std::shared_ptr<Actor2DGroup> keep = weak_from_this().lock();
    switch (updateType_) {
    case Type1: RunType1(); break;
    case Type2: RunType2(); break;
    default: RunDefault(); break;
    }
}

// Every update comes before the move callback and every move after it. Passes is asked again in
// the second loop, so an actor deactivated meanwhile is not moved. This routine runs no contact
// tests.
void Actor2DGroup::RunType1() {
    Refresh();
    ++passes_;
    for (std::uint32_t i = 0; i < size_; ++i)
        if (Passes(*order_[i])) order_[i]->Update();
    onMove_.Call();
    for (std::uint32_t i = 0; i < size_; ++i)
        if (Passes(*order_[i])) order_[i]->Move();
    // Lowered first, since Refresh does nothing while a pass is counted.
    --passes_;
    Refresh();
}

void Actor2DGroup::RunType2() {
    Refresh();
    ++passes_;
    for (std::uint32_t i = 0; i < size_; ++i)
        if (Passes(*order_[i])) order_[i]->Update();
    onMove_.Call();
    const std::uint32_t n = size_;
    for (std::uint32_t i = 0; i < n; ++i)
        if (Passes(*order_[i])) order_[i]->MoveByVelocity();
    // A separate loop, so that each contact test runs after the whole move loop and not between
    // two moves.
    for (std::uint32_t i = 0; i < n; ++i)
        if (Passes(*order_[i])) order_[i]->ContactTest();
    --passes_;
    Refresh();
}

// Takes each actor through update, move and contact test before the next one starts, so an early
// actor is tested while later ones have yet to move. The move callback is not called here.
void Actor2DGroup::RunDefault() {
    Refresh();
    if (size_ == 0) return;
    ++passes_;
    const std::uint32_t n = size_;
    for (std::uint32_t i = 0; i < n; ++i) {
        Actor2D& actor = *order_[i];
        if (!Passes(actor)) continue;
        actor.Update();
        if (camera_)
            actor.Move();
        else
            actor.MoveByVelocity();
        actor.ContactTest();
    }
    --passes_;
    Refresh();
}

void Actor2DGroup::Clear(std::int32_t mask) {
    for (std::uint32_t i = 0; i < size_; ++i) {
        Actor2D& actor = *order_[i];
        if ((actor.group & mask) == 0) continue;
        // Only marked here: the entry stays in order_ until a Refresh outside any pass erases it,
        // while its collision goes at once.
        actor.released = true;
        actor.isActive = false;
        changed_ = true;
        actor.RemoveCollision();
    }
    Refresh();
}

void Actor2DGroup::Move(float dx, float dy) {
    for (std::uint32_t i = 0; i < size_; ++i) {
        order_[i]->x += dx;
        order_[i]->y += dy;
    }
    if (camera_) {
        camera_->left += dx;
        camera_->right += dx;
        camera_->top += dy;
        camera_->bottom += dy;
        camera_->UpdateViewProjectionMatrix();
    }
}

void Actor2DGroup::LoopVertical(float height) {
    if (!camera_) return;
    // The band is height tall and centred on the camera: edges 0 and 480 with height 600 give -60
    // up to but not including 540. An actor at -70 goes to 530, one at 540 to -60. Each call
    // shifts an actor by one height at most.
    const float top = (camera_->top + camera_->bottom - height) * 0.5f;
    for (std::uint32_t i = 0; i < size_; ++i) {
        Actor2D& actor = *order_[i];
        if (actor.y < top)
            actor.y += height;
        else if (actor.y >= top + height)
            actor.y -= height;
    }
}

void Actor2DGroup::SetWorld(std::shared_ptr<World2D> value) {
    // Members already added keep the world they were given in Add.
    world_ = std::move(value);
}

void Actor2DGroup::SetCamera(std::shared_ptr<Camera2D> value) {
    camera_ = std::move(value);
}

void Actor2DGroup::SetUpdateType(std::int32_t type) {
    updateType_ = type == 1 ? Type1 : type == 2 ? Type2 : Default;
}

void Actor2DGroup::SetClosure(ScriptFunction& target, HSQUIRRELVM vm, SQInteger idx) {
    std::shared_ptr<ISystem> releasing = ReleasingSystem();
    HSQOBJECT environment;
    sq_resetobject(&environment);
    HSQUIRRELVM keeper = vm;
    if (ISystem* live = LiveSystem()) {
        environment = live->GetScriptTable().GetObject();
        // The closure may come from a script thread that ends before the group does.
        if (live->GetVM()) keeper = live->GetVM();
    }
    HSQOBJECT closure;
    sq_resetobject(&closure);
    // An index above the stack top leaves the closure a null object, which empties the target.
    if (sq_gettop(vm) >= idx) sq_getstackobj(vm, idx, &closure);
    target.Set(keeper, closure, environment, releasing.get());
}

void Actor2DGroup::SetMoveCallbackFunction(HSQUIRRELVM vm, SQInteger idx) {
    SetClosure(onMove_, vm, idx);
}

void Actor2DGroup::SetOnHitActorCallbackFunction(HSQUIRRELVM vm, SQInteger idx) {
    SetClosure(onHitActor_, vm, idx);
}

void Actor2DGroup::SetOnHitCollisionCallbackFunction(HSQUIRRELVM vm, SQInteger idx) {
    SetClosure(onHitCollision_, vm, idx);
}

} // namespace Tarn
