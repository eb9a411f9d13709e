#include "engine/actor/ActorClasses.h"

#include "engine/anim/AnimationSet2DScript.h"
#include "sqrat/Exception.h"

#include <cstdio>
#include <exception>

namespace Tarn {

bool RegisterActorClasses(Sqrat::TableBase& table) {
    if (!table.GetVM()) return false;
    // In this order, each in its place when its module exists: AnimationControllerTrail,
    // AnimationControllerDynamic with AnimationControllerTrim, AnimationControllerStencil,
    // AnimationController2D, then the 2D sets below, AnimationController3D, AnimationSet3D,
    // AnimationControllerBM, AnimationSetBM, Actor2D, Actor2DGroup, Actor2DManager,
    // Actor2DProcGroup, Afterimage, Aura and last Sensor.
    try {
        RegisterAnimationSet2D(table);
    } catch (const Sqrat::Exception& e) {
        std::fprintf(stderr, "script class AnimationSet2D: %s\n", e.Message().c_str());
        return false;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "script class AnimationSet2D: %s\n", e.what());
        return false;
    }
    return true;
}

} // namespace Tarn
