/*
 * Turns script stack values into 2D controllers and runs a load's callback on the spot. Lookup
 * tries the bound controller classes first and falls back to the process-wide resolver, so that
 * must be set before values needing it arrive.
 */
#include "engine/anim/AnimationScriptSupport.h"

#include "engine/anim/AnimationControllerDynamic.h"
#include "engine/anim/AnimationControllerStencil.h"
#include "engine/anim/AnimationControllerTrail.h"
#include "engine/system/ISystem.h"

#include <atomic>

namespace Tarn::AnimationScript {

namespace {

std::atomic<ControllerOwnerResolver> ownerResolver{nullptr};

// Gives every lookup the same signature, so the loop below can hold them in one list.
template <class C> std::shared_ptr<AnimationController2D> Family(HSQUIRRELVM v, SQInteger idx) {
    return SharedAt<C>(v, idx);
}

} // namespace

void SetControllerOwnerResolver(ControllerOwnerResolver resolver) {
    ownerResolver.store(resolver);
}

std::shared_ptr<AnimationController2D> Controller2DAt(HSQUIRRELVM v, SQInteger idx) {
    // Non-instances stop here and never reach the resolver.
    if (sq_gettop(v) < idx || sq_gettype(v, idx) != OT_INSTANCE) return nullptr;
    for (auto find : {&Family<AnimationController2D>, &Family<AnimationControllerStencil>,
                      &Family<AnimationControllerTrail>, &Family<AnimationControllerDynamic>})
        if (std::shared_ptr<AnimationController2D> c = find(v, idx)) return c;
    // Loaded once, so the null test and the call use the same pointer.
    const ControllerOwnerResolver resolve = ownerResolver.load();
    return resolve ? std::dynamic_pointer_cast<AnimationController2D>(resolve(v, idx)) : nullptr;
}

SQInteger CallBackNow(HSQUIRRELVM v, ISystem* system, SQInteger callback) {
    if (sq_gettop(v) < callback || sq_gettype(v, callback) != OT_CLOSURE) return 0;
    SQUnsignedInteger params = 0, frees = 0;
    sq_getclosureinfo(v, callback, &params, &frees);
    // The count includes the hidden `this`: function(ok) gives 2.
    if (params != 2) return sq_throwerror(v, "wrong number of parameters");
    sq_push(v, callback);
    if (system && !system->GetScriptTable().IsNull())
        sq_pushobject(v, system->GetScriptTable().GetObject());
    else
        sq_pushroottable(v);
    sq_pushbool(v, SQFalse);
    // No result is requested, so only the closure remains to pop on either path.
    if (SQ_FAILED(sq_call(v, 2, SQFalse, SQTrue))) {
        sq_pop(v, 1);
        return SQ_ERROR;
    }
    sq_pop(v, 1);
    return 0;
}

} // namespace Tarn::AnimationScript
