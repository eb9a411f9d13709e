/*
 * Adds per-update behaviour to an actor by appending closures to its task list, and sets script
 * hooks on its animation controller. A task returns true when it is done and false to run again:
 * the steady changes always return false, while the conditional ones end when their script closure
 * says so. Tasks hold the actor by raw pointer, which works because the actor owns the list.
 */
#include "engine/actor/Actor2DTasks.h"

#include "engine/actor/Actor2D.h"
#include "engine/actor/Actor2DGroup.h"
#include "engine/actor/SqFunctionHolder.h"
#include "engine/anim/AnimationControllerBase.h"
#include "engine/render/Camera2D.h"

#include <algorithm>

namespace Tarn::ActorTasks {

namespace {

// A held condition calls the closure: true (done) when it returned true or the call failed.
bool Fire(const SqFunctionHolder& holder) {
    // A failed call ends the task, so a broken closure is not called again every update.
    bool truth = false;
    if (!holder.CallBool(truth)) return true;
    return truth;
}

// Both directions include the threshold itself: a value of 5 meets a threshold of 5 in either
// mode.
bool Meets(float value, float threshold, bool mode) {
    return mode ? value >= threshold : value <= threshold;
}

float Clamp01(float v) {
    return std::clamp(v, 0.0f, 1.0f);
}

// Null means the value is not a plain actor field; AddThreshold then takes it for a colour
// channel.
float Actor2D::*FieldOf(Watched watched) {
    switch (watched) {
    case Watched::SpeedX: return &Actor2D::vx;
    case Watched::SpeedY: return &Actor2D::vy;
    case Watched::ScalingX: return &Actor2D::sx;
    case Watched::ScalingY: return &Actor2D::sy;
    case Watched::RotationX: return &Actor2D::rx;
    case Watched::RotationY: return &Actor2D::ry;
    case Watched::RotationZ: return &Actor2D::rz;
    default: return nullptr;
    }
}

float (AnimationControllerBase::*ChannelOf(Watched watched))() {
    switch (watched) {
    case Watched::ColorA: return &AnimationControllerBase::GetAlpha;
    case Watched::ColorR: return &AnimationControllerBase::GetRed;
    case Watched::ColorG: return &AnimationControllerBase::GetGreen;
    // Anything unlisted reads as blue, so a new watched field needs its case in FieldOf.
    default: return &AnimationControllerBase::GetBlue;
    }
}

} // namespace

// The change builds up: with dvx 0.5, a vx of 1 becomes 1.5, then 2. Repeated calls add further
// tasks, and their effects sum.
void AddSpeed(Actor2D& actor, float dvx, float dvy) {
    Actor2D* a = &actor;
    actor.tasks.emplace_back([a, dvx, dvy] {
        a->vx += dvx;
        a->vy += dvy;
        return false;
    });
}

void AddScaling(Actor2D& actor, float dsx, float dsy) {
    Actor2D* a = &actor;
    actor.tasks.emplace_back([a, dsx, dsy] {
        a->sx += dsx;
        a->sy += dsy;
        return false;
    });
}

void AddRotation(Actor2D& actor, float drx, float dry, float drz) {
    Actor2D* a = &actor;
    actor.tasks.emplace_back([a, drx, dry, drz] {
        a->rx += drx;
        a->ry += dry;
        a->rz += drz;
        return false;
    });
}

void AddColor(Actor2D& actor, float da, float dr, float dg, float db) {
    if (!actor.controller || !actor.controller->GetColor()) return;
    Actor2D* a = &actor;
    actor.tasks.emplace_back([a, da, dr, dg, db] {
        // The controller may have been replaced since: read its colour afresh.
        AnimationControllerBase* c = a->controller.get();
        const float* rgba = c ? c->GetColor() : nullptr;
        if (!rgba) return false;
        // The array is ordered red, green, blue, alpha, but SetColor takes alpha first.
        c->SetColor(Clamp01(rgba[3] + da), Clamp01(rgba[0] + dr), Clamp01(rgba[1] + dg),
                    Clamp01(rgba[2] + db));
        return false;
    });
}

void AddThreshold(Actor2D& actor, Watched watched, std::shared_ptr<SqFunctionHolder> holder,
                  float threshold, bool mode) {
    Actor2D* a = &actor;
    if (float Actor2D::*field = FieldOf(watched)) {
        actor.tasks.emplace_back([a, field, holder = std::move(holder), threshold, mode] {
            // The closure runs only while the threshold is met, and again on each run until it
            // returns true. holder must not be null.
            return Meets(a->*field, threshold, mode) && Fire(*holder);
        });
        return;
    }
    auto channel = ChannelOf(watched);
    actor.tasks.emplace_back([a, channel, holder = std::move(holder), threshold, mode] {
        AnimationControllerBase* c = a->controller.get();
        return c && Meets((c->*channel)(), threshold, mode) && Fire(*holder);
    });
}

// With frames 3 the counter reads 2, 1, 0, -1: mode true calls the closure on the first three
// runs, mode false from the fourth on.
void AddCount(Actor2D& actor, std::shared_ptr<SqFunctionHolder> holder, std::int32_t frames,
              bool mode) {
    actor.tasks.emplace_back([holder = std::move(holder), counter = frames, mode]() mutable {
        // Kept for the actor's life, so the count wraps instead of overflowing.
        counter = std::int32_t(std::uint32_t(counter) - 1u);
        const bool holds = mode ? counter >= 0 : counter < 0;
        return holds && Fire(*holder);
    });
}

void AddOnScreen(Actor2D& actor, std::shared_ptr<SqFunctionHolder> holder, float margin,
                 bool mode) {
    Actor2D* a = &actor;
    actor.tasks.emplace_back([a, holder = std::move(holder), margin, mode] {
        std::shared_ptr<Actor2DGroup> g = a->OwnerGroup();
        const Camera2D* camera = g ? g->GetCamera() : nullptr;
        // Without a camera neither mode fires, so an actor outside a group does not count as off
        // screen.
        if (!camera) return false;
        // Tests the position, not the boxes: with margin 16 and a camera from 0 to 640, x counts
        // as inside from -16 to 656.
        const bool inside = camera->left - margin <= a->x && a->x <= camera->right + margin &&
                            camera->top - margin <= a->y && a->y <= camera->bottom + margin;
        return inside == mode && Fire(*holder);
    });
}

namespace {

AnimationControllerBase::Hook HookOf(std::shared_ptr<SqFunctionHolder> holder) {
    // A null holder gives an empty hook, which clears the one set before.
    if (!holder) return nullptr;
    return [holder = std::move(holder)] { holder->CallVoid(); };
}

} // namespace

// The hook belongs to the current controller, so replacing the controller loses it; with no
// controller the holder is dropped.
void SetEndTakeHook(Actor2D& actor, std::shared_ptr<SqFunctionHolder> holder) {
    if (actor.controller) actor.controller->endTakeHook = HookOf(std::move(holder));
}

void SetEndMotionHook(Actor2D& actor, std::shared_ptr<SqFunctionHolder> holder) {
    if (actor.controller) actor.controller->endMotionHook = HookOf(std::move(holder));
}

} // namespace Tarn::ActorTasks
