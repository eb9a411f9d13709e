// Handle on a script function with the environment (`this`) it is called with.
#pragma once

#include "sqrat/Var.h"

#include <type_traits>

namespace Sqrat {

// Pairs a script closure with its `this` and calls it from C++. Evaluate and Execute both go
// through Call, which pushes closure, environment and arguments, runs them and returns the stack
// top from before the call. The caller then uses that top to clear what the call left.
// Var<Function> lets such handles pass between scripts and natives.
class Function {
public:
    Function() = default;
    Function(const Object& env, const Object& fn) : env_(env), fn_(fn) {}
    // env's slot `name`; null when env has no such slot.
    Function(const Object& env, const SQChar* name) : env_(env), fn_(env.GetSlot(name)) {}
    Function(HSQUIRRELVM vm, HSQOBJECT env, HSQOBJECT fn) : env_(env, vm), fn_(fn, vm) {}

    bool IsNull() const { return fn_.IsNull(); }
    HSQUIRRELVM GetVM() const { return fn_.GetVM(); }
    Object& GetEnv() { return env_; }
    Object& GetFunc() { return fn_; }
    void Release() {
        env_.Release();
        fn_.Release();
    }

    // Calls and converts the result; throws Exception with the script's error text.
    template <class R, class... A> R Evaluate(A&&... args) const {
        static_assert(!std::is_same_v<std::decay_t<R>, const SQChar*>,
                      "the result string dies with the call; take std::string");
        HSQUIRRELVM vm = fn_.GetVM();
        SQInteger top = Call(true, std::forward<A>(args)...);
        return PopVar<R>(vm, top);
    }

    template <class... A> void Execute(A&&... args) const {
        // May be null here; Call throws in that case, before vm is used.
        HSQUIRRELVM vm = fn_.GetVM();
        SQInteger top = Call(false, std::forward<A>(args)...);
        sq_settop(vm, top);
    }

    template <class... A> void operator()(A&&... args) const { Execute(std::forward<A>(args)...); }

private:
    template <class... A> SQInteger Call(bool retval, A&&... args) const {
        HSQUIRRELVM vm = fn_.GetVM();
        if (!vm || fn_.IsNull()) throw Exception("the function is null");
        SQInteger top = sq_gettop(vm);
        try {
            sq_pushobject(vm, fn_.GetObject());
            // A handle without an environment runs with the root table as `this`.
            if (env_.GetVM())
                sq_pushobject(vm, env_.GetObject());
            else
                sq_pushroottable(vm);
            (PushVar(vm, args), ...);
        } catch (...) {
            // Converting an argument can throw halfway, so the values already pushed are dropped
            // first.
            sq_settop(vm, top);
            throw;
        }
        // The count includes `this`: two arguments give 3. On success the closure stays on the
        // stack, below the result if one was asked for.
        if (SQ_FAILED(sq_call(vm, 1 + static_cast<SQInteger>(sizeof...(A)),
                              retval ? SQTrue : SQFalse, SQTrue))) {
            sq_settop(vm, top);
            throw Exception(LastErrorString(vm));
        }
        return top;
    }

    Object env_;
    Object fn_;
};

// Functions received from scripts are called with the root table as `this`.
template <> struct Var<Function> {
    Function value;
    Var(HSQUIRRELVM vm, SQInteger idx) {
        SQObjectType t = sq_gettype(vm, idx);
        // Null passes too, so a script may hand over no function.
        if (t != OT_CLOSURE && t != OT_NATIVECLOSURE && t != OT_NULL)
            throw Exception(TypeError(vm, idx, "function"));
        sq_pushroottable(vm);
        Object env = Object::FromStack(vm, -1);
        // Popping before idx is read again keeps a negative idx pointing at the same slot.
        sq_pop(vm, 1);
        value = Function(env, Object::FromStack(vm, idx));
    }
    // Only the closure is pushed; the environment is lost, so a handle read back gets the root
    // table.
    static void push(HSQUIRRELVM vm, const Function& f) {
        Var<Object>::push(vm, const_cast<Function&>(f).GetFunc());
    }
};

} // namespace Sqrat
