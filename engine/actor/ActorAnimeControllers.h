#pragma once
// The controllers of the actor kinds that scripts reach through the actor's `anime` member
// (trail, stencil, dynamic), and how an actor stands for its controller where a script passes
// an actor in place of a controller.
#include "engine/anim/AnimationControllerBase.h"

#include <cstdint>
#include <memory>

namespace Tarn {

class Actor2D;
class AnimationSet2D;

// The controller of kind 2 (trail), 3 (stencil) or 4 (dynamic) for the actor, playing `set`, with
// its own script instance stored under the actor instance's `anime`; null for another kind.
std::shared_ptr<AnimationControllerBase> MakeAnimeController(Actor2D& actor, std::int32_t kind,
                                                             std::shared_ptr<AnimationSet2D> set);

// The controller of the Actor2D instance at idx; empty for any other value.
std::shared_ptr<AnimationControllerBase> ActorControllerAt(HSQUIRRELVM v, SQInteger idx);

} // namespace Tarn
