/*
 * Binds the actor and animation classes into one script table, a step per binder. Each step
 * handles its own binding errors, so a class that fails is reported on stderr and the following
 * steps still run; the result only tells whether all of them succeeded.
 */
#include "engine/actor/ActorClasses.h"

#include "engine/actor/Actor2DScript.h"
#include "engine/actor/ActorAddOnsScript.h"
#include "engine/actor/ActorAnimeControllers.h"
#include "engine/anim/Animation3DScript.h"
#include "engine/anim/AnimationBMScript.h"
#include "engine/anim/AnimationController2DScript.h"
#include "engine/anim/AnimationControllerVariantsScript.h"
#include "engine/anim/AnimationScriptSupport.h"
#include "engine/anim/AnimationSet2DScript.h"
#include "sqrat/Exception.h"

#include <cstdio>
#include <exception>

namespace Tarn {

bool RegisterActorClasses(Sqrat::TableBase& table) {
    // Without a VM nothing is bound, no message is printed and the resolver stays as it was.
    if (!table.GetVM()) return false;
    // In this order, each in its place when its module exists: AnimationControllerTrail,
    // AnimationControllerDynamic with AnimationControllerTrim, AnimationControllerStencil,
    // AnimationController2D, then the 2D sets below, AnimationController3D, AnimationSet3D,
    // AnimationControllerBM, AnimationSetBM, Actor2D, Actor2DGroup, Actor2DManager,
    // Actor2DProcGroup, Afterimage, Aura and last Sensor.
    bool ok = true;
    // A successful bind returns early, so the line that clears ok is reached only from a handler.
    // Nothing sets ok back to true, so one failure decides the result.
    auto step = [&](const char* what, void (*bind)(Sqrat::TableBase&)) {
        try {
            bind(table);
            return;
        } catch (const Sqrat::Exception& e) {
            std::fprintf(stderr, "script class %s: %s\n", what, e.Message().c_str());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "script class %s: %s\n", what, e.what());
        }
        ok = false;
    };
    // Installed before the first class is bound and whatever the steps' outcome, so an actor
    // passed in place of a controller resolves to its own.
    AnimationScript::SetControllerOwnerResolver(&ActorControllerAt);
    step("AnimationControllerTrail", &RegisterAnimationControllerTrail);
    step("AnimationControllerDynamic", &RegisterAnimationControllerDynamic);
    step("AnimationControllerStencil", &RegisterAnimationControllerStencil);
    step("AnimationController2D", &RegisterAnimationController2D);
    step("AnimationSet2D", &RegisterAnimationSet2D);
    step("AnimationController3D", &RegisterAnimationController3D);
    step("AnimationSet3D", &RegisterAnimationSet3D);
    step("AnimationControllerBM", &RegisterAnimationControllerBM);
    step("AnimationSetBM", &RegisterAnimationSetBM);
    step("Actor2D", &RegisterActor2D);
    step("Actor2DGroup", &RegisterActor2DGroup);
    step("Actor2DManager", &RegisterActor2DManager);
    step("Actor2DProcGroup", &RegisterActor2DProcGroup);
    step("Afterimage", &RegisterAfterimage);
    step("Aura", &RegisterAura);
    step("Sensor", &RegisterSensor);
    return ok;
}

} // namespace Tarn
