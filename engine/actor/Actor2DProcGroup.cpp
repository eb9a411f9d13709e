#include "engine/actor/Actor2DProcGroup.h"

#include "engine/actor/Actor2D.h"
#include "engine/system/ISystem.h"

#include <vector>

namespace Tarn {

namespace {

// Decremented once per purge task made, for the life of the process: it wraps.
std::int32_t purgePhaseCounter = 0;

std::int32_t Decrement(std::int32_t v) {
    return std::int32_t(std::uint32_t(v) - 1u);
}

} // namespace

Actor2DProcGroup::Actor2DProcGroup(HSQUIRRELVM vm) : Object(vm) {}

Actor2DProcGroup::~Actor2DProcGroup() {
    purgeConnection_.disconnect();
}

std::int32_t Actor2DProcGroup::NextPurgeCountdown() {
    return Decrement(purgePhaseCounter) % 60;
}

void Actor2DProcGroup::Clear() {
    entries_.clear();
}

void Actor2DProcGroup::Add(const std::shared_ptr<Actor2D>& actor) {
    if (!actor) return;
    entries_.push_back(actor);
    if (purgeConnection_.connected()) return;
    ISystem* sys = LiveSystem();
    if (!sys) return;
    purgePhaseCounter = Decrement(purgePhaseCounter);
    std::int32_t countdown = purgePhaseCounter % 60;
    std::weak_ptr<Actor2DProcGroup> weak = weak_from_this();
    Actor2DProcGroup* self = this;
    const bool shared = !weak.expired();
    purgeConnection_ = ConnectFrameTask(sys->GetUpdateSignal(), [weak, self, shared,
                                                                 countdown]() mutable {
        if (++countdown < 60) return;
        countdown = 0;
        // The destructor disconnects, so a group owned without a shared pointer is alive here.
        if (!shared) {
            self->Purge();
        } else if (std::shared_ptr<Actor2DProcGroup> g = weak.lock()) {
            g->Purge();
        }
    });
}

void Actor2DProcGroup::Purge() {
    entries_.remove_if([](const std::weak_ptr<Actor2D>& e) { return e.expired(); });
}

void Actor2DProcGroup::Foreach(HSQUIRRELVM vm, SQInteger fn, SQInteger extras) {
    if (extras > kMaxExtraValues) extras = kMaxExtraValues;
    // The closure may add to or clear this group, or walk it again: walk a snapshot, newest
    // first. The extra values stay in this call's own stack frame.
    std::vector<std::weak_ptr<Actor2D>> walk(entries_.rbegin(), entries_.rend());
    const SQInteger top = sq_gettop(vm);
    sq_push(vm, fn);
    for (const std::weak_ptr<Actor2D>& entry : walk) {
        std::shared_ptr<Actor2D> actor = entry.lock();
        if (!actor || !actor->PushInstance(vm)) continue;
        for (SQInteger i = 1; i <= extras; ++i) sq_push(vm, fn + i);
        if (SQ_FAILED(sq_call(vm, extras + 1, SQFalse, SQFalse))) sq_reseterror(vm);
        sq_settop(vm, top + 1);
    }
    sq_settop(vm, top);
}

void Actor2DProcGroup::Move(float dx, float dy) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        std::shared_ptr<Actor2D> a = it->lock();
        if (!a) {
            it = entries_.erase(it);
            continue;
        }
        if (a->collisionMask != 0) {
            float mx = dx, my = dy;
            a->SweepTestSlide(mx, my);
            a->x += mx;
            a->y += my;
            a->UpdateCollision();
            a->UpdateWorldMatrix();
        } else {
            a->x += dx;
            a->y += dy;
        }
        ++it;
    }
}

} // namespace Tarn
