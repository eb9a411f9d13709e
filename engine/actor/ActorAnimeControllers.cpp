/*
 * Creates an actor's controller and mirrors it into the script world. MakeAnimeController picks
 * the type by kind, Make builds it from the shared pool, and SetAnime stores a script instance of
 * it on the actor's instance; ActorControllerAt goes the other way, from a script value to the
 * controller.
 */
#include "engine/actor/ActorAnimeControllers.h"

#include "engine/actor/Actor2D.h"
#include "engine/anim/AnimationControllerDynamic.h"
#include "engine/anim/AnimationControllerStencil.h"
#include "engine/anim/AnimationControllerTrail.h"
#include "engine/anim/AnimationScriptSupport.h"
#include "sqrat/SharedPoolAllocator.h"
#include "sqrat/sqrat.h"

namespace Tarn {

namespace {

// A script instance of the controller (one more owner) as the actor instance's `anime`. An actor
// whose instance has gone, or a VM without the class, keeps `anime` as it was.
template <class C> void SetAnime(Actor2D& actor, C& controller) {
    HSQUIRRELVM vm = actor.GetVM();
    if (!vm) return;
    // Restoring this top drops the instance, key and value in one go, however far the steps below
    // got.
    const SQInteger top = sq_gettop(vm);
    if (!actor.PushInstance(vm)) return;
    sq_pushstring(vm, "anime", -1);
    try {
        Sqrat::ClassType<C>::PushCopy(vm, controller);
    } catch (const Sqrat::Exception&) {
        sq_settop(vm, top);
        return;
    }
    // The stack holds instance, key, value, so the instance is at -3. A failed store only clears
    // the VM's error; the controller is still used.
    if (SQ_FAILED(sq_rawset(vm, -3))) sq_reseterror(vm);
    sq_settop(vm, top);
}

template <class C>
std::shared_ptr<AnimationControllerBase> Make(Actor2D& actor, std::shared_ptr<AnimationSet2D> set) {
    std::shared_ptr<C> c = Sqrat::SharedPoolAllocator<C>::Make(
        actor.GetVM(), static_cast<void*>(&actor), std::move(set));
    // The controller is already owned by c here, so the script instance can share that ownership.
    SetAnime(actor, *c);
    return c;
}

} // namespace

std::shared_ptr<AnimationControllerBase> MakeAnimeController(Actor2D& actor, std::int32_t kind,
                                                             std::shared_ptr<AnimationSet2D> set) {
    switch (kind) {
    case 2:
        return Make<AnimationControllerTrail>(actor, std::move(set));
    case 3:
        return Make<AnimationControllerStencil>(actor, std::move(set));
    case 4:
        return Make<AnimationControllerDynamic>(actor, std::move(set));
    default:
        return nullptr;
    }
}

std::shared_ptr<AnimationControllerBase> ActorControllerAt(HSQUIRRELVM v, SQInteger idx) {
    Actor2D* actor = AnimationScript::InstanceAt<Actor2D>(v, idx);
    return actor ? actor->controller : nullptr;
}

} // namespace Tarn
