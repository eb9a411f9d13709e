#pragma once
// The script classes Actor2D, Actor2DGroup, Actor2DManager and Actor2DProcGroup, and the native
// creation of an actor with its script instance, group, controller and set-up.
#include "sqrat/Table.h"

#include <memory>

namespace Tarn {

class Actor2D;
class Actor2DGroup;
class AnimationControllerBase;
class AnimationSet2D;

void RegisterActor2D(Sqrat::TableBase& table);
void RegisterActor2DGroup(Sqrat::TableBase& table);
void RegisterActor2DProcGroup(Sqrat::TableBase& table);
void RegisterActor2DManager(Sqrat::TableBase& table);

// A pooled actor and its script instance, pushed on vm's stack; the actor records the instance
// (uncounted). Null (nothing pushed) when the class is not bound in vm.
std::shared_ptr<Actor2D> MakeActor2D(HSQUIRRELVM vm);

// The controller of kind 0, a 2D controller on set with the actor as owner, or the null
// controller when there is no set.
std::shared_ptr<AnimationControllerBase> MakeActorController(Actor2D& actor,
                                                             std::shared_ptr<AnimationSet2D> set);

// The whole creation: MakeActor2D, Add to target when there is one, the controller of
// MakeActorController, then Setup(x, y, direction, initialiser, argument). The instance is left
// on top of vm's stack; null (nothing pushed) when the actor cannot be made.
std::shared_ptr<Actor2D> CreateActor2D(HSQUIRRELVM vm, Actor2DGroup* target,
                                       std::shared_ptr<AnimationSet2D> set, float x, float y,
                                       float direction, const HSQOBJECT& initialiser,
                                       const HSQOBJECT& argument);

} // namespace Tarn
