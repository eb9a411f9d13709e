/*
 * Keeps a closure and its environment between calls and runs the closure on demand. Set stores
 * counted handles, Release gives them back, and a non-null vm_ is what marks the function as set.
 * Call builds the stack in the order Squirrel expects, closure, environment, arguments, and gives
 * up at the first stage that fails. Except in the pushing helpers, the stack top is saved on entry
 * and restored on exit.
 */
#include "engine/actor/ScriptFunction.h"

#include "engine/system/ISystem.h"

namespace Tarn {

namespace {

void Forget(HSQOBJECT& handle) {
    sq_resetobject(&handle);
}

} // namespace

ScriptFunction::ScriptFunction() {
    sq_resetobject(&closure_);
    sq_resetobject(&environment_);
}

ScriptFunction::~ScriptFunction() {
    // Owners release with their system first; what remains here is forgotten, since the VM may
    // have closed already.
    Forget(closure_);
    Forget(environment_);
}

void ScriptFunction::Release(ISystem* system) {
    if (!vm_) return;
    if (system) {
        system->ReleaseScriptHandle(closure_);
        system->ReleaseScriptHandle(environment_);
    }
    Forget(closure_);
    Forget(environment_);
    vm_ = nullptr;
}

void ScriptFunction::Set(HSQUIRRELVM vm, const HSQOBJECT& closure, const HSQOBJECT& environment,
                         ISystem* system) {
    // The old handles go before the new value is looked at, so a value that is not a closure
    // leaves the function empty rather than still holding the previous one.
    Release(system);
    if (!vm || closure._type != OT_CLOSURE) return;
    const SQInteger top = sq_gettop(vm);
    vm_ = vm;
    closure_ = closure;
    sq_addref(vm, &closure_);
    sq_pushobject(vm, environment);
    // For a counted object this pushes a weak reference; the reference added below then keeps only
    // that small object alive, not the environment.
    sq_weakref(vm, -1);
    sq_getstackobj(vm, -1, &environment_);
    sq_addref(vm, &environment_);
    sq_settop(vm, top);
}

void ScriptFunction::SetFromStack(HSQUIRRELVM vm, SQInteger idx, const HSQOBJECT& environment,
                                  ISystem* system) {
    HSQOBJECT closure;
    sq_resetobject(&closure);
    // With fewer than idx values on the stack the handle stays null, and Set then just empties the
    // function.
    if (sq_gettop(vm) >= idx) sq_getstackobj(vm, idx, &closure);
    Set(vm, closure, environment, system);
}

bool ScriptFunction::PushEnvironment() const {
    sq_pushobject(vm_, environment_);
    if (environment_._type != OT_WEAKREF) return true;
    // The referred object is pushed above the weak reference, or null once it has died, so both
    // outcomes are tested.
    const bool alive = SQ_SUCCEEDED(sq_getweakrefval(vm_, -1)) && sq_gettype(vm_, -1) != OT_NULL;
    if (!alive) {
        sq_reseterror(vm_);
        return false;
    }
    // Takes out the weak reference underneath, leaving exactly one value to serve as `this`.
    sq_remove(vm_, -2);
    return true;
}

void ScriptFunction::ReportWrongCount(HSQUIRRELVM vm) {
    ReportError(vm, kWrongCount);
}

void ScriptFunction::ReportError(HSQUIRRELVM vm, const char* text) {
    // A script that throws reaches the error handler at any call depth, where a failing native
    // called from inside another call is left to its caller. The text travels as the script's
    // argument, so it is never compiled.
    static constexpr char kThrow[] = "throw vargv[0];";
    const SQInteger top = sq_gettop(vm);
    if (SQ_SUCCEEDED(sq_compilebuffer(vm, kThrow, SQInteger(sizeof kThrow - 1), "native", SQFalse))) {
        // The root table is `this` for the compiled snippet and the text is vargv[0], hence two
        // parameters in the call.
        sq_pushroottable(vm);
        sq_pushstring(vm, text, -1);
        if (SQ_FAILED(sq_call(vm, 2, SQFalse, SQTrue))) sq_reseterror(vm);
    }
    sq_settop(vm, top);
}

bool ScriptFunction::TakesArguments(HSQUIRRELVM vm, SQInteger idx, SQInteger arguments) {
    SQUnsignedInteger params = 0, frees = 0;
    if (SQ_FAILED(sq_getclosureinfo(vm, idx, &params, &frees))) return false;
    // Squirrel counts `this` among the parameters: function(a, b) gives 3, which matches arguments
    // = 2.
    return params == SQUnsignedInteger(arguments + 1);
}

bool ScriptFunction::Call(SQInteger arguments, PushArguments push, void* context,
                          bool* truth) const {
    if (truth) *truth = false;
    if (!vm_) return false;
    HSQUIRRELVM vm = vm_;
    const SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, closure_);
    // Tested before the environment, so a wrong count is reported even when the environment has
    // gone.
    if (!TakesArguments(vm, -1, arguments)) {
        sq_settop(vm, top);
        ReportWrongCount(vm);
        return false;
    }
    if (!PushEnvironment()) {
        sq_settop(vm, top);
        return false;
    }
    const SQInteger pushed = push ? push(vm, context) : 0;
    if (pushed != arguments) {
        sq_settop(vm, top);
        return false;
    }
    // The result is pushed only when truth is wanted. From here on only locals are read, so a
    // script that empties this very function while it runs does not disturb the cleanup.
    const bool ok = SQ_SUCCEEDED(sq_call(vm, arguments + 1, truth ? SQTrue : SQFalse, SQTrue));
    if (ok && truth) {
        SQBool b = SQFalse;
        sq_tobool(vm, -1, &b);
        *truth = b != SQFalse;
    }
    if (!ok) sq_reseterror(vm);
    sq_settop(vm, top);
    return ok;
}

} // namespace Tarn
